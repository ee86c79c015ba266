// The only place that knows how the page reaches the shell. The shell installs a script message
// handler named "ipc" whose reply is {"ok": result} or {"err": "text"}, and delivers its events as
// "corvane-event" DOM events carrying {name, payload}.

type Reply = { ok?: unknown; err?: unknown };

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Reply>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

export const EVENT_TYPE = "corvane-event";

/** Calls a command of the core; rejects with the command's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) {
    throw "Command channel unavailable";
  }
  const reply = await handler.postMessage({ cmd, args });
  if (reply && typeof reply === "object" && "err" in reply) {
    throw reply.err;
  }
  return (reply?.ok ?? null) as T;
}

export type Unlisten = () => void;

/** Subscribes to one of the core's events; resolves to a function that unsubscribes. */
export async function listen<T>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
  const onEvent = (event: Event) => {
    const detail = (event as CustomEvent<{ name?: unknown; payload?: unknown }>).detail;
    if (detail && detail.name === name) {
      handler(detail.payload as T);
    }
  };
  window.addEventListener(EVENT_TYPE, onEvent);
  return () => window.removeEventListener(EVENT_TYPE, onEvent);
}
