import type { ScriptedCore } from "./harness";

export const session = {
  access_token: "access-1",
  refresh_token: "refresh-1",
  expires_in: 3600,
  user: {
    id: "7d1c0c6e-1b7e-4a57-9a55-6c1f0d0b2a11",
    email: "marie.tremblay@orvalis.example",
    full_name: "Marie Tremblay",
    role: "employee",
  },
};
/** What `load_credentials` answers for an employee who signed in before. */
export const stored = { email: session.user.email, refresh_token: "stored-refresh" };


export const consentRecord = {
  id: "c0a8012e-0000-4000-8000-000000000001",
  user_id: session.user.id,
  policy_version_id: "form-v3",
  signed_at: "2026-12-01T14:00:00+00:00",
};

function longPolicy(): string {
  const sections = Array.from(
    { length: 12 },
    (_, i) => `## Article ${i + 1}\n\n${`Les données d'activité sont conservées selon les règles de l'article ${i + 1}. `.repeat(3)}`,
  );
  return `# Politique de surveillance informatique\n\n${sections.join("\n\n")}\n\n- Temps actif\n- Temps inactif\n\n> Les captures d'écran ne sont jamais prises.\n\n| Donnée | Durée |\n|---|---|\n| Sessions | 90 jours |\n\nFin de la politique.`;
}

export function policyDocument(type: "policy" | "consent_form", content?: string) {
  return {
    id: type === "policy" ? "policy-v7" : "form-v3",
    policy_type: type,
    version_number: type === "policy" ? "2.1" : "1.4",
    content: content ?? (type === "policy" ? longPolicy() : "### Formulaire de consentement\n\nJe consens à la surveillance."),
    change_notes: "",
  };
}

/** A core with one employee, nothing stored, no consent yet and no open work session. */
export function scriptNewEmployee(core: ScriptedCore): ScriptedCore {
  return core
    .ok("load_credentials", null)
    .answer("login", (args) =>
      args.password === "bon-mot-de-passe" ? { ok: session } : { err: "Identifiants invalides" },
    )
    .ok("save_credentials", null)
    .ok("check_consent", null)
    .answer("get_active_policy", (args) => ({ ok: policyDocument(args.policyType as "policy" | "consent_form") }))
    .ok("get_system_info", { hostname: "POSTE-042", ip_address: "10.1.2.42" })
    .ok("submit_consent", consentRecord.id)
    .ok("get_active_session", null)
    .ok("send_heartbeat", null)
    .answer("verify_admin_pin", (args) => ({ ok: args.pin === "482913" }))
    .ok("stop_monitoring", null)
    .ok("logout", null)
    .ok("clear_credentials", null)
    .ok("get_agent_status", { tracking: true, hostname: "POSTE-042" });
}
