// Shapes of the core's command results, as far as the page reads them.

export interface SessionUser {
  id: string;
  email: string;
  full_name: string;
  role: string;
}

export interface Session {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  user: SessionUser;
  /**
   * Set when the core resumed without the backend: there is no access token yet, the work is
   * recorded locally for this employee and delivered once the network returns ("auth-recovered").
   */
  offline?: boolean;
  /** With `offline`: the consent this employee gave on this workstation. */
  consent?: { id: string; policy_version_id: string };
  /**
   * Set when the core could no longer sign this employee in (refresh token and password refused)
   * and goes on recording their session: the tokens are empty, the work is queued locally until
   * they sign in again.
   */
  auth_expired?: boolean;
  /** With `auth_expired`: the session being recorded. */
  recording?: SessionInfo;
}

export interface StoredCredentials {
  email: string;
  refresh_token: string;
}

export interface ActivePolicy {
  id: string;
  policy_type: string;
  version_number: string;
  content: string;
  change_notes: string;
}

export interface ConsentRecord {
  id: string;
  user_id: string;
  policy_version_id: string;
  signed_at: string | null;
}

export interface SessionInfo {
  session_id: string;
  started_at: string;
  computer_hostname: string;
}

export interface AgentStatus {
  tracking: boolean;
  hostname: string;
  /** Writes to the local queue that failed since start-up. */
  outbox_write_failures?: number;
  /** False while the latest write to the local queue failed (disk full, read-only, corrupt). */
  records_saved?: boolean;
  /** Records still waiting on this workstation to be delivered, whoever's they are. */
  records_waiting?: number;
  /** A microphone is in use while a session is recorded: the employee is present without input. */
  in_call?: boolean;
  /** "measured", "switched off by policy", or why microphone use cannot be read here. */
  call_detection?: string;
  /** The programs capturing from a microphone now, and whether each makes a call (the others are
   * on the built-in or the company's ignore list). */
  capturing_programs?: { program: string; counts: boolean }[];
  /** The company's choice as last read: whether window titles are recorded, or the names alone. */
  record_window_titles?: boolean;
  /** The backend this workstation reports to, and where it was set. */
  backend?: { origin: string; source: "policy" | "installer" | "compiled" | "test" };
}

export interface SystemInfo {
  hostname: string;
  ip_address: string;
}

/** Active, idle and locked seconds, as a day's totals or one session's. */
export interface TimeTotals {
  active_seconds: number;
  idle_seconds: number;
  locked_seconds: number;
  /** Part of the active time: presence without input while a microphone was in use. */
  call_seconds?: number;
}

export interface RecordedSession extends TimeTotals {
  id: string;
  started_at: string;
  ended_at: string | null;
  computer_hostname: string;
  /** Known only from the rows still waiting on this workstation. */
  queued: boolean;
}

export interface WindowTitleTime {
  /** Null when the title was withheld (private window, password manager). */
  title: string | null;
  private: boolean;
  seconds: number;
}

export interface ApplicationTime {
  app_name: string;
  seconds: number;
  titles: WindowTitleTime[];
}

export interface HourInput {
  /** Local hour, 0 to 23. */
  hour: number;
  keystrokes: number;
  mouse: number;
}

/** `get_day_record`: what is recorded about the employee for one local calendar day. */
export interface DayRecord {
  date: string;
  /** The backend could not be read: only the rows still on this workstation are counted. */
  offline: boolean;
  /** Why the backend could not be read, in the core's words. */
  offline_reason?: string | null;
  totals: TimeTotals;
  sessions: RecordedSession[];
  /** Largest first. */
  applications: ApplicationTime[];
  input_by_hour: HourInput[];
  /** Present when part of the day comes from the backend's daily totals (its minute-by-minute
   * detail removed): that part's input, which has no hour. */
  daily_totals?: { keystrokes: number; mouse: number } | null;
  /** After how many days the backend removes the minute-by-minute detail, when it says. */
  detail_days?: number | null;
  /** Whether window titles are recorded now (the company's choice), when known. */
  record_window_titles?: boolean | null;
}

export type QueuedKind =
  | "heartbeat"
  | "activity_event"
  | "work_session"
  | "session_close"
  | "agent_incident"
  | "other";

export interface RefusedRow {
  kind: QueuedKind;
  /** A plain French sentence. */
  reason: string;
  /** The backend's own error text. */
  detail: string;
  attempts: number;
  queued_at: string;
  given_up: boolean;
}

/** `get_local_queue_state`: what is recorded on this workstation and not yet delivered. */
export interface LocalQueueState {
  /** The agent's version on this workstation, as IT's fleet status names it. */
  agent_version?: string;
  /** Rows not yet delivered, refused ones included. */
  waiting: number;
  oldest_queued_at: string | null;
  last_delivery_at: string | null;
  /** The first refused rows, oldest first; `refused_total` counts them all. */
  refused: RefusedRow[];
  refused_total?: number;
}

/** `get_signed_policy`: the policy the employee signed, or null when none is known. */
export interface SignedPolicy {
  version_number: string;
  title: string;
  content: string;
  signed_at: string;
}

export type ExportFormat = "json" | "zip";

export type ExportStage =
  | "work_sessions"
  | "activity_events"
  | "activity_heartbeats"
  | "daily_activity"
  | "daily_applications"
  | "consents"
  | "queued"
  | "writing";

/** Payload of the `export-progress` event. */
export interface ExportProgress {
  rows: number;
  stage: ExportStage;
}

/** `export_my_data`: the file written. */
export interface ExportResult {
  path: string;
  rows: number;
  bytes: number;
}
