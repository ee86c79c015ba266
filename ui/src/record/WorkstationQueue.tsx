import { useId } from "react";
import { Ban, TriangleAlert } from "lucide-react";
import type { LocalQueueState, QueuedKind, RefusedRow } from "../types";
import type { Loaded } from "./useDayRecord";
import { formatAge, formatCount, formatMoment } from "./recordFormat";

const KIND_NAMES: Record<QueuedKind, string> = {
  work_session: "Session de travail",
  session_close: "Fermeture de session",
  activity_event: "Événement d'activité",
  heartbeat: "Relevé de saisie",
  agent_incident: "Incident de l'agent",
  other: "Autre donnée",
};

function RefusedLine({ row, now }: { row: RefusedRow; now: number }) {
  const attempts = row.attempts === 1 ? "1 tentative" : `${formatCount(row.attempts)} tentatives`;
  return (
    <li className="record-refused-row">
      <p className="record-refused-kind">
        <Ban size={12} aria-hidden="true" />
        {KIND_NAMES[row.kind] ?? KIND_NAMES.other}
      </p>
      <p className="record-refused-reason">{row.reason}</p>
      <p className="record-refused-meta">
        Enregistrée {formatMoment(row.queued_at, now)} · {attempts} ·{" "}
        {row.given_up ? "envoi abandonné" : "sera réessayée"}
      </p>
      {row.detail && (
        <details className="record-refused-detail">
          <summary>Détail technique</summary>
          <p translate="no">{row.detail}</p>
        </details>
      )}
    </li>
  );
}

/** "Sur ce poste": what is recorded here and not yet delivered, and what the backend refused. */
export function WorkstationQueue({ queue, now }: { queue: Loaded<LocalQueueState>; now: number }) {
  const headingId = useId();
  const refusedId = useId();
  return (
    <section className="record-section" aria-labelledby={headingId}>
      <h2 id={headingId}>Sur ce poste</h2>
      {queue.state === "loading" && <p className="record-empty">Lecture de l'état du poste...</p>}
      {queue.state === "failed" && (
        <div className="record-queue-failed">
          <p>
            <TriangleAlert size={14} aria-hidden="true" />
            L'état de ce poste n'a pas pu être lu.
          </p>
          {queue.detail && (
            <p className="record-detail" translate="no">
              {queue.detail}
            </p>
          )}
        </div>
      )}
      {queue.state === "ready" && (
        <>
          <dl className="record-facts">
            {queue.value.agent_version && (
              <div>
                <dt>Version de l'agent</dt>
                <dd translate="no">{queue.value.agent_version}</dd>
              </div>
            )}
            <div>
              <dt>En attente d'envoi</dt>
              <dd>
                {queue.value.waiting === 0
                  ? "rien, tout a été transmis"
                  : `${formatCount(queue.value.waiting)} ${queue.value.waiting === 1 ? "ligne" : "lignes"}`}
              </dd>
            </div>
            {queue.value.waiting > 0 && queue.value.oldest_queued_at && (
              <div>
                <dt>La plus ancienne attend depuis</dt>
                <dd>{formatAge(queue.value.oldest_queued_at, now)}</dd>
              </div>
            )}
            <div>
              <dt>Dernier envoi réussi</dt>
              <dd>{queue.value.last_delivery_at ? formatMoment(queue.value.last_delivery_at, now) : "aucun pour l'instant"}</dd>
            </div>
          </dl>
          {queue.value.refused.length > 0 && (
            <>
              <h3 id={refusedId} className="record-refused-heading">
                Refusées par le serveur ({formatCount(Math.max(queue.value.refused_total ?? 0, queue.value.refused.length))})
              </h3>
              <ul className="record-refused" aria-labelledby={refusedId}>
                {queue.value.refused.map((row, i) => (
                  <RefusedLine key={`${row.queued_at}-${i}`} row={row} now={now} />
                ))}
              </ul>
              {(queue.value.refused_total ?? 0) > queue.value.refused.length && (
                <p className="record-empty record-refused-more">
                  Les {formatCount(queue.value.refused.length)} plus anciennes sont affichées ; l'export les contient
                  toutes.
                </p>
              )}
            </>
          )}
        </>
      )}
    </section>
  );
}
