import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { scriptNewEmployee, session, stored } from "./fixtures";
import { emit, eventually, expectFrench, openFrozen, screenshot, ScriptedCore, sharedBrowser } from "./harness";

const NOW = Date.parse("2026-12-15T16:30:00.000Z");
const shared = sharedBrowser();
const BANNER_TEXT = "Les données sont sauvegardées localement. Une reconnexion est requise pour la synchronisation.";

/** The session the core went on recording after it gave up the employee's sign-in. */
const recording = {
  session_id: "9c4e2a1b-7d3f-4e5a-8b6c-1f2e3d4c5b6a",
  started_at: new Date(NOW - (2 * 3600 + 5 * 60 + 9) * 1000).toISOString(),
  computer_hostname: "POSTE-042",
};

/**
 * The core as a page built after the window had been hidden finds it: while no page existed the
 * refresh token and the stored password were refused ("auth-expired"), and the recording went on.
 */
function scriptRefusedWhileReleased(core: ScriptedCore): ScriptedCore {
  return scriptNewEmployee(core)
    .fail("refresh_session", "NO_CREDENTIALS")
    .ok("current_session", {
      access_token: "",
      refresh_token: "",
      expires_in: 0,
      user: session.user,
      auth_expired: true,
      recording,
    })
    .ok("get_active_session", recording);
}

async function openAfterRelease(core: ScriptedCore): Promise<Page> {
  const page = await openFrozen(shared, core, stored, NOW);
  // The event kept for the next page, given once it listens.
  await emit(page, "auth-expired", { reason: "no_credentials" });
  return page;
}

describe("a page built after auth-expired while the window's page was released", () => {
  it("shows the running session in the expired look, not the sign-in screen, until auth-recovered", async () => {
    const core = scriptRefusedWhileReleased(new ScriptedCore());
    const page = await openAfterRelease(core);

    await page.locator(".tracking-banner").getByText("Session expirée", { exact: true }).waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(await page.getByRole("button", { name: "Se connecter" }).count()).toBe(0);
    await page.locator(".tracking-status").getByText("Token expiré", { exact: true }).waitFor();
    expect(await page.getByRole("status").textContent()).toBe("Session expirée");
    expect(await page.getByText(BANNER_TEXT, { exact: true }).count()).toBe(1);
    expect(await page.getByText("Surveillance active (hors ligne)", { exact: true }).count()).toBe(1);
    expect(await page.locator(".tracking-warning").count()).toBe(1);
    expect(await page.locator(".tracking-halo").count()).toBe(0);
    expect(await page.getByText(session.user.full_name, { exact: true }).count()).toBe(1);
    expect(await page.getByText(session.user.email, { exact: true }).count()).toBe(1);
    expect(await page.getByText("Poste : POSTE-042", { exact: true }).count()).toBe(1);

    // The session the core records, found again; nothing restarted, no consent asked.
    const timer = page.getByRole("timer", { name: "Temps écoulé" });
    expect(await timer.textContent()).toBe("02:05:09");
    await page.clock.runFor(3000);
    await eventually(async () => expect(await timer.textContent()).toBe("02:05:12"));
    expect(core.callsOf("get_active_session").map((c) => c.args)).toEqual([
      { accessToken: "", userId: session.user.id },
    ]);
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
    expect(core.callsOf("check_consent")).toHaveLength(0);
    expect(core.callsOf("clear_credentials")).toHaveLength(0);
    await expectFrench(page, "tracking screen rebuilt after expiry");
    await screenshot(page, "22-tracking-expired-after-release");

    core.ok("current_session", session);
    await emit(page, "auth-recovered", null);
    await page.locator(".tracking-status").getByText("En ligne", { exact: true }).waitFor();
    expect(await page.locator(".tracking-banner").count()).toBe(0);
    expect(await page.getByText("Surveillance active", { exact: true }).count()).toBe(1);
    expect(await timer.textContent()).toBe("02:05:12");
  });

  it("signs out after the administrator PIN, as a page never released does", async () => {
    const core = scriptRefusedWhileReleased(new ScriptedCore());
    const page = await openAfterRelease(core);
    await page.locator(".tracking-banner").getByText("Session expirée", { exact: true }).waitFor();

    await page.getByRole("button", { name: "Déconnexion" }).click();
    await page.keyboard.type("482913");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(core.callsOf("verify_admin_pin").map((c) => c.args)).toEqual([{ accessToken: "", pin: "482913" }]);
    expect(
      core.calls
        .filter((c) => ["stop_monitoring", "logout", "clear_credentials"].includes(c.cmd))
        .map((c) => [c.cmd, c.args]),
    ).toEqual([
      ["stop_monitoring", { accessToken: "" }],
      ["logout", { accessToken: "" }],
      ["clear_credentials", { email: session.user.email }],
    ]);
  });
});
