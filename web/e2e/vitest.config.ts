// End-to-end tests: every *.e2e.ts file in this folder, one file at a time, in Node.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  cacheDir: fileURLToPath(new URL("../node_modules/.vite-e2e", import.meta.url)),
  test: {
    include: ["**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    // Counts and reports the program's starts the harness had to make again.
    globalSetup: ["./restarts.ts"],
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
