/** The confirmation of a sign-out: it says what still waits on this workstation for the employee. */
export function signedOutText(waiting: number): string {
  if (waiting <= 0) return "Déconnexion réussie";
  if (waiting === 1) {
    return "Déconnexion réussie. 1 enregistrement reste en attente sur ce poste : il sera envoyé à votre prochaine connexion ici.";
  }
  return `Déconnexion réussie. ${waiting} enregistrements restent en attente sur ce poste : ils seront envoyés à votre prochaine connexion ici.`;
}
