// Inserts at every zoom the status bar offers, against the real core on a
// laptop's screen: at 50, 100, 150 and 200 % an order of ten inserts lands
// where the whole page has room, not only the part in view, and the view
// follows each one there. After each insert the board is shown whole and
// every button, field and list is read off the screen; where the insert
// covers some, the page is asked whether a spot hiding fewer existed, the
// best tried by moving the item there.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png } from "./pictures.mjs";
import { betterSpot, coveredOnScreen, inserts, lessonIds, markItems, readBoard } from "./placementBoard.mjs";

const ZOOMS = [0.5, 1, 1.5, 2];
const ORDER = ["graph", "graph", "calculator", "pyramid", "formula", "picker", "picture", "calculator", "pyramid", "margin note"];
const PICTURE = "Ảnh 1.png";

/** Where the new item is drawn against the board's view, in screen pixels. */
const freshOnScreen = (page) =>
  page.evaluate(() => {
    const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    const fresh = [...document.querySelectorAll(".image-node, .graph-frame, .calculator, .three-d-frame, .beautified-node, .classroom-picker, .text-box-node")].find((e) => !e.hasAttribute("data-placed"));
    const r = fresh?.getBoundingClientRect();
    return { view: { left: wet.left, top: wet.top, right: wet.right, bottom: wet.bottom }, item: r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null };
  });

/**
 * Whether the view shows the new item: its top left corner, and as much of
 * it as the view can hold.
 */
function shownInView({ view, item }) {
  const SLACK = 2;
  const fitsX = item.right - item.left <= view.right - view.left;
  const fitsY = item.bottom - item.top <= view.bottom - view.top;
  return (
    item.left >= view.left - SLACK &&
    item.top >= view.top - SLACK &&
    (!fitsX || item.right <= view.right + SLACK) &&
    (!fitsY || item.bottom <= view.bottom + SLACK)
  );
}

/** Shows the whole page, runs `read`, and brings back the zoom and pan the teacher had. */
async function readWhole(page, read) {
  const kept = await page.evaluate(async () => {
    const engine = window.__VELLORA_PREVIEW__.services.engine;
    const { zoom, panX, panY } = engine.camera.view;
    engine.fitPage();
    for (let k = 0; k < 3; k++) await new Promise(requestAnimationFrame);
    return { zoom, panX, panY };
  });
  try {
    return await read();
  } finally {
    await page.evaluate(async (kept) => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      engine.camera.view = { ...engine.camera.view, ...kept };
      engine.setZoom(kept.zoom);
      for (let k = 0; k < 3; k++) await new Promise(requestAnimationFrame);
    }, kept);
  }
}

describeWithCore("inserts at any zoom find the room the whole page has", () => {
  let session;
  before(async () => {
    const picks = ZOOMS.flatMap(() => ORDER.filter((k) => k === "picture").map(() => PICTURE));
    session = await startCoreSession("vellora-e2e-placement-zoom-", { [PICTURE]: png(300, 200, [220, 40, 40]) }, picks);
  });
  after(async () => {
    await session?.close();
  });

  for (const zoom of ZOOMS) {
    it(`${zoom * 100} %: ${ORDER.join(", ")}`, async () => {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      await page.setViewportSize({ width: 1280, height: 720 });
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      await page.evaluate((zoom) => window.__VELLORA_PREVIEW__.services.engine.setZoom(zoom), zoom);
      const insert = inserts(page);
      const found = [];
      for (const [n, kind] of ORDER.entries()) {
        const what = `insert ${n + 1} (${kind})`;
        await markItems(page);
        const ids = await lessonIds(page);
        await insert[kind]().catch((error) => assert.fail(`${kind}: ${error.message}`));
        while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
        const seen = await freshOnScreen(page);
        assert.ok(seen.item, `${what} shows no new item`);
        if (!shownInView(seen)) found.push(`${what} lands out of view: ${JSON.stringify(seen.item)} against the view ${JSON.stringify(seen.view)}`);
        const better = await readWhole(page, async () => {
          const { board, area } = await readBoard(page);
          const fresh = board.find((b) => b.fresh);
          const covered = coveredOnScreen(board, fresh);
          return covered.length > 0 ? betterSpot(page, what, board, fresh, covered, area, ids) : null;
        });
        if (better) found.push(better);
      }
      if (found.length > 0) await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/zoom-${zoom * 100}.png` });
      assert.deepEqual(found, []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
