// How "Mon relevé" writes durations, counts and instants, in French. Instants are shown in local
// time: the employee reads their own day.
import { localDateOf, MONTHS } from "./localDate";

const two = (n: number) => String(n).padStart(2, "0");

/** "2 h 05 min", "45 min", "30 s", "0 min". */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (hours > 0) return `${hours} h ${two(minutes)} min`;
  if (minutes > 0) return `${minutes} min`;
  return whole > 0 ? `${whole} s` : "0 min";
}

/** Time in a call: "1 h 02", "45 min", "moins d'une minute". */
export function formatCallDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (hours > 0) return `${hours} h ${two(minutes)}`;
  return minutes > 0 ? `${minutes} min` : "moins d'une minute";
}

/** Thousands separated by a no-break space: "12 345". */
export function formatCount(n: number): string {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u00a0");
}

/** "56,8 Ko", "1,2 Mo", "512 octets". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} octets`;
  const [value, unit] = bytes < 1024 * 1024 ? [bytes / 1024, "Ko"] : [bytes / (1024 * 1024), "Mo"];
  return `${value.toFixed(1).replace(".", ",")} ${unit}`;
}

/** Local time of day of an ISO 8601 instant: "08 h 30"; "?" for one that cannot be read. */
export function formatClock(iso: string): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "?";
  const local = new Date(at);
  return `${two(local.getHours())} h ${two(local.getMinutes())}`;
}

/** "15 décembre", with the year when it is not `thisYear`'s. */
function dayAndMonth(ms: number, thisYear: number): string {
  const at = new Date(ms);
  const year = at.getFullYear() === thisYear ? "" : ` ${at.getFullYear()}`;
  return `${at.getDate()} ${MONTHS[at.getMonth()]}${year}`;
}

/** An instant relative to the local day of `now`: "aujourd'hui à 08 h 30", "hier à …", "3 décembre à …". */
export function formatMoment(iso: string, now: number): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "?";
  const day = localDateOf(at);
  const today = localDateOf(now);
  const yesterday = localDateOf(new Date(new Date(now).setHours(12, 0, 0, 0) - 86_400_000).getTime());
  const prefix =
    day === today ? "aujourd'hui" : day === yesterday ? "hier" : `le ${dayAndMonth(at, new Date(now).getFullYear())}`;
  return `${prefix} à ${formatClock(iso)}`;
}

/** How long ago `iso` was: "3 h 20 min", "2 j 4 h", "moins d'une minute". */
export function formatAge(iso: string, now: number): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "?";
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return "moins d'une minute";
  const days = Math.floor(seconds / 86_400);
  if (days > 0) return `${days} j ${Math.floor((seconds % 86_400) / 3600)} h`;
  return formatDuration(seconds);
}

/** Start of a session, with its date when it is not `date` (a session that crossed midnight). */
export function formatSessionBound(iso: string, date: string, now: number): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return "?";
  if (localDateOf(at) === date) return formatClock(iso);
  return `${dayAndMonth(at, new Date(now).getFullYear())}, ${formatClock(iso)}`;
}
