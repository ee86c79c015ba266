import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { consentRecord, scriptNewEmployee, session, stored } from "./fixtures";
import {
  emit,
  eventually,
  freezeClock,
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
    await freezeClock(page, NOW);
    releaseCredentials();
    await page.getByText("Surveillance active").waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(core.callsOf("refresh_session")[0].args).toEqual({ refreshToken: "stored-refresh" });
    expect(await page.getByLabel("Temps écoulé").textContent()).toBe("100:00:00");
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
  });

  it("sends the first heartbeat 30 s after an already open session is found", async () => {
    await page.clock.runFor(29_999);
    expect(core.callsOf("send_heartbeat")).toHaveLength(0);
    await page.clock.runFor(1);
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(1));
  });

  it("switches to the warning look on auth-expired and back on auth-recovered", async () => {
    await emit(page, "auth-expired", { reason: "password_changed" });
    await page.getByText("Token expiré").waitFor();
    await page.getByText("Session expirée").waitFor();
    await page
      .getByText("Les données sont sauvegardées localement. Une reconnexion est requise pour la synchronisation.")
      .waitFor();
    await page.getByText("Surveillance active (hors ligne)").waitFor();
    expect(await page.locator(".tracking-halo").count()).toBe(0);
    await screenshot(page, "05-tracking-warning");

    await emit(page, "auth-recovered", null);
    await page.getByText("En ligne").waitFor();
    expect(await page.getByText("Session expirée").count()).toBe(0);
    expect(await page.getByText("Surveillance active", { exact: true }).count()).toBe(1);
    expect(await page.locator(".tracking-halo").count()).toBe(1);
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
  });
});

describe("a tracking screen whose session cannot be opened", () => {
  it("names the workstation from the agent status, stays at zero and sends no heartbeat", async () => {
    const core = scriptNewEmployee(new ScriptedCore())
      .ok("load_credentials", stored)
      .ok("refresh_session", session)
      .ok("check_consent", consentRecord)
      .fail("get_active_session", "Erreur réseau : hors ligne")
      .ok("get_agent_status", { tracking: false, hostname: "POSTE-007" });
    const page = await openPage(shared.browser, shared.server, core);
    await page.getByText("Poste : POSTE-007").waitFor();
    await freezeClock(page, NOW);
    await page.clock.runFor(61_000);
    expect(await page.getByLabel("Temps écoulé").textContent()).toBe("00:00:00");
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
    expect(core.callsOf("send_heartbeat")).toHaveLength(0);
    await page.context().close();
  });
});
