// Lists the packages bundled into the interface (every non-development package of the lock
// file) with their version and licence, for the package's licence information.
import { readFileSync } from "node:fs";

const lock = JSON.parse(readFileSync(process.argv[2], "utf8"));
const lines = [
  "Third-party components bundled into the Corvane Duzorirod interface",
  "(name, version, licence as declared by the package)",
  "",
];
for (const [path, info] of Object.entries(lock.packages ?? {})) {
  if (path === "" || info.dev || info.devOptional) continue;
  const name = path.replace(/^.*node_modules\//, "");
  lines.push(`${name} ${info.version ?? "?"} ${info.license ?? "see package"}`);
}
console.log(lines.join("\n"));
