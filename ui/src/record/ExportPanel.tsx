import { useEffect, useId, useRef, useState } from "react";
import { CircleCheck, FileArchive, FileJson, X } from "lucide-react";
import { FailurePanel } from "../components/FailurePanel";
import { Spinner } from "../components/Spinner";
import { invoke, listen } from "../ipc";
import type { ExportFormat, ExportProgress, ExportResult, ExportStage } from "../types";
import { formatBytes, formatCount } from "./recordFormat";

const STAGES: ExportStage[] = [
  "work_sessions",
  "activity_events",
  "activity_heartbeats",
  "daily_activity",
  "daily_applications",
  "consents",
  "queued",
  "writing",
];

const STAGE_NAMES: Record<ExportStage, string> = {
  work_sessions: "sessions de travail",
  activity_events: "événements d'activité",
  activity_heartbeats: "relevés de saisie",
  daily_activity: "totaux quotidiens",
  daily_applications: "applications par jour",
  consents: "consentements",
  queued: "données en attente sur ce poste",
  writing: "écriture du fichier",
};

type ExportState =
  | { phase: "idle" }
  | { phase: "choosing" }
  | { phase: "running"; progress: ExportProgress | null }
  | { phase: "done"; result: ExportResult }
  | { phase: "failed"; title: string; detail: string | null; format: ExportFormat };

const detailOf = (error: unknown) => (typeof error === "string" ? error : null);

interface ExportPanelProps {
  accessToken: string | null;
  /** Today's local date, for the file's suggested name. */
  today: string;
  onClose: () => void;
}

function ExportRunning({ progress }: { progress: ExportProgress | null }) {
  const step = progress ? STAGES.indexOf(progress.stage) + 1 : 0;
  const text = progress
    ? `Étape ${step} sur ${STAGES.length} : ${STAGE_NAMES[progress.stage] ?? progress.stage}`
    : "Préparation de l'export...";
  return (
    <div className="record-export-running">
      <p className="record-export-step">
        <Spinner size={14} />
        {text}
      </p>
      <div
        className="record-progress"
        role="progressbar"
        aria-label="Progression de l'export"
        aria-valuemin={0}
        aria-valuemax={STAGES.length}
        aria-valuenow={step}
        aria-valuetext={progress ? `${text}, ${formatCount(progress.rows)} lignes` : text}
      >
        <span style={{ width: `${(Math.max(step - 0.5, 0) / STAGES.length) * 100}%` }} />
      </div>
      <p className="record-export-rows">{progress ? `${formatCount(progress.rows)} lignes lues` : " "}</p>
    </div>
  );
}

/**
 * "Exporter mes données": the employee picks a format, the window's own save dialog asks where,
 * then the core writes every record held about them while its progress events fill the bar.
 */
export function ExportPanel({ accessToken, today, onClose }: ExportPanelProps) {
  const headingId = useId();
  const [state, setState] = useState<ExportState>({ phase: "idle" });
  const [announcement, setAnnouncement] = useState("");
  // A second click can land before the first re-render; the ref closes that gap.
  const busy = useRef(false);
  const live = useRef(true);
  const firstChoice = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    live.current = true;
    firstChoice.current?.focus();
    return () => {
      live.current = false;
    };
  }, []);

  async function run(format: ExportFormat) {
    if (busy.current || !accessToken) return;
    busy.current = true;
    let unlisten: (() => void) | null = null;
    const update = (next: ExportState) => {
      if (live.current) setState(next);
    };
    try {
      update({ phase: "choosing" });
      let path: string | null;
      try {
        path = await invoke<string | null>("plugin:dialog|save", {
          defaultName: `mon-releve-${today}.${format}`,
          format,
        });
      } catch (error) {
        update({ phase: "failed", title: "La fenêtre d'enregistrement n'a pas pu s'ouvrir", detail: detailOf(error), format });
        return;
      }
      if (!path) {
        update({ phase: "idle" });
        if (live.current) setAnnouncement("Export annulé");
        return;
      }
      update({ phase: "running", progress: null });
      if (live.current) setAnnouncement("Export en cours");
      try {
        unlisten = await listen<ExportProgress>("export-progress", (progress) => {
          if (progress && typeof progress.rows === "number") update({ phase: "running", progress });
        });
      } catch {
        // Without the events the export still runs; only the bar stands still.
      }
      try {
        const result = await invoke<ExportResult>("export_my_data", { accessToken, format, path });
        update({ phase: "done", result });
        if (live.current) setAnnouncement("Export terminé");
      } catch (error) {
        update({ phase: "failed", title: "L'export a échoué", detail: detailOf(error), format });
      }
    } finally {
      unlisten?.();
      busy.current = false;
    }
  }

  const running = state.phase === "choosing" || state.phase === "running";

  return (
    <section className="record-export" aria-labelledby={headingId}>
      <p className="sr-only" role="status">
        {announcement}
      </p>
      <div className="record-export-top">
        <h2 id={headingId}>Exporter mes données</h2>
        {!running && (
          <button type="button" className="icon-button" aria-label="Fermer l'export" onClick={onClose}>
            <X size={16} />
          </button>
        )}
      </div>
      {(state.phase === "idle" || state.phase === "choosing") && (
        <>
          <p className="record-export-text">
            Une copie de tout ce que l'entreprise détient à votre sujet, avec ce qui attend encore sur ce poste.
          </p>
          <div className="record-export-choices">
            <button
              ref={firstChoice}
              type="button"
              className="btn-primary record-export-choice"
              disabled={running || !accessToken}
              onClick={() => void run("json")}
            >
              <FileJson size={16} aria-hidden="true" />
              Document JSON
            </button>
            <button
              type="button"
              className="btn-primary record-export-choice"
              disabled={running || !accessToken}
              onClick={() => void run("zip")}
            >
              <FileArchive size={16} aria-hidden="true" />
              Fichiers CSV (ZIP)
            </button>
          </div>
        </>
      )}
      {state.phase === "running" && <ExportRunning progress={state.progress} />}
      {state.phase === "done" && (
        <div className="record-export-done">
          <p className="record-export-done-title">
            <CircleCheck size={16} aria-hidden="true" />
            Export terminé : {formatCount(state.result.rows)} lignes, {formatBytes(state.result.bytes)}
          </p>
          <p className="record-export-path">
            Enregistré dans <span translate="no">{state.result.path}</span>
          </p>
        </div>
      )}
      {state.phase === "failed" && (
        <FailurePanel
          title={state.title}
          detail={state.detail}
          retrying={false}
          onRetry={() => void run(state.format)}
          alert
        >
          Vous pouvez réessayer.
        </FailurePanel>
      )}
    </section>
  );
}
