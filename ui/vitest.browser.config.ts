import { defineConfig } from "vitest/config";

// Drives the built page (dist/) in Debian's chromium through playwright-core.
export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One chromium at a time: the machines running this have two cores.
    fileParallelism: false,
  },
});
