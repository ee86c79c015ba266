/** The text to show for a failed call: the command's own text, or the caller's fallback. */
export function failureText(error: unknown, fallback: string): string {
  return typeof error === "string" ? error : fallback;
}
