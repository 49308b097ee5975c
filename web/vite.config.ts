import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const outDir = fileURLToPath(new URL("../dist", import.meta.url));

const THEME_BOOT = '<script src="/theme-boot.js"></script>';

/**
 * Puts the theme's boot script last in the head, after the app's module and
 * stylesheet. A classic script holds the parser until it has run: ahead of
 * them, the window's look-ahead asked for both while it waited, the parser
 * asked for each again once it had run, and the window served each twice,
 * the entry script (and with it the first command) waiting for the second.
 * Last in the head it still runs before the body is read and anything is
 * painted, and before the module runs.
 */
function themeBootLast(): Plugin {
  return {
    name: "vellora-theme-boot-last",
    transformIndexHtml: {
      order: "post",
      handler: (html) => {
        const lines = html.split("\n");
        const boot = lines.findIndex((line) => line.trim() === THEME_BOOT);
        if (boot < 0) return html;
        const [line] = lines.splice(boot, 1);
        lines.splice(lines.findIndex((l) => l.trim() === "</head>"), 0, line);
        return lines.join("\n");
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), themeBootLast()],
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
    setupFiles: ["./vitest.setup.ts"],
    // A limit only ends a test that would never end: a heavy test on a
    // machine loaded many times over its cores takes ten times its usual
    // time, and must still pass.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
