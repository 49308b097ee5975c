// Every page of an exported PDF against the real core is that page: its
// picture in the file matches the page's own PNG export, in notebooks whose
// pages are painted several at once (pictures and 3-D frames that take a
// while to decode, a formula painted by the page's thread, a note in a
// colour of its own on every page).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { differingPixels, pdfPagePicture, png } from "./pictures.mjs";

const hook = (page, fn, arg) => page.evaluate(fn, arg);

const SIZES = [2, 4, 6, 8];
const COLOURS = [
  [220, 38, 38], [29, 78, 216], [21, 128, 61], [147, 51, 234], [234, 88, 12], [8, 145, 178], [190, 24, 93], [101, 163, 13],
];
const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, "0")).join("")}`;

// Text anti-aliasing may differ by a shade between a painter and the page's
// thread; another page's note, picture or frame differs over many thousands.
const SHADE = 40;
const STRAY_PIXELS = 400;

/** A notebook of `count` pages, each with its own note, picture and 3-D frame in its own colour; the third has a formula. */
function notebook(page, count, pictures) {
  return hook(
    page,
    async ({ count, pictures, colours }) => {
      const { engine, io } = window.__VELLORA_PREVIEW__.services;
      const first = engine.doc.pages[0];
      const blank = { ...first, strokes: [], shapes: [], texts: [], beautifiedItems: [], images: [], threeDItems: [], graphs: [], calculators: [] };
      const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const pages = [];
      for (let k = 0; k < count; k++) {
        const asset = await io.putAsset(engine.doc.id, bytes(pictures[k]), "png");
        pages.push({
          ...blank,
          id: `pg_${k}`,
          name: `Trang ${k + 1}`,
          texts: [{ id: `tx_${k}`, x: 60, y: 30, width: 900, text: `Trang ${k + 1}: ghi chú riêng`, color: colours[k], fontSize: 60 }],
          images: [{ id: `im_${k}`, x: 60, y: 440, width: 420, height: 300, asset }],
          threeDItems: [
            {
              id: `td_${k}`, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp", x: 820, y: 420, width: 380, height: 300,
              showDashedHiddenEdges: false, drawThrough: false, camera: { position: [3, 3, 3], target: [0, 0, 0] },
            },
          ],
          graphs:
            k === 0
              ? [{ id: "gr_0", x: 300, y: 130, width: 480, height: 280, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 }, functions: [{ id: "fn_0", expr: "sin(x)", color: "#dc2626" }] }]
              : [],
          calculators: k === 0 ? [{ id: "mt_0", x: 900, y: 40, degrees: false, history: [{ expr: "1+2", result: "3" }] }] : [],
          beautifiedItems:
            k === 2
              ? [{
                  id: "bi_f", x: 520, y: 200, width: 220, height: 40, text: "x^2 + 1", latex: "x^2 + 1", isFormula: true,
                  fontStyle: "print", fontSize: 40, color: colours[k], candidates: [], engineUsed: "manual", originalStrokes: [],
                }]
              : [],
        });
      }
      return { ...engine.doc, title: `Sổ ${count} trang`, pages, activePageIndex: 0 };
    },
    { count, pictures, colours: COLOURS.map(hex) },
  );
}

describeWithCore("each page of a PDF export is that page, against the real core", () => {
  let session;
  const picks = SIZES.flatMap((n) => [...Array.from({ length: n }, (_, k) => `so-${n}-trang-${k + 1}.png`), `so-${n}.pdf`]);
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-pages-alone-", {}, picks);
  });
  after(async () => {
    await session?.close();
  });

  it("lays every page of notebooks of two to eight pages in as its own PNG export shows it", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    // Large pictures and frame pictures, each page's own colour, which take the painters a while to decode.
    const pictures = COLOURS.map((rgb) => png(1600, 1100, rgb).toString("base64"));
    const frames = COLOURS.map((rgb) => png(1200, 900, rgb.map((c) => 255 - c)).toString("base64"));
    for (const count of SIZES) {
      const doc = await notebook(page, count, pictures);
      const exportWith = (method, d) =>
        hook(
          page,
          ([method, d, frames]) => {
            const snapshots = new Map(frames.map((b64, k) => [`td_${k}`, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
            return method === "png" ? window.__VELLORA_PREVIEW__.services.io.exportPagePng(d, snapshots) : window.__VELLORA_PREVIEW__.services.io.exportPdf(d, snapshots, false);
          },
          [method, d, frames.slice(0, count)],
        );
      const own = [];
      for (let k = 0; k < count; k++) {
        await exportWith("png", { ...doc, activePageIndex: k });
        own.push(readFileSync(join(dir, `so-${count}-trang-${k + 1}.png`)));
      }
      assert.deepEqual(await exportWith("pdf", doc), { pages: count, studySheet: false, name: `so-${count}.pdf` });
      const pdf = readFileSync(join(dir, `so-${count}.pdf`));
      const stray = [];
      for (let k = 0; k < count; k++) stray.push(await differingPixels(page, await pdfPagePicture(pdf, k), own[k], SHADE));
      assert.ok(
        stray.every((n) => n >= 0 && n <= STRAY_PIXELS),
        `${count} pages: pixels of each PDF page unlike its PNG export: ${stray.join(", ")}`,
      );
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
