import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, dark, mouseDrag, openLinedNotebook, PAPER, penLine, pixel, useTool } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();
/** Pointer positions reach the page in whole pixels, so page positions may be off by about one unit. */
const NEAR = 1.5;
const near = (a, b) => Math.abs(a - b) < NEAR;

/** What the tests read of the engine: ink ids and boxes, selection, history and the stored document. */
const ink = (page) =>
  page.evaluate(() => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const e = services.engine;
    return {
      strokes: e.page.strokes.map((s) => ({ id: s.id, bbox: s.bbox })),
      shapes: e.page.shapes.map((s) => ({ kind: s.kind, points: s.points })),
      selected: [...e.selection.strokes].sort(),
      undoSteps: e.history.undoStack.length,
      zoom: e.camera.view.zoom,
      storedStrokes: board.getState().doc?.pages[0].strokes.length,
      wet: { laser: e.wet.laser !== null, lasso: e.wet.lasso !== null, eraser: e.wet.eraserAt !== null },
    };
  });

/** Alpha of the wet canvas under a page point. */
const wetAlpha = (page, x, y) =>
  page.evaluate(([x, y]) => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const c = document.querySelector(".board-canvas-wet");
    const s = e.camera.toScreen(x, y);
    const d = e.camera.view.dpr;
    return c.getContext("2d").getImageData(Math.floor(s.x * d), Math.floor(s.y * d), 1, 1).data[3];
  }, [x, y]);

describe("board tools", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("erases part of a stroke in one undo step, and whole strokes in stroke mode", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await penLine(page, 200, 300, 600, 300);
    await penLine(page, 200, 500, 600, 500);
    const drawn = await ink(page);
    assert.equal(drawn.strokes.length, 2);
    assert.ok(dark(await pixel(page, 400, 300)));

    // A vertical drag across the first stroke, passing through it at x = 400.
    await useTool(page, "eraser");
    await mouseDrag(page, [...along(400, 240, 400, 300, 4), ...along(400, 300, 400, 360, 4).slice(1)]);
    await page.clock.runFor(50);
    let s = await ink(page);
    assert.equal(s.strokes.length, 3);
    assert.ok(!s.strokes.some((x) => x.id === drawn.strokes[0].id));
    const edge = 12 / s.zoom + 2.5 / 2;
    const [left, right] = s.strokes;
    assert.ok(near(left.bbox[2], 400 - edge), `left piece ends at ${left.bbox[2]}, ring edge ${400 - edge}`);
    assert.ok(near(right.bbox[0], 400 + edge), `right piece starts at ${right.bbox[0]}`);
    assert.equal(s.undoSteps, drawn.undoSteps + 1);
    assert.equal(s.storedStrokes, 3);
    assert.equal(s.wet.eraser, false);
    assert.deepEqual(await pixel(page, 400, 300), PAPER);
    assert.ok(dark(await pixel(page, 400 - edge - 5, 300)));

    await page.keyboard.press("Control+z");
    await page.clock.runFor(50);
    s = await ink(page);
    assert.deepEqual(s.strokes, drawn.strokes);
    assert.ok(dark(await pixel(page, 400, 300)));

    await useTool(page, "eraser", { eraserMode: "stroke" });
    await mouseDrag(page, along(300, 480, 300, 520, 4));
    await page.clock.runFor(50);
    s = await ink(page);
    assert.deepEqual(s.strokes, [drawn.strokes[0]]);
    assert.deepEqual(await pixel(page, 500, 500), PAPER);

    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("lassoes strokes by their share of points and moves them in one undo step", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await penLine(page, 240, 260, 300, 270); // wholly inside the loop
    await penLine(page, 200, 400, 600, 400); // about a third inside
    await penLine(page, 200, 450, 400, 450); // about two thirds inside
    const drawn = await ink(page);
    const [a, b, c] = drawn.strokes;

    await useTool(page, "lasso");
    await mouseDrag(page, [
      ...along(150, 200, 330, 200, 6),
      ...along(330, 200, 330, 500, 10).slice(1),
      ...along(330, 500, 150, 500, 6).slice(1),
      ...along(150, 500, 150, 200, 10).slice(1),
    ]);
    await page.clock.runFor(50);
    let s = await ink(page);
    assert.deepEqual(s.selected, [a.id, c.id].sort());
    assert.equal(s.wet.lasso, false);
    const ui = await page.evaluate(() => window.__VELLORA_PREVIEW__.board.getState().ui);
    assert.equal(ui.selectionCount, 2);
    assert.ok(ui.selectionBox, "the selection box is published for the selection bar");

    // Drag from empty paper between the two selected strokes.
    await useTool(page, "select");
    await mouseDrag(page, along(260, 350, 360, 400, 10));
    await page.clock.runFor(50);
    s = await ink(page);
    const moved = (before, after) => [after.bbox[0] - before.bbox[0], after.bbox[1] - before.bbox[1]];
    for (const [before, after] of [[a, s.strokes[0]], [c, s.strokes[2]]]) {
      const [dx, dy] = moved(before, after);
      assert.ok(near(dx, 100) && near(dy, 50), `moved by ${dx}, ${dy}`);
    }
    assert.deepEqual(s.strokes[1], b);
    assert.equal(s.undoSteps, drawn.undoSteps + 1);

    await page.keyboard.press("Control+z");
    s = await ink(page);
    assert.deepEqual(s.strokes, drawn.strokes);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("draws a dragged shape, nothing for a drag under the threshold", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await useTool(page, "shape", { shapeKind: "rect" });
    await mouseDrag(page, along(700, 200, 900, 300, 8));
    await page.clock.runFor(50);
    let s = await ink(page);
    assert.equal(s.shapes.length, 1);
    assert.equal(s.shapes[0].kind, "rect");
    s.shapes[0].points.forEach((v, i) => assert.ok(near(v, [700, 200, 900, 300][i]), String(s.shapes[0].points)));
    const [x0] = s.shapes[0].points;
    assert.ok(dark(await pixel(page, x0, 270)));
    assert.deepEqual(await pixel(page, 800, 270), PAPER);

    await mouseDrag(page, along(300, 600, 303, 600, 3));
    await page.clock.runFor(50);
    s = await ink(page);
    assert.equal(s.shapes.length, 1);
    assert.equal(s.undoSteps, 1);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("leaves a laser trail that fades out after 900 ms and never touches the lesson", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const docBefore = await page.evaluate(() => {
      window.__lessonBefore = window.__VELLORA_PREVIEW__.services.engine.doc;
      return window.__VELLORA_PREVIEW__.board.getState().ui.docRevision;
    });
    await useTool(page, "laser");
    await mouseDrag(page, along(300, 300, 600, 300, 20));
    await page.clock.runFor(50);
    assert.equal((await ink(page)).wet.laser, true);
    assert.ok((await wetAlpha(page, 450, 300)) > 0, "the trail shows on the wet canvas");

    // Every point was made at one paused instant; the ticks fall every 16 ms after it.
    await page.clock.runFor(830);
    assert.equal((await ink(page)).wet.laser, true);
    await page.clock.runFor(40);
    await page.clock.runFor(20);
    assert.equal((await ink(page)).wet.laser, false);
    assert.equal(await wetAlpha(page, 450, 300), 0);

    const after = await page.evaluate(() => ({
      same: window.__VELLORA_PREVIEW__.services.engine.doc === window.__lessonBefore,
      revision: window.__VELLORA_PREVIEW__.board.getState().ui.docRevision,
      canUndo: window.__VELLORA_PREVIEW__.board.getState().ui.canUndo,
    }));
    assert.deepEqual(after, { same: true, revision: docBefore, canUndo: false });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
