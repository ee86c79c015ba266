import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { stored } from "./fixtures";
import { emit, eventually, expectFrench, hasFocus, openFrozen, screenshot, ScriptedCore, sharedBrowser } from "./harness";
import { emptyDay, NOW, queueState, scriptRecordedEmployee, TIME_ZONE, today } from "./recordFixtures";

const shared = sharedBrowser();
const SMALLEST = { width: 400, height: 600 };

/** Signs the employee in on a frozen clock, in Montréal, and opens "Mon relevé" from the tracking screen. */
async function openRecord(core: ScriptedCore, viewport?: { width: number; height: number }): Promise<Page> {
  const page = await openFrozen(shared, core, stored, NOW, viewport, TIME_ZONE);
  await page.getByText("Surveillance active").waitFor();
  await page.getByRole("button", { name: "Mon relevé" }).click();
  await page.getByRole("heading", { level: 1, name: "Mon relevé" }).waitFor();
  await page.locator(".record-session").first().waitFor();
  return page;
}

const sectionText = (page: Page, name: string) => page.getByRole("region", { name, exact: true }).innerText();

describe("Mon relevé, 480 × 700", () => {
  let page: Page;
  const core = scriptRecordedEmployee();

  beforeAll(async () => {
    page = await openRecord(core);
  });

  it("opens on today with the focus on its title, and reads the record with the employee's token", async () => {
    expect(page.url()).toMatch(/#\/releve$/);
    expect(await hasFocus(page, ".record h1")).toBe(true);
    expect(await page.locator(".record-day-label").innerText()).toBe("Aujourd'hui · mardi 15 décembre 2026");
    expect(core.callsOf("get_day_record").map((c) => c.args)).toEqual([{ date: "2026-12-15", accessToken: "access-1" }]);
    expect(await page.getByRole("button", { name: "Jour suivant" }).isDisabled()).toBe(true);
    await screenshot(page, "20-record-today");
    await expectFrench(page, "Mon relevé, today");
  });

  it("shows the totals and each session's real start and end in local time", async () => {
    expect(await sectionText(page, "Temps du jour")).toMatch(
      /Actif\s+5 h 10 min\s+Inactif\s+25 min\s+Verrouillé\s+0 min\s+En appel : 1 h 02/,
    );
    const sessions = await page.locator(".record-session").allInnerTexts();
    expect(sessions).toHaveLength(2);
    // Began at 22 h 30 the evening before: its start carries its own date.
    expect(sessions[0]).toContain("14 décembre, 22 h 30 – 01 h 15");
    expect(sessions[0]).toContain("Actif 2 h 30 min · Inactif 15 min · Verrouillé 0 min");
    expect(sessions[0]).toContain("En appel : 1 h 02");
    expect(sessions[0]).not.toContain("En attente d'envoi");
    expect(sessions[1]).toContain("08 h 00 – en cours");
    expect(sessions[1]).not.toContain("En appel");
    expect(sessions[1]).toContain("En attente d'envoi");
  });

  it("lists applications largest first and shows an application's window titles on demand", async () => {
    const names = await page.locator(".record-app-name").allInnerTexts();
    expect(names).toEqual(["firefox", "code", "gnome-terminal"]);
    const figures = await page.locator(".record-app-line .record-figure").allInnerTexts();
    expect(figures).toEqual(["2 h 30 min", "2 h 05 min", "10 min"]);
    // The longest bar is the first application's; the others in proportion.
    const widths = await page.locator(".record-app-bar").evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().width));
    expect(widths[1] / widths[0]).toBeCloseTo(7505 / 9000, 1);
    expect(await page.locator(".record-titles").count()).toBe(0);

    const firefox = page.getByRole("button", { name: /firefox/ });
    expect(await firefox.getAttribute("aria-expanded")).toBe("false");
    await firefox.focus();
    await page.keyboard.press("Enter");
    expect(await firefox.getAttribute("aria-expanded")).toBe("true");
    const titles = page.locator(`#${await firefox.getAttribute("aria-controls")} li`);
    expect(await titles.allInnerTexts()).toEqual([
      "Tableau de bord — Mozilla Firefox\n1 h 40 min",
      "Titre non enregistré (fenêtre privée)\n50 min",
    ]);
    // Titles are the employee's own data, quoted as recorded.
    expect(await titles.first().locator("[translate='no']").count()).toBe(1);
    // An application with no titles has nothing to open.
    expect(await page.getByRole("button", { name: /gnome-terminal/ }).count()).toBe(0);
    await screenshot(page, "21-record-titles");
    await page.keyboard.press("Space");
    expect(await page.locator(".record-titles").count()).toBe(0);
  });

  it("draws keystrokes and mouse reports per local hour on one scale", async () => {
    const bars = await page.locator(".record-chart rect").evaluateAll((rects) =>
      rects.map((r) => ({
        hour: Number(r.getAttribute("data-hour")),
        series: r.getAttribute("data-series"),
        height: Number(r.getAttribute("height")),
      })),
    );
    expect(bars).toHaveLength(48);
    const height = (hour: number, series: string) => bars.find((b) => b.hour === hour && b.series === series)!.height;
    const tallest = height(9, "keystrokes");
    expect(Math.max(...bars.map((b) => b.height))).toBe(tallest);
    expect(height(9, "mouse") / tallest).toBeCloseTo(0.5);
    expect(height(8, "keystrokes") / tallest).toBeCloseTo(1500 / 2400);
    expect(height(23, "mouse")).toBeGreaterThan(0);
    expect(bars.filter((b) => b.height > 0)).toHaveLength(8);
    expect(await page.locator(".record-chart-summary").innerText()).toBe(
      "Frappes : 4\u00a0400 au total, le plus à 9 h (2\u00a0400). Souris : 2\u00a0300 au total, le plus à 9 h (1\u00a0200).",
    );
    // Assistive technology reads the same counts as a table of the hours with input.
    expect(await page.locator("table.sr-only tbody tr").allInnerTexts()).toEqual([
      "0 h\t300\t120",
      "8 h\t1\u00a0500\t900",
      "9 h\t2\u00a0400\t1\u00a0200",
      "23 h\t200\t80",
    ]);
  });

  it("says what waits on this workstation and what the backend refused, with its reason", async () => {
    const queue = await sectionText(page, "Sur ce poste");
    expect(queue).toMatch(/Version de l'agent\s+0\.1\.0/);
    expect(queue).toMatch(/En attente d'envoi\s+12 lignes/);
    expect(queue).toMatch(/La plus ancienne attend depuis\s+3 h 20 min/);
    expect(queue).toMatch(/Dernier envoi réussi\s+aujourd'hui à 08 h 55/);
    expect(queue).toContain("Refusées par le serveur (2)");
    const rows = page.locator(".record-refused-row");
    const lines = async (i: number) =>
      (await rows.nth(i).locator("p").allInnerTexts()).filter((line) => line.trim() !== "");
    expect(await lines(0)).toEqual([
      "Événement d'activité",
      "Le serveur a refusé cet événement : la session qu'il nomme n'existe pas.",
      "Enregistrée hier à 15 h 00 · 10 tentatives · envoi abandonné",
    ]);
    expect(await lines(1)).toEqual([
      "Relevé de saisie",
      "Le serveur a refusé ce relevé de saisie ; il sera envoyé de nouveau.",
      "Enregistrée aujourd'hui à 08 h 40 · 1 tentative · sera réessayée",
    ]);
    // A row without a raw error has nothing more to show.
    expect(await rows.nth(1).locator("details").count()).toBe(0);
    // The raw error is there for whoever asks, quoted as the backend wrote it.
    const detail = rows.nth(0).locator("details p");
    expect(await detail.isVisible()).toBe(false);
    await rows.nth(0).getByText("Détail technique").click();
    expect(await detail.innerText()).toBe('insert or update on table "activity_events" violates foreign key constraint');
    expect(await detail.getAttribute("translate")).toBe("no");
    await page.locator(".record-body").evaluate((body) => body.scrollTo(0, body.scrollHeight));
    await screenshot(page, "22-record-on-this-workstation");
    await expectFrench(page, "Mon relevé, refused rows");
  });

  it("moves a day at a time, shows an empty day and the offline banner, and drops an answer for a day no longer shown", async () => {
    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.locator(".record-day-label").getByText("lundi 14 décembre 2026").waitFor();
    await page.getByText("libreoffice").waitFor();
    expect(await page.getByRole("button", { name: "Jour suivant" }).isDisabled()).toBe(false);

    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.getByText("Aucune activité enregistrée ce jour-là.").waitFor();
    expect(await page.locator(".record-chart, .record-session, .record-app").count()).toBe(0);
    // What waits on the workstation does not depend on the day shown.
    await page.getByText("Refusées par le serveur (2)").waitFor();
    await screenshot(page, "23-record-empty-day");
    await expectFrench(page, "Mon relevé, empty day");

    let answerLate: () => void = () => {};
    core.answer("get_day_record", (args) =>
      args.date === "2026-12-11"
        ? new Promise((resolve) => (answerLate = () => resolve({ ok: { ...today, date: "2026-12-11" } })))
        : { ok: args.date === "2026-12-12" ? { ...emptyDay("2026-12-12", true), offline_reason: "Erreur réseau : connexion refusée", sessions: [{ ...today.sessions[1], started_at: "2026-12-12T15:00:00Z", ended_at: "2026-12-12T15:30:00Z" }], totals: { active_seconds: 1800, idle_seconds: 0, locked_seconds: 0 } } : emptyDay(args.date as string) },
    );
    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.getByText("Hors ligne", { exact: true }).waitFor();
    expect(await page.locator(".record-banner").innerText()).toContain(
      "Seules les données encore enregistrées sur ce poste sont comptées",
    );
    // Why, in the core's own words.
    expect(await page.locator(".record-banner [translate='no']").innerText()).toBe("Erreur réseau : connexion refusée");
    expect(await page.locator(".record-session").innerText()).toContain("10 h 00 – 10 h 30");
    // No input that day: no empty chart.
    await page.getByText("Aucune saisie enregistrée ce jour-là.").waitFor();
    expect(await page.locator(".record-chart").count()).toBe(0);
    expect(await page.getByRole("status").filter({ hasText: "Relevé du" }).innerText()).toBe(
      "Relevé du samedi 12 décembre 2026 affiché, hors ligne",
    );
    await screenshot(page, "24-record-offline");
    await expectFrench(page, "Mon relevé, offline");

    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.getByRole("button", { name: "Jour suivant" }).click();
    await page.locator(".record-day-label").getByText("samedi 12 décembre 2026").waitFor();
    await page.locator(".record-banner").waitFor();
    answerLate();
    await page.clock.runFor(100);
    await eventually(async () => expect(await page.locator(".record-session").count()).toBe(1));
    expect(await page.locator(".record-day-label").innerText()).toBe("samedi 12 décembre 2026");

    await page.getByRole("button", { name: "Aujourd'hui" }).click();
    await page.locator(".record-day-label").getByText("Aujourd'hui · mardi 15 décembre 2026").waitFor();
    expect(await page.locator(".record-banner").count()).toBe(0);
    expect(core.callsOf("get_day_record").map((c) => c.args.date)).toEqual([
      "2026-12-15",
      "2026-12-14",
      "2026-12-13",
      "2026-12-12",
      "2026-12-11",
      "2026-12-12",
      "2026-12-15",
    ]);
  });

  it("shows a failed read with the core's text, and reads again on Réessayer", async () => {
    core.fail("get_day_record", "Erreur réseau : délai dépassé");
    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.locator(".failure-panel-title").getByText("Le relevé n'a pas pu être chargé").waitFor();
    await page.getByText("Erreur réseau : délai dépassé").waitFor();
    core.answer("get_day_record", (args) => ({ ok: { ...today, date: args.date } }));
    await page.getByRole("button", { name: "Réessayer" }).click();
    await page.locator(".record-session").first().waitFor();
    await page.getByRole("button", { name: "Aujourd'hui" }).click();
  });

  it("shows the signed policy with its date, and gives the focus back on return", async () => {
    await page.getByRole("button", { name: "Politique de suivi" }).click();
    await page.getByRole("banner").getByRole("heading", { level: 1, name: "Politique de suivi" }).waitFor();
    expect(core.callsOf("get_signed_policy").at(-1)!.args).toEqual({ accessToken: "access-1" });
    await page.getByText("Version 2.1 · signée le mardi 1er décembre 2026 à 09 h 00").waitFor();
    await page.getByRole("heading", { level: 2, name: "Ce qui est enregistré" }).waitFor();
    expect(await hasFocus(page, ".record-policy .record-header h1")).toBe(true);
    await screenshot(page, "25-record-signed-policy");
    await expectFrench(page, "signed policy");
    await page.getByRole("button", { name: "Mon relevé" }).click();
    await eventually(async () => expect(await hasFocus(page, ".record-policy-open")).toBe(true));
    expect(await page.locator(".record-policy").count()).toBe(0);

    core.ok("get_signed_policy", null);
    await page.keyboard.press("Enter");
    await page.getByText("Aucune politique signée n'est connue pour l'instant.").waitFor();
    await page.getByRole("button", { name: "Mon relevé" }).click();
  });

  it("exports: the save dialog, then the export with its progress, once however often it is clicked", async () => {
    let finish: (reply: { ok: unknown } | { err: string }) => void = () => {};
    core
      .ok("plugin:dialog|save", "/home/marie/mon-releve-2026-12-15.json")
      .answer("export_my_data", () => new Promise((resolve) => (finish = resolve)));
    await page.getByRole("button", { name: "Exporter mes données" }).click();
    expect(await page.getByRole("button", { name: "Exporter mes données" }).getAttribute("aria-expanded")).toBe("true");
    const json = page.getByRole("button", { name: "Document JSON" });
    await eventually(async () => expect(await json.evaluate((el) => el === document.activeElement)).toBe(true));
    await json.dblclick();
    await page.getByText("Préparation de l'export...").waitFor();
    expect(core.callsOf("plugin:dialog|save").map((c) => c.args)).toEqual([
      { defaultName: "mon-releve-2026-12-15.json", format: "json" },
    ]);
    expect(core.callsOf("export_my_data").map((c) => c.args)).toEqual([
      { accessToken: "access-1", format: "json", path: "/home/marie/mon-releve-2026-12-15.json" },
    ]);

    const bar = page.getByRole("progressbar", { name: "Progression de l'export" });
    await emit(page, "export-progress", { rows: 1200, stage: "work_sessions" });
    await emit(page, "export-progress", { rows: 3400, stage: "activity_events" });
    await page.getByText("Étape 2 sur 8 : événements d'activité").waitFor();
    await page.getByText("3\u00a0400 lignes lues").waitFor();
    expect(await bar.getAttribute("aria-valuenow")).toBe("2");
    expect(await bar.getAttribute("aria-valuetext")).toBe("Étape 2 sur 8 : événements d'activité, 3\u00a0400 lignes");
    // No closing the panel while the export runs.
    expect(await page.getByRole("button", { name: "Fermer l'export" }).count()).toBe(0);
    await screenshot(page, "26-record-export-progress");
    await expectFrench(page, "export in progress");

    finish({ ok: { path: "/home/marie/mon-releve-2026-12-15.json", rows: 1234, bytes: 58_163 } });
    await page.getByText("Export terminé : 1\u00a0234 lignes, 56,8 Ko").waitFor();
    await page.getByText("/home/marie/mon-releve-2026-12-15.json").waitFor();
    await screenshot(page, "27-record-export-done");
    // A late event from the finished export changes nothing.
    await emit(page, "export-progress", { rows: 9999, stage: "writing" });
    expect(await page.getByRole("progressbar").count()).toBe(0);
    await page.getByRole("button", { name: "Fermer l'export" }).click();
    await eventually(async () => expect(await hasFocus(page, ".record-export-open")).toBe(true));
  });

  it.each([
    ["a cancelled dialog exports nothing", { ok: null }, null, null],
    [
      "a shell without a save dialog says so",
      { err: "plugin:dialog|save not allowed" },
      null,
      { title: "La fenêtre d'enregistrement n'a pas pu s'ouvrir", detail: "plugin:dialog|save not allowed" },
    ],
    [
      "a failed export shows the core's text",
      { ok: "/home/marie/mon-releve-2026-12-15.zip" },
      { err: "Erreur écriture : disque plein" },
      { title: "L'export a échoué", detail: "Erreur écriture : disque plein" },
    ],
  ] as const)("%s", async (_, chosen, exported, failure) => {
    const exports = core.callsOf("export_my_data").length;
    core.answer("plugin:dialog|save", () => chosen).answer("export_my_data", () => exported ?? { ok: null });
    await page.getByRole("button", { name: "Exporter mes données" }).click();
    await page.getByRole("button", { name: "Fichiers CSV (ZIP)" }).click();
    expect(core.callsOf("plugin:dialog|save").at(-1)!.args).toEqual({ defaultName: "mon-releve-2026-12-15.zip", format: "zip" });
    if (failure) {
      const panel = page.getByRole("alert");
      await panel.getByText(failure.title).waitFor();
      await panel.getByText(failure.detail).waitFor();
      await screenshot(page, `28-record-export-${exported ? "failed" : "no-dialog"}`);
      await expectFrench(page, failure.title);
      // Réessayer asks for the place again.
      const asked = core.callsOf("plugin:dialog|save").length;
      await panel.getByRole("button", { name: "Réessayer" }).click();
      await eventually(() => expect(core.callsOf("plugin:dialog|save")).toHaveLength(asked + 1));
    } else {
      await eventually(async () => expect(await page.getByRole("status").filter({ hasText: "Export annulé" }).count()).toBe(1));
      await page.getByRole("button", { name: "Document JSON" }).waitFor();
    }
    // The retry's export follows its save dialog's answer: it may still be on its way.
    await eventually(() => expect(core.callsOf("export_my_data")).toHaveLength(exports + (exported ? (failure ? 2 : 1) : 0)));
    await page.getByRole("button", { name: "Exporter mes données" }).click();
  });

  it("goes back to the tracking screen as it was, with the focus on Mon relevé", async () => {
    expect(await page.getByRole("timer", { name: "Temps écoulé" }).isVisible()).toBe(false);
    await page.getByRole("button", { name: "Suivi", exact: true }).click();
    await page.getByText("Surveillance active").waitFor();
    expect(page.url()).toMatch(/#\/tracking$/);
    expect(await page.getByRole("timer", { name: "Temps écoulé" }).textContent()).toBe("01:00:00");
    await eventually(async () => expect(await hasFocus(page, "#open-record")).toBe(true));
    // The session was held all along: nothing was asked of the core again.
    expect(core.callsOf("get_active_session")).toHaveLength(1);
    expect(core.callsOf("start_monitoring")).toHaveLength(0);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { level: 1, name: "Mon relevé" }).waitFor();
  });
});

describe("Mon relevé, 400 × 600", () => {
  /** Fails when `selector` is not wholly inside the window. */
  async function expectInside(page: Page, selector: string): Promise<void> {
    const box = (await page.locator(selector).boundingBox())!;
    expect(box, selector).not.toBeNull();
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width, selector).toBeLessThanOrEqual(SMALLEST.width);
    expect(box.y + box.height, selector).toBeLessThanOrEqual(SMALLEST.height);
  }

  it("keeps the day bar, the footer and the export's progress inside the window; only the body scrolls", async () => {
    // More refused rows than the core lists.
    const core = scriptRecordedEmployee()
      .ok("get_local_queue_state", { ...queueState, waiting: 260, refused_total: 250 })
      .ok("plugin:dialog|save", "/home/marie/mon-releve-2026-12-15.zip")
      .answer("export_my_data", () => new Promise(() => {}));
    const page = await openRecord(core, SMALLEST);
    for (const selector of [".record-day", ".record-policy-open", ".record-export-open", ".record-back"]) {
      await expectInside(page, selector);
    }
    await page.getByRole("button", { name: /firefox/ }).click();
    await screenshot(page, "29-record-400x600");
    await expectFrench(page, "Mon relevé, 400 × 600");

    // The keyboard alone reaches the end of the body.
    await page.locator(".record-body").focus();
    await page.keyboard.press("End");
    await page.getByText("Refusées par le serveur (250)").waitFor();
    await page.getByText("Les 2 plus anciennes sont affichées ; l'export les contient toutes.").waitFor();
    // Keyboard scrolling glides; judge where it stops.
    await eventually(() => expectInside(page, ".record-refused-row:last-child"));

    await page.getByRole("button", { name: "Exporter mes données" }).click();
    await page.getByRole("button", { name: "Fichiers CSV (ZIP)" }).click();
    await emit(page, "export-progress", { rows: 52_000, stage: "activity_heartbeats" });
    await page.getByText("Étape 3 sur 8 : relevés de saisie").waitFor();
    await expectInside(page, ".record-progress");
    await expectInside(page, ".record-export-open");
    await screenshot(page, "29-record-export-400x600");

    expect(
      await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]),
    ).toEqual([SMALLEST.width, SMALLEST.height]);
    await page.context().close();
  });

  it("says so when the employee has no session at all on an offline day", async () => {
    const core = scriptRecordedEmployee().answer("get_day_record", (args) => ({ ok: emptyDay(args.date as string, true) }));
    core.ok("get_local_queue_state", { ...queueState, waiting: 0, oldest_queued_at: null, last_delivery_at: null, refused: [] });
    const page = await openFrozen(shared, core, stored, NOW, SMALLEST, TIME_ZONE);
    await page.getByRole("button", { name: "Mon relevé" }).click();
    await page.getByText("Aucune activité enregistrée ce jour-là.").waitFor();
    await page.getByText("Hors ligne", { exact: true }).waitFor();
    const queue = await page.getByRole("region", { name: "Sur ce poste", exact: true }).innerText();
    expect(queue).toMatch(/En attente d'envoi\s+rien, tout a été transmis/);
    expect(queue).toMatch(/Dernier envoi réussi\s+aucun pour l'instant/);
    expect(queue).not.toContain("La plus ancienne");
    await expectInside(page, ".record-export-open");
    await screenshot(page, "29-record-offline-empty-400x600");
    await expectFrench(page, "Mon relevé, offline and empty, 400 × 600");
    await page.context().close();
  });
  it("shows an older day from the backend's daily totals, says when the detail goes and that titles are not recorded", async () => {
    const summed = {
      ...emptyDay("2026-11-02"),
      totals: { active_seconds: 25_200, idle_seconds: 1800, locked_seconds: 600, call_seconds: 0 },
      applications: [
        { app_name: "excel.exe", seconds: 18_000, titles: [] },
        { app_name: "outlook.exe", seconds: 7200, titles: [] },
      ],
      daily_totals: { keystrokes: 12_000, mouse: 3400 },
      detail_days: 31,
      record_window_titles: false,
    };
    const core = scriptRecordedEmployee().answer("get_day_record", (args) => ({
      ok: args.date === "2026-12-14" ? { ...summed, date: "2026-12-14" } : { ...today, detail_days: 31, record_window_titles: false },
    }));
    const page = await openRecord(core);
    expect(await sectionText(page, "Ce qui est conservé")).toContain(
      "Le détail minute par minute est supprimé après 31 jours ; seuls les totaux du jour sont conservés ensuite.",
    );
    await page.getByRole("button", { name: "Jour précédent" }).click();
    await page.getByText("excel.exe").waitFor();
    expect(await sectionText(page, "Temps du jour")).toMatch(/Actif\s+7 h 00 min/);
    const kept = await sectionText(page, "Ce qui est conservé");
    expect(kept).toContain("Le détail minute par minute de cette journée a été supprimé (il est conservé 31 jours)");
    expect(kept).toContain("Les titres de fenêtre ne sont pas enregistrés : seul le nom de l'application est transmis.");
    expect(kept).toMatch(/Saisie comptée dans les totaux : 12\s000 frappes, 3\s400 mouvements de souris\./);
    // The applications have no titles to open, and the input has no hours left to draw.
    expect(await page.locator(".record-app-toggle").count()).toBe(0);
    expect(await page.getByText("Aucune saisie enregistrée ce jour-là.").count()).toBe(0);
    await screenshot(page, "30-record-summed-day");
    await expectFrench(page, "Mon relevé, a day from the daily totals");
    await page.context().close();
  });
});
