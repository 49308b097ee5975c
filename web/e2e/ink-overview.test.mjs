import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBuiltPage } from "./builtPage.mjs";

describe("the ink tiles' overview, the tiles of a page just shown, and a zoom's frames", () => {
  let built;
  before(async () => {
    built = await startBuiltPage("inkOverview");
  });
  after(async () => {
    await built?.close();
  });

  it("shows every pixel of the page's ink as drawing it straight at its scale would", async () => {
    const page = await built.context.newPage();
    await page.goto(built.url);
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

  for (const road of ["once", "live", "not kept"]) {
    it(`fills outlines traced straight into the canvas (${road}) to the same pixels as their Path2D outlines`, async () => {
      const page = await built.context.newPage();
      await page.goto(built.url);
      await page.waitForFunction(() => document.title === "ready");
      for (const transform of [[1, 0, 0], [0.5, 0, 0], [2, -300, -200], [1.37, -10.25, -20.6], [0.31, 3.5, 7.75]]) {
        const r = await page.evaluate(([w, t]) => window.roadsCheck.roads(w, t), [road, transform]);
        assert.ok(r.inked > 1000, `${transform}: too little ink to compare: ${r.inked}`);
        assert.equal(r.differ, 0, `${transform}: ${r.differ} pixels differ`);
      }
      await page.close();
    });
  }

  it("paints every pixel of each frame of a zoom, with the page filling the view or not, whatever the canvas held", async () => {
    const page = await built.context.newPage();
    await page.goto(built.url);
    await page.waitForFunction(() => document.title === "ready");
    // Settled at 1.5, then in past 2, out till the desk shows around the page, and back in.
    const zooms = [1.5, 1.6, 1.9, 2.4, 1.8, 1.3, 1.05, 0.9, 0.6, 1.2, 1.7];
    const frames = await page.evaluate((z) => window.zoomCheck.zoomFrames(z), zooms);
    await page.close();
    assert.deepEqual(
      frames.map((f) => f.zoom),
      zooms.slice(1),
    );
    for (const f of frames) {
      assert.equal(f.complete, false, `zoom ${f.zoom}: a moving zoom's frame is not the view's last word`);
      assert.ok(f.inked > 1000, `zoom ${f.zoom}: too little ink to compare: ${f.inked}`);
      assert.equal(f.differ, 0, `zoom ${f.zoom}: ${f.differ} pixels show what the canvas held`);
    }
  });

  it("stands in for the cells of a dense page still to come with exactly the paper drawn straight at the frame's scale, on whole pixels and between them", async () => {
    const page = await built.context.newPage();
    await page.goto(built.url);
    await page.waitForFunction(() => document.title === "ready");
    const views = [
      [2, -300, -200],
      [2, -300.4, -200.7],
      [1.5, -10.5, -20.25],
      [1, 40, 30],
    ];
    const r = await page.evaluate((v) => window.groundCheck.standIns(v), views);
    await page.close();
    r.forEach(({ differ, papered }, k) => {
      assert.ok(papered > 100_000, `view ${views[k]}: too little paper to compare: ${papered}`);
      assert.equal(differ, 0, `view ${views[k]}: ${differ} pixels differ`);
    });
  });

  for (const [shown, before, end, count = 20_000, points = 16] of [
    ["", 0, [-1280, -840]],
    [", also where the workers held another dense page before", 10_000, [-1280, -840]],
    // The view ends across the middle of the page, where one worker's tiles meet the other's.
    [", also where the view spans the tiles of both workers", 0, [-960, -840]],
    // Long strokes whose outlines pass what a worker keeps: some are put out and made again for the tiles wanting them.
    [", also where the outlines of a worker's stripe are more than it keeps", 0, [-1280, -840], 10_000, 500],
  ]) {
    it(`leaves a dense page just shown to the tile workers while they get to know it, and a view panned at once ends as the exact tiles drawn on the page's thread show it${shown}`, async () => {
      const page = await built.context.newPage();
      await page.goto(built.url);
      await page.waitForFunction(() => document.title === "ready");
      const r = await page.evaluate(([n, b, e, p]) => window.openingCheck.openAndPan(n, b, e, p), [count, before, end, points]);
      await page.close();
      assert.equal(r.workers, true);
      assert.equal(r.complete, true);
      assert.equal(r.drawnEarly, 0, `${r.drawnEarly} tiles drawn on the page's thread while the workers got to know the page`);
      assert.ok(r.inked > 1000, `too little ink to compare: ${r.inked}`);
      assert.equal(r.differ, 0, `${r.differ} pixels differ`);
    });
  }
});
