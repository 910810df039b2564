import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { writeChangedOnly } from "./build-support/writeChanged";

// The native build embeds dist/ as is: exactly six files, two pages at the top and, under
// assets/, the main and guide scripts, one script shared by both pages (the libraries, the
// bridge and everything both import) and one style sheet, each named after its content.
const ENTRY_MODULES = ["/src/main.tsx", "/src/guide.tsx"];
// Vite writes here; only the files that changed are then copied into dist/.
const STAGING_DIR = "node_modules/.tmp/dist-staging";

interface ModuleGraph {
  getModuleInfo(id: string): { importers: readonly string[]; dynamicImporters: readonly string[] } | null;
}

// The entry modules that reach `id` through static or dynamic imports.
function entriesReaching(id: string, graph: ModuleGraph): Set<string> {
  const found = new Set<string>();
  const seen = new Set<string>();
  const stack = [id];
  while (stack.length > 0) {
    const current = stack.pop()!;
    if (seen.has(current)) continue;
    seen.add(current);
    const entry = ENTRY_MODULES.find((e) => current.endsWith(e));
    if (entry) found.add(entry);
    const info = graph.getModuleInfo(current);
    if (info) stack.push(...info.importers, ...info.dynamicImporters);
  }
  return found;
}

export default defineConfig({
  plugins: [react(), writeChangedOnly(STAGING_DIR, "dist")],
  base: "/",
  // The guide page inlines the pictures of the repository's users_guide/images/ folder.
  server: { fs: { allow: [".", "../users_guide"] } },
  build: {
    outDir: STAGING_DIR,
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: "index.html",
        guide: "guide.html",
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/themes-[hash].js",
        assetFileNames: "assets/themes-[hash][extname]",
        // A module used by one page only stays in that page's script; libraries, helpers of
        // the build and whatever both pages use go into the one shared script.
        manualChunks(id, graph) {
          if (ENTRY_MODULES.some((e) => id.endsWith(e))) return undefined;
          if (id.includes("/node_modules/") || id.startsWith("\0")) return "themes";
          return entriesReaching(id, graph).size > 1 ? "themes" : undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}", "build-support/**/*.test.ts"],
    setupFiles: ["src/testSetup.tsx"],
    // The tests wait on events and fake timers, so a limit only catches a test that hangs; on a
    // machine shared with builds the default 5 s is reached by busy tests that are not hung.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // One test file per core: the default leaves a core for the main process, which on a
    // two-core machine halves the run while that process mostly waits.
    maxWorkers: "100%",
  },
});
