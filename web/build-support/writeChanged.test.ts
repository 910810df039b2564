import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mirrorFolder } from "./writeChanged";

type Tree = Record<string, string>; // relative path -> content; a path ending in "/" is an empty folder

function write(root: string, tree: Tree): void {
  for (const [name, content] of Object.entries(tree)) {
    const full = path.join(root, name);
    if (name.endsWith("/")) {
      fs.mkdirSync(full, { recursive: true });
    } else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, content);
    }
  }
}

function read(root: string): Tree {
  const tree: Tree = {};
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    const name = path.relative(root, path.join(entry.parentPath, entry.name));
    if (entry.isFile()) tree[name] = fs.readFileSync(path.join(root, name), "utf8");
    else if (fs.readdirSync(path.join(root, name)).length === 0) tree[`${name}/`] = "";
  }
  return tree;
}

const longAgo = new Date("2020-01-01T00:00:00Z");

describe("mirrorFolder", () => {
  let scratch: string;
  beforeEach(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-mirror-"));
  });
  afterEach(() => {
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  it.each<{ case: string; from: Tree; to: Tree | null }>([
    { case: "into a missing folder", from: { "index.html": "a", "assets/x.js": "b" }, to: null },
    { case: "a changed file, the same size", from: { "index.html": "new" }, to: { "index.html": "old" } },
    { case: "a new file in a new folder", from: { "a.html": "a", "assets/y.js": "y" }, to: { "a.html": "a" } },
    {
      case: "files and folders no longer built",
      from: { "index.html": "a" },
      to: { "index.html": "a", "assets/old-1.js": "x", "gone/": "", "stale.css": "s" },
    },
    { case: "a folder that is now a file", from: { assets: "file" }, to: { "assets/x.js": "x" } },
    { case: "a file that is now a folder", from: { "assets/x.js": "x" }, to: { assets: "file" } },
  ])("leaves the target holding what was built: $case", ({ from, to }) => {
    const staging = path.join(scratch, "staging");
    const target = path.join(scratch, "dist");
    write(staging, from);
    if (to) write(target, to);
    mirrorFolder(staging, target);
    expect(read(target)).toEqual(read(staging));
  });

  it("leaves a file whose bytes did not change untouched, time included, and replaces the others", () => {
    const staging = path.join(scratch, "staging");
    const target = path.join(scratch, "dist");
    write(staging, { "index.html": "same", "assets/main.js": "main v2", "assets/themes.css": "same css" });
    write(target, { "index.html": "same", "assets/main.js": "main v1", "assets/themes.css": "same css" });
    for (const name of ["index.html", "assets/main.js", "assets/themes.css", "assets"]) {
      fs.utimesSync(path.join(target, name), longAgo, longAgo);
    }
    mirrorFolder(staging, target);
    const mtime = (name: string) => fs.statSync(path.join(target, name)).mtime.getTime();
    expect(mtime("index.html")).toBe(longAgo.getTime());
    expect(mtime("assets/themes.css")).toBe(longAgo.getTime());
    expect(mtime("assets/main.js")).toBeGreaterThan(longAgo.getTime());
    expect(fs.readFileSync(path.join(target, "assets/main.js"), "utf8")).toBe("main v2");
  });
});
