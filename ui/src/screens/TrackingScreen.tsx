import { useEffect, useRef, useState } from "react";
import { Activity, ClipboardList, Clock, Mic, Monitor, TriangleAlert, Wifi, WifiOff } from "lucide-react";
import { useLocation } from "wouter";
import { AdminPinDialog } from "../components/AdminPinDialog";
import { FailurePanel } from "../components/FailurePanel";
import { SignOutButton } from "../components/SignOutButton";
import { SlowLoading } from "../components/SlowLoading";
import { elapsedSeconds, formatElapsed } from "../elapsed";
import { invoke } from "../ipc";
import { authStore, useAuth } from "../store/authStore";
import type { AgentStatus, SessionInfo } from "../types";
import { OPEN_RECORD_ID } from "./RecordScreen";
import { useAdminSignOut } from "./useAdminSignOut";
import "./TrackingScreen.css";

const CLOCK_PERIOD_MS = 1000;
const HEARTBEAT_PERIOD_MS = 30_000;

/** starting: the start sequence runs; tracking: a session is recorded; stopped: none could be opened. */
type Phase = "starting" | "tracking" | "stopped";

export function TrackingScreen() {
  // The tokens as they stood when the screen was shown; the screen does not renew them.
  const [shownWith] = useState(() => authStore.getState().session);
  const session = useAuth((state) => state.session) ?? shownWith;
  const authExpired = useAuth((state) => state.authExpired);
  const [workstation, setWorkstation] = useState("...");
  const [elapsed, setElapsed] = useState(0);
  const [phase, setPhase] = useState<Phase>("starting");
  const [failure, setFailure] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [recordsSaved, setRecordsSaved] = useState(true);
  const [inCall, setInCall] = useState(false);
  const retryStart = useRef<() => void>(() => {});
  const signOutButton = useRef<HTMLButtonElement>(null);
  const admin = useAdminSignOut(signOutButton);
  const [, navigate] = useLocation();

  useEffect(() => {
    if (!shownWith) return;
    const ids = { accessToken: shownWith.access_token, userId: shownWith.user.id };
    let live = true;
    let running = false;
    let clock: ReturnType<typeof setInterval> | undefined;
    let heartbeat: ReturnType<typeof setInterval> | undefined;

    const sendHeartbeat = () => {
      invoke("send_heartbeat", ids).catch(() => {});
    };
    // Whether the core can still write what it records (the employee is told when it cannot),
    // and whether a microphone in use keeps them present.
    const checkStatus = () => {
      invoke<AgentStatus>("get_agent_status")
        .then((status) => {
          if (!live) return;
          setRecordsSaved(status.records_saved !== false);
          setInCall(status.in_call === true);
        })
        .catch(() => {});
    };
    const startClock = (startedAt: string) => {
      clearInterval(clock);
      const tick = () => setElapsed(elapsedSeconds(startedAt, Date.now()));
      tick();
      clock = setInterval(tick, CLOCK_PERIOD_MS);
    };
    const startHeartbeats = () => {
      clearInterval(heartbeat);
      heartbeat = setInterval(() => {
        sendHeartbeat();
        checkStatus();
      }, HEARTBEAT_PERIOD_MS);
    };

    const start = async () => {
      let info: SessionInfo | null = null;
      let created = false;
      try {
        try {
          info = await invoke<SessionInfo | null>("get_active_session", ids);
        } catch {
          // Without the backend there is no knowing whether a session is open; start_monitoring
          // works offline, and the syncer adopts a session the backend already holds.
        }
        if (!info) {
          if (!live) return;
          info = await invoke<SessionInfo>("start_monitoring", ids);
          created = true;
        }
      } catch (error) {
        if (!live) return;
        setFailure(typeof error === "string" ? error : null);
        try {
          const status = await invoke<AgentStatus>("get_agent_status");
          if (live) setWorkstation(status.hostname);
        } catch {
          // The workstation name stays as it was.
        }
        if (live) setPhase("stopped");
        return;
      }
      if (!live) {
        // The employee signed out while the core was still opening the session: it must not
        // record for nobody.
        if (authStore.getState().session === null) {
          invoke("stop_monitoring", { accessToken: ids.accessToken }).catch(() => {});
        }
        return;
      }
      setWorkstation(info.computer_hostname);
      startClock(info.started_at);
      startHeartbeats();
      if (created) sendHeartbeat();
      checkStatus();
      setFailure(null);
      setPhase("tracking");
    };

    const run = async () => {
      if (running) return;
      running = true;
      try {
        await start();
      } finally {
        running = false;
      }
    };
    void run();
    retryStart.current = () => {
      setRetrying(true);
      void run().finally(() => {
        if (live) setRetrying(false);
      });
    };

    return () => {
      live = false;
      clearInterval(clock);
      clearInterval(heartbeat);
    };
  }, [shownWith]);

  const look = phase === "stopped" ? "stopped" : authExpired ? "warning" : "ok";
  // Resumed without the backend: the recording is real (the ring stays green), only its delivery
  // waits for the network.
  const offline = look === "ok" && session?.offline === true;
  const announcement =
    phase === "starting"
      ? ""
      : phase === "stopped"
        ? "La surveillance n'a pas pu démarrer"
        : authExpired
          ? "Session expirée"
          : offline
            ? "Hors ligne"
            : "En ligne";

  return (
    <>
      {/* Mounted before its text changes, so that every change is read out. */}
      <p className="sr-only" role="status">
        {announcement}
      </p>

      {phase === "starting" ? (
        <div className="screen" inert={admin.dialogOpen}>
          <SlowLoading
            exit={
              <SignOutButton
                className="tracking-signout"
                withIcon
                busy={admin.signingOut}
                onClick={(event) => admin.open(event.currentTarget)}
              />
            }
          />
        </div>
      ) : (
        <div className={`screen tracking tracking-${look}`} inert={admin.dialogOpen}>
          <header className="tracking-header">
            <div className="screen-title">
              <Activity size={22} className="accent" aria-hidden="true" />
              <h1>Corvane Duzorirod</h1>
            </div>
            <p className={offline ? "tracking-status tracking-status-offline" : "tracking-status"}>
              {look !== "ok" ? <TriangleAlert size={14} /> : offline ? <WifiOff size={14} /> : <Wifi size={14} />}
              {look === "stopped" ? "Hors service" : authExpired ? "Token expiré" : offline ? "Hors ligne" : "En ligne"}
            </p>
          </header>

          {offline && (
            <div className="tracking-banner tracking-banner-offline">
              <WifiOff size={16} className="tracking-banner-icon" />
              <p className="tracking-banner-text">Hors ligne — les données sont conservées sur ce poste</p>
            </div>
          )}

          {look === "warning" && (
            <div className="tracking-banner">
              <TriangleAlert size={16} className="tracking-banner-icon" />
              <div>
                <p className="tracking-banner-title">Session expirée</p>
                <p className="tracking-banner-text">
                  Les données sont sauvegardées localement. Une reconnexion est requise pour la synchronisation.
                </p>
              </div>
            </div>
          )}

          {look !== "stopped" && !recordsSaved && (
            <div className="tracking-banner tracking-banner-error" role="alert">
              <TriangleAlert size={16} className="tracking-banner-icon" />
              <p className="tracking-banner-text">
                Les données ne peuvent pas être enregistrées sur ce poste.
              </p>
            </div>
          )}

          <main className="tracking-centre">
            <div className="tracking-ring ping-host">
              {look === "ok" && <span className="ping tracking-halo" aria-hidden="true" />}
              <Clock size={28} />
              <span className="tracking-elapsed" role="timer" aria-label="Temps écoulé">
                {look === "stopped" ? "--:--:--" : formatElapsed(elapsed)}
              </span>
            </div>
            <p className="tracking-name">{session?.user.full_name}</p>
            <p className="tracking-email">{session?.user.email}</p>
            <p className="tracking-host">Poste : {workstation}</p>
            {look === "stopped" ? (
              <FailurePanel
                title="La surveillance n'a pas pu démarrer"
                detail={failure}
                retrying={retrying}
                onRetry={() => retryStart.current()}
              >
                Aucune activité n'est enregistrée sur ce poste.
              </FailurePanel>
            ) : (
              <p className="tracking-pill">
                <Monitor size={14} />
                {authExpired ? "Surveillance active (hors ligne)" : "Surveillance active"}
              </p>
            )}
            {look !== "stopped" && inCall && (
              <p className="tracking-pill tracking-pill-call">
                <Mic size={14} aria-hidden="true" />
                En appel
              </p>
            )}
            <button id={OPEN_RECORD_ID} type="button" className="btn-text tracking-record" onClick={() => navigate("/releve")}>
              <ClipboardList size={14} aria-hidden="true" />
              Mon relevé
            </button>
          </main>

          <footer className="screen-footer">
            <span className="tracking-brand">Orvalis inc. · Brantel</span>
            <SignOutButton
              ref={signOutButton}
              className="tracking-signout"
              withIcon
              busy={admin.signingOut}
              onClick={(event) => admin.open(event.currentTarget)}
            />
          </footer>
        </div>
      )}

      {admin.dialogOpen && (
        <AdminPinDialog
          pin={admin.pin}
          pinError={admin.pinError}
          verifying={admin.verifying}
          onPinChange={admin.changePin}
          onConfirm={admin.confirm}
          onClose={admin.close}
        />
      )}
    </>
  );
}
