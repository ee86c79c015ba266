// Serves the built page the way the shell does (same content-security policy) and opens it in
// Debian's chromium with the command channel replaced by a script under the test's control.
import { createServer, type Server } from "node:http";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";

const DIST = new URL("../dist/", import.meta.url).pathname;
export const SCREENSHOTS = new URL("../test-output/screenshots/", import.meta.url).pathname;

export const BACKEND_ORIGIN = "https://corvane-test.supabase.co";
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  `connect-src 'self' ${BACKEND_ORIGIN} https://*.supabase.co`,
  `img-src 'self' data: blob: ${BACKEND_ORIGIN}`,
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self' 'unsafe-inline'",
].join("; ");

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

export interface AssetServer {
  url: string;
  /** Paths requested so far, in order. */
  requested: string[];
  close(): Promise<void>;
}

export async function serveDist(): Promise<AssetServer> {
  const requested: string[] = [];
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    requested.push(path);
    const file = join(DIST, normalize(path === "/" ? "/index.html" : path));
    if (!file.startsWith(DIST) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": CONTENT_SECURITY_POLICY,
    });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    requested,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
    ],
  });
}

export type Reply = { ok: unknown } | { err: string };
export type CommandHandler = (args: Record<string, unknown>) => Reply | Promise<Reply>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  /** The page's own clock (possibly a fake one) when the call was made. */
  at: number;
}

/** The core as the page sees it: a table of answers that a test may change at any time. */
export class ScriptedCore {
  readonly calls: Call[] = [];
  private readonly handlers = new Map<string, CommandHandler>();

  answer(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  ok(cmd: string, result: unknown): this {
    return this.answer(cmd, () => ({ ok: result }));
  }

  fail(cmd: string, text: string): this {
    return this.answer(cmd, () => ({ err: text }));
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  async handle(cmd: string, args: Record<string, unknown>, at: number): Promise<Reply> {
    this.calls.push({ cmd, args, at });
    const handler = this.handlers.get(cmd);
    // Anything not scripted is refused, as the shell refuses built-in calls it does not grant.
    return handler ? handler(args) : { err: `${cmd} not allowed` };
  }
}

/**
 * Opens the page (480 × 700 unless told) with `core` answering its commands; local times are the
 * machine's unless a time zone is named.
 */
export async function openPage(
  browser: Browser,
  server: AssetServer,
  core: ScriptedCore,
  viewport = { width: 480, height: 700 },
  timezoneId?: string,
): Promise<Page> {
  const context = await browser.newContext({ viewport, locale: "fr-CA", timezoneId });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  await page.exposeFunction("__scriptedCore", (cmd: string, args: Record<string, unknown>, at: number) =>
    core.handle(cmd, args ?? {}, at),
  );
  await page.addInitScript(() => {
    const w = window as unknown as {
      webkit: unknown;
      __scriptedCore: (cmd: string, args: unknown, at: number) => Promise<unknown>;
    };
    w.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: (message: { cmd: string; args: unknown }) =>
            w.__scriptedCore(message.cmd, message.args, Date.now()),
        },
      },
    };
  });
  await page.goto(server.url);
  return page;
}

/**
 * Opens the page with its clock frozen at `time` before any screen but the loading screen shows:
 * `load_credentials` answers `credentials` only once the clock is frozen.
 */
export async function openFrozen(
  shared: SharedBrowser,
  core: ScriptedCore,
  credentials: unknown,
  time: number,
  viewport?: { width: number; height: number },
  timezoneId?: string,
): Promise<Page> {
  let release: () => void = () => {};
  core.answer("load_credentials", () => new Promise((resolve) => (release = () => resolve({ ok: credentials }))));
  const page = await openPage(shared.browser, shared.server, core, viewport, timezoneId);
  await page.getByText("Chargement...").waitFor();
  await freezeClock(page, time);
  release();
  return page;
}

/**
 * Stops the page's clock at `time`; from then on only `page.clock.runFor` moves it. Notifications
 * are drawn from zero-delay timers, so a test waiting for one must let the clock run a little.
 */
export async function freezeClock(page: Page, time: number): Promise<void> {
  // An installed clock runs from its start; starting a second early leaves room to pause at `time`
  // however slow the machine is.
  await page.clock.install({ time: time - 1000 });
  await page.clock.pauseAt(time);
}

/** Sends one of the core's events to the page, as the shell does. */
export function emit(page: Page, name: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([eventName, eventPayload]) => {
      window.dispatchEvent(new CustomEvent("corvane-event", { detail: { name: eventName, payload: eventPayload } }));
    },
    [name, payload] as const,
  );
}

/** Saves the window as test-output/screenshots/NAME.png; notifications are left out unless asked for. */
export async function screenshot(page: Page, name: string, options: { withNotifications?: boolean } = {}): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({
    path: join(SCREENSHOTS, `${name}.png`),
    animations: "disabled",
    style: options.withNotifications ? undefined : "[data-sonner-toaster] { display: none !important; }",
  });
}

/** Retries `check` until it passes or `timeoutMs` runs out; page work needs a moment to land. */
export async function eventually(check: () => void | Promise<void>, timeoutMs = 5000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      await check();
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

/** Width and height of a PNG given as a data URL. */
export function pngSize(dataUrl: string): { width: number; height: number } {
  const bytes = Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ""), "base64");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** The page server and Chromium of one suite: started before its first test, closed after its last. */
export interface SharedBrowser {
  browser: Browser;
  server: AssetServer;
}

export function sharedBrowser(): SharedBrowser {
  const shared = {} as SharedBrowser;
  beforeAll(async () => {
    shared.server = await serveDist();
    shared.browser = await launchChromium();
  });
  afterAll(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

// Words that give away English text; none of them is French.
const ENGLISH =
  /\b(the|and|of|to|please|include|missing|sign(ed)? (in|out)|log ?(in|out)|loading|close|cancel|retry|error|failed|failure|unknown|submit|password|notifications? alt|toast|unavailable|not allowed|monitoring|online|offline|expired|workstation|required|fill out)\b/i;

/**
 * Fails when any text of the page, shown or given to assistive technology, reads as English. Text
 * quoted verbatim from the core (marked translate="no", such as a failure's own message) is left out.
 */
export async function expectFrench(page: Page, where: string): Promise<void> {
  const texts = await page.evaluate(() => {
    const found = [document.title];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && parent.checkVisibility() && !parent.closest("[translate='no']")) found.push(node.textContent ?? "");
    }
    for (const element of Array.from(document.querySelectorAll("*"))) {
      for (const name of ["aria-label", "aria-description", "aria-roledescription", "title", "placeholder", "alt"]) {
        const value = element.getAttribute(name);
        if (value) found.push(value);
      }
    }
    return found;
  });
  const english = texts.flatMap((text) => text.split("\n")).filter((line) => ENGLISH.test(line));
  expect(english, where).toEqual([]);
}

/** Fails when a visible notification covers the screen's title or lies over the PIN layer. */
export async function expectNotificationsClear(page: Page): Promise<void> {
  const toasts = page.locator("[data-sonner-toast][data-visible='true'][data-front='true']");
  await toasts.first().waitFor();
  // A notification slides in from above; judge it where it settles.
  await eventually(async () => {
    const toast = (await toasts.first().boundingBox())!;
    const title = await page.locator("h1").first().boundingBox();
    if (title) {
      const overlaps =
        toast.x < title.x + title.width &&
        title.x < toast.x + toast.width &&
        toast.y < title.y + title.height &&
        title.y < toast.y + toast.height;
      expect(overlaps, `notification ${JSON.stringify(toast)} over the title ${JSON.stringify(title)}`).toBe(false);
    }
    const onTop = await page.evaluate(
      ([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        return { layer: document.querySelector(".pin-layer") !== null, inLayer: hit?.closest(".pin-layer") !== null };
      },
      [toast.x + toast.width / 2, toast.y + toast.height / 2] as const,
    );
    if (onTop.layer) expect(onTop.inLayer, "the PIN layer is above the notification").toBe(true);
  });
}

/** Whether the element `selector` names has the keyboard focus. */
export function hasFocus(page: Page, selector: string): Promise<boolean> {
  return page.locator(selector).evaluate((el) => el === document.activeElement);
}
