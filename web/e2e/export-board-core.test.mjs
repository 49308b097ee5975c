// An exported PDF against the board it comes from, with the real core: what a
// calculator hides on the board it hides on paper, and the formulas' text
// layer reads as school notation, not as command names.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { after, before, it } from "node:test";
import { pathToFileURL } from "node:url";
import { openPage } from "./browser.mjs";
import { screenOf } from "./boardPage.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pdfPagePicture } from "./pictures.mjs";

const hook = (page, fn, arg) => page.evaluate(fn, arg);
const RED = "#dc2626";

/** Where in a PNG picture red ink shows, on a grid of `points` (picture pixels): one flag a point. */
const redAt = (page, png, points) =>
  hook(
    page,
    async ([b64, points]) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const { data, width } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      return points.map(([x, y]) => {
        const i = 4 * (Math.round(y) * width + Math.round(x));
        return data[i] > 150 && data[i + 1] < 110 && data[i + 2] < 110;
      });
    },
    [Buffer.from(png).toString("base64"), points],
  );

/** The text of each page of a PDF, as a reader's text extraction finds it. */
async function pdfText(bytes) {
  const require = createRequire(import.meta.url);
  const pdfjs = await import(pathToFileURL(require.resolve("pdfjs-dist/legacy/build/pdf.mjs")).href);
  const fonts = join(dirname(require.resolve("pdfjs-dist/package.json")), "standard_fonts") + "/";
  const doc = await pdfjs.getDocument({ data: new Uint8Array(bytes), standardFontDataUrl: fonts }).promise;
  const page = await doc.getPage(1);
  return (await page.getTextContent()).items.map((item) => item.str);
}

describeWithCore("a PDF export against the board", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-board-", {}, ["ban.pdf"]);
  });
  after(async () => {
    await session?.close();
  });

  it("hides under a calculator what the board hides there, and writes school notation as words and signs", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    // A text box and a stroke reaching under the calculator's left part, and a formula clear of it.
    const calc = { id: "mt_e2e", x: 600, y: 180, degrees: false, history: [{ expr: "1+1", result: "2" }, { expr: "2*3", result: "6" }] };
    const formula = {
      id: "bt_e2e", x: 80, y: 640, width: 420, height: 48, text: "", latex: "\\Delta ABC \\sim \\Delta A'B'C', \\widehat{ABC} = \\widehat{A'B'C'}",
      isFormula: true, fontStyle: "print", fontSize: 28, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
    };
    await hook(page, ([calc, formula, red]) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const points = [];
      for (let k = 0; k <= 60; k++) points.push(480 + 5 * k, 420, 0.5);
      const stroke = { id: "st_e2e", tool: "pen", color: red, width: 6, layer: "base", bbox: [480, 417, 780, 423], points };
      const text = { id: "tx_e2e", x: 520, y: 300, width: 240, text: "MMMMMMMM", color: red, fontSize: 28 };
      const p = engine.page;
      engine.commit({ ...engine.doc, pages: [{ ...p, strokes: [stroke], texts: [text], calculators: [calc], beautifiedItems: [formula] }] });
      engine.fitPage();
    }, [calc, formula, RED]);
    await page.locator(".calculator").waitFor();
    await hook(page, () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

    // A grid over the stroke's and the text box's ground, left of the calculator and under it.
    const grid = [];
    for (let x = 484; x <= 776; x += 4) for (const y of [306, 312, 318, 324, 330, 418, 420, 422]) grid.push([x, y]);
    const shot = await page.screenshot();
    const onScreen = [];
    for (const [x, y] of grid) {
      const s = await screenOf(page, x, y);
      onScreen.push([s.x, s.y]);
    }
    const board = await redAt(page, shot, onScreen);

    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText("Đã xuất 1 trang ra ban.pdf").waitFor({ timeout: 60_000 });
    const pdf = readFileSync(join(dir, "ban.pdf"));
    const paper = await redAt(page, await pdfPagePicture(pdf, 0), grid.map(([x, y]) => [2 * x, 2 * y]));

    // Beside the calculator both show the text and the stroke; under it neither does.
    const seen = (flags) =>
      Object.fromEntries(
        [["text", (y) => y < 400], ["stroke", (y) => y > 400]].flatMap(([name, isRow]) =>
          [["beside", (x) => x < calc.x - 2], ["under", (x) => x > calc.x + 2]].map(([side, isSide]) => [
            `${name} ${side}`,
            grid.some(([x, y], i) => isRow(y) && isSide(x) && flags[i]),
          ]),
        ),
      );
    const expected = { "text beside": true, "text under": false, "stroke beside": true, "stroke under": false };
    assert.deepEqual(seen(board), expected, "the board");
    assert.deepEqual(seen(paper), seen(board), "the PDF against the board");

    const text = (await pdfText(pdf)).join(" ");
    assert.ok(text.includes("Delta ABC ~ Delta A'B'C', angle ABC = angle A'B'C'"), text);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
