import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook, pixel, screenOf, state } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

/**
 * The pen's ink (#0f172a) under a stroke's centre line. At a fitted zoom the
 * line may be a little thinner than a pixel column, so the edge blends with
 * the paper: the pixel is taken as ink when it is much nearer the ink.
 */
function assertInk(rgb) {
  const [r, g, b] = rgb;
  assert.ok(r < 80 && g < 90 && b < 110 && b >= r, `not ink: ${rgb}`);
}

describe("writing on the board", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("draws a smoothed stroke, straightens a held line, undoes and redoes, zooms and pans", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);

    assert.deepEqual(await pixel(page, 300, 300), [255, 253, 249]);
    // The first rule (antialiased at the fitted zoom, which the chrome around
    // the board makes small) is a faint grey-blue line: bluer than the paper.
    const rule = await pixel(page, 300, 72.5);
    assert.ok(rule[0] < 250 && rule[2] > rule[0], String(rule));

    // A wavy stroke with the mouse: one stroke, smoothed, painted on the dry canvas.
    const a = await screenOf(page, 200, 300);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++) await page.mouse.move(a.x + i * 6, a.y + 30 * Math.sin(i / 6));
    await page.mouse.up();
    await page.clock.runFor(50);
    let s = await state(page);
    assert.equal(s.strokes.length, 1);
    assert.equal(s.strokes[0].tool, "pen");
    assert.notEqual(s.strokes[0].n, 41);
    assert.equal(s.stored, 1);
    assert.equal(s.ui.canUndo, true);
    assertInk(await pixel(page, 200, 300));

    // A line held still at its end becomes a line shape.
    const b = await screenOf(page, 200, 500);
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(b.x + i * 15, b.y + i * 2);
    await page.clock.runFor(600);
    await page.mouse.up();
    await page.clock.runFor(50);
    s = await state(page);
    assert.deepEqual(s.shapes, ["line"]);
    assert.equal(s.strokes.length, 1);

    await page.keyboard.press("Control+z");
    assert.deepEqual((await state(page)).shapes, []);
    await page.keyboard.press("Control+z");
    assert.equal((await state(page)).strokes.length, 0);
    await page.keyboard.press("Control+Shift+z");
    await page.keyboard.press("Control+Shift+z");
    s = await state(page);
    assert.deepEqual([s.strokes.length, s.shapes], [1, ["line"]]);
    await page.clock.runFor(50);
    assertInk(await pixel(page, 200, 300));

    // Ctrl + wheel zooms about the cursor; the wheel alone pans.
    const zoomBefore = s.view.zoom;
    const c = await screenOf(page, 640, 410);
    await page.mouse.move(c.x, c.y);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -50);
    await page.keyboard.up("Control");
    await page.clock.runFor(50);
    s = await state(page);
    assert.ok(Math.abs(s.view.zoom / zoomBefore - Math.exp(0.5)) < 1e-9, String(s.view.zoom));
    const under = await page.evaluate(([x, y]) => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const r = document.querySelector(".board-canvas-wet").getBoundingClientRect();
      return e.camera.toPage(x - r.left, y - r.top);
    }, [c.x, c.y]);
    // The pointer sits on whole pixels; the page point under it stays within one.
    assert.ok(Math.hypot(under.x - 640, under.y - 410) < 1 / s.view.zoom, JSON.stringify(under));
    await page.mouse.wheel(30, 40);
    await page.clock.runFor(50);
    const panned = await state(page);
    assert.deepEqual([panned.view.panX - s.view.panX, panned.view.panY - s.view.panY], [-30, -40]);
    assert.deepEqual([panned.ui.panX, panned.ui.zoom], [panned.view.panX, panned.view.zoom]);
    const mid = await page.evaluate(() => {
      const [x1, y1, x2, y2] = window.__VELLORA_PREVIEW__.services.engine.page.shapes[0].points;
      return [(x1 + x2) / 2, (y1 + y2) / 2];
    });
    assertInk(await pixel(page, mid[0], mid[1]));

    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("opens the command ring on a finger double tap, but not under a palm", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const doubleTap = (size) =>
      page.evaluate((size) => {
        window.__VELLORA_PREVIEW__.settings.getState().update({ radialVariant: "B" });
        const wet = document.querySelector(".board-canvas-wet");
        const r = wet.getBoundingClientRect();
        const fire = (type, id, x, y) =>
          wet.dispatchEvent(
            new PointerEvent(type, {
              bubbles: true,
              cancelable: true,
              pointerId: id,
              pointerType: "touch",
              clientX: r.left + x,
              clientY: r.top + y,
              width: size,
              height: size,
            }),
          );
        fire("pointerdown", 11, 300, 200);
        fire("pointerup", 11, 300, 200);
        fire("pointerdown", 12, 310, 205);
        fire("pointerup", 12, 310, 205);
      }, size);
    await doubleTap(60);
    await page.clock.runFor(1_000);
    assert.equal(await page.locator('[data-testid="radial-menu"]').count(), 0);
    await doubleTap(16);
    const ring = page.locator(".radial-svg");
    await ring.waitFor();
    const box = await ring.boundingBox();
    const area = await page.locator(".board-area").boundingBox();
    assert.deepEqual([box.x + box.width / 2 - area.x, box.y + box.height / 2 - area.y].map(Math.round), [310, 205]);
    await page.close();
  });
});
