// A folder of the tests' own on FUSE (tests/support/fault_folder, built beside the program) whose
// reads can be held or paced, as a network share or a USB disk serves them.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD_DIR } from "./paths";

export interface SlowFolder {
  // The folder as the program sees it, through FUSE.
  path: string;
  // The same files, seen directly.
  backing: string;
  // Reads of a path holding `text` wait until release(); held() once one waits.
  hold(text: string): void;
  release(): void;
  held(): boolean;
  // Every read served at this rate, one at a time; 0 serves them at once.
  pace(bytesPerSecond: number): void;
  unmount(): Promise<void>;
}

const HELPER = join(BUILD_DIR, "tests", "fault_folder");

/** Mounts a slow folder inside `parent`; answers why not where FUSE cannot be mounted here. */
export async function mountSlowFolder(parent: string): Promise<SlowFolder | string> {
  if (!existsSync(HELPER)) return `no FUSE folder helper at ${HELPER} (build the fault_folder target; needs libfuse3-dev)`;
  if (!existsSync("/dev/fuse")) return "no /dev/fuse";
  const backing = join(parent, "slow-backing");
  const path = join(parent, "slow");
  const control = join(parent, "slow-control");
  for (const dir of [backing, path, control]) mkdirSync(dir, { recursive: true });
  const helper: ChildProcess = spawn(HELPER, [backing, path, control], { stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  let errors = "";
  helper.stderr?.on("data", (chunk) => (errors += String(chunk)));
  const ready = await new Promise<boolean>((done) => {
    helper.stdout?.on("data", (chunk) => {
      said += String(chunk);
      if (said.includes("\n")) done(said === "ready\n");
    });
    helper.once("exit", () => done(false));
  });
  const ended = new Promise<void>((done) => {
    if (helper.exitCode !== null || helper.signalCode !== null) done();
    else helper.once("exit", () => done());
  });
  if (!ready) {
    helper.kill("SIGTERM");
    await ended;
    return `the FUSE folder could not be mounted: ${errors.trim()}`;
  }
  return {
    path,
    backing,
    hold: (text) => writeFileSync(join(control, "hold"), `${text}\n`),
    release: () => rmSync(join(control, "hold"), { force: true }),
    held: () => existsSync(join(control, "held")),
    pace: (rate) => writeFileSync(join(control, "pace"), `${rate}\n`),
    unmount: async () => {
      rmSync(join(control, "hold"), { force: true });
      helper.kill("SIGTERM");
      await ended;
    },
  };
}
