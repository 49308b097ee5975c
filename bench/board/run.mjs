// Builds the benchmark page, serves it on 127.0.0.1, drives it with Debian's
// Chromium and prints frame times, the share of frames showing the
// low-resolution stand-in, and pointer-to-ink latency.
// Usage: node bench/board/run.mjs   (from the repository root; needs web/node_modules)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");
const { startStaticServer } = await import(join(web, "e2e", "server.mjs"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
const server = await startStaticServer(out);
const profile = await mkdtemp(join(tmpdir(), "vellora-bench-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
});
try {
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === "ready");
  const f = (n) => n.toFixed(1).padStart(7);
  const pct = (share) => `${(share * 100).toFixed(0)} %`.padStart(6);
  const phase = (p) => `${f(p.median)} ${f(p.p95)} ${pct(p.standIn)}`;
  console.log("Frame times in ms; stand-in: share of frames showing any part of the low-resolution stand-in.");
  console.log(
    "strokes | first frame | pan (whole px) median p95 stand-in | pan (fractional) median p95 stand-in | zoom median p95 stand-in | rAF interval median p95",
  );
  for (const count of [1_000, 10_000, 50_000]) {
    const r = await page.evaluate((n) => window.bench.motion(n, 360), count);
    console.log(
      `${String(count).padStart(7)} | ${f(r.firstFrame)}     | ${phase(r.pan)}          | ${phase(r.fractionalPan)}              | ${phase(r.zoom)}     | ${f(r.interval.median)} ${f(r.interval.p95)}`,
    );
  }
  // Live ink: pointer moves on a page of 10,000 strokes.
  await page.evaluate(() => window.bench.motion(10_000, 2));
  await page.mouse.move(300, 300);
  await page.mouse.down();
  for (let i = 1; i <= 120; i++) await page.mouse.move(300 + i * 3, 300 + 40 * Math.sin(i / 10));
  await page.mouse.up();
  const lat = await page.evaluate(() => window.latency());
  console.log(
    `live stroke: event to wet frame median ${lat.ms.median.toFixed(1)} ms, p95 ${lat.ms.p95.toFixed(1)} ms; ` +
      `${lat.sameFrame}/${lat.total} drawn in the first frame after their event`,
  );
} finally {
  await context.close();
  await server.close();
  await rm(out, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
}
