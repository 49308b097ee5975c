import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBuiltPage } from "./builtPage.mjs";

describe("the board's frames", () => {
  let built;
  let page;
  before(async () => {
    built = await startBuiltPage("boardFrames");
    page = await built.context.newPage();
    await page.goto(built.url);
    await page.waitForFunction(() => document.title === "ready");
  });
  after(async () => {
    await built?.close();
  });

  it("shows the desk, once a zoom and a pan end, every pixel a renderer drawing that view afresh shows", async () => {
    const r = await page.evaluate(() => window.deskCheck.afterMotion());
    assert.ok(r.framesAfter < 500, "the view never came to rest");
    assert.equal(r.differ, 0, `${r.differ} pixels differ, by up to ${r.most}`);
  });

  it("shows the page's shadow in motion close to the real one, and asks for the real one after", async () => {
    for (const zoom of [0.3, 0.5, 0.8]) {
      const r = await page.evaluate((z) => window.deskCheck.inMotion(z), zoom);
      assert.equal(r.complete, false, `zoom ${zoom}: a frame in motion was taken as the view's last`);
      assert.ok(r.most <= 3, `zoom ${zoom}: the shadow in motion is off by up to ${r.most} (${r.differ} pixels)`);
    }
  });

  it("draws a dense page just shown over many frames, leaving the canvas alone while no cell can be painted, to the same pixels as at once", async () => {
    const r = await page.evaluate(() => window.openingCheck(0.5));
    assert.equal(r.complete, true, `not complete after ${r.frames} frames`);
    assert.ok(r.untouched > 0, `every one of ${r.frames} frames painted the canvas`);
    assert.equal(r.differ, 0, `${r.differ} pixels differ, by up to ${r.most}`);
  });
});
