// An exported PDF against the board it comes from, with the real core: what a
// calculator hides on the board it hides on paper, however long its results,
// and the formulas' text layer reads as school notation, not as command names.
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

/** A new notebook, shown in a 1440×900 window. */
async function newBoard({ browser, core }) {
  const opened = await openPage(browser.context, core.url);
  await opened.page.setViewportSize({ width: 1440, height: 900 });
  await opened.page.locator(".blank-card").click();
  await opened.page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  return opened;
}

describeWithCore("a PDF export against the board", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-board-", {}, ["ban.pdf", "may-tinh.pdf"]);
  });
  after(async () => {
    await session?.close();
  });

  it("hides under a calculator what the board hides there, and writes school notation as words and signs", async () => {
    const { dir } = session;
    const { page, pageErrors } = await newBoard(session);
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

  // Expressions computed on one calculator each, and the height its size rule gives (placement and the export read it).
  const CALCULATORS = [
    [["1+1", "2*3"], 346],
    [["2^200", "123456789123*987654321987", "1/7", "sqrt(2)*10^15"], 376],
    [["123456789123*987654321987+123456789123*987654321987-1"], 331],
    [Array.from({ length: 10 }, (_, n) => `${n + 1}*123456789123*987654321987`), 436],
  ];

  it("draws a calculator as tall on the board as its size rule, long results too, and the PDF hides no more or less under it", async () => {
    const { dir } = session;
    const { page, pageErrors } = await newBoard(session);
    // Each calculator over a wide red band that runs from above it to below its tallest drawing.
    const calcs = CALCULATORS.map((_, i) => ({ id: `mt_${i}`, x: 20 + 310 * i, y: 100, degrees: false, history: [] }));
    await hook(page, ([calcs, red]) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const strokes = calcs.map((c) => {
        const x = c.x + 140;
        return { id: `st_${c.id}`, tool: "pen", color: red, width: 40, layer: "base", bbox: [x - 20, 40, x + 20, 640], points: [x, 60, 0.5, x, 350, 0.5, x, 620, 0.5] };
      });
      engine.commit({ ...engine.doc, pages: [{ ...engine.page, strokes, calculators: calcs }] });
      engine.fitPage();
    }, [calcs, RED]);
    const cards = page.locator(".calculator");
    await cards.nth(calcs.length - 1).waitFor();
    for (const [i, [expressions]] of CALCULATORS.entries()) {
      for (const expr of expressions) {
        await cards.nth(i).getByLabel("Biểu thức cần tính").fill(expr);
        await cards.nth(i).getByLabel("Biểu thức cần tính").press("Enter");
      }
    }
    await page.waitForFunction((counts) => window.__VELLORA_PREVIEW__.services.engine.page.calculators.every((c, i) => c.history.length === counts[i]), CALCULATORS.map(([e]) => e.length));
    await hook(page, () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

    const [o, unit] = [await screenOf(page, 0, 0), await screenOf(page, 100, 0)];
    const scale = (unit.x - o.x) / 100;
    const drawn = await hook(page, () => [...document.querySelectorAll(".calculator")].map((el) => el.getBoundingClientRect().height));
    // Down the band's middle: red where the card, as the rule sizes it, is not; the card's edges are left out.
    const grid = calcs.flatMap((c, i) => {
      const bottom = c.y + CALCULATORS[i][1];
      const points = [];
      for (let y = 70; y <= 610; y += 3) if (Math.abs(y - c.y) > 3 && Math.abs(y - bottom) > 3) points.push({ i, x: c.x + 140, y, red: y < c.y || y > bottom });
      return points;
    });
    const onScreen = [];
    for (const p of grid) {
      const s = await screenOf(page, p.x, p.y);
      onScreen.push([s.x, s.y]);
    }
    const board = await redAt(page, await page.screenshot(), onScreen);

    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText("Đã xuất 1 trang ra may-tinh.pdf").waitFor({ timeout: 60_000 });
    const paper = await redAt(page, await pdfPagePicture(readFileSync(join(dir, "may-tinh.pdf")), 0), grid.map((p) => [2 * p.x, 2 * p.y]));

    const wrong = (flags) => grid.filter((p, k) => flags[k] !== p.red).map((p) => `calculator ${p.i + 1} at y ${p.y}: ${p.red ? "hidden" : "shown"}`);
    assert.deepEqual(drawn.map((h) => Math.round(h / scale)), CALCULATORS.map(([, height]) => height), "drawn heights on the board");
    assert.deepEqual(wrong(board), [], "the board against the size rule");
    assert.deepEqual(wrong(paper), [], "the PDF against the size rule");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
