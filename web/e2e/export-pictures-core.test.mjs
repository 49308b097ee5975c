// The page pictures of an exported PDF against the real core: whatever PNG
// the browser's canvas encoder writes (RGBA, as WebKit's does, or RGB), each
// page is laid in as RGB image data taken as it is, pixel for pixel the page
// as its PNG export draws it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { differingPixels, pdfPagePicture } from "./pictures.mjs";

const hook = (page, fn, arg) => page.evaluate(fn, arg);

describeWithCore("exported page pictures against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-pictures-", {}, ["trang-1.png", "trang-2.png", "rgba.pdf"]);
  });
  after(async () => {
    await session?.close();
  });

  it("lays each page in as RGB image data, the page's every pixel, also where the canvas encoder writes RGBA", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    // Two pages of ink and a note on ruled and squared paper.
    const doc = await hook(page, () => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const first = engine.doc.pages[0];
      const stroke = (id, color, x0, y0) => {
        const points = [];
        for (let k = 0; k < 40; k++) points.push(x0 + k * 9, y0 + Math.sin(k / 4) * 60, 0.5);
        return { id, tool: "pen", color, width: 4, layer: "base", bbox: [x0, y0 - 60, x0 + 360, y0 + 60], points };
      };
      const pages = [
        { ...first, id: "pg_a", paper: "lined_wide", strokes: [stroke("st_a", "#dc2626", 200, 300)] },
        {
          ...first,
          id: "pg_b",
          name: "Hai",
          paper: "grid_5mm",
          strokes: [stroke("st_b", "#1d4ed8", 400, 500)],
          texts: [{ id: "tx_b", x: 80, y: 60, width: 600, text: "Ghi chú", color: "#0f172a", fontSize: 22 }],
        },
      ];
      return { ...engine.doc, pages, activePageIndex: 0 };
    });
    // Each page as its PNG export draws it, with the browser's own encoder.
    const shown = [];
    for (const k of [0, 1]) {
      await hook(page, (d) => window.__VELLORA_PREVIEW__.services.io.exportPagePng(d, new Map()), { ...doc, activePageIndex: k });
      shown.push(readFileSync(join(dir, `trang-${k + 1}.png`)));
    }
    // From here the canvas encoder writes RGBA, as WebKit's does for every canvas.
    const colourTypes = await hook(page, () => {
      const real = HTMLCanvasElement.prototype.toBlob;
      window.__colourTypes = [];
      HTMLCanvasElement.prototype.toBlob = function (done, ...rest) {
        const copy = document.createElement("canvas");
        [copy.width, copy.height] = [this.width, this.height];
        copy.getContext("2d").drawImage(this, 0, 0);
        real.call(copy, async (blob) => {
          window.__colourTypes.push(new Uint8Array(await blob.arrayBuffer())[25]);
          done(blob);
        }, ...rest);
      };
      return new Promise((ok) => document.createElement("canvas").toBlob(ok)).then(() => window.__colourTypes);
    });
    assert.deepEqual(colourTypes, [6], "the stand-in encoder writes RGBA");
    const summary = await hook(page, (d) => window.__VELLORA_PREVIEW__.services.io.exportPdf(d, new Map(), false), doc);
    assert.deepEqual(summary, { pages: 2, studySheet: false, name: "rgba.pdf" });
    const pdf = readFileSync(join(dir, "rgba.pdf"));
    for (const k of [0, 1]) {
      const picture = await pdfPagePicture(pdf, k);
      assert.equal(await differingPixels(page, picture, shown[k]), 0, `page ${k + 1}`);
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
