import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { consentRecord, scriptNewEmployee, session, stored } from "./fixtures";
import { emit, eventually, expectFrench, openFrozen, screenshot, ScriptedCore, sharedBrowser } from "./harness";

const NOW = Date.parse("2026-12-15T07:45:00.000Z");
const shared = sharedBrowser();
const OFFLINE_BANNER = "Hors ligne — les données sont conservées sur ce poste";

/** What `refresh_session` answers when the backend cannot be reached and this employee consented here before. */
const offlineSession = {
  ...session,
  access_token: "",
  refresh_token: stored.refresh_token,
  expires_in: 0,
  offline: true,
  consent: { id: consentRecord.id, policy_version_id: consentRecord.policy_version_id },
};

/** A workstation started without network: nothing can be looked up, the session is created locally. */
function scriptOfflineStart(core: ScriptedCore): ScriptedCore {
  return scriptNewEmployee(core)
    .ok("refresh_session", offlineSession)
    .fail("get_active_session", "Erreur réseau (find session) : Couldn't connect to server")
    .ok("start_monitoring", {
      session_id: "5b0c2f7e-9d1a-4c3e-8f6b-2a7d9e4c1b55",
      started_at: new Date(NOW - 65_000).toISOString(),
      computer_hostname: "POSTE-042",
    })
    .ok("current_session", session)
    .ok("check_consent", consentRecord);
}

describe("a workstation that starts without network", () => {
  let page: Page;
  const core = scriptOfflineStart(new ScriptedCore());

  beforeAll(async () => {
    page = await openFrozen(shared, core, stored, NOW);
  });

  it("records at once: tracking screen, green ring, offline banner, elapsed time running", async () => {
    await page.getByText(OFFLINE_BANNER, { exact: true }).waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(core.callsOf("check_consent")).toHaveLength(0);
    expect(core.callsOf("start_monitoring")[0].args).toEqual({ accessToken: "", userId: session.user.id });
    await page.locator(".tracking-status").getByText("Hors ligne", { exact: true }).waitFor();
    expect(await page.getByRole("status").textContent()).toBe("Hors ligne");
    // The recording is real: the ok look and its claim, no warning.
    expect(await page.locator(".tracking-ok").count()).toBe(1);
    expect(await page.locator(".tracking-halo").count()).toBe(1);
    expect(await page.getByText("Surveillance active", { exact: true }).count()).toBe(1);
    expect(await page.getByText("Surveillance active (hors ligne)").count()).toBe(0);
    expect(await page.getByText("Token expiré").count()).toBe(0);
    expect(await page.getByText("Marie Tremblay").count()).toBe(1);
    const timer = page.getByRole("timer", { name: "Temps écoulé" });
    expect(await timer.textContent()).toBe("00:01:05");
    await page.clock.runFor(2000);
    await eventually(async () => expect(await timer.textContent()).toBe("00:01:07"));
    await expectFrench(page, "offline tracking screen");
    await screenshot(page, "20-tracking-offline");
  });

  it("leaves the offline look when the core gets through, and checks the consent with the new token", async () => {
    await emit(page, "auth-recovered", null);
    await page.locator(".tracking-status").getByText("En ligne", { exact: true }).waitFor();
    await eventually(async () => expect(await page.getByText(OFFLINE_BANNER).count()).toBe(0));
    await eventually(() =>
      expect(core.callsOf("check_consent").map((c) => c.args)).toEqual([
        { accessToken: session.access_token, userId: session.user.id },
      ]),
    );
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(await page.getByRole("timer", { name: "Temps écoulé" }).textContent()).toBe("00:01:07");
    expect(core.callsOf("stop_monitoring")).toHaveLength(0);
    await screenshot(page, "21-tracking-back-online");
  });
});

describe("a policy version published while the workstation was offline", () => {
  it("asks for the new consent once the network returns", async () => {
    const core = scriptOfflineStart(new ScriptedCore()).ok("check_consent", null);
    const page = await openFrozen(shared, core, stored, NOW);
    await page.getByText(OFFLINE_BANNER, { exact: true }).waitFor();
    await emit(page, "auth-recovered", null);
    await eventually(() => expect(page.url()).toMatch(/#\/consent-policy$/));
    expect(core.callsOf("stop_monitoring")).toHaveLength(0);
  });
});

describe("an offline start whose stored sign-in is then refused", () => {
  it("asks the employee to sign in", async () => {
    const core = scriptOfflineStart(new ScriptedCore());
    const page = await openFrozen(shared, core, stored, NOW);
    await page.getByText(OFFLINE_BANNER, { exact: true }).waitFor();
    await emit(page, "auth-expired", { reason: "no_credentials" });
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
  });
});

describe("a first start ever without network", () => {
  it("shows the sign-in screen, as without a stored identity", async () => {
    const core = scriptNewEmployee(new ScriptedCore()).fail(
      "refresh_session",
      "NETWORK_ERROR: Couldn't connect to server",
    );
    const page = await openFrozen(shared, core, stored, NOW);
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
  });
});
