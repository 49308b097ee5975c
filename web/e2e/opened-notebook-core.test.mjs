// Notebooks saved while formulas kept a box guessed from their length,
// opened from the library in Chromium against the real core and only
// looked at: the board draws each formula at its own size and keeps that
// size in memory, but writes nothing, so the notebook keeps its files, its
// place in the library and, in a folder that takes no writes, a quiet save
// chip. The teacher's first change writes the measured boxes with it, and
// the previous save is still the one the teacher made. The formula fonts
// are held back at first, so the first measure is taken in a fallback face.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, launchProbedBrowser, saveLessonThroughCore, startServe } from "./core.mjs";
import { boxesOnceStoredAsDrawn, guessedFormula, pressesBelowTaken, sameBox } from "./formulaBoxes.mjs";
import { mountReadOnly } from "./readOnlyMount.mjs";

const PAGE = { width: 1280, height: 820 };
const T0 = Date.UTC(2026, 2, 2, 8);
const LOOK_MS = 6_000;

const formula = (id, latex, size, x, y) => guessedFormula(id, latex, size, x, y, PAGE.width);

const MATRIX = "\\begin{pmatrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\\\ 10 & 11 & 12 \\end{pmatrix}";
const FORMULAS = [formula("bf_matrix", MATRIX, 32, 60, 262), formula("bf_roots", "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", 26, 100, 60)];

const page1 = (blocks) => ({ id: "pg_1", width: PAGE.width, height: PAGE.height, strokes: [], beautifiedItems: blocks });
const notebook = (id, title, updatedAtMs, fields) => ({ schemaVersion: 2, id, title, paperPreset: "white", updatedAtMs, ...fields });

// The notebook looked at, saved twice; a newer one after it; one kept on its infinite board.
const OLD_V1 = notebook("les_old", "Ma trận", T0, { mode: "paged", pages: [page1(FORMULAS)] });
const OLD_V2 = { ...OLD_V1, title: "Ma trận — bản 2", updatedAtMs: T0 + 60_000 };
const NEWER = notebook("les_newer", "Hệ phương trình", T0 + 120_000, { mode: "paged", pages: [page1([formula("bf_cases", MATRIX, 26, 80, 200)])] });
const BOARD = notebook("les_board", "Bảng ma trận", T0 + 30_000, {
  mode: "infinite",
  pages: [page1([])],
  infiniteBoard: { id: "pg_inf", width: PAGE.width, height: PAGE.height, strokes: [], beautifiedItems: [formula("bf_board", MATRIX, 32, 60, 262)] },
});

/** The SHA-256 of a file, or null where there is none (a notebook saved once has no previous save). */
const sha = (path) => (existsSync(path) ? createHash("sha256").update(readFileSync(path)).digest("hex") : null);
const files = (data, id) => ["lesson.json", "lesson.prev.json"].map((name) => join(data, "lessons", id, name));
const sums = (data, id) => files(data, id).map(sha);

/** The boxes of the shown page's formulas, once each is stored as drawn (failing when one never is). */
async function measured(page) {
  const boxes = await boxesOnceStoredAsDrawn(page);
  assert.deepEqual(boxes.filter((b) => !sameBox(b.stored, b.drawn)), [], "formulas stored at another box than they are drawn");
  return boxes;
}

/** Opens a notebook from the home screen and waits until its formulas are typeset. */
async function openFromLibrary(page, doc, formulas) {
  await page.locator(`.doc-card[data-lesson-id="${doc.id}"] .doc-open`).click();
  await page.waitForFunction((id) => window.__VELLORA_PREVIEW__.services.engine.doc.id === id, doc.id);
  await page.waitForFunction((n) => document.querySelectorAll(".beautified-node .katex").length === n, formulas);
}

/** Records every save status but "idle" (which an open sets) that the page reports from now on. */
const watchSaveStatus = (page) =>
  page.evaluate(() => {
    const app = window.__VELLORA_PREVIEW__.app;
    window.__saveKinds = [];
    app.subscribe((s, prev) => {
      if (s.saveStatus !== prev.saveStatus && s.saveStatus.kind !== "idle") window.__saveKinds.push(s.saveStatus.kind);
    });
  });
const saveKinds = (page) => page.evaluate(() => window.__saveKinds);
const libraryOrder = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().lessons.map((l) => l.id));
const chip = (page) => page.locator(".save-chip [role=status]");

describeWithCore("an older notebook opened and only looked at, against the real core", () => {
  let dir;
  let data;
  let browser;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-opened-"));
    data = join(dir, "data");
    for (const doc of [OLD_V1, OLD_V2, BOARD, NEWER]) saveLessonThroughCore(data, doc);
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("writes nothing on an open and a look, and the teacher's first change writes the measured boxes over the teacher's own last save", async () => {
    const before = sums(data, OLD_V1.id);
    const v2 = JSON.parse(readFileSync(files(data, OLD_V1.id)[0], "utf8"));
    assert.equal(v2.title, OLD_V2.title);
    const core = await startServe(data);
    // The formula fonts wait until the first measure has been taken in a fallback face.
    let releaseFonts;
    const fontsHeld = new Promise((ok) => (releaseFonts = ok));
    await browser.context.route(/KaTeX_[^/]*\.(woff2?|ttf)$/, async (route) => {
      await fontsHeld;
      await route.continue().catch(() => {});
    });
    try {
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await page.locator(`.doc-card[data-lesson-id="${OLD_V1.id}"]`).waitFor();
      const order = await libraryOrder(page);
      assert.ok(order.indexOf(NEWER.id) < order.indexOf(OLD_V1.id), JSON.stringify(order));
      await watchSaveStatus(page);

      await openFromLibrary(page, OLD_V1, FORMULAS.length);
      await page.waitForFunction(
        (guessed) => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].beautifiedItems[0].height !== guessed,
        FORMULAS[0].height,
      );
      releaseFonts();
      await page.evaluate(() => document.fonts.ready);
      const boxes = await measured(page);
      // The matrix was stored 70 tall from its guess; the board draws it taller.
      assert.ok(boxes[0].stored.height > 2 * FORMULAS[0].height, JSON.stringify(boxes[0]));
      await page.waitForTimeout(LOOK_MS);
      assert.deepEqual(sums(data, OLD_V1.id), before, "lesson.json or lesson.prev.json written by a look");

      await page.getByRole("button", { name: "Trang chủ", exact: true }).click();
      await page.locator(`.doc-card[data-lesson-id="${OLD_V1.id}"]`).waitFor();
      await page.evaluate(() => window.__VELLORA_PREVIEW__.services.lessons.flush());
      assert.deepEqual(sums(data, OLD_V1.id), before, "lesson.json or lesson.prev.json written on leaving");
      assert.deepEqual(await saveKinds(page), [], "a save was started by a look");
      await page.reload();
      await page.locator(`.doc-card[data-lesson-id="${OLD_V1.id}"]`).waitFor();
      assert.deepEqual(await libraryOrder(page), order, "the library's order changed by a look");

      // The first change: a stroke. It is written with the measured boxes, over v2.
      await watchSaveStatus(page);
      await openFromLibrary(page, OLD_V1, FORMULAS.length);
      await page.evaluate(() => document.fonts.ready);
      const drawn = await measured(page);
      const wet = await page.locator(".board-canvas-wet").boundingBox();
      await page.mouse.move(wet.x + 700, wet.y + 120);
      await page.mouse.down();
      for (let i = 1; i <= 12; i++) await page.mouse.move(wet.x + 700 + i * 12, wet.y + 120 + (i % 4) * 5);
      await page.mouse.up();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().saveStatus.kind === "saved");
      const [current, previous] = files(data, OLD_V1.id);
      assert.equal(sha(previous), before[0], "lesson.prev.json is not the teacher's last save");
      const written = JSON.parse(readFileSync(current, "utf8"));
      assert.equal(written.pages[0].strokes.length, 1);
      const wrong = written.pages[0].beautifiedItems.filter((b) => !sameBox(b, drawn.find((d) => d.id === b.id).drawn));
      assert.deepEqual(wrong, [], "the change was written without the measured boxes");
      assert.deepEqual(await saveKinds(page), ["dirty", "saving", "saved"]);
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await browser.context.unroute(/KaTeX_[^/]*\.(woff2?|ttf)$/);
      releaseFonts();
      await core.stop();
    }
  });

  it("measures the formulas on a notebook's infinite board, and writes nothing for it", async () => {
    const before = sums(data, BOARD.id);
    const core = await startServe(data);
    try {
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await openFromLibrary(page, BOARD, 1);
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.mode), "infinite");
      const [matrix] = await measured(page);
      assert.ok(matrix.stored.height > 2 * BOARD.infiniteBoard.beautifiedItems[0].height, JSON.stringify(matrix));
      // No press below its stored box reaches the formula.
      const taken = await pressesBelowTaken(page, [matrix]);
      assert.deepEqual(taken, [], "presses below the formula's stored box select it");
      await page.evaluate(() => window.__VELLORA_PREVIEW__.services.lessons.flush());
      assert.deepEqual(sums(data, BOARD.id), before);
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await core.stop();
    }
  });

  it("keeps the save chip quiet on an open and a look in a folder that takes no writes", async (t) => {
    const refused = mountReadOnly(data);
    if (refused) return t.skip(`the data folder cannot be made read-only here: ${refused}`);
    let core;
    try {
      core = await startServe(data);
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await watchSaveStatus(page);
      await openFromLibrary(page, NEWER, 1);
      await page.evaluate(() => document.fonts.ready);
      await measured(page);
      await page.waitForTimeout(LOOK_MS);
      assert.deepEqual(await saveKinds(page), [], "a save was tried on a look");
      assert.equal(await chip(page).innerText(), "Đã lưu trên máy");
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await core?.stop();
      execFileSync("umount", [data]);
    }
  });
});
