// Local dates and times are those of Montréal, whose clocks change twice a year.
process.env.TZ = "America/Toronto";

import { describe, expect, it } from "vitest";
import { localDateOf, longDate, shiftDate } from "./localDate";
import {
  formatAge,
  formatBytes,
  formatCallDuration,
  formatCount,
  formatDuration,
  formatMoment,
  formatSessionBound,
} from "./recordFormat";

describe("local calendar dates", () => {
  it.each([
    ["2026-12-15", -1, "2026-12-14"],
    ["2026-12-31", 1, "2027-01-01"],
    ["2027-01-01", -1, "2026-12-31"],
    ["2028-02-28", 1, "2028-02-29"],
    ["2026-03-01", -1, "2026-02-28"],
    // The days the clocks change (8 March and 1 November 2026) have 23 and 25 hours.
    ["2026-03-07", 1, "2026-03-08"],
    ["2026-03-08", 1, "2026-03-09"],
    ["2026-11-01", -1, "2026-10-31"],
    ["2026-11-01", 1, "2026-11-02"],
  ])("%s shifted by %i is %s", (date, days, shifted) => {
    expect(shiftDate(date, days)).toBe(shifted);
  });

  it("takes the local date, not the UTC one, of an instant", () => {
    // 03:30 UTC on the 16th is still the evening of the 15th in Montréal.
    expect(localDateOf(Date.parse("2026-12-16T03:30:00Z"))).toBe("2026-12-15");
  });

  it("writes a date in full, and refuses what is not a date", () => {
    expect(longDate("2026-12-15")).toBe("mardi 15 décembre 2026");
    expect(longDate("2027-08-01")).toBe("dimanche 1er août 2027");
    expect(() => shiftDate("15/12/2026", 1)).toThrow("Invalid date: 15/12/2026");
  });
});

describe("figures", () => {
  it.each([
    [0, "0 min"],
    [59, "59 s"],
    [60, "1 min"],
    [3599, "59 min"],
    [3600, "1 h 00 min"],
    [7505, "2 h 05 min"],
    [100 * 3600, "100 h 00 min"],
    [-5, "0 min"],
  ])("%i s is %s", (seconds, shown) => {
    expect(formatDuration(seconds)).toBe(shown);
  });

  it("groups thousands and sizes in French", () => {
    expect([formatCount(7), formatCount(1234), formatCount(1234567)]).toEqual(["7", "1\u00a0234", "1\u00a0234\u00a0567"]);
    expect([formatBytes(512), formatBytes(58_163), formatBytes(1_288_490)]).toEqual(["512 octets", "56,8 Ko", "1,2 Mo"]);
  });
});

describe("instants", () => {
  const now = Date.parse("2026-12-15T14:00:00Z"); // 09 h 00 in Montréal

  it.each([
    ["2026-12-15T13:30:00Z", "aujourd'hui à 08 h 30"],
    ["2026-12-15T04:59:00Z", "hier à 23 h 59"],
    ["2026-12-03T17:05:00Z", "le 3 décembre à 12 h 05"],
    ["2025-12-31T17:00:00Z", "le 31 décembre 2025 à 12 h 00"],
    ["pas une date", "?"],
  ])("%s is %s", (iso, shown) => {
    expect(formatMoment(iso, now)).toBe(shown);
  });

  it.each([
    ["2026-12-15T13:59:30Z", "moins d'une minute"],
    ["2026-12-15T10:40:00Z", "3 h 20 min"],
    ["2026-12-13T10:00:00Z", "2 j 4 h"],
    // A workstation clock behind the row's time gives no negative age.
    ["2026-12-15T15:00:00Z", "moins d'une minute"],
  ])("a row queued at %s has waited %s", (iso, shown) => {
    expect(formatAge(iso, now)).toBe(shown);
  });

  it("dates a session's bound only when it lies on another day than the one shown", () => {
    expect(formatSessionBound("2026-12-15T03:00:00Z", "2026-12-14", now)).toBe("22 h 00");
    expect(formatSessionBound("2026-12-15T06:15:00Z", "2026-12-14", now)).toBe("15 décembre, 01 h 15");
  });
});

describe("time in calls", () => {
  it.each([
    [3720, "1 h 02"],
    [36_000, "10 h 00"],
    [3599, "59 min"],
    [61, "1 min"],
    [59, "moins d'une minute"],
  ])("%i s reads %s", (seconds, text) => {
    expect(formatCallDuration(seconds)).toBe(text);
  });
});
