// Beautified blocks and the formula dialog in Chromium against the preview:
// typesetting, the formula/text toggle, candidates, editing, giving the ink
// back, and placing a typed formula.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { lowContrastTexts } from "./contrast.mjs";
import { PAPER, dark, loadPageItems, openLinedNotebook, pixel, screenOf } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = Date.UTC(2026, 2, 2, 8, 0, 0);
const QUADRATIC = "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}";

const blocks = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems);
const strokeIds = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.strokes.map((s) => s.id));
const REFUSED = "\\href{https://vd.vn}{x^2}";

/** What an element shows: its text, how many KaTeX pieces it holds, and the colours its letters are drawn in. */
const shownAs = (locator) =>
  locator.evaluate((root) => {
    const colours = new Set();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() !== "") colours.add(getComputedStyle(node.parentElement).color);
    }
    return { text: root.textContent, typeset: root.querySelectorAll(".katex, .katex-error").length, colours: [...colours] };
  });
const toasts = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => [t.kind, t.text]));

/** A horizontal pen stroke across a page row. */
const line = (id, x0, x1, y) => ({
  id,
  tool: "pen",
  color: "#111111",
  width: 8,
  layer: "base",
  bbox: [x0, y - 4, x1, y + 4],
  points: Array.from({ length: 11 }, (_, i) => [x0 + ((x1 - x0) * i) / 10, y, 0.5]).flat(),
});

const recognised = (fields = {}) => ({
  id: "bt_a",
  x: 300,
  y: 300,
  width: 160,
  height: 48,
  text: "x^2 + 1",
  latex: "x^{2} + 1",
  isFormula: true,
  fontStyle: "patrick",
  fontSize: 32,
  color: "#1d4ed8",
  candidates: ["x^2 + 1", "x^2 + l", "x2 + 1", "x^2 +1", "X^2 + 1"],
  engineUsed: "winrt_ocr",
  originalStrokes: [line("ink_1", 600, 700, 500), line("ink_2", 600, 700, 540)],
  ...fields,
});

async function openBoard(context, items = {}) {
  const opened = await openPage(context, URL_, { clockTime: T0 });
  await openLinedNotebook(opened.page);
  await loadPageItems(opened.page, items);
  await opened.page.clock.runFor(50);
  return opened;
}

async function openFormulaDialog(page) {
  const button = page.locator('button[title="Gõ công thức Toán / Lý / Hoá bằng LaTeX (KaTeX)"]');
  // Pressing the tab that is already open folds the ribbon away.
  if (!(await button.isVisible())) await page.getByRole("tab", { name: "Chèn" }).click();
  await button.click();
  await page.getByRole("dialog", { name: "Chèn công thức Toán (LaTeX / KaTeX)" }).waitFor();
}

describe("formulas", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("toggles a recognised formula between KaTeX and its text, keeping its LaTeX; offers three candidates", async () => {
    const { page, pageErrors } = await openBoard(browser.context, { beautifiedItems: [recognised()] });
    const node = page.locator(".beautified-node");
    const content = node.locator(".beautified-formula-content .katex");
    await content.waitFor();
    assert.equal(await node.locator("annotation").textContent(), "x^{2} + 1");
    assert.equal(await page.locator(".beautified-toolbar").count(), 0);

    await node.click();
    const toggle = page.getByRole("button", { name: "KaTeX" });
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.equal(await toggle.getAttribute("title"), "Chuyển đổi hiển thị giữa chữ thường và công thức KaTeX");
    assert.deepEqual(await page.locator(".beautified-candidates button").allTextContents(), ["x^2 + 1", "x^2 + l", "x2 + 1"]);

    await toggle.click();
    assert.equal(await node.locator(".beautified-text").textContent(), "x^2 + 1");
    assert.equal(await node.locator(".katex").count(), 0);
    assert.match(await node.evaluate((e) => getComputedStyle(e).fontFamily), /Patrick Hand/);
    assert.deepEqual((await blocks(page)).map((b) => [b.isFormula, b.latex]), [[false, "x^{2} + 1"]]);

    await page.getByRole("button", { name: "Đổi công thức" }).click();
    await content.waitFor();
    assert.equal(await node.locator("annotation").textContent(), "x^{2} + 1");
    assert.deepEqual((await blocks(page)).map((b) => [b.isFormula, b.latex]), [[true, "x^{2} + 1"]]);

    // A candidate of a formula brings its own LaTeX; one undo takes it back.
    await page.locator(".beautified-candidates button", { hasText: "x2 + 1" }).click();
    assert.deepEqual((await blocks(page)).map((b) => [b.text, b.latex]), [["x2 + 1", "x2 + 1"]]);
    await page.keyboard.press("Control+z");
    assert.deepEqual((await blocks(page)).map((b) => [b.text, b.latex]), [["x^2 + 1", "x^{2} + 1"]]);

    // The typefaces, and a block with one candidate offers none.
    await page.getByRole("button", { name: "Chữ phấn" }).click();
    assert.match(await node.getAttribute("class"), /font-pangolin/);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("gives the original ink back on top of the page's strokes in one undo step; a block moves in one step", async () => {
    const { page, pageErrors } = await openBoard(browser.context, {
      strokes: [line("s_0", 100, 200, 700)],
      beautifiedItems: [recognised(), recognised({ id: "bt_b", y: 120, candidates: ["a"], originalStrokes: [] })],
    });
    assert.deepEqual(await pixel(page, 650, 500), PAPER);
    await page.locator('.beautified-node[data-id="bt_a"]').click();
    await page.getByRole("button", { name: "Khôi phục nét gốc" }).click();
    await page.clock.runFor(50);
    assert.deepEqual(await strokeIds(page), ["s_0", "ink_1", "ink_2"]);
    assert.deepEqual((await blocks(page)).map((b) => b.id), ["bt_b"]);
    assert.ok(dark(await pixel(page, 650, 500)));
    assert.ok(dark(await pixel(page, 650, 540)));

    await page.keyboard.press("Control+z");
    await page.clock.runFor(50);
    assert.deepEqual(await strokeIds(page), ["s_0"]);
    assert.deepEqual((await blocks(page)).map((b) => b.id), ["bt_a", "bt_b"]);
    assert.deepEqual(await pixel(page, 650, 500), PAPER);

    // A block with no ink behind it has no restore button and no suggestions.
    const other = page.locator('.beautified-node[data-id="bt_b"]');
    await other.click();
    assert.equal(await page.getByRole("button", { name: "Khôi phục nét gốc" }).count(), 0);
    assert.equal(await page.locator(".beautified-candidates").count(), 0);

    // A drag is one step, however many moves it commits.
    const from = await screenOf(page, 340, 140);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) await page.mouse.move(from.x + 10 * k, from.y + 5 * k);
    await page.mouse.up();
    const moved = (await blocks(page)).find((b) => b.id === "bt_b");
    const zoom = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.camera.view.zoom);
    assert.deepEqual([moved.x, moved.y], [Math.round(300 + 60 / zoom), Math.round(120 + 30 / zoom)]);
    await page.keyboard.press("Control+z");
    assert.deepEqual((await blocks(page)).filter((b) => b.id === "bt_b").map((b) => [b.x, b.y]), [[300, 120]]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("edits a formula in place with a live preview; a drag in the field selects text; text stays text", async () => {
    const { page, pageErrors } = await openBoard(browser.context, {
      beautifiedItems: [
        recognised({ originalStrokes: [] }),
        recognised({ id: "bt_t", y: 500, isFormula: false, latex: null, text: "<b>đậm</b> & <img src=x>", candidates: [] }),
      ],
    });
    const plain = page.locator('.beautified-node[data-id="bt_t"]');
    assert.equal(await plain.locator(".beautified-text").textContent(), "<b>đậm</b> & <img src=x>");
    assert.equal(await plain.locator("b, img").count(), 0);

    const node = page.locator('.beautified-node[data-id="bt_a"]');
    await node.dblclick();
    const field = page.getByRole("textbox", { name: "Sửa khối chữ" });
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    assert.equal(await field.inputValue(), "x^{2} + 1");
    await field.fill("\\sqrt{x}");
    assert.deepEqual((await blocks(page)).filter((b) => b.id === "bt_a").map((b) => [b.text, b.latex]), [["\\sqrt{x}", "\\sqrt{x}"]]);
    assert.equal(await node.locator(".beautified-preview annotation").textContent(), "\\sqrt{x}");

    const box = await field.boundingBox();
    await page.mouse.move(box.x + 8, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 8, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual((await blocks(page)).filter((b) => b.id === "bt_a").map((b) => [b.x, b.y]), [[300, 300]]);
    assert.ok((await field.evaluate((e) => e.selectionEnd - e.selectionStart)) > 0);

    await field.press("Escape");
    assert.equal(await page.getByRole("textbox", { name: "Sửa khối chữ" }).count(), 0);
    assert.equal(await node.locator(".beautified-formula-content annotation").textContent(), "\\sqrt{x}");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("places the quadratic formula centred at a third of the page; chips, line breaks and a fresh dialog each time", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await openFormulaDialog(page);
    const field = page.getByRole("textbox", { name: "Nội dung công thức LaTeX" });
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    assert.equal(await field.inputValue(), QUADRATIC);
    const preview = page.getByRole("group", { name: "Xem trước công thức" });
    assert.equal(await preview.locator("annotation").textContent(), QUADRATIC);

    await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
    const [block] = await blocks(page);
    assert.match(block.id, /^bf/);
    const pageSize = await page.evaluate(() => {
      const p = window.__VELLORA_PREVIEW__.services.engine.page;
      return { width: p.width, height: p.height };
    });
    // The block stores the size the board draws it at, centred on the page.
    const node = page.locator(`.beautified-node[data-id="${block.id}"]`);
    const zoom = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.camera.view.zoom);
    const drawn = await node.boundingBox();
    assert.ok(Math.abs(drawn.width / zoom - block.width) <= 1 && Math.abs(drawn.height / zoom - block.height) <= 1, JSON.stringify({ drawn, zoom, block }));
    assert.deepEqual(block, {
      id: block.id,
      x: Math.max(48, Math.round((pageSize.width - block.width) / 2)),
      y: Math.round(pageSize.height * 0.32),
      width: block.width,
      height: block.height,
      text: QUADRATIC,
      latex: QUADRATIC,
      isFormula: true,
      fontStyle: "print",
      fontSize: 26,
      color: "#0f172a",
      candidates: [QUADRATIC],
      engineUsed: "manual",
      originalStrokes: [],
    });
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(await toasts(page), [["ok", "Đã chèn công thức lên trang (nhấp đúp vào công thức để sửa)."]]);
    assert.equal(await node.locator(".beautified-formula-content annotation").textContent(), QUADRATIC);
    const at = await node.boundingBox();
    const corner = await screenOf(page, block.x, block.y);
    assert.ok(Math.abs(at.x - corner.x) < 1 && Math.abs(at.y - corner.y) < 1, JSON.stringify({ at, corner }));
    await node.click();
    assert.equal(await page.getByRole("button", { name: "Khôi phục nét gốc" }).count(), 0);

    // A new opening starts over; a chip takes the selection's place, caret in its first braces.
    await openFormulaDialog(page);
    await page.getByRole("button", { name: "40px" }).click();
    await page.getByRole("button", { name: "Màu Đỏ" }).click();
    await page.keyboard.press("Escape");
    await openFormulaDialog(page);
    assert.equal(await field.inputValue(), QUADRATIC);
    assert.equal(await page.getByRole("button", { name: "26px" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("button", { name: "Màu Đen" }).getAttribute("aria-pressed"), "true");
    const at2a = QUADRATIC.indexOf("2a");
    await field.evaluate((e, at) => e.setSelectionRange(at, at + 2), at2a);
    await page.getByRole("button", { name: "a/b" }).click();
    await page.clock.runFor(50);
    assert.equal(await field.inputValue(), `${QUADRATIC.slice(0, at2a)}\\frac{}{}}`);
    assert.deepEqual(await field.evaluate((e) => [e === document.activeElement, e.selectionStart, e.selectionEnd]), [
      true,
      at2a + 6,
      at2a + 6,
    ]);

    // Enter alone breaks the line; a plain arrow typesets as an arrow; a broken formula only warns.
    await field.fill("A -> B");
    await field.press("End");
    await field.press("Enter");
    assert.equal(await field.inputValue(), "A -> B\n");
    assert.equal((await blocks(page)).length, 1);
    assert.equal(await preview.locator("annotation").textContent(), "A \\rightarrow B");
    assert.match(await preview.locator(".katex-html").textContent(), /→/);
    const broken = "Cú pháp LaTeX chưa khớp hoàn toàn — bạn vẫn có thể chèn hoặc chỉnh lại dấu ngoặc.";
    assert.equal(await page.getByText(broken).count(), 0);
    await field.fill("\\frac{1}{");
    await page.getByText(broken).waitFor();
    await field.fill("  ");
    assert.equal(await preview.textContent(), "Nhập công thức ở trên để xem trước KaTeX.");
    assert.equal(await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).isDisabled(), true);
    await field.fill("\\sqrt{2}");
    await field.press("Control+Enter");
    assert.deepEqual((await blocks(page)).map((b) => b.latex), [QUADRATIC, "\\sqrt{2}"]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows a formula KaTeX refuses without trust as its plain source, in the preview and on the page", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await openFormulaDialog(page);
    const field = page.getByRole("textbox", { name: "Nội dung công thức LaTeX" });
    const preview = page.getByRole("group", { name: "Xem trước công thức" });
    for (const source of ["\\url{https://vd.vn}", "\\includegraphics{https://vd.vn/a.png}", "\\htmlClass{x}{y}", REFUSED]) {
      await field.fill(source);
      assert.deepEqual(await shownAs(preview), { text: source, typeset: 0, colours: ["rgb(15, 23, 42)"] }, source);
    }
    await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
    const [block] = await blocks(page);
    assert.equal(block.latex, REFUSED);
    const content = page.locator(`.beautified-node[data-id="${block.id}"] .beautified-formula-content`);
    assert.deepEqual(await shownAs(content), { text: REFUSED, typeset: 0, colours: ["rgb(15, 23, 42)"] });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  // The preview is white paper in both themes; what it says there stays readable on it.
  for (const theme of ["light", "dark"]) {
    it(`keeps the empty preview's hint readable on its paper (${theme} theme)`, async () => {
      const { page, pageErrors } = await openBoard(browser.context);
      await page.evaluate((theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), theme);
      await openFormulaDialog(page);
      await page.getByRole("textbox", { name: "Nội dung công thức LaTeX" }).fill("");
      const preview = page.getByRole("group", { name: "Xem trước công thức" });
      await preview.getByText("Nhập công thức ở trên để xem trước KaTeX.").waitFor();
      assert.equal(await preview.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(255, 255, 255)");
      assert.deepEqual(await lowContrastTexts(page, ".formula-preview"), []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("only informs when no notebook is open", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal("formula"));
    await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(await toasts(page), [["info", "Hãy mở hoặc tạo một sổ trước khi chèn công thức."]]);
    await page.close();
  });
});
