// Times where an insert lands on pages ever more crowded: the worst case is a
// page with no room left, where every candidate spot is tried in both passes
// before the stepping takes over.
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
  const { freeSpot } = await server.ssrLoadModule("/src/document/placement.ts");
  const page = { x: 0, y: 0, width: 1280, height: 820 };
  const size = { width: 300, height: 200 };
  // Items of 60 × 40 scattered with a fixed seed, so runs compare.
  let seed = 7;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const rows = [];
  for (const n of [10, 50, 100, 200]) {
    const items = Array.from({ length: n }, () => ({ x: next() * 1220, y: next() * 780, width: 60, height: 40 }));
    const runs = 20;
    const times = [];
    for (let r = 0; r < runs; r++) {
      const t0 = performance.now();
      freeSpot(items, { x: 120, y: 120 }, size, page);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    rows.push(`${String(n).padStart(4)} items   median ${times[runs >> 1].toFixed(2).padStart(7)} ms   worst ${times[runs - 1].toFixed(2).padStart(7)} ms`);
  }
  console.log("one insert on a 1280 × 820 page, its box 300 × 200\n" + rows.join("\n"));
} finally {
  await server.close();
}
