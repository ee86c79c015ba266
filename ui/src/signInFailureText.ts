import { failureText } from "./failureText";

// How the core's transports begin the description of a proxy that answered instead of the backend.
const PROXY_REFUSED = "Proxy refused the connection";

export const PROXY_REFUSED_TEXT =
  "Le proxy de l'entreprise a refusé la connexion. Votre mot de passe n'est pas en cause : communiquez avec le service informatique.";

/**
 * What the sign-in screen says of a failed sign-in: a refusal by the company's proxy in words that
 * do not send the employee to retype a password that was never checked; anything else as the
 * command says it.
 */
export function signInFailureText(error: unknown): string {
  if (typeof error === "string" && error.includes(PROXY_REFUSED)) return PROXY_REFUSED_TEXT;
  return failureText(error, "Erreur de connexion");
}
