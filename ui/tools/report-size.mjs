// Prints the Brotli-compressed size of every file of the build and their total, the way the shell
// carries them, and fails when the total reaches the budget.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const BUDGET_BYTES = 200 * 1024;
const root = process.argv[2] ?? "dist";

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else yield path;
  }
}

let total = 0;
for (const path of [...files(root)].sort()) {
  const raw = readFileSync(path);
  const compressed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  }).length;
  total += compressed;
  console.log(`${relative(root, path).padEnd(32)} ${String(raw.length).padStart(8)} B  brotli ${String(compressed).padStart(7)} B`);
}
console.log(`Total Brotli-compressed size of the assets: ${(total / 1024).toFixed(1)} KB (budget ${BUDGET_BYTES / 1024} KB)`);
if (total >= BUDGET_BYTES) {
  console.error("Asset budget exceeded");
  process.exit(1);
}
