import { describe, expect, it } from "vitest";
import { policyDocument, scriptNewEmployee, session, stored } from "./fixtures";
import {
  eventually,
  expectFrench,
  expectNotificationsClear,
  openFrozen,
  openPage,
  screenshot,
  ScriptedCore,
  sharedBrowser,
} from "./harness";

const shared = sharedBrowser();

/** A signed-in employee without consent, whose policy document is `policy`. */
function employeeReading(policy: ReturnType<typeof policyDocument>): ScriptedCore {
  return scriptNewEmployee(new ScriptedCore())
    .ok("load_credentials", stored)
    .ok("refresh_session", session)
    .answer("get_active_policy", (args) => ({
      ok: args.policyType === "policy" ? policy : policyDocument("consent_form"),
    }));
}

describe("the policy reader", () => {
  it("shows untrusted Markdown safely", async () => {
    const markdown = [
      "# Politique",
      "",
      'Avant <script>window.__ran = true</script> après, et <img src="x" onerror="window.__ran = true">.',
      "",
      "[Fichier local](file:///C:/Windows/win.ini) · [Script](javascript:alert(1)) · [Site](https://orvalis.example/politique) · [Courriel](MAILTO:rh@orvalis.example) · [Annexe](annexe.md)",
      "",
      "![Logo externe](https://images.elsewhere.example/logo.png)",
      "",
      "- [x] Tâche faite",
      "",
      "Texte ~~barré~~ et `code`.",
    ].join("\n");
    const core = employeeReading(policyDocument("policy", markdown));
    const page = await openPage(shared.browser, shared.server, core);
    const consoleMessages: string[] = [];
    page.on("console", (message) => consoleMessages.push(message.text()));
    await page.getByRole("heading", { name: "Politique", exact: true }).waitFor();

    const paragraph = page.locator(".markdown p").first();
    expect(await paragraph.textContent()).toContain("<script>window.__ran = true</script>");
    expect(await page.locator(".markdown script").count()).toBe(0);
    expect(await page.evaluate(() => (window as { __ran?: boolean }).__ran)).toBeUndefined();

    const href = (name: string) => page.getByRole("link", { name }).getAttribute("href");
    expect(await page.locator(".markdown a", { hasText: "Fichier local" }).getAttribute("href")).toBe("");
    expect(await page.locator(".markdown a", { hasText: "Script" }).getAttribute("href")).toBe("");
    expect(await href("Site")).toBe("https://orvalis.example/politique");
    expect(await href("Courriel")).toBe("MAILTO:rh@orvalis.example");
    expect(await href("Annexe")).toBe("annexe.md");
    const site = page.getByRole("link", { name: "Site" });
    expect(await site.getAttribute("target")).toBe("_blank");
    expect(await site.getAttribute("rel")).toBe("noopener noreferrer");

    // The page's content policy keeps images from other origins out.
    const image = page.getByRole("img", { name: "Logo externe" });
    await eventually(async () => expect(await image.evaluate((img: HTMLImageElement) => img.complete)).toBe(true));
    expect(await image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(0);
    expect(consoleMessages.some((m) => m.includes("images.elsewhere.example") && m.includes("img-src"))).toBe(true);
    await page.context().close();
  });

  it("lets documents that fit without scrolling be signed, and reads an empty version as 1.0", async () => {
    const core = employeeReading({ ...policyDocument("policy", "Une courte politique."), version_number: "" });
    const page = await openPage(shared.browser, shared.server, core);
    await page.getByText("Version 1.0", { exact: false }).waitFor();
    const area = page.locator(".policy-area");
    expect(await area.evaluate((el) => el.scrollHeight <= el.clientHeight)).toBe(true);
    await page.getByRole("button", { name: "J'ai lu, signer" }).waitFor();
    await page.context().close();
  });

  it("on a failed fetch shows the failure in the reading area, tries again, and signs out once", async () => {
    const core = employeeReading(policyDocument("policy")).answer("get_active_policy", (args) =>
      args.policyType === "policy"
        ? { err: "Erreur réseau : délai dépassé" }
        : { ok: policyDocument("consent_form") },
    );
    const page = await openPage(shared.browser, shared.server, core);
    const area = page.locator(".policy-area");
    await area.getByText("La politique n'a pas pu être chargée").waitFor();
    await area.getByText("Erreur réseau : délai dépassé").waitFor();
    await page.locator("[data-sonner-toast]").getByText("Erreur réseau : délai dépassé").waitFor();
    const continueButton = page.getByRole("button", { name: "Lisez jusqu'au bout pour continuer" });
    expect(await continueButton.isDisabled()).toBe(true);
    await expectNotificationsClear(page);
    await screenshot(page, "03-policy-reader-failed", { withNotifications: true });
    await expectFrench(page, "policy reader, failed");

    core.answer("get_active_policy", (args) => ({ ok: policyDocument(args.policyType as "policy" | "consent_form") }));
    await area.getByRole("button", { name: "Réessayer" }).click();
    await page.getByText("Version 2.1", { exact: false }).waitFor();
    await area.getByRole("heading", { name: "Politique de surveillance informatique" }).waitFor();
    expect(await area.getByText("La politique n'a pas pu être chargée").count()).toBe(0);
    expect(core.callsOf("get_active_policy")).toHaveLength(4);

    // A second click while the first sign-out runs is ignored.
    let releaseStop: () => void = () => {};
    core.answer("stop_monitoring", () => new Promise((resolve) => (releaseStop = () => resolve({ ok: null }))));
    const signOut = page.getByRole("button", { name: "Déconnexion" });
    await signOut.dblclick();
    await eventually(() => expect(core.callsOf("stop_monitoring")).toHaveLength(1));
    expect(await signOut.getAttribute("aria-busy")).toBe("true");
    await signOut.click({ force: true });
    releaseStop();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(core.callsOf("verify_admin_pin")).toHaveLength(0);
    expect(
      core.calls.map((c) => c.cmd).filter((cmd) => ["stop_monitoring", "logout", "clear_credentials"].includes(cmd)),
    ).toEqual(["stop_monitoring", "logout", "clear_credentials"]);
    await page.context().close();
  });

  it("offers Déconnexion when the documents take more than a few seconds", async () => {
    const core = employeeReading(policyDocument("policy")).answer("get_active_policy", () => new Promise(() => {}));
    const page = await openFrozen(shared, core, stored, Date.parse("2026-12-15T09:00:00.000Z"));
    await eventually(() => expect(core.callsOf("get_active_policy")).toHaveLength(2));
    const signOut = page.getByRole("button", { name: "Déconnexion" });
    await page.clock.runFor(2_999);
    expect(await signOut.count()).toBe(0);
    await page.clock.runFor(1);
    await signOut.click();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(
      core.calls.map((c) => c.cmd).filter((cmd) => ["stop_monitoring", "logout", "clear_credentials"].includes(cmd)),
    ).toEqual(["stop_monitoring", "logout", "clear_credentials"]);
    await page.context().close();
  });
});

describe("the signature screen", () => {
  it("clears the signature, and keeps it on the pad when the submission fails", async () => {
    const core = employeeReading(policyDocument("policy"))
      .fail("submit_consent", "Erreur parsing consentement : réponse vide")
      .ok("get_agent_status", { tracking: false, hostname: "POSTE-042", record_window_titles: false });
    const page = await openPage(shared.browser, shared.server, core);
    await page.getByRole("heading", { name: "Politique de surveillance", exact: true }).waitFor();
    await page.evaluate(() => (location.hash = "#/consent-signature"));
    await page.getByText("Poste : POSTE-042").waitFor();
    await page.getByText("IP : 10.1.2.42").waitFor();
    // What the employee consents to: the company does not record window titles.
    await page
      .getByText("Les titres de fenêtre ne sont pas enregistrés : seul le nom de l'application est transmis.")
      .waitFor();
    const sign = page.getByRole("button", { name: "Signer et accepter" });
    const pad = page.locator("canvas");
    const box = (await pad.boundingBox())!;

    const stroke = async (x: number, y: number) => {
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 60, y + 20, { steps: 5 });
      await page.mouse.up();
    };

    // A click without movement leaves no ink.
    await page.mouse.click(box.x + 100, box.y + 80);
    expect(await sign.isDisabled()).toBe(true);
    expect(await page.getByText("Signez ici avec la souris").isVisible()).toBe(true);

    await stroke(box.x + 40, box.y + 40);
    await eventually(async () => expect(await sign.isEnabled()).toBe(true));
    await page.getByRole("button", { name: "Effacer la signature" }).click();
    expect(await sign.isDisabled()).toBe(true);
    expect(await page.getByText("Signez ici avec la souris").isVisible()).toBe(true);

    // Leaving the pad with the button held ends the stroke; coming back draws nothing until a new press.
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + 100, box.y + 60, { steps: 5 });
    await page.mouse.move(box.x + 100, box.y - 40, { steps: 3 });
    await eventually(async () => expect(await sign.isEnabled()).toBe(true));
    const inkedAfterLeaving = await pad.evaluate((canvas: HTMLCanvasElement) => canvas.toDataURL());
    await page.mouse.move(box.x + 300, box.y + 120, { steps: 5 });
    await page.mouse.up();
    expect(await pad.evaluate((canvas: HTMLCanvasElement) => canvas.toDataURL())).toBe(inkedAfterLeaving);

    await sign.click();
    await page.getByText("Erreur parsing consentement : réponse vide").waitFor();
    await expectNotificationsClear(page);
    expect(await sign.isEnabled()).toBe(true);
    expect(page.url()).toMatch(/#\/consent-signature$/);
    expect(core.callsOf("submit_consent")[0].args).toMatchObject({ hostname: "POSTE-042", ipAddress: "10.1.2.42" });
    await page.context().close();
  });
});

describe("the signature screen without its consent form", () => {
  it("says why it cannot sign and fetches the form again on Réessayer", async () => {
    const core = employeeReading(policyDocument("policy"));
    const page = await openPage(shared.browser, shared.server, core);
    await page.getByRole("heading", { name: "Politique de surveillance", exact: true }).waitFor();
    core.fail("get_active_policy", "Erreur réseau : délai dépassé");
    await page.evaluate(() => (location.hash = "#/consent-signature"));
    const why = page.getByText("Signature impossible : le formulaire de consentement n'a pas pu être chargé.");
    await why.waitFor();
    const sign = page.getByRole("button", { name: "Signer et accepter" });
    expect(await sign.isDisabled()).toBe(true);
    expect(await sign.getAttribute("aria-describedby")).toBe(await page.locator(".signature-form-missing").getAttribute("id"));
    await screenshot(page, "04-signature-form-missing");
    await expectFrench(page, "signature screen, form missing");

    core.answer("get_active_policy", (args) => ({ ok: policyDocument(args.policyType as "policy" | "consent_form") }));
    await page.getByRole("button", { name: "Réessayer" }).click();
    await eventually(async () => expect(await why.count()).toBe(0));
    const box = (await page.locator("canvas").boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + 120, box.y + 80, { steps: 5 });
    await page.mouse.up();
    await eventually(async () => expect(await sign.isEnabled()).toBe(true));
    await page.context().close();
  });
});

describe("the error screen", () => {
  it("replaces a screen that fails to draw and comes straight back when it fails again", async () => {
    // A session without its user cannot be drawn on the signature screen.
    const core = employeeReading(policyDocument("policy")).ok("refresh_session", { ...session, user: null });
    const page = await openPage(shared.browser, shared.server, core);
    await page.getByRole("heading", { name: "Politique de surveillance", exact: true }).waitFor();
    await page.evaluate(() => (location.hash = "#/consent-signature"));
    await page.getByText("Une erreur est survenue").waitFor();
    await page.getByText("L'application a rencontré un problème inattendu.").waitFor();
    expect(await page.locator(".error-screen-detail").textContent()).toMatch(/null/);
    await screenshot(page, "08-error");
    await expectFrench(page, "error screen");
    await page.getByRole("button", { name: "Réessayer" }).click();
    await page.getByText("Une erreur est survenue").waitFor();
    await page.context().close();
  });
});
