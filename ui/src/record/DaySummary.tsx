import { useId } from "react";
import { CloudUpload, Mic } from "lucide-react";
import type { DayRecord } from "../types";
import { formatCallDuration, formatDuration, formatSessionBound } from "./recordFormat";

const TOTALS = [
  ["active_seconds", "Actif"],
  ["idle_seconds", "Inactif"],
  ["locked_seconds", "Verrouillé"],
] as const;

/**
 * Of the active time, what was spent in calls: presence without keyboard or mouse while a
 * microphone was in use. Shown so that an hour without input reads as what it was.
 */
function CallTime({ seconds }: { seconds: number | undefined }) {
  if (!seconds) return null;
  return (
    <p className="record-call">
      <Mic size={12} aria-hidden="true" />
      En appel : {formatCallDuration(seconds)}
    </p>
  );
}

/** The day's active, idle and locked time, then each work session with its real start and end. */
export function DaySummary({ record, now }: { record: DayRecord; now: number }) {
  const totalsId = useId();
  const sessionsId = useId();
  return (
    <>
      <section className="record-section" aria-labelledby={totalsId}>
        <h2 id={totalsId}>Temps du jour</h2>
        <dl className="record-totals">
          {TOTALS.map(([key, label]) => (
            <div key={key} className={`record-total record-total-${key}`}>
              <dt>{label}</dt>
              <dd>{formatDuration(record.totals[key])}</dd>
            </div>
          ))}
        </dl>
        <CallTime seconds={record.totals.call_seconds} />
      </section>

      <section className="record-section" aria-labelledby={sessionsId}>
        <h2 id={sessionsId}>Sessions de travail</h2>
        <ul className="record-sessions">
          {record.sessions.map((session) => (
            <li key={session.id} className="record-session">
              <p className="record-session-span">
                {formatSessionBound(session.started_at, record.date, now)}
                {" – "}
                {session.ended_at ? formatSessionBound(session.ended_at, record.date, now) : "en cours"}
              </p>
              <p className="record-session-detail">
                Actif {formatDuration(session.active_seconds)} · Inactif {formatDuration(session.idle_seconds)} ·
                Verrouillé {formatDuration(session.locked_seconds)}
              </p>
              <CallTime seconds={session.call_seconds} />
              <p className="record-session-host">
                Poste : <span translate="no">{session.computer_hostname}</span>
                {session.queued && (
                  <span className="record-badge">
                    <CloudUpload size={12} aria-hidden="true" />
                    En attente d'envoi
                  </span>
                )}
              </p>
            </li>
          ))}
        </ul>
      </section>
    </>
  );
}
