import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const outDir = fileURLToPath(new URL("../dist", import.meta.url));

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "assets",
    // The host embeds every file of dist and admits its scripts as the
    // page's own. What only some notebooks or commands need (the 3-D
    // library, the PDF reader and writer) is a chunk of its own, fetched
    // when first used: the window compiles the entry script before the home
    // screen can show, and a script of several megabytes held it for
    // hundreds of milliseconds.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
