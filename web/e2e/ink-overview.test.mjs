import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launchBrowser } from "./browser.mjs";
import { startStaticServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));

describe("the ink tiles' overview, and the tiles of a page just shown", () => {
  let browser;
  let server;
  let out;
  before(async () => {
    out = await mkdtemp(join(tmpdir(), "vellora-overview-"));
    await build({ root: join(here, "inkOverview"), logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
    server = await startStaticServer(out);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    if (out) await rm(out, { recursive: true, force: true });
  });

  it("shows every pixel of the page's ink as drawing it straight at its scale would", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.title === "ready");
    const r = await page.evaluate(() => window.overviewCheck.compare(3000));
    await page.close();
    assert.equal(r.complete, true);
    assert.equal(r.workers, true);
    // Drawn by the workers, a share of its columns each.
    assert.equal(r.fromWorker, true);
    assert.ok(r.inked > 1000, `too little ink to compare: ${r.inked}`);
    assert.equal(r.differ, 0, `${r.differ} of ${r.width} × ${r.height} pixels differ`);
  });

  for (const [shown, before, end] of [
    ["", 0, [-1280, -840]],
    [", also where the workers held another dense page before", 10_000, [-1280, -840]],
    // The view ends across the middle of the page, where one worker's tiles meet the other's.
    [", also where the view spans the tiles of both workers", 0, [-960, -840]],
  ]) {
    it(`leaves a dense page just shown to the tile workers while they get to know it, and a view panned at once ends as the exact tiles drawn on the page's thread show it${shown}`, async () => {
      const page = await browser.context.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => document.title === "ready");
      const r = await page.evaluate(([count, b, e]) => window.openingCheck.openAndPan(count, b, e), [20_000, before, end]);
      await page.close();
      assert.equal(r.workers, true);
      assert.equal(r.complete, true);
      assert.equal(r.drawnEarly, 0, `${r.drawnEarly} tiles drawn on the page's thread while the workers got to know the page`);
      assert.ok(r.inked > 1000, `too little ink to compare: ${r.inked}`);
      assert.equal(r.differ, 0, `${r.differ} pixels differ`);
    });
  }
});
