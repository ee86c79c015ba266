import { useEffect, useState } from "react";
import { Activity, Clock, LogOut, Monitor, TriangleAlert, Wifi } from "lucide-react";
import { AdminPinDialog } from "../components/AdminPinDialog";
import { ScreenSpinner } from "../components/Spinner";
import { elapsedSeconds, formatElapsed } from "../elapsed";
import { invoke } from "../ipc";
import { authStore, useAuth } from "../store/authStore";
import type { AgentStatus, SessionInfo } from "../types";
import { useAdminSignOut } from "./useAdminSignOut";
import "./TrackingScreen.css";

const CLOCK_PERIOD_MS = 1000;
const HEARTBEAT_PERIOD_MS = 30_000;

export function TrackingScreen() {
  // The tokens as they stood when the screen was shown; the screen does not renew them.
  const [shownWith] = useState(() => authStore.getState().session);
  const session = useAuth((state) => state.session) ?? shownWith;
  const authExpired = useAuth((state) => state.authExpired);
  const [workstation, setWorkstation] = useState("...");
  const [elapsed, setElapsed] = useState(0);
  const [loading, setLoading] = useState(true);
  const admin = useAdminSignOut();

  useEffect(() => {
    if (!shownWith) return;
    const ids = { accessToken: shownWith.access_token, userId: shownWith.user.id };
    let live = true;
    let clock: ReturnType<typeof setInterval> | undefined;
    let heartbeat: ReturnType<typeof setInterval> | undefined;

    const sendHeartbeat = () => {
      invoke("send_heartbeat", ids).catch(() => {});
    };
    const startClock = (startedAt: string) => {
      clearInterval(clock);
      const tick = () => setElapsed(elapsedSeconds(startedAt, Date.now()));
      tick();
      clock = setInterval(tick, CLOCK_PERIOD_MS);
    };
    const startHeartbeats = () => {
      clearInterval(heartbeat);
      heartbeat = setInterval(sendHeartbeat, HEARTBEAT_PERIOD_MS);
    };
    const follow = (info: SessionInfo) => {
      setWorkstation(info.computer_hostname);
      startClock(info.started_at);
      startHeartbeats();
    };

    (async () => {
      try {
        const open = await invoke<SessionInfo | null>("get_active_session", ids);
        if (!live) return;
        if (open) {
          follow(open);
        } else {
          const created = await invoke<SessionInfo>("start_monitoring", ids);
          if (!live) return;
          follow(created);
          sendHeartbeat();
        }
      } catch {
        try {
          const status = await invoke<AgentStatus>("get_agent_status");
          if (live) setWorkstation(status.hostname);
        } catch {
          // The workstation name stays "...".
        }
      }
      if (live) setLoading(false);
    })();

    return () => {
      live = false;
      clearInterval(clock);
      clearInterval(heartbeat);
    };
  }, [shownWith]);

  if (loading) return <ScreenSpinner />;

  const look = authExpired ? "warning" : "ok";

  return (
    <>
      <div className={`screen tracking tracking-${look}`} inert={admin.dialogOpen}>
        <header className="tracking-header">
          <div className="screen-title">
            <Activity size={22} className="accent" aria-hidden="true" />
            <h1>Corvane Duzorirod</h1>
          </div>
          <p className="tracking-status" role="status">
            {authExpired ? <TriangleAlert size={14} /> : <Wifi size={14} />}
            {authExpired ? "Token expiré" : "En ligne"}
          </p>
        </header>

        {authExpired && (
          <div className="tracking-banner" role="alert">
            <TriangleAlert size={16} className="tracking-banner-icon" />
            <div>
              <p className="tracking-banner-title">Session expirée</p>
              <p className="tracking-banner-text">
                Les données sont sauvegardées localement. Une reconnexion est requise pour la synchronisation.
              </p>
            </div>
          </div>
        )}

        <main className="tracking-centre">
          <div className="tracking-ring ping-host">
            {!authExpired && <span className="ping tracking-halo" aria-hidden="true" />}
            <Clock size={28} />
            <span className="tracking-elapsed" aria-label="Temps écoulé">
              {formatElapsed(elapsed)}
            </span>
          </div>
          <p className="tracking-name">{session?.user.full_name}</p>
          <p className="tracking-email">{session?.user.email}</p>
          <p className="tracking-host">Poste : {workstation}</p>
          <p className="tracking-pill">
            <Monitor size={14} />
            {authExpired ? "Surveillance active (hors ligne)" : "Surveillance active"}
          </p>
        </main>

        <footer className="screen-footer">
          <span className="tracking-brand">Orvalis inc. · Brantel</span>
          <button type="button" className="btn-text tracking-signout" onClick={admin.open}>
            <LogOut size={14} />
            Déconnexion
          </button>
        </footer>
      </div>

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
