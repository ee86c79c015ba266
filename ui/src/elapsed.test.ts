import { describe, expect, it } from "vitest";
import { elapsedSeconds, formatElapsed } from "./elapsed";

describe("elapsed time", () => {
  const now = Date.parse("2026-12-15T12:00:00.000+00:00");

  it.each([
    ["2026-12-15T12:00:00+00:00", "00:00:00"],
    ["2026-12-15T10:58:59+00:00", "01:01:01"],
    ["2026-12-11T08:00:00+00:00", "100:00:00"],
    // Fractions finer than a millisecond, as the core writes them, and a part second rounded down.
    ["2026-12-15T11:59:58.500000001+00:00", "00:00:01"],
    ["2026-12-15T07:00:00-05:00", "00:00:00"],
    // A start ahead of the local clock, or unreadable, counts from zero.
    ["2026-12-15T12:00:05+00:00", "00:00:00"],
    ["not a time", "00:00:00"],
  ])("from %s shows %s", (startedAt, shown) => {
    expect(formatElapsed(elapsedSeconds(startedAt, now))).toBe(shown);
  });
});
