// The typed text box in Chromium against the real core: a long sentence wraps
// at the box's width and the box grows with it, on the board and in the
// exported PDF; a box placed near the page's right edge stays on the page;
// a box growing at the page's bottom moves up so every line is exported, and
// a text taller than the page shows where the page cuts it; a box pushed
// back onto the page lands clear of a 3-D frame beside the edge, and the PDF
// stacks a box and a frame as the board does; a box started beside a note
// or a formula keeps clear of it, a formula is stored in the box it is
// drawn in, and a box growing at any zoom finds the room the whole page has;
// a box growing into a note on a crowded page leaves it for a spot clear of
// text, or both are marked where the page has none; a box typed beside the
// name picker and a small note never ends where more of its lines run off
// the page than staying would leave;
// Ctrl+Z / Ctrl+Y inside the box take back and bring back whole typed runs;
// Escape or a press on the desk ends the typing and keeps the text.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { PDFDocument } from "pdf-lib";
import { openPage } from "./browser.mjs";
import { screenOf } from "./boardPage.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { exportPictures, inkSpan, pdfPagePicture, png } from "./pictures.mjs";

const SENTENCE = "Bài tập về nhà: làm bài 1, 2, 3 trang 45 sách giáo khoa, nộp vào thứ Hai tuần sau.";

const FOUR_SENTENCES = [
  "Hôm nay chúng ta học về đường thẳng và mặt phẳng trong không gian, các em mở sách trang 45.",
  "Hai đường thẳng song song khi chúng cùng nằm trong một mặt phẳng và không có điểm chung nào.",
  "Một đường thẳng song song với mặt phẳng khi nó song song với một đường thẳng nằm trong mặt phẳng đó.",
  "Bài tập về nhà: làm các bài 1, 2, 3 và 4 ở cuối bài, nộp vào tiết học thứ Hai tuần sau.",
].join(" ");

const shown = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page);

/** A new notebook on the "Chèn" tab; with `clock`, the page's time moves only when the test moves it. */
async function newNotebook(context, url, { clock = true } = {}) {
  const { page, pageErrors } = await openPage(context, url, clock ? { clockTime: Date.UTC(2026, 0, 5, 8) } : {});
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  await page.getByRole("tab", { name: "Chèn" }).click();
  return { page, pageErrors };
}

/** "Chèn → Ô chữ", then a click at the page point: the new box has the keyboard. */
async function placeBox(page, x, y) {
  await page.getByRole("button", { name: "Ô chữ", exact: true }).click();
  const at = await screenOf(page, x, y);
  await page.mouse.click(at.x, at.y);
  const box = page.locator(".text-box-node textarea:focus");
  await box.waitFor();
  return box;
}

const heights = (box) => box.evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight }));

/** The core serving the tests of one block, its file dialogs answered with `picks` in order. */
function coreSession(prefix, picks) {
  const held = { session: null };
  before(async () => {
    held.session = await startCoreSession(prefix, {}, picks);
  });
  after(async () => {
    await held.session?.close();
  });
  return held;
}

describeWithCore("the text box against the real core", () => {
  const core = coreSession("vellora-e2e-text-box-", ["ghi-chu.pdf"]);

  it("wraps a long sentence at its width and grows with it, on the board and in the PDF, and stays on the page", async () => {
    // The export waits on the page's timers: time flows here.
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const box = await placeBox(page, 200, 200);
    const oneLine = await heights(box);

    // While typing: half the sentence already takes more than one line, and none is hidden.
    await page.keyboard.type(SENTENCE.slice(0, 50));
    const typing = await heights(box);
    assert.equal(typing.client, typing.scroll, `while typing: ${JSON.stringify(typing)}`);
    assert.ok(typing.client > 1.5 * oneLine.client, `while typing: ${JSON.stringify({ oneLine, typing })}`);

    await page.keyboard.type(SENTENCE.slice(50));
    const typed = await heights(box);
    assert.equal(typed.client, typed.scroll, `typed: ${JSON.stringify(typed)}`);
    assert.ok(typed.client > typing.client, `typed: ${JSON.stringify({ typing, typed })}`);
    const [item] = (await shown(page)).texts;
    assert.equal(item.text, SENTENCE);
    assert.ok(item.height >= typed.client && item.height > 2.5 * item.fontSize, `stored: ${JSON.stringify(item)}`);

    // After leaving it, the box keeps its height.
    await page.keyboard.press("Escape");
    const left = await page.locator(".text-box-node textarea").evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight }));
    assert.deepEqual(left, typed);

    // A box placed near the right edge keeps its right side on the page, on the board and as stored.
    const pageWidth = (await shown(page)).width;
    const edgeBox = await placeBox(page, pageWidth - 30, 500);
    await page.keyboard.type("Ghi chú lề");
    const stored = (await shown(page)).texts.find((t) => t.text === "Ghi chú lề");
    assert.ok(stored.x >= 0 && stored.x + stored.width <= pageWidth, `stored: ${JSON.stringify(stored)}`);
    const pageRight = (await screenOf(page, pageWidth, 0)).x;
    const boxRight = await edgeBox.evaluate((el) => el.closest(".text-box-node").getBoundingClientRect().right);
    assert.ok(boxRight <= pageRight + 0.5, `box right ${boxRight}, page right ${pageRight}`);

    // The PDF shows the sentence on several lines inside the box's width.
    await page.getByRole("tab", { name: "Trang đầu" }).click();
    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText(/Đã xuất 1 trang ra ghi-chu\.pdf/).waitFor({ timeout: 30_000 });
    const pdf = await PDFDocument.load(readFileSync(join(core.session.dir, "ghi-chu.pdf")), { updateMetadata: false });
    const ink = await inkSpan(page, await pdfPagePicture(pdf, 0), 2, [item.x - 40, item.y - 10, item.x + item.width + 80, item.y + 200]);
    assert.ok(ink.bottom - ink.top > 2 * item.fontSize, `ink rows in the PDF: ${JSON.stringify({ ink, item })}`);
    assert.ok(ink.left >= item.x && ink.right <= item.x + item.width, `ink columns in the PDF: ${JSON.stringify({ ink, item })}`);
    assert.ok(ink.bottom <= item.y + item.height, `ink below the box: ${JSON.stringify({ ink, item })}`);
    assert.deepEqual(pageErrors, []);
  });

  it("takes back and brings back each typed run in one step with Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url);
    const box = await placeBox(page, 300, 300);
    await page.keyboard.type("Xin chào các em");
    await page.clock.runFor(1_000);
    await page.keyboard.type(", hôm nay học hình");
    const value = () => box.inputValue();
    const storedText = async () => (await shown(page)).texts[0]?.text;

    const cases = [
      ["Control+z", "Xin chào các em"],
      ["Control+z", ""],
      ["Control+z", ""],
      ["Control+y", "Xin chào các em"],
      ["Control+Shift+z", "Xin chào các em, hôm nay học hình"],
      ["Control+z", "Xin chào các em"],
      ["Control+Shift+Z", "Xin chào các em, hôm nay học hình"],
    ];
    for (const [key, expected] of cases) {
      await page.keyboard.press(key);
      assert.deepEqual([key, await value(), await storedText()], [key, expected, expected]);
      assert.ok(await box.evaluate((el) => el === document.activeElement), `${key} keeps the box focused`);
    }
    // The board's own steps are untouched: the box is still there, holding its text.
    assert.equal((await shown(page)).texts.length, 1);
    assert.deepEqual(pageErrors, []);
  });

  it("ends the typing on Escape and on a press on the desk, keeping and saving the text", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url);
    const id = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.id);
    const focusedBox = () => page.evaluate(() => Boolean(document.activeElement?.closest(".text-box-node")));

    const first = await placeBox(page, 200, 200);
    await page.keyboard.type("Ghi chú một");
    await first.press("Escape");
    assert.equal(await focusedBox(), false, "Escape leaves the box");

    await placeBox(page, 200, 400);
    await page.keyboard.type("Ghi chú hai");
    // The desk: inside the board's view, beside the page.
    const desk = await page.evaluate(() => {
      const view = document.querySelector('[data-testid="board-viewport"]').getBoundingClientRect();
      const sheet = document.querySelector('[data-testid="widget-overlay"]').getBoundingClientRect();
      return { x: (view.left + sheet.left) / 2, y: (sheet.top + sheet.bottom) / 2, room: sheet.left - view.left };
    });
    assert.ok(desk.room > 8, `no desk beside the page: ${JSON.stringify(desk)}`);
    await page.mouse.click(desk.x, desk.y);
    assert.equal(await focusedBox(), false, "a press on the desk leaves the box");
    // The press only ended the typing: no third box, and both texts kept.
    assert.deepEqual((await shown(page)).texts.map((t) => t.text), ["Ghi chú một", "Ghi chú hai"]);

    await page.clock.runFor(5_000);
    const file = join(core.session.dir, "data", "lessons", id, "lesson.json");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.lessons.flush());
    assert.ok(existsSync(file));
    const saved = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(saved.pages[0].texts.map((t) => t.text), ["Ghi chú một", "Ghi chú hai"]);
    assert.deepEqual(pageErrors, []);
  });
});

/** How many pixels of a PNG drawn at `scale`, inside the page box [x0, y0, x1, y1], are magenta. */
function magentaPixels(page, bytes, scale, box) {
  return page.evaluate(
    async ({ b64, scale, box }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const [x0, y0, x1, y1] = box.map((v) => Math.round(v * scale));
      const data = ctx.getImageData(x0, y0, x1 - x0, y1 - y0).data;
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] < 110 && data[i + 2] > 180) n++;
      return n;
    },
    { b64: Buffer.from(bytes).toString("base64"), scale, box },
  );
}

/** The share of the smaller of two boxes that both cover. */
function overlapShare(a, b) {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w <= 0 || h <= 0 ? 0 : (w * h) / Math.min(a.width * a.height, b.width * b.height);
}

describeWithCore("a text box growing at the page's bottom against the real core", () => {
  const core = coreSession("vellora-e2e-text-edge-", ["cuoi-trang.png", "cuoi-trang.pdf"]);

  it("moves up as it grows, so every typed line is on the page on the board, in the PDF and in the PNG", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const { height: pageHeight } = await shown(page);
    await placeBox(page, 200, pageHeight - 40);
    await page.keyboard.type(FOUR_SENTENCES);

    const [item] = (await shown(page)).texts;
    assert.equal(item.text, FOUR_SENTENCES);
    assert.ok(item.height > 8 * item.fontSize, `the box did not grow: ${JSON.stringify(item)}`);
    assert.ok(item.y >= 0 && item.y + item.height <= pageHeight, `stored box past the page: ${JSON.stringify({ item, pageHeight })}`);
    // On the board, the box ends above the page's bottom edge and shows no overflow.
    const pageBottom = (await screenOf(page, 0, pageHeight)).y;
    const boxBottom = await page.locator(".text-box-node").evaluate((el) => el.getBoundingClientRect().bottom);
    assert.ok(boxBottom <= pageBottom + 0.5, `box bottom ${boxBottom}, page bottom ${pageBottom}`);
    assert.equal(await page.locator(".text-box-overflow").count(), 0);
    await page.keyboard.press("Escape");

    // The last line of the box has ink in both exports, and nothing is printed past the box.
    const lastLine = [item.x, item.y + item.height - 1.25 * item.fontSize - 4, item.x + item.width, item.y + item.height];
    const wholeBox = [item.x - 20, item.y - 10, item.x + item.width + 20, pageHeight];
    const pictures = await exportPictures(page, core.session.dir, "cuoi-trang");
    for (const [what, bytes] of Object.entries(pictures)) {
      const last = await inkSpan(page, bytes, 2, lastLine);
      assert.ok(Number.isFinite(last.top), `${what}: no ink on the box's last line ${JSON.stringify({ lastLine, item })}`);
      const all = await inkSpan(page, bytes, 2, wholeBox);
      assert.ok(all.top >= item.y && all.bottom <= item.y + item.height, `${what}: ink outside the box ${JSON.stringify({ all, item })}`);
    }
    assert.deepEqual(pageErrors, []);
  });

  it("shows a text taller than the page running past its bottom, where the page cuts it", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url);
    const { height: pageHeight } = await shown(page);
    const box = await placeBox(page, 200, 300);
    await box.fill(Array.from({ length: 4 }, () => FOUR_SENTENCES).join("\n"));
    const [item] = (await shown(page)).texts;
    assert.ok(item.height > pageHeight, `the text is not taller than the page: ${JSON.stringify(item)}`);
    assert.equal(item.y, 0);
    // The page's bottom edge is marked across the box, where the page ends.
    const note = page.locator(".text-box-overflow");
    await note.waitFor();
    const edge = await note.evaluate((el) => el.getBoundingClientRect().top);
    const pageBottom = (await screenOf(page, 0, pageHeight)).y;
    assert.ok(Math.abs(edge - pageBottom) <= 1, `marked at ${edge}, page bottom at ${pageBottom}`);
    assert.match(await note.innerText(), /dài hơn trang/);
    assert.deepEqual(pageErrors, []);
  });
});

describeWithCore("a text box beside a 3-D frame against the real core", () => {
  const core = coreSession("vellora-e2e-text-frame-", ["canh-khung.pdf"]);

  it("lands a box pushed back from the right edge clear of the 3-D frame beside it, and the PDF stacks a box and a frame as the board does", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const { width: pageWidth } = await shown(page);
    // A 3-D frame near the right edge, and an older box that already lies partly under it.
    const frame = {
      id: "td_edge", x: pageWidth - 640, y: 200, width: 420, height: 320, showDashedHiddenEdges: true,
      camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, drawThrough: false, kind: "geometry", geometryPreset: "cube", title: "Hình lập phương",
    };
    const under = { id: "tx_under", x: frame.x - 60, y: 400, width: 240, text: "Dưới khung hình", color: "#ff00ff", fontSize: 28, height: 42 };
    await page.evaluate(({ frame, under }) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const d = engine.doc;
      engine.commit({ ...d, pages: [{ ...d.pages[0], threeDItems: [frame], texts: [under] }] });
    }, { frame, under });
    await page.locator(".three-d-frame").waitFor();

    // The text tool pressed 30 units from the right edge, beside the frame.
    await placeBox(page, pageWidth - 30, 300);
    await page.keyboard.type("Ghi chú cạnh khung");
    await page.keyboard.press("Escape");
    const placed = (await shown(page)).texts.find((t) => t.text === "Ghi chú cạnh khung");
    assert.ok(placed.x >= 0 && placed.x + placed.width <= pageWidth, `stored: ${JSON.stringify(placed)}`);
    assert.ok(overlapShare(placed, frame) <= 0.05, `stored box under the frame: ${JSON.stringify({ placed, frame })}`);
    const rects = await page.evaluate(() => ({
      box: [...document.querySelectorAll(".text-box-node")].find((el) => el.querySelector("textarea").value === "Ghi chú cạnh khung").getBoundingClientRect().toJSON(),
      frame: document.querySelector(".three-d-frame").getBoundingClientRect().toJSON(),
    }));
    assert.ok(overlapShare(rects.box, rects.frame) <= 0.05, `on the board the box is under the frame: ${JSON.stringify(rects)}`);

    // The board shows the frame over the older box where they meet.
    const meet = await screenOf(page, frame.x + 20, under.y + 20);
    const onTop = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".three-d-frame, .text-box-node")?.className, meet);
    assert.match(onTop ?? "", /three-d-frame/);

    // So does the PDF: the box's letters show beside the frame and none over it.
    await page.getByRole("tab", { name: "Trang đầu" }).click();
    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText(/Đã xuất 1 trang ra canh-khung\.pdf/).waitFor({ timeout: 30_000 });
    const picture = await pdfPagePicture(readFileSync(join(core.session.dir, "canh-khung.pdf")), 0);
    const beside = await magentaPixels(page, picture, 2, [under.x, under.y, frame.x - 2, under.y + under.height]);
    const over = await magentaPixels(page, picture, 2, [frame.x + 3, under.y, under.x + under.width, under.y + under.height]);
    assert.ok(beside > 0, "the box's letters beside the frame are missing from the PDF");
    assert.equal(over, 0, "the PDF prints the box's letters over the frame");
    assert.deepEqual(pageErrors, []);
  });
});

/**
 * The page points of each line of a stored text box where the box is not the
 * one on top of the board, sampled across the line's width.
 */
async function hiddenLinePoints(page, item) {
  const lines = Math.round((item.height - 6) / (1.25 * item.fontSize));
  const points = [];
  for (let line = 0; line < lines; line++) {
    for (let f = 0.1; f < 1; f += 0.2) {
      const p = { x: item.x + item.width * f, y: item.y + 3 + (line + 0.5) * 1.25 * item.fontSize };
      points.push({ line, page: p, screen: await screenOf(page, p.x, p.y) });
    }
  }
  // A toast (the "page full" one of an earlier insert) floats over the
  // bottom of the screen for a few seconds; it is not part of the board, and
  // whether it is still up depends on how fast the test ran.
  const onTop = await page.evaluate(({ id, points }) => {
    const toasts = document.querySelector(".toast-host");
    if (toasts) toasts.style.visibility = "hidden";
    const top = points.map((p) => document.elementFromPoint(p.x, p.y)?.closest(".text-box-node")?.querySelector("textarea")?.dataset.probe === id);
    if (toasts) toasts.style.visibility = "";
    return top;
  }, { id: item.id, points: points.map((p) => p.screen) });
  return { lines, hidden: points.filter((_, i) => !onTop[i]).map((p) => ({ line: p.line, ...p.page })) };
}

/** Marks the board's text area of the box `id` for `hiddenLinePoints`. */
function probeBox(page, id) {
  return page.evaluate((id) => {
    const text = window.__VELLORA_PREVIEW__.services.engine.page.texts.find((t) => t.id === id).text;
    const area = [...document.querySelectorAll(".text-box-node textarea")].find((el) => el.value === text);
    area.dataset.probe = id;
  }, id);
}

const intersects = (a, b) => Math.min(a.x + a.width, b.x + b.width) > Math.max(a.x, b.x) && Math.min(a.y + a.height, b.y + b.height) > Math.max(a.y, b.y);

describeWithCore("a text box growing beside frames against the real core", () => {
  const core = coreSession("vellora-e2e-text-grow-", ["duoi-khung.png", "duoi-khung.pdf"]);

  it("grows only into free ground below a 3-D frame, every line on top on the board, in the PDF and in the PNG", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const { height: pageHeight } = await shown(page);
    const frame = {
      id: "td_above", x: 120, y: 490, width: 440, height: 240, showDashedHiddenEdges: true,
      camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
    };
    await page.evaluate((frame) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const d = engine.doc;
      engine.commit({ ...d, pages: [{ ...d.pages[0], threeDItems: [frame] }] });
    }, frame);
    await page.locator(".three-d-frame").waitFor();

    // The text tool pressed below the frame and clear of it.
    await placeBox(page, 200, 780);
    await page.keyboard.type(FOUR_SENTENCES);
    const [item] = (await shown(page)).texts;
    assert.equal(item.text, FOUR_SENTENCES);
    assert.ok(item.height > 10 * item.fontSize, `the box did not grow: ${JSON.stringify(item)}`);
    assert.ok(!intersects(item, frame), `the box grew under the frame: ${JSON.stringify({ item, frame })}`);
    assert.ok(item.y >= 0 && item.y + item.height <= pageHeight, `stored box past the page: ${JSON.stringify({ item, pageHeight })}`);
    await probeBox(page, item.id);
    const board = await hiddenLinePoints(page, item);
    assert.deepEqual(board.hidden, [], `lines of ${board.lines} hidden on the board`);
    await page.keyboard.press("Escape");

    // Both exports print every line: each has ink, inside the box's columns.
    const pictures = await exportPictures(page, core.session.dir, "duoi-khung");
    const line = 1.25 * item.fontSize;
    for (const [what, bytes] of Object.entries(pictures)) {
      const blank = [];
      for (let n = 0; n < board.lines; n++) {
        const band = [item.x + 2, item.y + 3 + n * line, item.x + item.width - 2, item.y + 3 + (n + 1) * line];
        const ink = await inkSpan(page, bytes, 2, band);
        if (!Number.isFinite(ink.top)) blank.push(n + 1);
      }
      assert.deepEqual(blank, [], `${what}: lines with no ink`);
    }
    assert.deepEqual(pageErrors, []);
  });

  it("keeps a box placed beside a 3-D frame clear of it while a question wraps", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    for (const name of ["Đồ thị & BBT", "Máy tính", "Hình chóp 3D"]) await page.getByRole("button", { name, exact: true }).click();
    await page.locator(".three-d-frame").waitFor();
    await page.getByRole("tab", { name: "Chèn" }).click();
    const { width: pageWidth, threeDItems: [frame] } = await shown(page);

    // The text tool pressed 20 units from the right edge, level with the frame's top.
    await placeBox(page, pageWidth - 20, frame.y);
    await page.keyboard.type("Câu 1: Cho hình chóp S.ABCD có đáy là hình vuông cạnh a. Tính thể tích khối chóp S.ABCD theo a.");
    const typed = await shown(page);
    const [item] = typed.texts;
    assert.ok(item.height > 2 * item.fontSize, `the question did not wrap: ${JSON.stringify(item)}`);
    assert.ok(!intersects(item, frame), `the box grew under the frame: ${JSON.stringify({ item, frame })}`);
    await probeBox(page, item.id);
    const board = await hiddenLinePoints(page, item);
    assert.deepEqual(board.hidden, [], `lines of ${board.lines} hidden on the board`);
    assert.deepEqual(pageErrors, []);
  });
});

/** A question of 182 letters on seven lines, as a teacher types it beside a figure. */
const QUESTION = [
  "Câu 3. Cho chóp S.ABCD, đáy là hình vuông cạnh a.",
  "SA ⊥ đáy, SA = a.",
  "a) Tính thể tích khối chóp.",
  "b) Tính góc giữa SC và đáy.",
  "c) Tính d(A,(SBC)).",
  "d) Chứng minh BD ⊥ SC.",
  "e) Tìm tâm cầu.",
].join("\n");

const frameAt = (id, x, y, width, height) => ({
  id, x, y, width, height, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
  drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
});

/** The first of `points` (page units) where a press lands on the board itself, on no item. */
async function firstFreePoint(page, points) {
  for (const p of points) {
    const s = await screenOf(page, p.x, p.y);
    const free = await page.evaluate(({ x, y }) => {
      const hit = document.elementFromPoint(x, y);
      return Boolean(hit?.closest(".viewport")) && !hit.closest(".board-widget, .math-widget, .classroom-card");
    }, s);
    if (free) return p;
  }
  throw new Error(`no free ground among ${JSON.stringify(points)}`);
}

/**
 * The mark of the probed box (see `probeBox`) that says from where its lines
 * are hidden: how far below the box's top, and whether its note and its line
 * across the whole box are on top of the board; null when it has none. The
 * mark lets presses through, so it takes them while it is looked at, and a
 * toast floating over the screen's bottom is set aside meanwhile.
 */
function hiddenMark(page, id) {
  return page.evaluate((id) => {
    const node = document.querySelector(`textarea[data-probe="${id}"]`).closest(".text-box-node");
    const mark = node.querySelector(".text-box-overflow");
    if (!mark) return null;
    mark.style.pointerEvents = "auto";
    const toasts = document.querySelector(".toast-host");
    if (toasts) toasts.style.visibility = "hidden";
    const onTop = (x, y) => mark.contains(document.elementFromPoint(x, y));
    const r = mark.getBoundingClientRect();
    const note = mark.querySelector("span").getBoundingClientRect();
    let shown = onTop(note.left + note.width / 2, note.top + note.height / 2);
    for (let f = 0.05; f < 1; f += 0.1) shown &&= onTop(r.left + f * r.width, r.top + 1);
    mark.style.pointerEvents = "";
    if (toasts) toasts.style.visibility = "";
    return { cut: parseFloat(mark.style.top), shown, text: mark.innerText };
  }, id);
}

/** How the probed box shows on the board: its lines, the points of them hidden, and its mark. */
async function boardLines(page, item) {
  const { lines, hidden } = await hiddenLinePoints(page, item);
  return { lines, hidden, mark: await hiddenMark(page, item.id) };
}

/**
 * What of the rule a text box breaks, as `boardLines` found it and in the
 * exported pictures: each of its lines is on top on the board and inked in
 * both pictures, or the box's mark shows from where its lines are hidden (at
 * or above the first hidden line), and every line above the mark is on top
 * and inked.
 */
async function brokenLines(page, item, { lines, hidden, mark }, pictures) {
  const line = 1.25 * item.fontSize;
  const cut = mark?.cut ?? Infinity;
  const aboveMark = (n) => 3 + (n + 1) * line <= cut + 0.5;
  const broken = [];
  for (const h of hidden) if (aboveMark(h.line)) broken.push(`board: line ${h.line + 1} hidden at ${Math.round(h.x)},${Math.round(h.y)}`);
  const firstHidden = Math.min(...hidden.map((h) => h.line));
  if (hidden.length > 0 && !(mark && mark.shown && mark.cut <= 3 + (firstHidden + 1) * line)) {
    broken.push(`board: line ${firstHidden + 1} hidden without a mark above it shown (${JSON.stringify(mark)})`);
  }
  for (const [what, bytes] of Object.entries(pictures)) {
    for (let n = 0; n < lines && aboveMark(n); n++) {
      const band = [item.x + 2, item.y + 3 + n * line, item.x + item.width - 2, item.y + 3 + (n + 1) * line];
      if (!Number.isFinite((await inkSpan(page, bytes, 2, band)).top)) broken.push(`${what}: line ${n + 1} has no ink`);
    }
  }
  return broken;
}

/** Presses down a frame's left side, 30 units left of it, and along its top, 10 units above it. */
const leftOf = (f) => Array.from({ length: f.height / 10 }, (_, k) => ({ x: f.x - 30, y: f.y + 10 * k + 5 }));
const above = (f) => Array.from({ length: f.width / 10 }, (_, k) => ({ x: f.x + 10 * k + 5, y: f.y - 10 }));

describeWithCore("a text box started beside frames or in a gap against the real core", () => {
  const rows = [
    {
      name: "pressed 30 units left of the pyramid, after a graph and a calculator",
      file: "canh-chop",
      inserts: ["Đồ thị & BBT", "Máy tính", "Hình chóp 3D"],
      press: leftOf,
      text: QUESTION,
      marked: false,
    },
    {
      name: "pressed 30 units left of the pyramid, after a graph and a calculator, at 1024×600",
      file: "canh-chop-nho",
      viewport: { width: 1024, height: 600 },
      inserts: ["Đồ thị & BBT", "Máy tính", "Hình chóp 3D"],
      press: leftOf,
      text: QUESTION,
      marked: false,
    },
    {
      name: "pressed 30 units left of the pyramid inserted first",
      file: "canh-chop-dau",
      inserts: ["Hình chóp 3D", "Máy tính", "Đồ thị & BBT"],
      press: leftOf,
      text: QUESTION,
      marked: false,
    },
    {
      name: "pressed 10 units above the pyramid's top",
      file: "tren-chop",
      inserts: ["Hình chóp 3D", "Máy tính", "Đồ thị & BBT"],
      press: above,
      text: QUESTION,
      marked: false,
    },
    {
      name: "pressed in a 40-unit gap between two frames",
      file: "khe-40",
      frames: [frameAt("td_top", 0, 0, 1280, 300), frameAt("td_low", 0, 340, 1280, 480)],
      press: () => [{ x: 200, y: 305 }],
      text: FOUR_SENTENCES,
      marked: true,
    },
    {
      name: "pressed in a gap 100 wide between three frames",
      file: "khe-100",
      frames: [frameAt("td_top", 0, 0, 1280, 300), frameAt("td_left", 0, 300, 590, 520), frameAt("td_right", 690, 300, 590, 520)],
      press: () => [{ x: 600, y: 600 }],
      text: QUESTION,
      marked: true,
    },
  ];
  const core = coreSession("vellora-e2e-text-gap-", rows.flatMap((r) => [`${r.file}.png`, `${r.file}.pdf`]));

  for (const row of rows) {
    it(`a box ${row.name}: every line on top on the board and inked in both exports, or the mark shows from where they are hidden`, async () => {
      const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
      await page.setViewportSize(row.viewport ?? { width: 1280, height: 720 });
      if (row.inserts) {
        await page.getByRole("tab", { name: "Toán & 3D" }).click();
        for (const name of row.inserts) await page.getByRole("button", { name, exact: true }).click();
        await page.getByRole("tab", { name: "Chèn" }).click();
      } else {
        await page.evaluate((frames) => {
          const { engine } = window.__VELLORA_PREVIEW__.services;
          engine.commit({ ...engine.doc, pages: [{ ...engine.doc.pages[0], threeDItems: frames }] });
        }, row.frames);
      }
      await page.locator(".three-d-frame").first().waitFor();
      const frames = (await shown(page)).threeDItems;
      const at = await firstFreePoint(page, row.press(frames.at(-1)));
      await placeBox(page, at.x, at.y);
      await page.keyboard.type(row.text);
      const item = (await shown(page)).texts[0];
      assert.equal(item.text, row.text);
      await probeBox(page, item.id);
      const board = await boardLines(page, item);
      await page.keyboard.press("Escape");

      const pictures = await exportPictures(page, core.session.dir, row.file);
      assert.deepEqual(await brokenLines(page, item, board, pictures), [], JSON.stringify({ item, frames, lines: board.lines, mark: board.mark }));
      assert.equal(board.mark !== null, row.marked, `mark: ${JSON.stringify(board.mark)}`);
      if (!row.marked) for (const f of frames) assert.ok(!intersects(item, f), `the box lies under a frame: ${JSON.stringify({ item, f })}`);
      assert.deepEqual(pageErrors, []);
    });
  }
});

/** A note of six lines beside which a question is started. */
const NOTE = [
  "Ghi chú: thể tích khối chóp",
  "V = 1/3 · S đáy · chiều cao",
  "Đáy là tam giác đều cạnh a",
  "Chiều cao SA = a",
  "Vậy V = a³√3/12",
  "Nhớ ghi đơn vị thể tích.",
].join("\n");

const VOLUME = "\\displaystyle V = \\frac{1}{3} S_{ABC} \\cdot SA = \\frac{a^3\\sqrt{3}}{6}";

/** "Chèn → Công thức": `latex` placed at `size` px; the block as stored. */
async function placeFormula(page, latex, size) {
  const button = page.locator('button[title="Gõ công thức Toán / Lý / Hoá bằng LaTeX (KaTeX)"]');
  // Pressing the tab that is already open folds the ribbon away.
  if (!(await button.isVisible())) await page.getByRole("tab", { name: "Chèn" }).click();
  await button.click();
  await page.getByRole("textbox", { name: "Nội dung công thức LaTeX" }).fill(latex);
  await page.getByRole("group", { name: "Cỡ chữ công thức" }).getByRole("button", { name: `${size}px` }).click();
  await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
  const block = (await shown(page)).beautifiedItems.at(-1);
  await page.locator(`.beautified-node[data-id="${block.id}"] .katex`).waitFor();
  return block;
}

/** The rectangle an element matching `selector` is drawn in, in page units. */
const drawnBox = (page, selector) =>
  page.evaluate((selector) => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const canvas = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    const r = document.querySelector(selector).getBoundingClientRect();
    const a = e.camera.toPage(r.left - canvas.left, r.top - canvas.top);
    const b = e.camera.toPage(r.right - canvas.left, r.bottom - canvas.top);
    return { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
  }, selector);

/**
 * Points around the element `selector` draws, every screen pixel from 1 to
 * 80 out from each side, where the element itself takes a press: none
 * should (a typeset formula's empty spans are as thin as a pixel).
 */
const pressedOutside = (page, selector) =>
  page.evaluate((selector) => {
    const el = document.querySelector(selector);
    const r = el.getBoundingClientRect();
    const taken = [];
    for (let out = 1; out <= 80; out++) {
      for (const f of [0.1, 0.3, 0.5, 0.7, 0.9]) {
        const around = [
          [r.left + r.width * f, r.top - out],
          [r.left + r.width * f, r.bottom + out],
          [r.left - out, r.top + r.height * f],
          [r.right + out, r.top + r.height * f],
        ];
        for (const [x, y] of around) {
          const hit = document.elementFromPoint(x, y);
          // The toolbar of a selected block is pressed on purpose.
          if (el.contains(hit) && !hit.closest(".beautified-toolbar")) taken.push(`${Math.round(x - r.left)},${Math.round(y - r.top)}`);
        }
      }
    }
    return taken;
  }, selector);

/** Whether box `outer` holds `inner`, within half a unit. */
const holds = (outer, inner) =>
  inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 && inner.x + inner.width <= outer.x + outer.width + 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;

describeWithCore("a text box started beside a note or a formula against the real core", () => {
  const rows = [
    { name: "30 units left of a six-line note", file: "canh-ghi-chu", beside: "note" },
    { name: "30 units left of a six-line note, at 1024×600 dark", file: "canh-ghi-chu-toi", beside: "note", viewport: { width: 1024, height: 600 }, theme: "dark" },
    { name: "30 units left of a display-style formula", file: "canh-cong-thuc", beside: "formula" },
    { name: "30 units left of a display-style formula, at 1024×600 dark", file: "canh-cong-thuc-toi", beside: "formula", viewport: { width: 1024, height: 600 }, theme: "dark" },
  ];
  const core = coreSession("vellora-e2e-text-beside-", rows.flatMap((r) => [`${r.file}.png`, `${r.file}.pdf`]));

  for (const row of rows) {
    it(`a box pressed ${row.name}: each of its lines${row.beside === "note" ? " and the note's" : ""} on top on the board and inked in both exports`, async () => {
      const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
      await page.setViewportSize(row.viewport ?? { width: 1280, height: 720 });
      if (row.theme) await page.evaluate((theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), row.theme);
      let beside;
      if (row.beside === "note") {
        beside = { id: "tx_note", x: 640, y: 436, width: 420, text: NOTE, color: "#111827", fontSize: 20, height: 156 };
        await page.evaluate((note) => {
          const { engine } = window.__VELLORA_PREVIEW__.services;
          engine.commit({ ...engine.doc, pages: [{ ...engine.doc.pages[0], texts: [note] }] });
        }, beside);
        await page.locator(".text-box-node").waitFor();
      } else {
        beside = await placeFormula(page, VOLUME, 40);
        // The formula as the board draws it: inside its stored box, and on the page.
        const drawn = await drawnBox(page, `.beautified-node[data-id="${beside.id}"]`);
        const { width: pageWidth } = await shown(page);
        assert.ok(holds(beside, drawn), `the formula is drawn past its stored box: ${JSON.stringify({ drawn, beside })}`);
        assert.ok(drawn.x >= -0.5 && drawn.x + drawn.width <= pageWidth + 0.5, `the formula runs off the page: ${JSON.stringify(drawn)}`);
      }
      const at = await firstFreePoint(page, [
        { x: beside.x - 30, y: beside.y + 34 },
        { x: beside.x - 30, y: beside.y + 14 },
        { x: beside.x + 30, y: beside.y - 10 },
      ]);
      await placeBox(page, at.x, at.y);
      await page.keyboard.type(QUESTION);
      const item = (await shown(page)).texts.find((t) => t.text === QUESTION);
      assert.ok(item, "the question was not typed into a new box");
      await probeBox(page, item.id);
      const board = await boardLines(page, item);
      const noteLines = row.beside === "note" ? await (probeBox(page, beside.id), boardLines(page, beside)) : null;
      await page.keyboard.press("Escape");

      const pictures = await exportPictures(page, core.session.dir, row.file);
      assert.deepEqual(await brokenLines(page, item, board, pictures), [], JSON.stringify({ item, beside, lines: board.lines, mark: board.mark }));
      assert.equal(board.mark, null, `mark: ${JSON.stringify(board.mark)}`);
      if (noteLines) assert.deepEqual(await brokenLines(page, beside, noteLines, pictures), [], `the note: ${JSON.stringify({ item, beside })}`);
      assert.ok(!intersects(item, beside), `the box lies on the ${row.beside}: ${JSON.stringify({ item, beside })}`);
      assert.deepEqual(pageErrors, []);
    });
  }
});

describeWithCore("what each kind of item draws against the real core", () => {
  const core = coreSession("vellora-e2e-drawn-boxes-", []);

  it("stores a box holding what the board draws, for formulas of several lengths and styles, placed and edited, and for boxes and frames", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const formulas = [
      ["a short power", "x^2", 20],
      ["the quadratic formula", "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", 26],
      ["a display-style volume", VOLUME, 40],
      ["an integral", "\\int_{0}^{1} x^2\\,dx = \\frac{1}{3}", 32],
      ["a system", "\\begin{cases} x + y = 1 \\\\ x - y = 3 \\end{cases}", 40],
      ["a sum wider than the page", Array.from({ length: 40 }, (_, i) => `a_{${i + 1}}`).join(" + "), 40],
    ];
    const { width: pageWidth, height: pageHeight } = await shown(page);
    const wrong = [];
    const check = async (what, id) => {
      const stored = (await shown(page)).beautifiedItems.find((b) => b.id === id);
      const drawn = await drawnBox(page, `.beautified-node[data-id="${id}"]`);
      if (!holds(stored, drawn)) wrong.push(`${what}: drawn ${JSON.stringify(drawn)} past stored ${JSON.stringify(stored)}`);
      if (drawn.width <= pageWidth && !(drawn.x >= -0.5 && drawn.x + drawn.width <= pageWidth + 0.5)) wrong.push(`${what}: off the page ${JSON.stringify(drawn)}`);
      if (drawn.width > pageWidth && Math.abs(drawn.x) > 0.5) wrong.push(`${what}: wider than the page, not from its left edge ${JSON.stringify(drawn)}`);
      if (drawn.y < -0.5 || drawn.y + drawn.height > pageHeight + 0.5) wrong.push(`${what}: off the page ${JSON.stringify(drawn)}`);
      // Placement keeps others' buttons clear of the box alone: a press beside it must reach them.
      const outside = await pressedOutside(page, `.beautified-node[data-id="${id}"]`);
      if (outside.length > 0) wrong.push(`${what}: takes presses outside its box, at ${outside.slice(0, 6).join("; ")} from its corner`);
    };
    for (const [what, latex, size] of formulas) await check(what, (await placeFormula(page, latex, size)).id);
    assert.deepEqual(wrong, [], "placed");

    // Edited in place into a longer formula, the block stores its new size.
    const [first] = (await shown(page)).beautifiedItems;
    const node = page.locator(`.beautified-node[data-id="${first.id}"]`);
    await node.dblclick();
    await page.getByRole("textbox", { name: "Sửa khối chữ" }).fill(VOLUME);
    await page.keyboard.press("Escape");
    await node.locator(".katex").waitFor();
    await check("edited into the volume", first.id);
    assert.deepEqual(wrong, [], "edited");

    // A typed box and a 3-D frame are drawn in the boxes they store.
    const spot = await firstFreePoint(page, Array.from({ length: 40 }, (_, k) => ({ x: 40 + 30 * (k % 8), y: 560 + 50 * Math.floor(k / 8) })));
    await placeBox(page, spot.x, spot.y);
    await page.keyboard.type(QUESTION);
    await page.keyboard.press("Escape");
    const typed = (await shown(page)).texts[0];
    const typedDrawn = await drawnBox(page, ".text-box-node");
    assert.ok(holds(typed, typedDrawn), `text box: drawn ${JSON.stringify(typedDrawn)} past stored ${JSON.stringify(typed)}`);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Hình chóp 3D", exact: true }).click();
    await page.locator(".three-d-frame").waitFor();
    const [frame] = (await shown(page)).threeDItems;
    const frameDrawn = await drawnBox(page, ".three-d-frame");
    assert.ok(holds(frame, frameDrawn), `3-D frame: drawn ${JSON.stringify(frameDrawn)} past stored ${JSON.stringify(frame)}`);
    assert.deepEqual(pageErrors, []);
  });
});

describeWithCore("a text box growing at any zoom against the real core", () => {
  const zooms = [null, 0.5, 1, 1.5, 2];
  const named = (zoom) => (zoom === null ? "vua-trang" : `thu-phong-${zoom * 100}`);
  const core = coreSession("vellora-e2e-text-zoom-", zooms.flatMap((z) => [`${named(z)}.png`, `${named(z)}.pdf`]));
  const ends = new Map();

  for (const zoom of zooms) {
    it(`pressed below a frame ${zoom === null ? "at the fit zoom" : `at ${zoom * 100} %`}, grows into the room the page has above it, the view following, every line on top and inked`, async () => {
      const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
      const frame = frameAt("td_above", 120, 490, 440, 240);
      await page.evaluate(({ frame, zoom }) => {
        const { engine } = window.__VELLORA_PREVIEW__.services;
        engine.commit({ ...engine.doc, pages: [{ ...engine.doc.pages[0], threeDItems: [frame] }] });
        if (zoom !== null) {
          engine.setZoom(zoom);
          engine.panToPagePoint(200, 780);
        }
      }, { frame, zoom });
      await page.locator(".three-d-frame").waitFor();
      await placeBox(page, 200, 780);
      await page.keyboard.type(FOUR_SENTENCES);
      const item = (await shown(page)).texts[0];
      assert.equal(item.text, FOUR_SENTENCES);
      assert.ok(!intersects(item, frame), `the box grew under the frame: ${JSON.stringify({ item, frame })}`);
      assert.equal(await page.locator(".text-box-overflow").count(), 0, "a mark of hidden lines shows");
      // The view followed the box: its last line, where the caret is, is on screen.
      const last = await screenOf(page, item.x + item.width / 2, item.y + item.height - 10);
      const view = await page.locator('[data-testid="board-viewport"]').evaluate((el) => el.getBoundingClientRect().toJSON());
      assert.ok(last.y >= view.top && last.y <= view.bottom && last.x >= view.left && last.x <= view.right, `the caret's line is off screen: ${JSON.stringify({ last, view })}`);
      // The press is read back from the screen: a hair off a whole unit at some zooms.
      ends.set(zoom, { x: Math.round(item.x), y: Math.round(item.y), height: item.height });
      if (zoom !== null) assert.deepEqual(ends.get(zoom), ends.get(null), "not where the fit zoom puts it");

      // Every line on top with the whole page shown, and inked in both exports.
      await page.keyboard.press("Escape");
      await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.fitPage());
      await probeBox(page, item.id);
      const board = await boardLines(page, item);
      const pictures = await exportPictures(page, core.session.dir, named(zoom));
      assert.deepEqual(await brokenLines(page, item, board, pictures), [], JSON.stringify({ item, lines: board.lines, mark: board.mark }));
      assert.deepEqual(pageErrors, []);
    });
  }
});

describeWithCore("a text box growing into a note on a crowded page against the real core", () => {
  // A strip of free ground 340 × 200 at (180, 100), the rest of the page
  // taken by pictures or by 3-D frames, and a note of three lines in the
  // strip, below where the box is pressed: the box's lines wrap down into it.
  const around = (make) => [make(0, 0, 180, 820), make(520, 0, 760, 820), make(180, 0, 340, 100), make(180, 300, 340, 520)];
  const note = { id: "tx_note", x: 190, y: 200, width: 320, text: "Ghi chú lề:\nnhớ đơn vị\nthể tích", color: "#111827", fontSize: 20, height: 81 };
  const example = QUESTION.split("\n").slice(0, 5).join("\n");
  const rows = [
    { name: "over pictures: it leaves the note for a spot clear of text, every line of both on top", cover: "pictures", marked: false },
    { name: "among frames: with no spot clear of text, both boxes are marked above their first hidden line", cover: "frames", marked: true },
  ];
  const core = coreSession("vellora-e2e-text-into-note-", []);

  for (const row of rows) {
    it(`a box pressed above the note ${row.name}`, async () => {
      const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
      await page.evaluate(
        async ({ note, frames, pictures }) => {
          const { engine, io } = window.__VELLORA_PREVIEW__.services;
          const images = [];
          for (const [k, p] of pictures.entries()) {
            const asset = await io.putAsset(engine.doc.id, Uint8Array.from(atob(p.b64), (c) => c.charCodeAt(0)), "png");
            images.push({ id: `im_${k}`, x: p.x, y: p.y, width: p.width, height: p.height, asset });
          }
          engine.commit({ ...engine.doc, pages: [{ ...engine.doc.pages[0], texts: [note], images, threeDItems: frames }] });
        },
        {
          note,
          frames: row.cover === "frames" ? around((x, y, w, h) => frameAt(`td_${x}_${y}`, x, y, w, h)) : [],
          pictures: row.cover === "pictures" ? around((x, y, width, height) => ({ x, y, width, height, b64: png(40, 40, [200, 220, 240]).toString("base64") })) : [],
        },
      );
      await page.locator(row.cover === "frames" ? ".three-d-frame" : ".image-node").first().waitFor();
      await placeBox(page, 200, 120);
      await page.keyboard.type(example);
      await page.keyboard.press("Escape");
      const { texts } = await shown(page);
      const item = texts.find((t) => t.text === example);
      const stored = texts.find((t) => t.id === note.id);
      assert.ok(item, "the example was not typed into a new box");

      await probeBox(page, item.id);
      await probeBox(page, note.id);
      const lines = { item: await boardLines(page, item), note: await boardLines(page, stored) };
      const broken = [...(await brokenLines(page, item, lines.item, {})), ...(await brokenLines(page, stored, lines.note, {})).map((b) => `note: ${b}`)];
      assert.deepEqual(broken, [], JSON.stringify({ item, note: stored, lines }));
      const meet = intersects(item, stored);
      if (row.marked) {
        assert.ok(meet, `the box found room it should not have: ${JSON.stringify(item)}`);
        for (const [what, { mark }] of Object.entries(lines)) assert.ok(mark?.shown && /Chữ bị che/.test(mark.text), `${what}: no mark shown (${JSON.stringify(mark)})`);
      } else {
        assert.ok(!meet, `the box grew over the note: ${JSON.stringify({ item, note: stored })}`);
        assert.deepEqual([lines.item.mark, lines.note.mark], [null, null]);
      }
      assert.deepEqual(pageErrors, []);
    });
  }
});

describeWithCore("a text box typed beside the name picker and a small note against the real core", () => {
  const core = coreSession("vellora-e2e-text-picker-", ["canh-goi-ten.png", "canh-goi-ten.pdf"]);

  it("never moves to where more of its 15 lines run off the page than staying, on the board, in the PNG and in the PDF", async () => {
    const { page, pageErrors } = await newNotebook(core.session.browser.context, core.session.core.url, { clock: false });
    const { height: pageHeight } = await shown(page);
    // The name picker on the left, its bottom 360 units above the page's;
    // a 3-D frame over the page's right part; a note above where the box is
    // typed and a small one below it. The box grows into the small note and
    // climbs to the upper one; the free ground left is the strip under the
    // picker, too short for 15 lines.
    await page.getByRole("button", { name: "Gọi tên", exact: true }).click();
    await page.locator(".classroom-picker").waitFor();
    const pickerHeight = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.drawnHeights.get("classroomPicker"));
    assert.ok(pickerHeight > 0, "the picker's drawn height is not known");
    const frame = {
      id: "td_right", x: 760, y: 0, width: 520, height: pageHeight, showDashedHiddenEdges: true,
      camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, drawThrough: false, kind: "geometry", geometryPreset: "cube", title: "Hình lập phương",
    };
    const notes = [
      { id: "tx_above", x: 300, y: 100, width: 320, text: "Đề bài\nCâu 1", color: "#111827", fontSize: 20, height: 56 },
      { id: "tx_small", x: 560, y: 470, width: 180, text: "Ghi chú", color: "#111827", fontSize: 20, height: 31 },
    ];
    await page.evaluate(({ frame, notes, pickerY }) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const d = engine.doc;
      engine.commit({ ...d, classroomPicker: { ...d.classroomPicker, x: 40, y: pickerY }, pages: [{ ...d.pages[0], threeDItems: [frame], texts: notes }] });
    }, { frame, notes, pickerY: 460 - pickerHeight });
    await page.locator(".three-d-frame").waitFor();

    await placeBox(page, 300, 300);
    const lines = Array.from({ length: 15 }, (_, k) => `Dòng ${k + 1}`);
    for (const [k, line] of lines.entries()) {
      await page.keyboard.type(line);
      if (k < lines.length - 1) await page.keyboard.press("Enter");
    }
    const item = (await shown(page)).texts.find((t) => t.text === lines.join("\n"));
    assert.ok(item, "the typed box is not stored");
    // Staying where it was pressed, every line is on the page: so it must be where it stands.
    assert.ok(item.y >= 0 && item.y + item.height <= pageHeight, `the box runs off the page: ${JSON.stringify(item)}`);
    await page.keyboard.press("Escape");

    const lastLine = [item.x, item.y + item.height - 1.25 * item.fontSize - 4, item.x + item.width, item.y + item.height];
    const pictures = await exportPictures(page, core.session.dir, "canh-goi-ten");
    for (const [what, bytes] of Object.entries(pictures)) {
      const last = await inkSpan(page, bytes, 2, lastLine);
      assert.ok(Number.isFinite(last.top), `${what}: no ink on the box's last line ${JSON.stringify({ lastLine, item })}`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
