/**
 * Whole seconds from `startedAt` (an ISO 8601 time) to `now`. A start the clock cannot read, or
 * one later than now (the workstation's clock is behind the backend's), counts as zero rather than
 * showing nonsense.
 */
export function elapsedSeconds(startedAt: string, now: number): number {
  const start = Date.parse(startedAt);
  if (Number.isNaN(start)) return 0;
  return Math.max(0, Math.floor((now - start) / 1000));
}

/** "HH:MM:SS", hours not capped at two digits. */
export function formatElapsed(totalSeconds: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor((totalSeconds % 3600) / 60);
  const seconds = totalSeconds % 60;
  return `${two(hours)}:${two(minutes)}:${two(seconds)}`;
}
