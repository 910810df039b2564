// Where the end-to-end runs find the program and keep what they leave for people to read.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD_DIR = resolve(process.env.OSTREL_E2E_BUILD_DIR ?? join(REPO, "build-automation"));
export const PROGRAM = resolve(process.env.OSTREL_E2E_PROGRAM ?? join(BUILD_DIR, "ostrel"));
export const SCREENSHOT_DIR = join(BUILD_DIR, "e2e-screenshots");
