// Vite empties its output folder and writes every file anew on each build. The native build
// embeds dist/ and relinks the program whenever a file there is newer, so the pages are built
// into a staging folder and only what differs is copied over: an unchanged build leaves dist/
// exactly as it was, times included.
import fs from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

function sameFile(a: string, b: string): boolean {
  const target = fs.statSync(b, { throwIfNoEntry: false });
  if (!target?.isFile() || target.size !== fs.statSync(a).size) return false;
  return fs.readFileSync(a).equals(fs.readFileSync(b));
}

// Makes `to` hold what `from` holds: changed and new files are copied, files and folders that
// `from` lacks are removed, and files with the same bytes are left untouched.
export function mirrorFolder(from: string, to: string): void {
  if (!fs.statSync(to, { throwIfNoEntry: false })?.isDirectory()) {
    fs.rmSync(to, { recursive: true, force: true });
    fs.mkdirSync(to, { recursive: true });
  }
  const wanted = new Set(fs.readdirSync(from));
  for (const name of fs.readdirSync(to)) {
    if (!wanted.has(name)) fs.rmSync(path.join(to, name), { recursive: true, force: true });
  }
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const source = path.join(from, entry.name);
    const target = path.join(to, entry.name);
    if (entry.isDirectory()) {
      mirrorFolder(source, target);
    } else if (!sameFile(source, target)) {
      fs.rmSync(target, { recursive: true, force: true });
      fs.copyFileSync(source, target);
    }
  }
}

// Vite writes into `staging`; once the whole bundle is written it is mirrored into `outDir`.
export function writeChangedOnly(staging: string, outDir: string): Plugin {
  return {
    name: "ostrel-write-changed-only",
    apply: "build",
    writeBundle: {
      sequential: true,
      order: "post",
      handler() {
        mirrorFolder(staging, outDir);
      },
    },
  };
}
