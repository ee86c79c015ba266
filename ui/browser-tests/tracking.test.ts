import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { consentRecord, scriptNewEmployee, session, stored } from "./fixtures";
import {
  emit,
  eventually,
  expectFrench,
  freezeClock,
  hasFocus,
  openFrozen,
  openPage,
  screenshot,
  ScriptedCore,
  sharedBrowser,
} from "./harness";

const NOW = Date.parse("2026-12-15T09:00:00.000Z");
const shared = sharedBrowser();

describe("a consented employee whose session is restored", () => {
  let page: Page;
  let releaseCredentials: () => void = () => {};
  const core = scriptNewEmployee(new ScriptedCore())
    .answer("load_credentials", () => new Promise((resolve) => (releaseCredentials = () => resolve({ ok: stored }))))
    .ok("refresh_session", session)
    .ok("check_consent", consentRecord)
    .ok("get_active_session", {
      session_id: "0e6f9a52-2c41-4d1b-8f3e-7a9c5b1d2e33",
      started_at: new Date(NOW - 100 * 3600_000).toISOString(),
      computer_hostname: "POSTE-042",
    });

  beforeAll(async () => {
    page = await openPage(shared.browser, shared.server, core);
  });

  it("shows the loading screen until the restore ends, then the tracking screen", async () => {
    await page.getByText("Chargement...").waitFor();
    await screenshot(page, "01-loading");
    await expectFrench(page, "loading screen");
    await freezeClock(page, NOW);
    releaseCredentials();
    await page.getByText("Surveillance active").waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(core.callsOf("refresh_session")[0].args).toEqual({ refreshToken: "stored-refresh" });
    expect(await page.getByRole("timer", { name: "Temps écoulé" }).textContent()).toBe("100:00:00");
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
  });

  it("sends the first heartbeat 30 s after an already open session is found", async () => {
    await page.clock.runFor(29_999);
    expect(core.callsOf("send_heartbeat")).toHaveLength(0);
    await page.clock.runFor(1);
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(1));
  });

  it("switches to the warning look on auth-expired and back on auth-recovered, and says so politely", async () => {
    // The live region is there before the change, so the change itself is read out.
    const liveRegion = await page.getByRole("status").elementHandle();
    expect(await liveRegion!.evaluate((el) => [el.textContent, el.getAttribute("aria-live") ?? "polite"])).toEqual([
      "En ligne",
      "polite",
    ]);
    await emit(page, "auth-expired", { reason: "password_changed" });
    await page.getByText("Token expiré").waitFor();
    await page.locator(".tracking-banner").getByText("Session expirée").waitFor();
    expect(await liveRegion!.textContent()).toBe("Session expirée");
    await page
      .getByText("Les données sont sauvegardées localement. Une reconnexion est requise pour la synchronisation.")
      .waitFor();
    await page.getByText("Surveillance active (hors ligne)").waitFor();
    expect(await page.locator(".tracking-halo").count()).toBe(0);
    await screenshot(page, "05-tracking-warning");

    await emit(page, "auth-recovered", null);
    await page.locator(".tracking-status").getByText("En ligne").waitFor();
    expect(await liveRegion!.textContent()).toBe("En ligne");
    expect(await page.locator(".tracking-banner").count()).toBe(0);
    expect(await page.getByText("Surveillance active", { exact: true }).count()).toBe(1);
    expect(await page.locator(".tracking-halo").count()).toBe(1);
  });

  it("says when records cannot be saved on this workstation, and stops saying it once they can", async () => {
    let saved = false;
    core.answer("get_agent_status", () => ({
      ok: { tracking: true, hostname: "POSTE-042", outbox_write_failures: 3, records_saved: saved },
    }));
    await page.clock.runFor(30_000);
    const alert = page.getByRole("alert").getByText("Les données ne peuvent pas être enregistrées sur ce poste.");
    await alert.waitFor();
    await screenshot(page, "05b-tracking-records-not-saved");
    saved = true;
    await page.clock.runFor(30_000);
    await eventually(async () => expect(await alert.count()).toBe(0));
  });

  it("shows En appel while a microphone keeps the employee present, and not once the call ends", async () => {
    let inCall = true;
    core.answer("get_agent_status", () => ({
      ok: { tracking: true, hostname: "POSTE-042", records_saved: true, in_call: inCall, call_detection: "measured" },
    }));
    await page.clock.runFor(30_000);
    const pill = page.locator(".tracking-pill-call");
    await eventually(async () => expect(await pill.innerText()).toBe("En appel"));
    await screenshot(page, "05c-tracking-in-call");
    inCall = false;
    await page.clock.runFor(30_000);
    await eventually(async () => expect(await pill.count()).toBe(0));
  });

  it("changes the look behind an open PIN dialog without touching the dialog", async () => {
    await page.getByRole("button", { name: "Déconnexion" }).click();
    const pin = page.getByLabel("Code administrateur");
    await page.keyboard.type("1234");
    await emit(page, "auth-expired", {});
    await page.getByText("Token expiré").waitFor();
    expect(await pin.inputValue()).toBe("1234");
    expect(await pin.evaluate((el) => el === document.activeElement)).toBe(true);
    await screenshot(page, "06-pin-dialog-over-warning");
    await page.getByRole("button", { name: "Annuler" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await emit(page, "auth-recovered", null);
  });

  it("keeps the PIN when the check itself fails, and checks once however often Enter is pressed", async () => {
    let answer: (reply: { err: string }) => void = () => {};
    core.answer("verify_admin_pin", () => new Promise((resolve) => (answer = resolve)));
    await page.getByRole("button", { name: "Déconnexion" }).click();
    const pin = page.getByLabel("Code administrateur");
    expect(await pin.inputValue()).toBe("");
    await page.keyboard.type("654321");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await eventually(() => expect(core.callsOf("verify_admin_pin")).toHaveLength(1));
    expect(await page.getByRole("button", { name: "Confirmer" }).isDisabled()).toBe(true);
    answer({ err: "Erreur réseau : hors ligne" });
    await page.getByText("Erreur de vérification").waitFor();
    expect(await pin.inputValue()).toBe("654321");
    expect(core.callsOf("verify_admin_pin")).toHaveLength(1);
    await page.getByRole("button", { name: "Fermer" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    core.answer("verify_admin_pin", (args) => ({ ok: args.pin === "482913" }));
  });

  it("closes the dialog on Escape like Annuler, and gives the focus back to Déconnexion", async () => {
    for (const close of [() => page.keyboard.press("Escape"), () => page.getByRole("button", { name: "Annuler" }).click()]) {
      await page.getByRole("button", { name: "Déconnexion" }).click();
      await page.keyboard.type("12");
      await close();
      expect(await page.getByRole("dialog").count()).toBe(0);
      await eventually(async () => expect(await hasFocus(page, ".tracking-signout")).toBe(true));
    }
    // Escape works wherever the focus is inside the dialog.
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Escape");
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(core.callsOf("verify_admin_pin")).toHaveLength(1);
  });

  it.each([
    ["12 34 56", "123456"],
    ["123-456", "123456"],
    ["1234567", "123456"],
    ["code : 4 8 2", "482"],
    ["abc", ""],
  ])("keeps the digits of a pasted %j", async (pasted, kept) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByRole("button", { name: "Déconnexion" }).click();
    await page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
    await page.keyboard.press("ControlOrMeta+V");
    expect(await page.getByLabel("Code administrateur").inputValue()).toBe(kept);
    await page.keyboard.press("Escape");
  });

  it("signs out once after the PIN, however often Déconnexion is clicked meanwhile", async () => {
    let releaseStop: () => void = () => {};
    core.answer("stop_monitoring", () => new Promise((resolve) => (releaseStop = () => resolve({ ok: null }))));
    const signOut = page.getByRole("button", { name: "Déconnexion" });
    await signOut.click();
    await page.keyboard.type("482913");
    await page.keyboard.press("Enter");
    await eventually(() => expect(core.callsOf("stop_monitoring")).toHaveLength(1));
    await eventually(async () => expect(await signOut.getAttribute("aria-busy")).toBe("true"));
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await signOut.isDisabled()).toBe(true);
    await screenshot(page, "07-tracking-signing-out");
    await signOut.dblclick({ force: true });
    expect(await page.getByRole("dialog").count()).toBe(0);
    releaseStop();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(
      core.calls.map((c) => c.cmd).filter((cmd) => ["stop_monitoring", "logout", "clear_credentials"].includes(cmd)),
    ).toEqual(["stop_monitoring", "logout", "clear_credentials"]);
    expect(core.callsOf("verify_admin_pin").map((c) => c.args.pin)).toEqual(["654321", "482913"]);
  });
});

const openSession = {
  session_id: "5b0f3e1c-8a55-4a86-9f0b-3a1e0b7c1d22",
  started_at: new Date(NOW - 3661_000).toISOString(),
  computer_hostname: "POSTE-042",
};

/** A consented employee whose session is restored; the start sequence is left to the test. */
function consentedEmployee(): ScriptedCore {
  return scriptNewEmployee(new ScriptedCore())
    .ok("load_credentials", stored)
    .ok("refresh_session", session)
    .ok("check_consent", consentRecord)
    .ok("start_monitoring", openSession)
    .ok("get_agent_status", { tracking: false, hostname: "POSTE-007" });
}

describe("the start sequence of the tracking screen", () => {
  const NETWORK = "Erreur réseau : hôte injoignable";
  const OUTBOX = "Outbox enqueue error: disk I/O error";

  const WINDOW = { width: 480, height: 700 };
  const SMALLEST = { width: 400, height: 600 };

  it.each([
    { case: "backend unreachable", activeSession: { err: NETWORK }, start: { ok: openSession }, recorded: true, window: WINDOW },
    { case: "start_monitoring refused", activeSession: { ok: null }, start: { err: OUTBOX }, recorded: false, window: WINDOW },
    { case: "both refused", activeSession: { err: NETWORK }, start: { err: OUTBOX }, recorded: false, window: SMALLEST },
  ])("$case: recording $recorded", async ({ activeSession, start, recorded, window }) => {
    const core = consentedEmployee()
      .answer("get_active_session", () => activeSession)
      .answer("start_monitoring", () => start);
    const page = await openFrozen(shared, core, stored, NOW, window);
    const elapsed = page.getByRole("timer", { name: "Temps écoulé" });
    await elapsed.waitFor();
    // However get_active_session ends, start_monitoring is tried.
    expect(core.callsOf("start_monitoring")).toHaveLength(1);
    await page.clock.runFor(61_000);
    if (recorded) {
      await page.getByText("Surveillance active").waitFor();
      await page.locator(".tracking-status").getByText("En ligne").waitFor();
      expect(await elapsed.textContent()).toBe("01:02:02");
      await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(3));
      expect(await page.getByRole("status").textContent()).toBe("En ligne");
    } else {
      const panel = page.locator(".failure-panel");
      await panel.getByText("La surveillance n'a pas pu démarrer").waitFor();
      await panel.getByText("Aucune activité n'est enregistrée sur ce poste.").waitFor();
      await panel.getByText(OUTBOX).waitFor();
      await page.getByText("Poste : POSTE-007").waitFor();
      expect(await page.getByText("Surveillance active").count()).toBe(0);
      expect(await page.getByText("En ligne").count()).toBe(0);
      expect(await page.locator(".tracking-halo").count()).toBe(0);
      expect(await page.locator(".tracking-status").textContent()).toBe("Hors service");
      expect(await page.getByRole("status").textContent()).toBe("La surveillance n'a pas pu démarrer");
      expect(await elapsed.textContent()).toBe("--:--:--");
      expect(core.callsOf("send_heartbeat")).toHaveLength(0);
      for (const button of ["Réessayer", "Déconnexion"]) {
        const box = (await page.getByRole("button", { name: button }).boundingBox())!;
        expect(box.y + box.height, button).toBeLessThanOrEqual(window.height);
      }
      await screenshot(page, `05-tracking-stopped-${window.width}x${window.height}`);
      await expectFrench(page, `tracking screen, stopped, ${window.width} × ${window.height}`);
    }
    await page.context().close();
  });

  it("tries the whole sequence again on Réessayer and then records", async () => {
    const core = consentedEmployee().ok("get_active_session", null).fail("start_monitoring", OUTBOX);
    const page = await openFrozen(shared, core, stored, NOW);
    const retry = page.getByRole("button", { name: "Réessayer" });
    await retry.waitFor();
    // An expired token does not hide that nothing is recorded.
    await emit(page, "auth-expired", { reason: "no_credentials" });
    await page.clock.runFor(1);
    expect(await page.getByText("Surveillance active (hors ligne)").count()).toBe(0);
    expect(await page.locator(".tracking-banner").count()).toBe(0);
    await expectFrench(page, "tracking screen, stopped");
    await emit(page, "auth-recovered", null);

    let releaseStart: () => void = () => {};
    core.answer("start_monitoring", () => new Promise((resolve) => (releaseStart = () => resolve({ ok: openSession }))));
    await retry.click();
    await eventually(() => expect(core.callsOf("start_monitoring")).toHaveLength(2));
    expect(core.callsOf("get_active_session")).toHaveLength(2);
    expect(await retry.isDisabled()).toBe(true);
    await retry.click({ force: true });
    releaseStart();
    await page.getByText("Surveillance active").waitFor();
    await page.locator(".tracking-status").getByText("En ligne").waitFor();
    expect(await page.locator(".failure-panel").count()).toBe(0);
    expect(await page.getByRole("timer", { name: "Temps écoulé" }).textContent()).toBe("01:01:01");
    expect(core.callsOf("start_monitoring")).toHaveLength(2);
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(1));
    await page.context().close();
  });

  it("offers Déconnexion when the sequence hangs, and stops a session that opens after the sign-out", async () => {
    let releaseStart: () => void = () => {};
    const core = consentedEmployee()
      .ok("get_active_session", null)
      .answer("start_monitoring", () => new Promise((resolve) => (releaseStart = () => resolve({ ok: openSession }))));
    const page = await openFrozen(shared, core, stored, NOW);
    await eventually(() => expect(core.callsOf("start_monitoring")).toHaveLength(1));
    const signOut = page.getByRole("button", { name: "Déconnexion" });
    await page.clock.runFor(2_999);
    expect(await signOut.count()).toBe(0);
    await page.clock.runFor(1);
    await page.getByText("Le chargement prend plus de temps que prévu.").waitFor();
    await screenshot(page, "05-tracking-slow");
    await expectFrench(page, "tracking screen, slow");

    // Still protected by the PIN; Escape brings the focus back to the button.
    await signOut.click();
    await page.getByRole("dialog", { name: "Déconnexion administrateur" }).waitFor();
    await page.keyboard.press("Escape");
    await eventually(async () => expect(await hasFocus(page, ".tracking-signout")).toBe(true));
    await page.keyboard.press("Enter");
    await page.keyboard.type("482913");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(core.calls.map((c) => c.cmd).slice(-3)).toEqual(["stop_monitoring", "logout", "clear_credentials"]);

    releaseStart();
    await eventually(() => expect(core.callsOf("stop_monitoring")).toHaveLength(2));
    expect(core.callsOf("send_heartbeat")).toHaveLength(0);
    await page.context().close();
  });
});
