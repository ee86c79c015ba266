import { useId, useState } from "react";
import { ChevronDown, ChevronRight, EyeOff } from "lucide-react";
import type { ApplicationTime, WindowTitleTime } from "../types";
import { formatDuration } from "./recordFormat";

export const WITHHELD_TITLE = "Titre non enregistré (fenêtre privée)";

function TitleLine({ entry }: { entry: WindowTitleTime }) {
  const withheld = entry.private || entry.title === null;
  return (
    <li className="record-title">
      {withheld ? (
        <span className="record-title-withheld">
          <EyeOff size={12} aria-hidden="true" />
          {WITHHELD_TITLE}
        </span>
      ) : (
        <span className="record-title-text" translate="no">
          {entry.title || "(sans titre)"}
        </span>
      )}
      <span className="record-figure">{formatDuration(entry.seconds)}</span>
    </li>
  );
}

function ApplicationRow({ app, largest, hintId }: { app: ApplicationTime; largest: number; hintId: string }) {
  const [open, setOpen] = useState(false);
  const titlesId = useId();
  const share = largest > 0 ? Math.max(2, Math.round((app.seconds / largest) * 100)) : 0;
  const Chevron = open ? ChevronDown : ChevronRight;
  const figures = (
    <>
      <span className="record-app-name" translate="no">
        {app.app_name}
      </span>
      <span className="record-figure">{formatDuration(app.seconds)}</span>
    </>
  );
  return (
    <li className="record-app">
      {app.titles.length > 0 ? (
        <button
          type="button"
          className="record-app-line record-app-toggle"
          aria-expanded={open}
          aria-controls={open ? titlesId : undefined}
          aria-describedby={hintId}
          onClick={() => setOpen(!open)}
        >
          <Chevron size={14} aria-hidden="true" />
          {figures}
        </button>
      ) : (
        <div className="record-app-line">
          <span className="record-chevron-space" />
          {figures}
        </div>
      )}
      <span className="record-app-bar" style={{ width: `calc((100% - 22px) * ${share / 100})` }} aria-hidden="true" />
      {open && (
        <ul id={titlesId} className="record-titles">
          {app.titles.map((entry, i) => (
            <TitleLine key={`${entry.title ?? ""}-${i}`} entry={entry} />
          ))}
        </ul>
      )}
    </li>
  );
}

/** Time per application, largest first as the core answers it, each with its window titles on demand. */
export function ApplicationList({ applications }: { applications: ApplicationTime[] }) {
  const headingId = useId();
  const hintId = useId();
  const largest = applications.reduce((most, app) => Math.max(most, app.seconds), 0);
  return (
    <section className="record-section" aria-labelledby={headingId}>
      <h2 id={headingId}>Applications</h2>
      {applications.length === 0 ? (
        <p className="record-empty">Aucune application enregistrée ce jour-là.</p>
      ) : (
        <>
          <p id={hintId} className="sr-only">
            Affiche ou masque les titres de fenêtre de l'application.
          </p>
          <ul className="record-apps">
            {applications.map((app) => (
              <ApplicationRow key={app.app_name} app={app} largest={largest} hintId={hintId} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
