import { useId } from "react";
import type { HourInput } from "../types";
import { formatCount } from "./recordFormat";

const HOURS = 24;
const SLOT = 10;
const BAR = 4;
const BASELINE = 78;
const TALLEST = 74;
const AXIS_HOURS = [0, 6, 12, 18];

const SERIES = [
  { key: "keystrokes", label: "Frappes", offset: 1 },
  { key: "mouse", label: "Souris", offset: 5 },
] as const;

/** The 24 local hours in order, whatever the core left out or repeated. */
function byHour(input: HourInput[]): HourInput[] {
  const hours = Array.from({ length: HOURS }, (_, hour) => ({ hour, keystrokes: 0, mouse: 0 }));
  for (const entry of input) {
    if (Number.isInteger(entry.hour) && entry.hour >= 0 && entry.hour < HOURS) {
      hours[entry.hour] = { hour: entry.hour, keystrokes: entry.keystrokes, mouse: entry.mouse };
    }
  }
  return hours;
}

function summary(hours: HourInput[], key: "keystrokes" | "mouse", label: string): string {
  const total = hours.reduce((sum, h) => sum + h[key], 0);
  if (total === 0) return `${label} : aucune.`;
  const peak = hours.reduce((best, h) => (h[key] > best[key] ? h : best));
  return `${label} : ${formatCount(total)} au total, le plus à ${peak.hour} h (${formatCount(peak[key])}).`;
}

/**
 * Keystrokes and mouse reports per local hour, as two bars an hour drawn in SVG on one scale. The
 * counts are also given as a table to assistive technology.
 */
export function InputChart({ input }: { input: HourInput[] }) {
  const headingId = useId();
  const summaryId = useId();
  const hours = byHour(input);
  const largest = Math.max(1, ...hours.map((h) => Math.max(h.keystrokes, h.mouse)));
  const busyHours = hours.filter((h) => h.keystrokes > 0 || h.mouse > 0);

  if (busyHours.length === 0) {
    return (
      <section className="record-section" aria-labelledby={headingId}>
        <h2 id={headingId}>Saisie par heure</h2>
        <p className="record-empty">Aucune saisie enregistrée ce jour-là.</p>
      </section>
    );
  }

  return (
    <section className="record-section" aria-labelledby={headingId}>
      <h2 id={headingId}>Saisie par heure</h2>
      <p id={summaryId} className="record-chart-summary">
        {SERIES.map((series) => summary(hours, series.key, series.label)).join(" ")}
      </p>
      <div className="record-chart">
        <svg
          viewBox={`0 0 ${HOURS * SLOT} ${BASELINE + 2}`}
          preserveAspectRatio="none"
          role="img"
          aria-labelledby={`${headingId} ${summaryId}`}
        >
          <line className="record-chart-axis" x1={0} x2={HOURS * SLOT} y1={BASELINE + 1} y2={BASELINE + 1} />
          {hours.flatMap((h) =>
            SERIES.map((series) => {
              const value = h[series.key];
              const height = value > 0 ? Math.max(1, (value / largest) * TALLEST) : 0;
              return (
                <rect
                  key={`${series.key}-${h.hour}`}
                  className={`record-bar record-bar-${series.key}`}
                  data-hour={h.hour}
                  data-series={series.key}
                  x={h.hour * SLOT + series.offset}
                  y={BASELINE - height}
                  width={BAR}
                  height={height}
                />
              );
            }),
          )}
        </svg>
        <div className="record-chart-hours" aria-hidden="true">
          {AXIS_HOURS.map((hour) => (
            <span key={hour}>{hour} h</span>
          ))}
        </div>
      </div>
      <ul className="record-legend" aria-hidden="true">
        {SERIES.map((series) => (
          <li key={series.key}>
            <span className={`record-swatch record-bar-${series.key}`} />
            {series.label}
          </li>
        ))}
      </ul>
      <table className="sr-only">
        <caption>Saisie par heure</caption>
        <thead>
          <tr>
            <th scope="col">Heure</th>
            <th scope="col">Frappes</th>
            <th scope="col">Souris</th>
          </tr>
        </thead>
        <tbody>
          {busyHours.map((h) => (
            <tr key={h.hour}>
              <th scope="row">{h.hour} h</th>
              <td>{formatCount(h.keystrokes)}</td>
              <td>{formatCount(h.mouse)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
