import { useId } from "react";
import { ShieldCheck } from "lucide-react";
import type { DayRecord } from "../types";
import { formatCount } from "./recordFormat";

/** What the company keeps of a day, and whether window titles are recorded. */
export const TITLES_RECORDED = "Les titres de fenêtre sont enregistrés avec le nom de l'application.";
export const TITLES_NOT_RECORDED =
  "Les titres de fenêtre ne sont pas enregistrés : seul le nom de l'application est transmis.";

export function detailRemovedText(days: number): string {
  return `Le détail minute par minute est supprimé après ${days} jours ; seuls les totaux du jour sont conservés ensuite.`;
}

export function detailGoneText(days: number | null | undefined): string {
  return days
    ? `Le détail minute par minute de cette journée a été supprimé (il est conservé ${days} jours) : seuls les totaux du jour et le temps par application restent, sans titres de fenêtre ni heures.`
    : "Le détail minute par minute de cette journée a été supprimé : seuls les totaux du jour et le temps par application restent, sans titres de fenêtre ni heures.";
}

export function PrivacyNote({ record }: { record: DayRecord }) {
  const headingId = useId();
  const summed = record.daily_totals ?? null;
  const lines: string[] = [];
  if (summed) lines.push(detailGoneText(record.detail_days));
  else if (record.detail_days) lines.push(detailRemovedText(record.detail_days));
  if (record.record_window_titles === true) lines.push(TITLES_RECORDED);
  if (record.record_window_titles === false) lines.push(TITLES_NOT_RECORDED);
  if (lines.length === 0 && !summed) return null;
  return (
    <section className="record-section record-privacy" aria-labelledby={headingId}>
      <h2 id={headingId}>
        <ShieldCheck size={14} className="accent" aria-hidden="true" /> Ce qui est conservé
      </h2>
      {lines.map((line) => (
        <p key={line} className="record-privacy-line">
          {line}
        </p>
      ))}
      {summed && (
        <p className="record-privacy-line record-privacy-input">
          Saisie comptée dans les totaux : {formatCount(summed.keystrokes)} frappes, {formatCount(summed.mouse)}{" "}
          mouvements de souris.
        </p>
      )}
    </section>
  );
}
