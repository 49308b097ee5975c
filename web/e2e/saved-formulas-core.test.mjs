// A notebook whose formulas were stored at a size guessed from their length
// (as notebooks were before formulas stored the size they are drawn at),
// opened from the library in Chromium against the real core: once its page
// is shown every formula stores the box the board draws it in, no press
// below a box reaches its formula, a calculator and a graph inserted next
// leave every one of their buttons and fields on top, and the notebook
// those inserts save keeps the measured boxes when it is read back.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { boxesOnceStoredAsDrawn, guessedFormula, pressesBelowTaken, sameBox } from "./formulaBoxes.mjs";
import { saveThroughPage } from "./largeLesson.mjs";

const ID = "les_old_formulas";
const PAGE = { width: 1280, height: 820 };

const formula = (id, latex, size, x, y) => guessedFormula(id, latex, size, x, y, PAGE.width);

// A 4×3 matrix where the old insert put a formula (centred, a third down
// the page), a fraction and an integral above it: the matrix is drawn far
// taller than its guess, the others narrower.
const FORMULAS = [
  formula("bf_matrix", "\\begin{pmatrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\\\ 10 & 11 & 12 \\end{pmatrix}", 32, 60, 262),
  formula("bf_roots", "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", 26, 100, 60),
  formula("bf_area", "\\int_{0}^{1} x^2\\,dx = \\frac{1}{3}", 32, 630, 60),
];

const LESSON = {
  schemaVersion: 2,
  id: ID,
  title: "Ma trận và tích phân",
  boardMode: "pages",
  paperPreset: "white",
  pages: [{ id: "pg_1", width: PAGE.width, height: PAGE.height, strokes: [], beautifiedItems: FORMULAS }],
};

describeWithCore("a notebook with formulas stored at a guessed size against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-saved-formulas-");
  });
  after(async () => {
    await session?.close();
  });

  it("stores every formula at the box the board draws it in, keeps presses below it off it, and a calculator and a graph land with every control on top", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    const [status, reply] = await saveThroughPage(page, LESSON);
    assert.equal(status, 200, reply);
    await page.reload();
    const card = page.locator(`.doc-card[data-lesson-id="${ID}"]`);
    await card.locator(".doc-open").click();
    await page.waitForFunction((id) => window.__VELLORA_PREVIEW__.services.engine.doc.id === id, ID);
    await page.waitForFunction((n) => document.querySelectorAll(".beautified-node .katex").length === n, FORMULAS.length);
    await page.evaluate(() => document.fonts.ready);

    // The boxes are stored as the board draws them: waited for as long as a hang would take.
    const boxes = await boxesOnceStoredAsDrawn(page);
    const wrong = boxes.filter((b) => !sameBox(b.stored, b.drawn));
    assert.deepEqual(wrong, [], "formulas drawn at another box than they store");
    // The matrix was stored 70 tall from its guess; the board draws it taller.
    const matrix = boxes.find((b) => b.id === "bf_matrix");
    assert.ok(matrix.stored.height > 2 * FORMULAS[0].height, JSON.stringify(matrix));

    // No press below a stored box, across its width, reaches its formula.
    const taken = await pressesBelowTaken(page, boxes);
    assert.deepEqual(taken, [], "presses below a formula's stored box select it");

    // A calculator, then a graph: each of their buttons and fields is on top at its middle.
    await page.getByRole("tab", { name: "Toán & 3D", exact: true }).click();
    const hidden = [];
    for (const [name, selector] of [
      ["Máy tính", ".calculator"],
      ["Đồ thị & BBT", ".graph-frame"],
    ]) {
      await page.getByRole("button", { name, exact: true }).click();
      await page.locator(selector).waitFor();
      while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
      hidden.push(
        ...(await page.locator(selector).evaluate((el, name) => {
          return [...el.querySelectorAll("button, input, select")]
            .filter((c) => c.getClientRects().length > 0)
            .filter((c) => {
              const r = c.getBoundingClientRect();
              return !c.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
            })
            .map((c) => `${name}: "${c.getAttribute("aria-label") ?? c.getAttribute("title") ?? c.textContent.trim()}"`);
        }, name)),
      );
    }
    assert.deepEqual(hidden, [], "controls hidden under a formula");

    // The notebook read back from the core holds the boxes the board draws: written with the first change, the calculator.
    const saved = await page.evaluate(async (id) => {
      const { lessons } = window.__VELLORA_PREVIEW__.services;
      await lessons.flush();
      const { doc } = await lessons.open(id);
      return doc.pages[0].beautifiedItems.map((b) => ({ id: b.id, x: b.x, y: b.y, width: b.width, height: b.height }));
    }, ID);
    assert.deepEqual(
      saved.filter((s) => !sameBox(s, boxes.find((b) => b.id === s.id).drawn)),
      [],
      "the notebook saved keeps the guessed boxes",
    );
    assert.deepEqual(pageErrors, []);
  });
});
