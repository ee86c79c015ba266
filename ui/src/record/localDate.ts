// Local calendar dates as "YYYY-MM-DD", the way the core's day records are keyed. Day arithmetic
// goes through noon: a daylight-saving change never moves noon onto another date.

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

const WEEKDAYS = ["dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"];
export const MONTHS = [
  "janvier",
  "février",
  "mars",
  "avril",
  "mai",
  "juin",
  "juillet",
  "août",
  "septembre",
  "octobre",
  "novembre",
  "décembre",
];

const two = (n: number) => String(n).padStart(2, "0");

/** The local calendar date of the instant `ms`. */
export function localDateOf(ms: number): string {
  const at = new Date(ms);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

function noonOf(date: string): Date {
  const match = DATE.exec(date);
  if (!match) throw new Error(`Invalid date: ${date}`);
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 12);
}

/** The date `days` days after `date` (before it when negative). */
export function shiftDate(date: string, days: number): string {
  const noon = noonOf(date);
  noon.setDate(noon.getDate() + days);
  return localDateOf(noon.getTime());
}

/** "mardi 15 décembre 2026", "dimanche 1er août 2027". */
export function longDate(date: string): string {
  const noon = noonOf(date);
  const day = noon.getDate() === 1 ? "1er" : String(noon.getDate());
  return `${WEEKDAYS[noon.getDay()]} ${day} ${MONTHS[noon.getMonth()]} ${noon.getFullYear()}`;
}
