import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, dark, mouseDrag, openLinedNotebook, PAPER, penLine, pixel, screenOf, useTool } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

const strokes = (page) =>
  page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.strokes.map((s) => ({ id: s.id, bbox: s.bbox })));

/** Draws a loop around a page rectangle with the lasso. */
const lassoAround = (page, x0, y0, x1, y1) =>
  useTool(page, "lasso").then(() =>
    mouseDrag(page, [
      ...along(x0, y0, x1, y0, 4),
      ...along(x1, y0, x1, y1, 4).slice(1),
      ...along(x1, y1, x0, y1, 4).slice(1),
      ...along(x0, y1, x0, y0, 4).slice(1),
    ]),
  );

/** Dispatches pointer events on the wet canvas; positions are CSS pixels from its corner. */
const firePointers = (page, events) =>
  page.evaluate((events) => {
    const wet = document.querySelector(".board-canvas-wet");
    const r = wet.getBoundingClientRect();
    for (const [type, pointerType, pointerId, x, y] of events) {
      wet.dispatchEvent(
        new PointerEvent(type, {
          bubbles: true,
          cancelable: true,
          pointerId,
          pointerType,
          clientX: r.left + x,
          clientY: r.top + y,
          pressure: type === "pointerup" ? 0 : 0.5,
          isPrimary: true,
        }),
      );
    }
  }, events);

/** Style positions are written with three decimals. */
const samePlace = (a, b) => a !== null && a.every((v, i) => Math.abs(v - b[i]) < 0.01);

/** Moves the clock a frame at a time until the check holds, at most `frames` frames. */
async function framesUntil(page, check, frames = 50) {
  for (let i = 0; i < frames; i++) {
    if (await check()) return true;
    await page.clock.runFor(20);
  }
  return check();
}

/** Loads 400 short pen and highlighter strokes strewn over the page. */
const loadScribbles = (page) =>
  page.evaluate(() => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    let seed = 11;
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const strokes = Array.from({ length: 400 }, (_, n) => {
      const points = [];
      let x = 40 + rnd() * 1200;
      let y = 40 + rnd() * 740;
      for (let k = 0; k < 12; k++) points.push((x += 4 * (rnd() - 0.3)), (y += 4 * (rnd() - 0.5)), 0.5);
      const xs = points.filter((_, i) => i % 3 === 0);
      const ys = points.filter((_, i) => i % 3 === 1);
      const bbox = [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
      return { id: `st_${n}`, tool: n % 7 === 0 ? "highlighter" : "pen", color: n % 2 ? "#0f172a" : "#dc2626", width: 2.5, layer: "base", bbox, points };
    });
    const base = e.doc;
    e.load({ ...base, pages: [{ ...base.pages[0], strokes }] });
  });

/** Keeps the whole dry canvas under a name, once the engine asks for no more frames. */
const settledCanvas = (page, name) =>
  page.evaluate((name) => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const c = document.querySelector(".board-canvas:not(.board-canvas-wet)");
    window[name] = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    return { idle: !e.dryPending && !e.framePending, zoom: e.camera.view.zoom };
  }, name);

/** Drops every cached picture (another paper language does) and draws the same view from nothing. */
const redrawFromNothing = (page) =>
  page.evaluate(() => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    e.setLocale("en");
    e.renderNow();
    e.setLocale("vi");
  });

describe("the board shows exactly the stored page", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  // Each road takes away a stroke that was only painted on top, before any
  // full redraw; the paper must come back where it was.
  const roads = [
    ["undone", (page) => page.keyboard.press("Control+z")],
    [
      "erased whole",
      async (page) => {
        await useTool(page, "eraser", { eraserMode: "stroke" });
        await mouseDrag(page, along(400, 270, 400, 330, 4));
      },
    ],
    [
      "moved with the lasso",
      async (page) => {
        await lassoAround(page, 360, 270, 440, 330);
        await useTool(page, "select");
        // One long jump, so the old and the new place share no tile.
        await mouseDrag(page, along(400, 300, 1000, 700, 1));
      },
    ],
    [
      "deleted",
      async (page) => {
        await lassoAround(page, 360, 270, 440, 330);
        await page.keyboard.press("Delete");
      },
    ],
  ];
  for (const [road, takeAway] of roads) {
    it(`clears a fresh stroke that is ${road}`, async () => {
      const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
      await openLinedNotebook(page);
      await penLine(page, 380, 300, 420, 300);
      assert.ok(dark(await pixel(page, 400, 300)));
      await takeAway(page);
      await page.clock.runFor(50);
      const left = await strokes(page);
      assert.ok(left.every((s) => s.bbox[2] < 360 || s.bbox[0] > 440 || s.bbox[3] < 270 || s.bbox[1] > 330), JSON.stringify(left));
      assert.deepEqual(await pixel(page, 400, 300), PAPER);
      if (road === "moved with the lasso") assert.ok(dark(await pixel(page, 1000, 700)));
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("keeps ink sharp while the view moves by parts of a pixel", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    // A far-away dot stretches the page's ink so wide that its low-resolution
    // stand-in cannot show a pen line: only the sharp tiles can.
    await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const line = (id, points) => {
        const xs = points.filter((_, i) => i % 3 === 0);
        const ys = points.filter((_, i) => i % 3 === 1);
        const bbox = [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
        return { id, tool: "pen", color: "#0f172a", width: 6, layer: "base", bbox, points };
      };
      const points = [];
      for (let y = 200; y <= 600; y += 10) points.push(400, y, 0.5);
      const base = e.doc;
      const strokes = [line("st_line", points), line("st_far", [60000, 60000, 0.5])];
      e.load({ ...base, pages: [{ ...base.pages[0], strokes }] });
      e.setZoom(1);
      e.panToPagePoint(400, 400);
    });
    await page.clock.runFor(100);
    assert.ok(dark(await pixel(page, 400, 400)));

    const seen = [];
    for (const [dx, dy] of [[0.3, 0.45], [0.3, 0.45], [0.25, -0.6], [1, 0], [-0.4, 0.1], [0.5, 0.5]]) {
      // A smooth wheel pans by fractions of a pixel; each frame is read as drawn.
      seen.push(
        await page.evaluate(([dx, dy]) => {
          const e = window.__VELLORA_PREVIEW__.services.engine;
          const wet = document.querySelector(".board-canvas-wet");
          wet.dispatchEvent(new WheelEvent("wheel", { deltaX: -dx, deltaY: -dy, bubbles: true, cancelable: true }));
          e.renderNow();
          const s = e.camera.toScreen(400, 400);
          const d = e.camera.view.dpr;
          const dry = document.querySelector(".board-canvas:not(.board-canvas-wet)");
          return [...dry.getContext("2d").getImageData(Math.floor(s.x * d), Math.floor(s.y * d), 1, 1).data.slice(0, 3)];
        }, [dx, dy]),
      );
    }
    assert.ok(seen.every((rgb) => rgb[0] < 90 && rgb[2] < 120), JSON.stringify(seen));
    // Held still, the tiles are drawn again on the new pixel grid and the frames stop.
    await page.clock.runFor(100);
    const settled = await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      return { dryPending: e.dryPending, framePending: e.framePending };
    });
    assert.deepEqual(settled, { dryPending: false, framePending: false });
    assert.ok(dark(await pixel(page, 400, 400)));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("draws a settled zoom with exactly the pixels of a fresh drawing of the same view", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await loadScribbles(page);
    await page.clock.runFor(200);
    // Ctrl + wheel, a frame drawn after each step, in and out again.
    await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const wet = document.querySelector(".board-canvas-wet");
      const r = wet.getBoundingClientRect();
      for (const dy of [-12, -15, -20, -20, -9, 14, 30, 30, 25, -7, -3]) {
        wet.dispatchEvent(
          new WheelEvent("wheel", { deltaY: dy, ctrlKey: true, clientX: r.left + 500, clientY: r.top + 330, bubbles: true, cancelable: true }),
        );
        e.renderNow();
      }
    });
    await page.clock.runFor(500);
    const zoomed = await settledCanvas(page, "__zoomed");
    await redrawFromNothing(page);
    await page.clock.runFor(500);
    const fresh = await settledCanvas(page, "__fresh");
    assert.equal(zoomed.idle, true);
    assert.equal(fresh.idle, true);
    assert.notEqual(zoomed.zoom, 1);
    assert.equal(fresh.zoom, zoomed.zoom);
    const differing = await page.evaluate(() => window.__zoomed.filter((v, i) => v !== window.__fresh[i]).length);
    assert.equal(differing, 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows tiles drawn off the page's thread with exactly the pixels of the same view drawn on it", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await loadScribbles(page);
    // Pictures handed over by the tile worker, blitted onto the dry canvas or
    // copied into the picture of the view.
    await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      window.__handedOver = 0;
      for (const proto of [CanvasRenderingContext2D.prototype, OffscreenCanvasRenderingContext2D.prototype]) {
        const blit = proto.drawImage;
        proto.drawImage = function (image, ...rest) {
          if (image instanceof ImageBitmap) window.__handedOver += 1;
          return blit.call(this, image, ...rest);
        };
      }
      e.setZoom(2);
      e.panToPagePoint(200, 150);
    });
    await page.clock.runFor(200);
    // A diagonal pan by whole pixels, a frame at a time, until tiles the
    // worker drew ahead of it come into view.
    let steps = 0;
    for (; steps < 120; steps++) {
      const handedOver = await page.evaluate(() => {
        const e = window.__VELLORA_PREVIEW__.services.engine;
        const wet = document.querySelector(".board-canvas-wet");
        wet.dispatchEvent(new WheelEvent("wheel", { deltaX: 12, deltaY: 8, bubbles: true, cancelable: true }));
        e.renderNow();
        return window.__handedOver;
      });
      if (handedOver > 0) break;
    }
    assert.ok(steps < 120, "no tile drawn by the worker came into view");
    await page.clock.runFor(200);
    const panned = await settledCanvas(page, "__panned");
    assert.equal(panned.idle, true);
    // The fresh view is drawn on the page's thread alone: its pixels are
    // taken in the task that drew them, before the workers' next picture
    // (of the view or of the cells around it) can come in, and none was
    // taken from what they drew before.
    const handedOver = await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const c = document.querySelector(".board-canvas:not(.board-canvas-wet)");
      window.__handedOver = 0;
      e.setLocale("en");
      e.renderNow();
      e.setLocale("vi");
      e.renderNow();
      window.__fresh = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      return window.__handedOver;
    });
    assert.equal(handedOver, 0);
    const differing = await page.evaluate(() => window.__panned.filter((v, i) => v !== window.__fresh[i]).length);
    assert.equal(differing, 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("pans by whole and by parts of a pixel, with edits on the way, showing exactly the pixels of a fresh drawing of each view", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await loadScribbles(page);
    // Each blit onto the dry canvas, by the width of the picture blitted.
    await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const ctx = document.querySelector(".board-canvas:not(.board-canvas-wet)").getContext("2d");
      const blit = ctx.drawImage.bind(ctx);
      window.__blits = [];
      ctx.drawImage = (image, ...rest) => {
        window.__blits.push(image.width);
        blit(image, ...rest);
      };
      e.setZoom(2);
      e.panToPagePoint(200, 150);
    });
    await page.clock.runFor(200);
    /** Pans by wheel steps, a frame drawn after each; returns the last frame's blits and keeps its pixels. */
    const panBy = (steps) =>
      page.evaluate((steps) => {
        const e = window.__VELLORA_PREVIEW__.services.engine;
        const wet = document.querySelector(".board-canvas-wet");
        const dry = document.querySelector(".board-canvas:not(.board-canvas-wet)");
        for (const [dx, dy] of steps) {
          window.__blits = [];
          wet.dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: dy, bubbles: true, cancelable: true }));
          e.renderNow();
        }
        window.__road = dry.getContext("2d").getImageData(0, 0, dry.width, dry.height).data;
        return window.__blits;
      }, steps);
    /** Bytes in which the kept frame differs from the same view drawn from nothing (no cached picture). */
    const differsFromFresh = () =>
      page.evaluate(() => {
        const e = window.__VELLORA_PREVIEW__.services.engine;
        const dry = document.querySelector(".board-canvas:not(.board-canvas-wet)");
        e.setLocale("en");
        e.renderNow();
        const fresh = dry.getContext("2d").getImageData(0, 0, dry.width, dry.height).data;
        e.setLocale("vi");
        e.renderNow();
        return window.__road.filter((v, i) => v !== fresh[i]).length;
      });
    const whole = Array.from({ length: 3 }, () => [12, 8]);
    const differing = [];
    // By whole pixels the view's picture shows every frame as it is drawn;
    // the first frames after a fresh drawing blit its tiles one by one. The
    // edits come once the picture holds the tiles they touch.
    for (const [step, edit] of [
      ["whole", null],
      ["whole", null],
      ["whole, after a stroke", () => penLine(page, 330, 230, 380, 260)],
      ["whole, after an undo", () => page.keyboard.press("Control+z").then(() => page.clock.runFor(50))],
    ]) {
      await panBy(whole);
      await edit?.();
      const blits = await panBy(whole);
      assert.ok(
        blits.some((w) => w > 256),
        `${step}: the frame was blitted tile by tile: ${JSON.stringify(blits)}`,
      );
      differing.push([step, await differsFromFresh()]);
    }
    // By parts of a pixel a moving view shows its tiles up to half a pixel
    // off; once it holds still they are drawn again on its grid.
    await panBy([[5.3, 3.7], [5.3, 3.7], [5.3, 3.7], [-2.45, 1.15]]);
    await page.clock.runFor(200);
    await panBy([]);
    differing.push(["parts of a pixel, held still", await differsFromFresh()]);
    assert.deepEqual(differing, differing.map(([step]) => [step, 0]));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  for (const [kind, id] of [["pen", 41], ["mouse", 1]]) {
    it(`frees a ${kind} pressed during a pinch, so the next stroke is drawn alone`, async () => {
      const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
      await openLinedNotebook(page);
      const c = await page.evaluate(() => {
        const e = window.__VELLORA_PREVIEW__.services.engine;
        return e.camera.toScreen(700, 600);
      });
      await firePointers(page, [
        ["pointerdown", "touch", 31, 200, 200],
        ["pointerdown", "touch", 32, 300, 260],
        ["pointerdown", kind, id, c.x, c.y],
        ["pointermove", kind, id, c.x + 20, c.y],
        ["pointerup", kind, id, c.x + 20, c.y],
        ["pointerup", "touch", 31, 200, 200],
        ["pointerup", "touch", 32, 300, 260],
      ]);
      await page.clock.runFor(50);
      await penLine(page, 200, 300, 500, 300);
      const drawn = await strokes(page);
      assert.equal(drawn.length, 1, JSON.stringify(drawn));
      const [x0, y0, x1, y1] = drawn[0].bbox;
      assert.ok(Math.abs(x0 - 200) < 2 && Math.abs(x1 - 500) < 2 && Math.abs(y0 - 300) < 2 && Math.abs(y1 - 300) < 2, String(drawn[0].bbox));
      assert.ok(dark(await pixel(page, 350, 300)));
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("moves the selection bar with the page when the window is resized", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await penLine(page, 500, 400, 700, 420);
    await lassoAround(page, 450, 350, 750, 470);
    await page.clock.runFor(50);
    /** Where the bar is, and where the selected stroke's box says it belongs. */
    const bar = () =>
      page.evaluate(() => {
        const { services, board } = window.__VELLORA_PREVIEW__;
        const e = services.engine;
        const [x0, y0, x1, y1] = e.page.strokes[0].bbox;
        const a = e.camera.toScreen(x0, y0);
        const b = e.camera.toScreen(x1, y1);
        const el = document.querySelector(".lasso-action-bar");
        return {
          zoom: e.camera.view.zoom,
          published: board.getState().ui.selectionBox,
          box: [a.x, a.y, b.x, b.y],
          at: el ? [parseFloat(el.style.left), parseFloat(el.style.top)] : null,
          want: [Math.max(8, a.x), Math.max(8, a.y - 52)],
        };
      });
    const before = await bar();
    assert.ok(samePlace(before.at, before.want), JSON.stringify(before));
    await page.setViewportSize({ width: 1000, height: 660 });
    await framesUntil(page, async () => (await bar()).zoom !== before.zoom);
    await framesUntil(page, async () => {
      const now = await bar();
      return samePlace(now.at, now.want);
    });
    const afterResize = await bar();
    assert.notEqual(afterResize.zoom, before.zoom);
    assert.deepEqual(afterResize.published, afterResize.box);
    assert.ok(samePlace(afterResize.at, afterResize.want), JSON.stringify(afterResize));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
