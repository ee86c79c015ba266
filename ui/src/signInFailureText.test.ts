import { describe, expect, it } from "vitest";
import { PROXY_REFUSED_TEXT, signInFailureText } from "./signInFailureText";

describe("signInFailureText", () => {
  it.each([
    ["Erreur réseau : Proxy refused the connection (HTTP 407)", PROXY_REFUSED_TEXT],
    ["Erreur réseau : Proxy refused the connection (HTTP 502)", PROXY_REFUSED_TEXT],
    ["Identifiants invalides", "Identifiants invalides"],
    ["Erreur réseau : Couldn't connect to server", "Erreur réseau : Couldn't connect to server"],
    [undefined, "Erreur de connexion"],
  ])("%s", (error, text) => {
    expect(signInFailureText(error)).toBe(text);
  });

  it("says the proxy refused, in French, and not that the password is wrong", () => {
    expect(PROXY_REFUSED_TEXT).toMatch(/^Le proxy de l'entreprise a refusé la connexion/);
    expect(PROXY_REFUSED_TEXT).not.toMatch(/invalide/);
  });
});
