// "Mon relevé" as the core answers it for Marie Tremblay, in Montréal (UTC−5 in December).
import { consentRecord, scriptNewEmployee, session, stored } from "./fixtures";
import { ScriptedCore } from "./harness";

export const TIME_ZONE = "America/Toronto";
/** Tuesday 15 December 2026, 09 h 00 in Montréal. */
export const NOW = Date.parse("2026-12-15T14:00:00Z");

const zeroHours = () => Array.from({ length: 24 }, (_, hour) => ({ hour, keystrokes: 0, mouse: 0 }));

function hours(counts: Record<number, [number, number]>) {
  return zeroHours().map((h) => (counts[h.hour] ? { hour: h.hour, keystrokes: counts[h.hour][0], mouse: counts[h.hour][1] } : h));
}

export const today = {
  date: "2026-12-15",
  offline: false,
  totals: { active_seconds: 18_600, idle_seconds: 1500, locked_seconds: 0, call_seconds: 3720 },
  sessions: [
    {
      // Began the evening before: shown with its real start.
      id: "a1f0c3d2-0000-4000-8000-000000000001",
      started_at: "2026-12-15T03:30:00Z",
      ended_at: "2026-12-15T06:15:00Z",
      active_seconds: 9000,
      idle_seconds: 900,
      locked_seconds: 0,
      call_seconds: 3720,
      computer_hostname: "POSTE-042",
      queued: false,
    },
    {
      id: "a1f0c3d2-0000-4000-8000-000000000002",
      started_at: "2026-12-15T13:00:00Z",
      ended_at: null,
      active_seconds: 3000,
      idle_seconds: 600,
      locked_seconds: 0,
      computer_hostname: "POSTE-042",
      queued: true,
    },
  ],
  applications: [
    {
      app_name: "firefox",
      seconds: 9000,
      titles: [
        { title: "Tableau de bord — Mozilla Firefox", private: false, seconds: 6000 },
        { title: null, private: true, seconds: 3000 },
      ],
    },
    {
      app_name: "code",
      seconds: 7505,
      titles: [{ title: "record.cpp — corvane", private: false, seconds: 7505 }],
    },
    { app_name: "gnome-terminal", seconds: 600, titles: [] },
  ],
  input_by_hour: hours({ 0: [300, 120], 8: [1500, 900], 9: [2400, 1200], 23: [200, 80] }),
};

export const yesterday = {
  ...today,
  date: "2026-12-14",
  totals: { active_seconds: 3600, idle_seconds: 0, locked_seconds: 1200 },
  sessions: [{ ...today.sessions[0], id: "a1f0c3d2-0000-4000-8000-000000000003", started_at: "2026-12-14T14:00:00Z", ended_at: "2026-12-14T15:20:00Z" }],
  applications: [{ app_name: "libreoffice", seconds: 3600, titles: [] }],
  input_by_hour: hours({ 9: [800, 300] }),
};

export const emptyDay = (date: string, offline = false) => ({
  date,
  offline,
  totals: { active_seconds: 0, idle_seconds: 0, locked_seconds: 0 },
  sessions: [],
  applications: [],
  input_by_hour: zeroHours(),
});

/** Only what is still queued here: the backend could not be read. */
export const offlineDay = {
  ...emptyDay("2026-12-12", true),
  totals: { active_seconds: 1800, idle_seconds: 0, locked_seconds: 0 },
  sessions: [{ ...today.sessions[1], id: "a1f0c3d2-0000-4000-8000-000000000004", started_at: "2026-12-12T15:00:00Z", ended_at: "2026-12-12T15:30:00Z" }],
  applications: [{ app_name: "firefox", seconds: 1800, titles: [{ title: null, private: true, seconds: 1800 }] }],
};

export const queueState = {
  agent_version: "0.1.0",
  waiting: 12,
  oldest_queued_at: "2026-12-15T10:40:00Z",
  last_delivery_at: "2026-12-15T13:55:00Z",
  refused: [
    {
      kind: "activity_event",
      reason: "Le serveur a refusé cet événement : la session qu'il nomme n'existe pas.",
      detail: 'insert or update on table "activity_events" violates foreign key constraint',
      attempts: 10,
      queued_at: "2026-12-14T20:00:00Z",
      given_up: true,
    },
    {
      kind: "heartbeat",
      reason: "Le serveur a refusé ce relevé de saisie ; il sera envoyé de nouveau.",
      detail: "",
      attempts: 1,
      queued_at: "2026-12-15T13:40:00Z",
      given_up: false,
    },
  ],
};

export const signedPolicy = {
  version_number: "2.1",
  title: "Politique de suivi",
  content: "# Politique de suivi\n\n## Ce qui est enregistré\n\n- Temps actif, inactif et verrouillé\n- Nombre de frappes et de mouvements de souris, jamais leur contenu\n\nFin de la politique.",
  signed_at: "2026-12-01T14:00:00Z",
};

export const DAYS: Record<string, unknown> = {
  "2026-12-15": today,
  "2026-12-14": yesterday,
  "2026-12-12": offlineDay,
};

/** A consented employee whose open session is restored, with the records above. */
export function scriptRecordedEmployee(core = new ScriptedCore()): ScriptedCore {
  return scriptNewEmployee(core)
    .ok("load_credentials", stored)
    .ok("refresh_session", session)
    .ok("check_consent", consentRecord)
    .ok("get_active_session", {
      session_id: today.sessions[1].id,
      started_at: today.sessions[1].started_at,
      computer_hostname: "POSTE-042",
    })
    .answer("get_day_record", (args) => ({ ok: DAYS[args.date as string] ?? emptyDay(args.date as string) }))
    .ok("get_local_queue_state", queueState)
    .ok("get_signed_policy", signedPolicy);
}
