import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { scriptNewEmployee } from "./fixtures";
import {
  eventually,
  expectFrench,
  expectNotificationsClear,
  openPage,
  screenshot,
  ScriptedCore,
  sharedBrowser,
} from "./harness";

const SMALLEST = { width: 400, height: 600 };

/** Fails when `selector` is not wholly inside the window. */
async function expectInside(page: Page, selector: string): Promise<void> {
  const box = await page.locator(selector).boundingBox();
  expect(box, selector).not.toBeNull();
  expect(box!.x).toBeGreaterThanOrEqual(0);
  expect(box!.y).toBeGreaterThanOrEqual(0);
  expect(box!.x + box!.width).toBeLessThanOrEqual(SMALLEST.width);
  expect(box!.y + box!.height).toBeLessThanOrEqual(SMALLEST.height);
}

describe("the smallest window, 400 × 600", () => {
  const shared = sharedBrowser();

  it("keeps every screen's controls inside the window", async () => {
    const core = scriptNewEmployee(new ScriptedCore()).ok("start_monitoring", {
      session_id: "s-1",
      started_at: new Date().toISOString(),
      computer_hostname: "POSTE-042",
    });
    const page = await openPage(shared.browser, shared.server, core, SMALLEST);

    await page.getByLabel("Courriel").fill("marie.tremblay");
    await page.getByLabel("Mot de passe", { exact: true }).fill("mauvais");
    await page.keyboard.press("Enter");
    await page.getByText("Entrez une adresse courriel valide", { exact: false }).waitFor();
    await expectInside(page, ".signin-submit");
    await expectFrench(page, "sign-in screen, bad address, 400 × 600");
    await page.getByLabel("Courriel").fill("marie.tremblay@orvalis.example");
    await page.keyboard.press("Enter");
    await page.getByText("Identifiants invalides").waitFor();
    await expectNotificationsClear(page);
    await expectFrench(page, "sign-in screen, refused, 400 × 600");
    await screenshot(page, "09-sign-in-refused-400x600", { withNotifications: true });
    await page.getByLabel("Mot de passe", { exact: true }).fill("bon-mot-de-passe");
    await page.keyboard.press("Enter");

    await page.getByRole("button", { name: "Lisez jusqu'au bout pour continuer" }).waitFor();
    await expectInside(page, ".policy-continue");
    await expectInside(page, ".policy-signout");
    await expectFrench(page, "policy reader, 400 × 600");
    // The keyboard alone can scroll the reading area to its end.
    await page.locator(".policy-area").focus();
    await page.keyboard.press("End");
    await page.getByRole("button", { name: "J'ai lu, signer" }).click();

    await page.getByText("Poste : POSTE-042").waitFor();
    await expectInside(page, ".signature-submit");
    await page.locator("canvas").scrollIntoViewIfNeeded();
    const pad = (await page.locator("canvas").boundingBox())!;
    expect(pad.x + pad.width).toBeLessThanOrEqual(SMALLEST.width - 24);
    // A narrower pad still maps the pointer onto the whole surface and exports at full size.
    await page.mouse.move(pad.x + 10, pad.y + 10);
    await page.mouse.down();
    await page.mouse.move(pad.x + pad.width - 10, pad.y + pad.height - 10, { steps: 8 });
    await page.mouse.up();
    const corners = await page.locator("canvas").evaluate(
      (canvas: HTMLCanvasElement, shown) => {
        const context = canvas.getContext("2d")!;
        // Ink near the backing pixel under displayed point (x, y); mouse events land on whole pixels.
        const green = (x: number, y: number) => {
          const cx = Math.round((x / shown.width) * canvas.width);
          const cy = Math.round((y / shown.height) * canvas.height);
          const near = context.getImageData(cx - 3, cy - 3, 7, 7).data;
          return near.some((value, i) => i % 4 === 1 && value > 150);
        };
        return [green(10, 10), green(shown.width - 10, shown.height - 10)];
      },
      { width: pad.width, height: pad.height },
    );
    expect(corners).toEqual([true, true]);
    await screenshot(page, "09-signature-400x600");
    await expectFrench(page, "signature screen, 400 × 600");
    await page.getByRole("button", { name: "Signer et accepter" }).click();

    await page.getByText("Surveillance active").waitFor();
    await expectInside(page, ".tracking-signout");
    await expectInside(page, ".tracking-ring");
    await page.getByText("Consentement signé avec succès").waitFor();
    await expectNotificationsClear(page);
    await expectFrench(page, "tracking screen, 400 × 600");
    await page.locator(".tracking-signout").click();
    await page.getByRole("dialog").waitFor();
    await expectInside(page, ".pin-dialog");
    // The notification is still shown, under the layer.
    await expectNotificationsClear(page);
    await screenshot(page, "09-pin-dialog-over-notification-400x600", { withNotifications: true });
    await expectFrench(page, "PIN dialog, 400 × 600");
    await eventually(() => expect(core.callsOf("send_heartbeat")).toHaveLength(1));

    // The page itself never scrolls.
    expect(
      await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]),
    ).toEqual([SMALLEST.width, SMALLEST.height]);
    await page.context().close();
  });
});
