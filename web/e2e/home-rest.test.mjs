// The home screen at rest starts no tile worker; the board starts them when
// it first wants a tile, and the ink they draw lands where it was written.
// Behind the home screen the board's canvases hold one pixel each; they take
// the view's size before the board shows, drawn.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { dark, openLinedNotebook, penLine, pixel, PAPER } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

// Every worker the page starts, by its script's name.
const COUNT_WORKERS = () => {
  const Original = window.Worker;
  window.__startedWorkers = [];
  window.Worker = class extends Original {
    constructor(url, options) {
      super(url, options);
      window.__startedWorkers.push(String(url).replace(/^.*\//, "").replace(/[-.].*$/, ""));
    }
  };
};
const canvasSizes = (page) => page.evaluate(() => [...document.querySelectorAll(".board-canvas")].map((c) => [c.width, c.height]));
const started = (page) => page.evaluate(() => window.__startedWorkers.filter((name) => name === "tileWorker").length);

describe("the home screen at rest", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
    await browser.context.addInitScript(COUNT_WORKERS);
  });
  after(async () => {
    await browser?.close();
  });

  it("starts the tile workers only once a notebook's ink is drawn, and the ink shows", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.locator(".blank-card").waitFor();
    // The board's chrome is mounted ahead, a part a frame, behind the home screen.
    await page.clock.runFor(2000);
    assert.equal(await started(page), 0, "tile workers started on the home screen");

    await openLinedNotebook(page);
    await penLine(page, 200, 300, 600, 300);
    // Zoomed in, the page wants tiles it has never drawn.
    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.zoomAt(2, 400, 300));
    let ink = null;
    for (let tries = 0; tries < 100 && !(ink && dark(ink)); tries++) {
      await page.clock.runFor(50);
      ink = await pixel(page, 400, 300);
    }
    assert.ok(dark(ink), `no ink under the stroke: ${ink}`);
    assert.deepEqual(await pixel(page, 400, 340), PAPER);
    assert.ok((await started(page)) > 0, "no tile worker drew the zoomed page");
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });

  it("keeps the board's canvases at one pixel behind the home screen and sizes them before the board shows", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.locator(".blank-card").waitFor();
    await page.clock.runFor(2000);
    assert.deepEqual(await canvasSizes(page), [[1, 1], [1, 1]]);

    await openLinedNotebook(page);
    const view = await page.evaluate(() => {
      const r = document.querySelector(".viewport").getBoundingClientRect();
      return [Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio)];
    });
    assert.deepEqual(await canvasSizes(page), [view, view]);
    assert.deepEqual(await pixel(page, 400, 340), PAPER);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
