// Builds the benchmark page, serves it on 127.0.0.1, drives it with Debian's
// Chromium and prints the frame times of diagonal pans onto new tiles and of
// a continuous zoom beside their floors, the share of frames showing the
// low-resolution overview, and pointer-to-ink latency.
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
const { printHeader, printMotion } = await import(join(here, "report.mjs"));

const out = await mkdtemp(join(tmpdir(), "vellora-bench-"));
await build({ root: here, logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
// A page isolated from other origins gets a clock of 5 µs steps rather than
// 100 µs ones, which against a blit of about a millisecond is a tenth of it.
const server = await startStaticServer(out, { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" });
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
  const frames = { pan: Number(process.env.VELLORA_BENCH_PAN_FRAMES ?? 120), zoom: Number(process.env.VELLORA_BENCH_ZOOM_FRAMES ?? 180) };
  printHeader(frames, await page.evaluate(() => window.bench.clockStep()));
  const counts = process.env.VELLORA_BENCH_STROKES ? process.env.VELLORA_BENCH_STROKES.split(",").map(Number) : [1_000, 10_000, 50_000];
  for (const count of counts) {
    const r = await page.evaluate(([n, fr]) => window.bench.motion(n, fr), [count, frames]);
    printMotion(r);
  }
  // Live ink: pointer moves on a page of 10,000 strokes.
  await page.evaluate(() => window.bench.liveInk(10_000));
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
