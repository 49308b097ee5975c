// Times placement on crowded pages of mixed items, in node: one graph
// inserted, the worst case being a page with no room left, where every spot
// of the grid is weighed; and one line typed into a text box among them,
// which asks for free ground on every key. The same timings run in the
// desktop window's engine with window.mjs.
// Usage: node bench/placement/run.mjs   (from the repository root; needs web/node_modules)
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const require = createRequire(join(web, "package.json"));
const { createServer } = await import(require.resolve("vite"));

const server = await createServer({ root: web, configFile: false, logLevel: "warn", server: { middlewareMode: true, hmr: false } });
try {
  const { measure, report } = await server.ssrLoadModule(join(here, "page.ts"));
  console.log(report(measure()));
} finally {
  await server.close();
}
