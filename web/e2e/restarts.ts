// The program's starts that the harness had to make again, counted over one run of the
// end-to-end files: the run's global setup names a log that every test file appends to, and
// its teardown prints the count and keeps it in the build folder as e2e-restarts.txt.
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD_DIR } from "./paths";

const LOG_VARIABLE = "OSTREL_E2E_RESTART_LOG";
const log = () => join(BUILD_DIR, "e2e-restarts.log");

/** Records one restart, with the test it happened in. */
export function noteRestart(where: string): void {
  const file = process.env[LOG_VARIABLE];
  if (file) appendFileSync(file, `${where}\n`);
}

// Vitest's global setup: runs once before the test files, in the process that starts their workers.
export function setup(): void {
  mkdirSync(BUILD_DIR, { recursive: true });
  writeFileSync(log(), "");
  process.env[LOG_VARIABLE] = log();
}

export function teardown(): void {
  const restarts = readFileSync(log(), "utf8").split("\n").filter(Boolean);
  rmSync(log(), { force: true });
  const text = [`end-to-end starts retried: ${restarts.length}`, ...restarts.map((r) => `  ${r}`)].join("\n");
  console.log(text);
  writeFileSync(join(BUILD_DIR, "e2e-restarts.txt"), `${text}\n`);
}
