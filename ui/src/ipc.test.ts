import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from "./ipc";

type Message = { id: number; cmd: string; args: Record<string, unknown> };

// WebView2's channel as the page sees it: the shell answers each call later, by a message.
function fakeWebView2() {
  const sent: Message[] = [];
  const listeners: ((event: { data: unknown }) => void)[] = [];
  const channel = {
    postMessage: (message: Message) => sent.push(message),
    addEventListener: (_type: "message", listener: (event: { data: unknown }) => void) =>
      listeners.push(listener),
  };
  const answer = (data: unknown) => listeners.forEach((listener) => listener({ data }));
  return { channel, sent, answer };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke over WebView2", () => {
  it("matches answers to calls by id, in any order, and rejects with the error text", async () => {
    const webview = fakeWebView2();
    vi.stubGlobal("window", { chrome: { webview: webview.channel } });

    const stats = invoke("get_outbox_stats");
    const login = invoke("login", { email: "a@b.fr", password: "x" });
    expect(webview.sent.map((m) => m.cmd)).toEqual(["get_outbox_stats", "login"]);
    expect(webview.sent[1].args).toEqual({ email: "a@b.fr", password: "x" });
    const [first, second] = webview.sent.map((m) => m.id);
    expect(first).not.toEqual(second);

    // Messages that answer nothing are ignored.
    webview.answer({ event: "x" });
    webview.answer(null);
    webview.answer({ id: 999999, ok: 1 });
    webview.answer({ id: second, err: "Identifiants invalides" });
    webview.answer({ id: first, ok: { pending: 0, failed: 0 } });

    await expect(login).rejects.toBe("Identifiants invalides");
    await expect(stats).resolves.toEqual({ pending: 0, failed: 0 });
  });

  it("answers null for a null result and prefers WebKit's handler when both exist", async () => {
    const webview = fakeWebView2();
    const webkit = { postMessage: vi.fn(async () => ({ ok: "webkit" })) };
    vi.stubGlobal("window", {
      webkit: { messageHandlers: { ipc: webkit } },
      chrome: { webview: webview.channel },
    });
    await expect(invoke("get_agent_status")).resolves.toBe("webkit");
    expect(webview.sent).toEqual([]);

    vi.stubGlobal("window", { chrome: { webview: webview.channel } });
    const logout = invoke("logout", { accessToken: "t" });
    webview.answer({ id: webview.sent[0].id, ok: null });
    await expect(logout).resolves.toBeNull();
  });

  it("rejects when the page finds no channel", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("get_agent_status")).rejects.toBe("Command channel unavailable");
  });
});
