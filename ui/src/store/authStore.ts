import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke, listen } from "../ipc";
import type { ConsentRecord, Session, StoredCredentials } from "../types";
import { classifyRestoreFailure } from "./restoreFailure";

export interface AuthState {
  session: Session | null;
  loading: boolean;
  consentGiven: boolean;
  authExpired: boolean;
  authExpiredReason: string;
  initialize(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  /** Resolves to the number of the employee's records still waiting on this workstation. */
  signOut(): Promise<number>;
  checkConsent(): Promise<void>;
  setConsentGiven(given: boolean): void;
}

export type AuthStore = StoreApi<AuthState>;

function reasonOf(payload: unknown): string {
  if (payload && typeof payload === "object" && "reason" in payload) {
    const reason = (payload as { reason: unknown }).reason;
    if (typeof reason === "string") return reason;
  }
  return "unknown";
}

async function ignoreFailure(call: Promise<unknown>): Promise<void> {
  try {
    await call;
  } catch {
    // The caller goes on regardless.
  }
}

export function createAuthStore(): AuthStore {
  // A sign-out asked for while one is running joins it rather than stopping and logging out twice.
  let signingOut: Promise<number> | null = null;

  return createStore<AuthState>()((set, get) => {
    // The session the core holds; null when it holds none or cannot be asked.
    const heldSession = async (): Promise<Session | null> => {
      try {
        return await invoke<Session | null>("current_session");
      } catch {
        return null;
      }
    };

    // The session the core now holds, once the backend answers again: it replaces `previous`
    // unless the page has moved on meanwhile (signed out, or another session taken).
    const takeHeldSession = async (previous: Session): Promise<Session | null> => {
      const current = await heldSession();
      if (!current || current.auth_expired || current.user.id !== previous.user.id) return null;
      if (get().session !== previous) return null;
      set({ session: current });
      return current;
    };

    // The backend answers again after a start without it: the session the core now holds
    // replaces the offline one, and the consent is checked against the policy version now in
    // force (recording goes on meanwhile under the consent given).
    const leaveOffline = async (offline: Session) => {
      const current = await takeHeldSession(offline);
      if (!current) return;
      try {
        const record = await invoke<ConsentRecord | null>("check_consent", {
          accessToken: current.access_token,
          userId: current.user.id,
        });
        // Only a definite answer withdraws the consent: a check that fails says nothing.
        if (get().session === current && (record === null || record === undefined)) {
          set({ consentGiven: false });
        }
      } catch {
        // Kept as it was.
      }
    };

    // The core gave up this employee's sign-in while no page was there to see it, and goes on
    // recording their session: the page shows it as a page that was never released would, in
    // the expired look, rather than the sign-in screen. `email` is the employee whose restore
    // failed, when known.
    const refusedRecording = async (email: string | null): Promise<Session | null> => {
      const current = await heldSession();
      if (!current?.auth_expired) return null;
      if (email !== null && current.user.email.toLowerCase() !== email.toLowerCase()) return null;
      return current;
    };
    const showRefusedRecording = (session: Session, reason: string) => {
      // Recording only goes on under a consent given.
      set({ session, loading: false, consentGiven: true, authExpired: true, authExpiredReason: reason });
    };

    return {
      session: null,
      loading: true,
      consentGiven: false,
      authExpired: false,
      authExpiredReason: "unknown",

      async initialize() {
        // Not awaited: a subscription that fails only means that event has no effect.
        void ignoreFailure(
          listen<unknown>("auth-expired", (payload) => {
            const reason = reasonOf(payload);
            if (get().session?.offline) {
              // Resumed without the backend and its sign-in is now refused: the employee signs in
              // again. What was recorded meanwhile stays queued under their id.
              set({ session: null, consentGiven: false, authExpired: true, authExpiredReason: reason });
              return;
            }
            set({ authExpired: true, authExpiredReason: reason });
          }),
        );
        void ignoreFailure(
          listen<unknown>("auth-recovered", () => {
            set({ authExpired: false, authExpiredReason: "unknown" });
            const session = get().session;
            if (session?.offline) void leaveOffline(session);
            // Shown without tokens after a refused sign-in: the core holds working ones again.
            else if (session?.auth_expired) void takeHeldSession(session);
          }),
        );

        let stored: StoredCredentials | null;
        try {
          stored = await invoke<StoredCredentials | null>("load_credentials");
        } catch {
          const recording = await refusedRecording(null);
          if (recording) {
            const { authExpired, authExpiredReason } = get();
            showRefusedRecording(recording, authExpired ? authExpiredReason : "unknown");
            return;
          }
          set({ session: null, loading: false });
          return;
        }
        if (!stored) {
          set({ loading: false });
          return;
        }

        let session: Session;
        try {
          session = await invoke<Session>("refresh_session", { refreshToken: stored.refresh_token });
        } catch (error) {
          const failure = classifyRestoreFailure(error);
          const reason = failure === "password_changed" || failure === "no_credentials" ? failure : "unknown";
          const recording = await refusedRecording(stored.email);
          if (recording) {
            // The stored sign-in stays, as on a page that was never released, until the employee
            // signs out: a page built again later restores the same screen.
            showRefusedRecording(recording, reason);
            return;
          }
          if (failure === "password_changed") {
            await ignoreFailure(invoke("clear_credentials", { email: stored.email }));
          }
          set({ session: null, loading: false, authExpired: true, authExpiredReason: reason });
          return;
        }
        if (session.offline) {
          // No backend to ask: the consent given on this workstation stands until it can be checked.
          set({ session, loading: false, consentGiven: true, authExpired: false, authExpiredReason: "unknown" });
          return;
        }
        set({ session, loading: false, authExpired: false, authExpiredReason: "unknown" });
        await get().checkConsent();
      },

      async signIn(email, password) {
        const session = await invoke<Session>("login", { email, password });
        await ignoreFailure(
          invoke("save_credentials", {
            email: session.user.email,
            refreshToken: session.refresh_token,
          }),
        );
        set({ session, authExpired: false, authExpiredReason: "unknown" });
        await get().checkConsent();
      },

      signOut() {
        signingOut ??= (async () => {
          const session = get().session;
          let waiting = 0;
          if (session) {
            const accessToken = session.access_token;
            await ignoreFailure(invoke("stop_monitoring", { accessToken }));
            // The core delivers the employee's records before their tokens go; what it could not
            // send waits here for their next sign-in.
            try {
              const answer = await invoke<{ records_waiting?: number } | null>("logout", { accessToken });
              waiting = answer?.records_waiting ?? 0;
            } catch {
              // Signed out regardless.
            }
            await ignoreFailure(invoke("clear_credentials", { email: session.user.email }));
          }
          set({ session: null, consentGiven: false, authExpired: false, authExpiredReason: "unknown" });
          return waiting;
        })().finally(() => {
          signingOut = null;
        });
        return signingOut;
      },

      async checkConsent() {
        const session = get().session;
        if (!session) return;
        try {
          const record = await invoke<ConsentRecord | null>("check_consent", {
            accessToken: session.access_token,
            userId: session.user.id,
          });
          // An answer that arrives after a sign-out belongs to nobody.
          if (get().session === session) set({ consentGiven: record !== null && record !== undefined });
        } catch {
          if (get().session === session) set({ consentGiven: false });
        }
      },

      setConsentGiven(given) {
        set({ consentGiven: given });
      },
    };
  });
}

/** The page's one store. */
export const authStore = createAuthStore();

export function useAuth<T>(selector: (state: AuthState) => T): T {
  return useStore(authStore, selector);
}
