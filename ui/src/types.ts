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
}

export interface SystemInfo {
  hostname: string;
  ip_address: string;
}
