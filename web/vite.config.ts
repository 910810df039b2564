import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Two pages share one script chunk and one style sheet; the native build embeds dist/ as is.
export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: "index.html",
        guide: "guide.html",
      },
      output: {
        entryFileNames: "assets/[name].js",
        // One shared chunk: the embedded asset table expects exactly six files.
        chunkFileNames: "assets/shared.js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
