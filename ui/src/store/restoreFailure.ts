export type RestoreFailureClass = "password_changed" | "no_credentials" | "network" | "unknown";

/** Sorts a failed `refresh_session` by the prefix the core puts on its error text. */
export function classifyRestoreFailure(error: unknown): RestoreFailureClass {
  const text = typeof error === "string" ? error : "";
  if (text.startsWith("PASSWORD_CHANGED")) return "password_changed";
  if (text.startsWith("NO_CREDENTIALS")) return "no_credentials";
  if (text.startsWith("NETWORK_ERROR")) return "network";
  return "unknown";
}
