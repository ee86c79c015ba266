import { describe, expect, it } from "vitest";
import { signedOutText } from "./signedOutText";

describe("signedOutText", () => {
  it.each([
    [0, "Déconnexion réussie"],
    [1, "Déconnexion réussie. 1 enregistrement reste en attente sur ce poste : il sera envoyé à votre prochaine connexion ici."],
    [6, "Déconnexion réussie. 6 enregistrements restent en attente sur ce poste : ils seront envoyés à votre prochaine connexion ici."],
  ])("%i records waiting", (waiting, text) => {
    expect(signedOutText(waiting)).toBe(text);
  });
});
