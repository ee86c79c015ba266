import { readdirSync, readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { consentRecord, scriptNewEmployee, session } from "./fixtures";
import {
  eventually,
  expectFrench,
  expectNotificationsClear,
  freezeClock,
  hasFocus,
  openPage,
  pngSize,
  screenshot,
  ScriptedCore,
  sharedBrowser,
} from "./harness";

const NOW = Date.parse("2026-12-15T09:00:00.000Z");

/** The on-demand chunk: the one script the entry page does not name. */
function osInfoChunk(): string {
  const entry = readFileSync(new URL("../dist/index.html", import.meta.url), "utf8");
  const scripts = readdirSync(new URL("../dist/assets/", import.meta.url)).filter((name) => name.endsWith(".js"));
  const lazy = scripts.filter((name) => !entry.includes(name));
  expect(lazy).toHaveLength(1);
  return `/assets/${lazy[0]}`;
}

describe("from sign-in to sign-out at 480 × 700", () => {
  const shared = sharedBrowser();
  let page: Page;
  const core = scriptNewEmployee(new ScriptedCore())
    // The core cannot name the workstation, and the shell refuses the host-name question.
    .fail("get_system_info", "Erreur système : indisponible")
    .ok("start_monitoring", {
      session_id: "5b0f3e1c-8a55-4a86-9f0b-3a1e0b7c1d22",
      started_at: new Date(NOW - 3661_000).toISOString().replace("Z", "+00:00"),
      computer_hostname: "POSTE-042",
    });

  beforeAll(async () => {
    page = await openPage(shared.browser, shared.server, core);
  });

  it("signs in", async () => {
    const email = page.getByLabel("Courriel");
    const password = page.getByLabel("Mot de passe", { exact: true });
    const submit = page.getByRole("button", { name: "Se connecter" });
    await email.waitFor();
    expect(await email.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await submit.isDisabled()).toBe(true);
    await screenshot(page, "02-sign-in");
    await expectFrench(page, "sign-in screen");
    // The browser's own (English) check would announce itself with an "invalid" event first.
    await email.evaluate((el) => {
      (window as { __invalid?: number }).__invalid = 0;
      el.addEventListener("invalid", () => ((window as { __invalid?: number }).__invalid! += 1));
    });

    // Enter with the password still empty does nothing.
    await email.fill("marie.tremblay@orvalis.example");
    await email.press("Enter");
    expect(await submit.isDisabled()).toBe(true);

    // The eye switches masking and never submits.
    await password.fill("mauvais");
    await page.getByRole("button", { name: "Afficher le mot de passe" }).click();
    expect(await password.getAttribute("type")).toBe("text");
    await page.getByRole("button", { name: "Masquer le mot de passe" }).click();
    expect(await password.getAttribute("type")).toBe("password");
    expect(core.callsOf("login")).toHaveLength(0);

    // Something that is not an e-mail address is not submitted, and the page says so in French.
    const emailError = page.getByText("Entrez une adresse courriel valide, par exemple prenom.nom@entreprise.ca");
    for (const notAnAddress of ["marie.tremblay", "marie@", "@orvalis.example", "marie tremblay@orvalis.example"]) {
      await email.fill(notAnAddress);
      await password.press("Enter");
      await emailError.waitFor();
      expect(await email.getAttribute("aria-invalid")).toBe("true");
      expect(await hasFocus(page, "#signin-email")).toBe(true);
      await submit.click();
    }
    expect(core.callsOf("login")).toHaveLength(0);
    expect(await page.evaluate(() => (window as { __invalid?: number }).__invalid)).toBe(0);
    await screenshot(page, "02-sign-in-bad-address");
    await expectFrench(page, "sign-in screen, bad address");
    await email.fill("marie.tremblay@orvalis.example");
    expect(await emailError.count()).toBe(0);

    await password.press("Enter");
    await page.getByText("Identifiants invalides").waitFor();
    expect(await password.inputValue()).toBe("mauvais");
    // The fields were disabled during the attempt; the focus is back where the employee retypes.
    await eventually(async () => expect(await hasFocus(page, "#signin-password")).toBe(true));
    await expectNotificationsClear(page);
    await screenshot(page, "02-sign-in-refused", { withNotifications: true });
    expect(
      await page.locator("section[aria-live]").getAttribute("aria-label"),
    ).toBe("Zone des notifications (Alt+T)");

    await password.fill("bon-mot-de-passe");
    await submit.click();
    await page.getByText("Connexion réussie").waitFor();
    expect(core.callsOf("save_credentials").map((c) => c.args)).toEqual([
      { email: session.user.email, refreshToken: session.refresh_token },
    ]);
  });

  it("lets the policy be signed only once it is read to the end", async () => {
    const continueButton = page.getByRole("button", { name: "Lisez jusqu'au bout pour continuer" });
    await continueButton.waitFor();
    expect(page.url()).toMatch(/#\/consent-policy$/);
    expect(await continueButton.isDisabled()).toBe(true);
    await page.getByText("Version 2.1", { exact: false }).waitFor();
    expect(core.callsOf("get_active_policy").map((c) => c.args.policyType).sort()).toEqual(["consent_form", "policy"]);
    await screenshot(page, "03-policy-reader");
    await expectFrench(page, "policy reader");

    const area = page.locator(".policy-area");
    const scrollToDistance = (distance: number) =>
      area.evaluate((el, d) => {
        el.scrollTop = el.scrollHeight - el.clientHeight - d;
        el.dispatchEvent(new Event("scroll"));
      }, distance);
    await scrollToDistance(30);
    await page.waitForTimeout(50);
    expect(await continueButton.isDisabled()).toBe(true);
    await scrollToDistance(29);
    const signButton = page.getByRole("button", { name: "J'ai lu, signer" });
    await signButton.waitFor();
    expect(await signButton.isEnabled()).toBe(true);
    await screenshot(page, "03-policy-reader-read");

    // Nothing so far has needed the OS-information module.
    expect(shared.server.requested).not.toContain(osInfoChunk());
    await signButton.click();
  });

  it("signs the consent with a mouse-drawn signature", async () => {
    await page.getByText("Signature du consentement").waitFor();
    // get_system_info failed: the host name comes from the OS module, which is refused.
    // "unknown" is also the name shown before the lookups end: wait for the lookups themselves.
    await eventually(() => expect(core.callsOf("plugin:os|hostname")).toHaveLength(1));
    expect(shared.server.requested).toContain(osInfoChunk());
    await page.getByText("Poste : inconnu").waitFor();
    await page.getByText("IP : 0.0.0.0").waitFor();

    const sign = page.getByRole("button", { name: "Signer et accepter" });
    expect(await sign.isDisabled()).toBe(true);

    const pad = page.locator("canvas");
    const box = (await pad.boundingBox())!;
    expect([box.width, box.height]).toEqual([380, 160]);
    await page.mouse.move(box.x + 40, box.y + 120);
    await page.mouse.down();
    for (let step = 1; step <= 20; step++) {
      await page.mouse.move(box.x + 40 + step * 14, box.y + 120 - step * 4 + (step % 2) * 10);
    }
    await page.mouse.up();
    await eventually(async () => expect(await sign.isEnabled()).toBe(true));
    await screenshot(page, "04-signature");
    await expectFrench(page, "signature screen");

    // The tracking screen shown next runs on a clock the test drives.
    await freezeClock(page, NOW);
    await sign.click();
    await page.getByText("Surveillance active").waitFor();
    await page.clock.runFor(1);
    await page.getByText("Consentement signé avec succès").waitFor();
    await expectNotificationsClear(page);
    const [submitted] = core.callsOf("submit_consent");
    expect(submitted.args).toMatchObject({
      accessToken: session.access_token,
      userId: session.user.id,
      policyVersionId: consentRecord.policy_version_id,
      hostname: "unknown",
      ipAddress: "0.0.0.0",
    });
    const signature = submitted.args.signatureData as string;
    expect(signature).toMatch(/^data:image\/png;base64,/);
    expect(pngSize(signature)).toEqual({ width: 760, height: 320 });
    // The export carries the pad's dark background and the green ink.
    const pixels = await page.evaluate(async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, image.width, image.height).data;
      let inked = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 150) inked++;
      return { corner: Array.from(data.slice(0, 4)), inked };
    }, signature);
    expect(pixels.corner).toEqual([0x1a, 0x23, 0x32, 255]);
    expect(pixels.inked).toBeGreaterThan(500);
  });

  it("tracks the new session and sends heartbeats every 30 s", async () => {
    await page.getByText("Surveillance active").waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    await page.getByText("Poste : POSTE-042").waitFor();
    const elapsed = page.getByRole("timer", { name: "Temps écoulé" });
    expect(await elapsed.textContent()).toBe("01:01:01");
    expect(core.callsOf("start_monitoring")).toHaveLength(1);
    // The policy and signature screens each kept the page while shown, and let it go after.
    expect(core.callsOf("plugin:webview|hold_page").map((c) => c.args.held)).toEqual([true, false, true, false]);
    // One heartbeat at once after start_monitoring.
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(1));
    expect(core.callsOf("send_heartbeat")[0].args).toEqual({ accessToken: session.access_token, userId: session.user.id });
    await screenshot(page, "05-tracking");
    await expectFrench(page, "tracking screen");

    await page.clock.runFor(29_000 - 1);
    expect(core.callsOf("send_heartbeat")).toHaveLength(1);
    await page.clock.runFor(1_000);
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(2));
    await eventually(async () => expect(await elapsed.textContent()).toBe("01:01:31"));
    await page.clock.runFor(30_000);
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(3));
    const heartbeatTimes = core.callsOf("send_heartbeat").map((c) => c.at - NOW);
    expect(heartbeatTimes).toEqual([0, 30_000, 60_000]);
  });

  it("asks for the administrator PIN before signing out", async () => {
    await page.getByRole("button", { name: "Déconnexion" }).click();
    const dialog = page.getByRole("dialog", { name: "Déconnexion administrateur" });
    await dialog.waitFor();
    const pin = page.getByLabel("Code administrateur");
    const confirm = page.getByRole("button", { name: "Confirmer" });
    expect(await pin.evaluate((el) => el === document.activeElement)).toBe(true);
    await screenshot(page, "06-pin-dialog");
    await expectFrench(page, "PIN dialog");

    await page.keyboard.type("12a3");
    expect(await pin.inputValue()).toBe("123");
    await page.keyboard.type("45");
    expect(await confirm.isDisabled()).toBe(true);
    await page.keyboard.type("67");
    expect(await pin.inputValue()).toBe("123456");
    expect(await confirm.isEnabled()).toBe(true);

    // A click on the layer outside the box leaves the dialog open.
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);

    await page.keyboard.press("Enter");
    await page.getByText("Code incorrect").waitFor();
    expect(await pin.inputValue()).toBe("");
    await screenshot(page, "06-pin-dialog-refused");
    await page.keyboard.type("4");
    expect(await page.getByText("Code incorrect").count()).toBe(0);

    await pin.fill("482913");
    await confirm.click();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    await page.clock.runFor(1);
    await page.getByText("Déconnexion réussie").waitFor();
    expect(core.callsOf("verify_admin_pin").map((c) => c.args.pin)).toEqual(["123456", "482913"]);
    const signOutCalls = core.calls
      .map((c) => c.cmd)
      .filter((cmd) => ["stop_monitoring", "logout", "clear_credentials"].includes(cmd));
    expect(signOutCalls).toEqual(["stop_monitoring", "logout", "clear_credentials"]);
    expect(core.callsOf("clear_credentials")[0].args).toEqual({ email: session.user.email });
  });
});
