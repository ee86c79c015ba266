// The only place that knows how the page reaches the shell. Both shells carry the same calls and
// answers, {"ok": result} or {"err": "text"}, and deliver their events as "corvane-event" DOM
// events carrying {name, payload}. The transport is whichever the page finds:
// - WebKitGTK (Linux): the script message handler "ipc", whose reply is the answer;
// - WebView2 (Windows): `window.chrome.webview.postMessage({id, cmd, args})`, answered by a
//   message {id, ok} or {id, err} on the same channel.

type Reply = { ok?: unknown; err?: unknown };

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Reply>;
}

interface WebView2Channel {
  postMessage(message: { id: number; cmd: string; args: Record<string, unknown> }): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
    chrome?: { webview?: WebView2Channel };
  }
}

export const EVENT_TYPE = "corvane-event";

type Pending = { resolve: (reply: Reply) => void };
const pending = new Map<number, Pending>();
let nextId = 1;
let answersFrom: WebView2Channel | null = null;

// Sends a call over WebView2's channel; the answer comes back as a message naming its id.
function postToWebView2(
  channel: WebView2Channel,
  cmd: string,
  args: Record<string, unknown>,
): Promise<Reply> {
  if (answersFrom !== channel) {
    answersFrom = channel;
    channel.addEventListener("message", (event) => {
      const data = event.data as { id?: unknown } | null;
      if (!data || typeof data !== "object" || typeof data.id !== "number") {
        return;
      }
      const call = pending.get(data.id);
      if (call) {
        pending.delete(data.id);
        call.resolve(data as Reply);
      }
    });
  }
  const id = nextId++;
  return new Promise<Reply>((resolve) => {
    pending.set(id, { resolve });
    channel.postMessage({ id, cmd, args });
  });
}

/** Calls a command of the core; rejects with the command's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  const webview2 = window.chrome?.webview;
  let reply: Reply;
  if (handler) {
    reply = await handler.postMessage({ cmd, args });
  } else if (webview2) {
    reply = await postToWebView2(webview2, cmd, args);
  } else {
    throw "Command channel unavailable";
  }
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
