// Inserts where the teacher is working, against the real core: on the
// infinite board far from its origin, and on a page zoomed in on its lower
// half, each insert the view has room for lands in the part of the board in
// view, and the view stays where the teacher put it.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { inserts, markItems } from "./placementBoard.mjs";

/** The part of the page (or board) in view, in page units, and the camera. */
const viewOf = (page) =>
  page.evaluate(() => {
    const engine = window.__VELLORA_PREVIEW__.services.engine;
    const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    const a = engine.camera.toPage(0, 0);
    const b = engine.camera.toPage(wet.width, wet.height);
    let box = { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
    if (engine.doc.mode === "paged") {
      const x0 = Math.max(0, box.x);
      const y0 = Math.max(0, box.y);
      box = { x: x0, y: y0, width: Math.min(engine.page.width, box.x + box.width) - x0, height: Math.min(engine.page.height, box.y + box.height) - y0 };
    }
    const { zoom, panX, panY } = engine.camera.view;
    return { box, camera: { zoom, panX, panY } };
  });

/** The box of the item the insert added, in page units, as the board draws it. */
const freshBox = (page) =>
  page.evaluate(() => {
    const engine = window.__VELLORA_PREVIEW__.services.engine;
    const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    const fresh = [...document.querySelectorAll(".graph-frame, .calculator, .three-d-frame, .beautified-node, .classroom-picker, .text-box-node")].find((e) => !e.hasAttribute("data-placed"));
    if (!fresh) return null;
    const r = fresh.getBoundingClientRect();
    const a = engine.camera.toPage(r.left - wet.left, r.top - wet.top);
    const b = engine.camera.toPage(r.right - wet.left, r.bottom - wet.top);
    return { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
  });

const SLACK = 2;
/** Whether the view holds the box: whole, or its top left corner where the box is larger than the view. */
function inside(b, view) {
  const fitsX = b.width <= view.width + SLACK;
  const fitsY = b.height <= view.height + SLACK;
  return (
    b.x >= view.x - SLACK &&
    b.y >= view.y - SLACK &&
    (fitsX ? b.x + b.width <= view.x + view.width + SLACK : b.x < view.x + view.width) &&
    (fitsY ? b.y + b.height <= view.y + view.height + SLACK : b.y < view.y + view.height)
  );
}
const round = (b) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v)]));

/** Runs `order` of inserts, and lists each that left the view or moved it. */
async function insertsOutOfView(page, order) {
  const insert = inserts(page);
  const found = [];
  for (const [n, kind] of order.entries()) {
    const seen = await viewOf(page);
    await markItems(page);
    await insert[kind]().catch((error) => assert.fail(`${kind}: ${error.message}`));
    while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
    const box = await freshBox(page);
    assert.ok(box, `insert ${n + 1} (${kind}) shows no new item`);
    const now = await viewOf(page);
    if (!inside(box, seen.box)) found.push(`insert ${n + 1} (${kind}) lands at ${JSON.stringify(round(box))}, out of the view ${JSON.stringify(round(seen.box))}`);
    else if (JSON.stringify(now.camera) !== JSON.stringify(seen.camera)) found.push(`insert ${n + 1} (${kind}) moves the view`);
  }
  return found;
}

async function newNotebook(page) {
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
}

describeWithCore("inserts land where the teacher is working", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-placement-view-");
  });
  after(async () => {
    await session?.close();
  });

  it("on the infinite board at (6000, 3000), with work near the origin, every insert lands in the view", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    await page.getByRole("button", { name: "Bảng vô hạn", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.mode === "infinite");
    // Work near the origin first, then the teacher moves on to an empty part of the board.
    await inserts(page).graph();
    await page.evaluate(async () => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      engine.setZoom(0.5);
      const { width, height, zoom } = engine.camera.view;
      engine.panToPagePoint(6000 + width / zoom / 2, 3000 + height / zoom / 2);
      for (let k = 0; k < 3; k++) await new Promise(requestAnimationFrame);
    });
    const found = await insertsOutOfView(page, ["formula", "margin note", "graph", "calculator", "picker", "pyramid", "formula", "margin note"]);
    if (found.length > 0) await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/view-infinite.png` });
    assert.deepEqual(found, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("on a page at 200 % showing its lower half, a formula, a margin note and the name picker land in the view", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    await page.evaluate(async () => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      engine.setZoom(2);
      engine.panToPagePoint(560, 560);
      for (let k = 0; k < 3; k++) await new Promise(requestAnimationFrame);
    });
    const found = await insertsOutOfView(page, ["formula", "margin note", "picker"]);
    if (found.length > 0) await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/view-200.png` });
    assert.deepEqual(found, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
