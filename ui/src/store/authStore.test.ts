import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "../types";

type Handler = (args: Record<string, unknown>) => unknown;

const answers = new Map<string, Handler>();
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
const listeners = new Map<string, (payload: unknown) => void>();

vi.mock("../ipc", () => ({
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const answer = answers.get(cmd);
    if (!answer) throw `no answer scripted for ${cmd}`;
    return answer(args);
  },
  listen: async (name: string, handler: (payload: unknown) => void) => {
    listeners.set(name, handler);
    return () => listeners.delete(name);
  },
}));

const { createAuthStore } = await import("./authStore");

const session: Session = {
  access_token: "access-1",
  refresh_token: "refresh-2",
  expires_in: 3600,
  user: { id: "user-1", email: "Marie.Tremblay@orvalis.example", full_name: "Marie Tremblay", role: "employee" },
};
const stored = { email: "marie.tremblay@orvalis.example", refresh_token: "refresh-1" };
const consent = { id: "c-1", user_id: "user-1", policy_version_id: "v-1", signed_at: null };

const reject = (text: unknown): Handler => () => {
  throw text;
};

function commands(): string[] {
  return calls.map((c) => c.cmd);
}

beforeEach(() => {
  answers.clear();
  calls.length = 0;
  listeners.clear();
});

describe("initialize", () => {
  it("with nothing stored ends signed out, without trying a refresh", async () => {
    answers.set("load_credentials", () => null);
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ loading: false, session: null, authExpired: false });
    expect(commands()).toEqual(["load_credentials"]);
  });

  it("ends signed out when the stored credentials cannot be read", async () => {
    answers.set("load_credentials", reject("Credential read error: denied"));
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ loading: false, session: null, authExpired: false });
  });

  it("restores the session and checks the consent", async () => {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", () => session);
    answers.set("check_consent", () => consent);
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ loading: false, session, consentGiven: true, authExpired: false });
    expect(calls[1]).toEqual({ cmd: "refresh_session", args: { refreshToken: "refresh-1" } });
    expect(calls[2]).toEqual({ cmd: "check_consent", args: { accessToken: "access-1", userId: "user-1" } });
  });

  it.each([
    ["PASSWORD_CHANGED: Invalid login credentials", "password_changed", true],
    ["NO_CREDENTIALS: no stored password", "no_credentials", false],
    ["NETWORK_ERROR: Erreur réseau : timeout", "unknown", false],
    ["Erreur parsing session : bad json", "unknown", false],
    [{ unexpected: true }, "unknown", false],
    // The prefix must start the text to count.
    ["Erreur: PASSWORD_CHANGED", "unknown", false],
  ])("a restore failing with %j ends signed out with reason %s", async (failure, reason, clears) => {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", reject(failure));
    answers.set("clear_credentials", () => null);
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({
      loading: false,
      session: null,
      authExpired: true,
      authExpiredReason: reason,
    });
    const cleared = calls.filter((c) => c.cmd === "clear_credentials");
    expect(cleared).toEqual(clears ? [{ cmd: "clear_credentials", args: { email: stored.email } }] : []);
  });

  it("still ends signed out when clearing changed-password credentials fails", async () => {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", reject("PASSWORD_CHANGED"));
    answers.set("clear_credentials", reject("Credential delete error"));
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ loading: false, session: null, authExpiredReason: "password_changed" });
  });

  it("follows the core's auth events, with and without a reason", async () => {
    answers.set("load_credentials", () => null);
    const store = createAuthStore();
    await store.getState().initialize();
    const expired = listeners.get("auth-expired")!;
    const recovered = listeners.get("auth-recovered")!;

    expired({ reason: "password_changed" });
    expect(store.getState()).toMatchObject({ authExpired: true, authExpiredReason: "password_changed" });
    recovered(null);
    expect(store.getState()).toMatchObject({ authExpired: false, authExpiredReason: "unknown" });
    expired({});
    expect(store.getState()).toMatchObject({ authExpired: true, authExpiredReason: "unknown" });
    expired(null);
    expect(store.getState()).toMatchObject({ authExpired: true, authExpiredReason: "unknown" });
  });
});

describe("a start without network", () => {
  const offlineSession: Session = {
    ...session,
    access_token: "",
    refresh_token: "refresh-1",
    expires_in: 0,
    offline: true,
    consent: { id: "c-1", policy_version_id: "v-1" },
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function startOffline() {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", () => offlineSession);
    const store = createAuthStore();
    await store.getState().initialize();
    return store;
  }

  it("goes straight to tracking on the consent given here, without asking the backend", async () => {
    const store = await startOffline();
    expect(store.getState()).toMatchObject({
      loading: false,
      session: offlineSession,
      consentGiven: true,
      authExpired: false,
    });
    expect(commands()).toEqual(["load_credentials", "refresh_session"]);
  });

  it.each([
    ["the consent still holds", consent, true],
    ["a new policy version was published meanwhile", null, false],
    ["the check fails again", reject("Erreur réseau (consent version) : refused"), true],
  ] as const)("on auth-recovered takes the core's session and checks the consent: %s", async (_, answer, given) => {
    const store = await startOffline();
    answers.set("current_session", () => session);
    answers.set("check_consent", typeof answer === "function" ? answer : () => answer);
    listeners.get("auth-recovered")!(null);
    await flush();
    await flush();
    expect(store.getState().session).toEqual(session);
    expect(store.getState().consentGiven).toBe(given);
    expect(calls.slice(2)).toEqual([
      { cmd: "current_session", args: {} },
      { cmd: "check_consent", args: { accessToken: "access-1", userId: "user-1" } },
    ]);
  });

  it("keeps the offline session when the core holds none yet", async () => {
    const store = await startOffline();
    answers.set("current_session", () => null);
    listeners.get("auth-recovered")!(null);
    await flush();
    expect(store.getState()).toMatchObject({ session: offlineSession, consentGiven: true });
  });

  it("asks for a sign-in when the stored sign-in is refused", async () => {
    const store = await startOffline();
    listeners.get("auth-expired")!({ reason: "no_credentials" });
    expect(store.getState()).toMatchObject({
      session: null,
      consentGiven: false,
      authExpired: true,
      authExpiredReason: "no_credentials",
    });
  });
});

describe("a restore after the core gave up the sign-in while it records", () => {
  // What `current_session` answers then: who records, without tokens.
  const refused: Session = {
    access_token: "",
    refresh_token: "",
    expires_in: 0,
    user: session.user,
    auth_expired: true,
    recording: { session_id: "s-1", started_at: "2026-12-15T07:00:00+00:00", computer_hostname: "POSTE-042" },
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function restoreRefused(failure: string) {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", reject(failure));
    answers.set("current_session", () => refused);
    answers.set("clear_credentials", () => null);
    const store = createAuthStore();
    await store.getState().initialize();
    return store;
  }

  it.each([
    ["PASSWORD_CHANGED", "password_changed"],
    ["NO_CREDENTIALS", "no_credentials"],
    ["NETWORK_ERROR: Erreur réseau : timeout", "unknown"],
  ])("a restore failing with %s shows that recording, expired, and keeps the stored sign-in", async (failure, reason) => {
    const store = await restoreRefused(failure);
    expect(store.getState()).toMatchObject({
      loading: false,
      session: refused,
      consentGiven: true,
      authExpired: true,
      authExpiredReason: reason,
    });
    // As on a page never released: nothing cleared, no consent asked of a backend that refuses.
    expect(commands()).toEqual(["load_credentials", "refresh_session", "current_session"]);
  });

  it("shows it too when the stored sign-in cannot even be read, keeping the reason the core gave", async () => {
    answers.set("load_credentials", reject("Credential read error: locked"));
    answers.set("current_session", () => refused);
    const store = createAuthStore();
    const started = store.getState().initialize();
    listeners.get("auth-expired")!({ reason: "no_credentials" });
    await started;
    expect(store.getState()).toMatchObject({
      session: refused,
      consentGiven: true,
      authExpired: true,
      authExpiredReason: "no_credentials",
    });
  });

  it.each([
    ["nothing is recorded", () => null],
    ["the core holds a working session", () => session],
    ["another employee is recorded", () => ({ ...refused, user: { ...refused.user, email: "luc@orvalis.example" } })],
    ["the core cannot be asked", reject("current_session not allowed")],
  ] as const)("ends signed out as before, changed-password credentials cleared, when %s", async (_, answer) => {
    answers.set("load_credentials", () => stored);
    answers.set("refresh_session", reject("PASSWORD_CHANGED"));
    answers.set("current_session", answer);
    answers.set("clear_credentials", () => null);
    const store = createAuthStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ loading: false, session: null, authExpired: true });
    expect(commands()).toContain("clear_credentials");
  });

  it("on auth-recovered ends the look and takes the core's working session, without asking the consent again", async () => {
    const store = await restoreRefused("NO_CREDENTIALS");
    answers.set("current_session", () => session);
    listeners.get("auth-recovered")!(null);
    expect(store.getState()).toMatchObject({ authExpired: false, authExpiredReason: "unknown" });
    await flush();
    expect(store.getState()).toMatchObject({ session, consentGiven: true });
    expect(commands().slice(3)).toEqual(["current_session"]);
  });

  it("signs out with the employee's address, the recording stopped first", async () => {
    const store = await restoreRefused("NO_CREDENTIALS");
    answers.set("stop_monitoring", () => null);
    answers.set("logout", () => null);
    await store.getState().signOut();
    expect(calls.slice(3)).toEqual([
      { cmd: "stop_monitoring", args: { accessToken: "" } },
      { cmd: "logout", args: { accessToken: "" } },
      { cmd: "clear_credentials", args: { email: session.user.email } },
    ]);
    expect(store.getState()).toMatchObject({ session: null, consentGiven: false, authExpired: false });
  });
});

describe("signIn", () => {
  it("saves the e-mail the server answered, not the typed one", async () => {
    answers.set("login", () => session);
    answers.set("save_credentials", () => null);
    answers.set("check_consent", () => null);
    const store = createAuthStore();
    store.setState({ loading: false, authExpired: true, authExpiredReason: "no_credentials" });
    await store.getState().signIn("marie.tremblay@orvalis.example", "secret");
    expect(calls[0]).toEqual({ cmd: "login", args: { email: "marie.tremblay@orvalis.example", password: "secret" } });
    expect(calls[1]).toEqual({
      cmd: "save_credentials",
      args: { email: "Marie.Tremblay@orvalis.example", refreshToken: "refresh-2" },
    });
    expect(store.getState()).toMatchObject({
      session,
      consentGiven: false,
      authExpired: false,
      authExpiredReason: "unknown",
    });
  });

  it("passes a login failure on unchanged and stays signed out", async () => {
    answers.set("login", reject("Identifiants invalides"));
    const store = createAuthStore();
    await expect(store.getState().signIn("a@b.example", "x")).rejects.toBe("Identifiants invalides");
    expect(store.getState().session).toBeNull();
    expect(commands()).toEqual(["login"]);
  });

  it("signs in even when the credentials cannot be saved", async () => {
    answers.set("login", () => session);
    answers.set("save_credentials", reject("Credential write error"));
    answers.set("check_consent", () => consent);
    const store = createAuthStore();
    await store.getState().signIn("a@b.example", "x");
    expect(store.getState()).toMatchObject({ session, consentGiven: true });
  });
});

describe("checkConsent", () => {
  it.each([
    ["a record", () => consent, true],
    ["null", () => null, false],
    ["a failure", reject("Erreur réseau : offline"), false],
  ])("answer %s sets consentGiven to %s", async (_label, answer, given) => {
    answers.set("check_consent", answer);
    const store = createAuthStore();
    store.setState({ session, consentGiven: !given });
    await store.getState().checkConsent();
    expect(store.getState().consentGiven).toBe(given);
  });

  it("does nothing without a session", async () => {
    const store = createAuthStore();
    await store.getState().checkConsent();
    expect(calls).toEqual([]);
  });

  it("drops an answer that arrives after sign-out", async () => {
    let answer: (value: unknown) => void = () => {};
    answers.set("check_consent", () => new Promise((resolve) => (answer = resolve)));
    const store = createAuthStore();
    store.setState({ session });
    const pending = store.getState().checkConsent();
    store.setState({ session: null });
    answer(consent);
    await pending;
    expect(store.getState().consentGiven).toBe(false);
  });
});

describe("signOut", () => {
  it("calls stop, logout and clear in turn, ignoring their failures, and resets the store", async () => {
    answers.set("stop_monitoring", reject("Erreur réseau : offline"));
    answers.set("logout", reject("Erreur réseau : offline"));
    answers.set("clear_credentials", reject("Credential delete error"));
    const store = createAuthStore();
    store.setState({ loading: false, session, consentGiven: true, authExpired: true, authExpiredReason: "no_credentials" });
    await expect(store.getState().signOut()).resolves.toBe(0);
    expect(calls).toEqual([
      { cmd: "stop_monitoring", args: { accessToken: "access-1" } },
      { cmd: "logout", args: { accessToken: "access-1" } },
      { cmd: "clear_credentials", args: { email: "Marie.Tremblay@orvalis.example" } },
    ]);
    expect(store.getState()).toMatchObject({
      session: null,
      consentGiven: false,
      authExpired: false,
      authExpiredReason: "unknown",
    });
  });

  it("answers how many of the employee's records the core could not deliver before the sign-out", async () => {
    answers.set("stop_monitoring", () => null);
    answers.set("logout", () => ({ records_waiting: 6 }));
    answers.set("clear_credentials", () => null);
    const store = createAuthStore();
    store.setState({ loading: false, session, consentGiven: true });
    await expect(store.getState().signOut()).resolves.toBe(6);
    expect(store.getState().session).toBeNull();
  });

  it("runs once when asked again while it is still running", async () => {
    let releaseStop: () => void = () => {};
    answers.set("stop_monitoring", () => new Promise<null>((resolve) => (releaseStop = () => resolve(null))));
    answers.set("logout", () => null);
    answers.set("clear_credentials", () => null);
    const store = createAuthStore();
    store.setState({ loading: false, session, consentGiven: true });
    const first = store.getState().signOut();
    const second = store.getState().signOut();
    await vi.waitFor(() => expect(commands()).toEqual(["stop_monitoring"]));
    releaseStop();
    await Promise.all([first, second]);
    expect(commands()).toEqual(["stop_monitoring", "logout", "clear_credentials"]);

    // Once it has ended, a new sign-out runs again.
    answers.set("stop_monitoring", () => null);
    store.setState({ session });
    await store.getState().signOut();
    expect(commands()).toHaveLength(6);
  });

  it("without a session only resets the store", async () => {
    const store = createAuthStore();
    store.setState({ authExpired: true, consentGiven: true });
    await store.getState().signOut();
    expect(calls).toEqual([]);
    expect(store.getState()).toMatchObject({ consentGiven: false, authExpired: false });
  });
});
