// Handwriting to beautified text against the real core: strokes traced from
// a picture of printed words are circled with the lasso and read by the
// core's recogniser through the board's own stroke picture.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, it } from "node:test";
import { along, mouseDrag, useTool } from "./boardPage.mjs";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "recognition", "xin_chao.png");
const AT = { x: 120, y: 300 };

/**
 * Lays a picture's dark pixels on the page as short horizontal pen strokes,
 * one per run, 1 page unit a pixel. The picture is a PNG (`png`, base64), or
 * a line of `text` printed in `font` on white.
 */
const traceFixture = (page, source) =>
  page.evaluate(
    async ([source, at]) => {
      let bitmap;
      if (source.png) {
        const bytes = Uint8Array.from(atob(source.png), (c) => c.charCodeAt(0));
        bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      } else {
        const printed = new OffscreenCanvas(600, 160);
        const pen = printed.getContext("2d");
        pen.fillStyle = "#fff";
        pen.fillRect(0, 0, 600, 160);
        pen.fillStyle = "#000";
        pen.font = source.font;
        pen.fillText(source.text, 20, 120);
        bitmap = printed.transferToImageBitmap();
      }
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      const dark = (x, y) => data[(y * bitmap.width + x) * 4] < 128;
      const strokes = [];
      for (let y = 0; y < bitmap.height; y++) {
        for (let x = 0; x < bitmap.width; x++) {
          if (!dark(x, y)) continue;
          const start = x;
          while (x + 1 < bitmap.width && dark(x + 1, y)) x++;
          const [x0, x1, py] = [at.x + start, at.x + x + 1, at.y + y];
          strokes.push({
            id: `st_${strokes.length}`,
            tool: "pen",
            color: "#1d4ed8",
            width: 1,
            layer: "base",
            bbox: [x0, py, x1, py + 1],
            points: [x0, py + 0.5, 0.5, x1, py + 0.5, 0.5],
          });
        }
      }
      const e = window.__VELLORA_PREVIEW__.services.engine;
      e.commit({ ...e.doc, pages: [{ ...e.doc.pages[0], strokes }] });
      return { count: strokes.length, width: bitmap.width, height: bitmap.height };
    },
    [source, AT],
  );

/** Circles the traced ink with the lasso and turns it into a block with the lasso bar's "Chữ đẹp". */
async function beautifyTraced(page, traced) {
  const [x0, y0, x1, y1] = [AT.x - 20, AT.y - 20, AT.x + traced.width + 20, AT.y + traced.height + 20];
  await useTool(page, "lasso");
  await mouseDrag(page, [...along(x0, y0, x1, y0, 20), ...along(x1, y0, x1, y1, 8), ...along(x1, y1, x0, y1, 20), ...along(x0, y1, x0, y0, 8)]);
  await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.selectedStrokes().length === n, traced.count);
  await page.locator(".lasso-action-bar").getByRole("button", { name: "Chữ đẹp", exact: true }).click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems.length === 1, null, { timeout: 60_000 });
}

async function openNewNotebook(session) {
  const opened = await openPage(session.browser.context, session.core.url);
  await opened.page.locator(".blank-card").click();
  await opened.page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  return opened;
}

describeWithCore("handwriting against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-handwriting-");
  });
  after(async () => {
    await session?.close();
  });

  it("turns the circled strokes into a beautified text block read by hw_recognize, and back", async () => {
    const { page, pageErrors, offsite } = await openNewNotebook(session);
    const traced = await traceFixture(page, { png: readFileSync(FIXTURE).toString("base64") });
    assert.ok(traced.count > 0);

    await beautifyTraced(page, traced);
    const { strokes, beautifiedItems } = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page);
    const [block] = beautifiedItems;
    assert.equal(strokes.length, 0);
    assert.equal(block.text, "Xin chào thế giới");
    // The block covers the ink: the strokes' own box, not the picture they came from.
    const box = await page.evaluate(() => {
      const ink = window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems[0].originalStrokes;
      const xs = ink.flatMap((s) => [s.bbox[0], s.bbox[2]]);
      const ys = ink.flatMap((s) => [s.bbox[1], s.bbox[3]]);
      return [Math.min(...xs), Math.min(...ys), Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
    });
    assert.deepEqual(
      [block.x, block.y, block.width, block.isFormula, block.latex, block.fontStyle, block.color, block.originalStrokes.length],
      [box[0], box[1], Math.max(120, box[2]), false, null, "patrick", "#1d4ed8", traced.count],
    );
    // As tall as the ink, or as the board draws the text where that is taller.
    const drawn = await page.evaluate((id) => {
      const zoom = window.__VELLORA_PREVIEW__.services.engine.camera.view.zoom;
      return document.querySelector(`.beautified-node[data-id="${id}"]`).getBoundingClientRect().height / zoom;
    }, block.id);
    assert.ok(block.height >= Math.max(36, box[3]) && block.height >= drawn - 0.5, JSON.stringify({ block: block.height, ink: box[3], drawn }));
    assert.ok(["apple_vision", "winrt_ocr", "manual"].includes(block.engineUsed));

    await page.getByRole("tab", { name: "Trang đầu" }).click();
    await page.getByRole("button", { name: "Nét gốc" }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems.length === 0);
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.strokes.length), traced.count);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("reads a word of capitals on one line as a word, not as a power, though a tick above it reads as a caret", async () => {
    const { page, pageErrors, offsite } = await openNewNotebook(session);
    // The caret of a bold face is a tick high between O and A; the recogniser reads it.
    const traced = await traceFixture(page, { text: "TO^AN", font: "bold 64px sans-serif" });
    await beautifyTraced(page, traced);
    const [block] = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems);
    assert.deepEqual([block.text, block.isFormula, block.latex], ["TOAN", false, null]);
    const node = page.locator(`.beautified-node[data-id="${block.id}"]`);
    assert.equal(await node.locator(".beautified-text").textContent(), "TOAN");
    assert.equal(await node.locator(".katex").count(), 0);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
