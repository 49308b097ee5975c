// What a teacher meets on the board, against the real core: typing that
// undoes as one step, two fingers over widgets, the construction toolbar
// while presenting, the graph and calculator widgets, the top bar's order and
// the erase dialog's list of what it could not remove.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { along, mouseDrag, screenOf, useTool } from "./boardPage.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const engineOf = (page, fn) => page.evaluate(fn);
const doc = (page) => engineOf(page, () => window.__VELLORA_PREVIEW__.services.engine.doc);
const shown = (page) => engineOf(page, () => window.__VELLORA_PREVIEW__.services.engine.page);
const view = (page) => engineOf(page, () => ({ ...window.__VELLORA_PREVIEW__.services.engine.camera.view }));
const undoSteps = (page) => engineOf(page, () => window.__VELLORA_PREVIEW__.services.engine.history.undoStack.length);

async function newNotebook(context, url, options) {
  const { page, pageErrors } = await openPage(context, url, options);
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  return { page, pageErrors };
}

/** Board undo, as the keyboard gives it with nothing focused. */
async function boardUndo(page) {
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Control+z");
}

/** Fingers through the browser's own touch input: each step lists the points held down. */
async function touches(page, steps) {
  const cdp = await page.context().newCDPSession(page);
  for (const [type, points] of steps) {
    await cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], i) => ({ x, y, id: i + 1 })) });
  }
  await cdp.detach();
}

async function pinchApart(page, centre, from, to) {
  const at = (d) => [[centre.x - d, centre.y], [centre.x + d, centre.y]];
  const moves = Array.from({ length: 6 }, (_, k) => ["touchMove", at(from + ((to - from) * (k + 1)) / 6)]);
  await touches(page, [["touchStart", at(from).slice(0, 1)], ["touchStart", at(from)], ...moves, ["touchEnd", []]]);
}

describeWithCore("board details against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-board-details-");
  });
  after(async () => {
    await session?.close();
  });

  it("undoes typing in a text box, a beautified block and the title as one step each; Ctrl+Z in a field stays the field's", async () => {
    const { page, pageErrors } = await newNotebook(session.browser.context, session.core.url, { clockTime: Date.UTC(2026, 0, 5, 8) });
    const title = (await doc(page)).title;

    // A text box: "abcd", then a stroke; undo takes the stroke, then all four letters.
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Ô chữ", exact: true }).click();
    const spot = await screenOf(page, 200, 200);
    await page.mouse.click(spot.x, spot.y);
    const box = page.getByRole("textbox", { name: "Ô chữ" });
    await box.waitFor();
    await page.keyboard.type("abcd");
    await useTool(page, "pen");
    await mouseDrag(page, along(300, 500, 600, 520, 20));
    assert.equal((await shown(page)).strokes.length, 1);
    assert.equal((await shown(page)).texts[0].text, "abcd");
    await boardUndo(page);
    assert.deepEqual([(await shown(page)).strokes.length, (await shown(page)).texts[0].text], [0, "abcd"]);
    await boardUndo(page);
    assert.equal((await shown(page)).texts[0]?.text ?? "", "");

    // A pause of a second ends the step; the keys after it are a step of their own.
    await page.getByRole("button", { name: "Công thức" }).click();
    await page.getByRole("textbox", { name: "Nội dung công thức LaTeX" }).fill("x^2");
    await page.getByRole("button", { name: /Chèn công thức/ }).click();
    await page.locator(".beautified-node").dblclick();
    const editor = page.getByRole("textbox", { name: "Sửa khối chữ" });
    await editor.waitFor();
    await editor.press("End");
    await page.keyboard.type("+1");
    await page.clock.runFor(1_000);
    await page.keyboard.type("0");
    await page.keyboard.press("Escape");
    assert.equal((await shown(page)).beautifiedItems[0].latex, "x^{2}+10");
    await boardUndo(page);
    assert.equal((await shown(page)).beautifiedItems[0].latex, "x^{2}+1");
    await boardUndo(page);
    assert.equal((await shown(page)).beautifiedItems[0].latex, "x^{2}");

    // The title: one step for the whole word; Ctrl+Z while typing there is the field's own.
    const field = page.getByRole("textbox", { name: "Tên sổ" });
    await field.click();
    await field.press("Control+a");
    await page.keyboard.type("Bài mới");
    const steps = await undoSteps(page);
    await field.press("Control+z");
    assert.equal(await undoSteps(page), steps, "Ctrl+Z in the title undid a board step");
    await field.press("Control+a");
    await page.keyboard.type("Bài hai");
    await field.blur();
    assert.equal((await doc(page)).title, "Bài hai");
    await boardUndo(page);
    assert.equal((await doc(page)).title, title);
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/typing.png` });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("pinches and pans with two fingers over the geometry layer and a calculator; one finger still builds", async () => {
    const { page, pageErrors } = await newNotebook(session.browser.context, session.core.url);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Máy tính", exact: true }).click();
    await page.getByRole("button", { name: "Dựng hình 2D" }).click();
    await page.getByRole("toolbar", { name: "Dựng hình" }).getByRole("button", { name: "Điểm", exact: true }).click();

    const a = await screenOf(page, 300, 600);
    await touches(page, [["touchStart", [[a.x, a.y]]], ["touchEnd", []]]);
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.page.geometry.length === 1);

    // Over the calculator: the board zooms, the calculator stays where it is.
    const before = await view(page);
    const calc = (await shown(page)).calculators[0];
    const card = await page.locator(".calculator .calc-keys").boundingBox();
    await pinchApart(page, { x: card.x + card.width / 2, y: card.y + card.height / 2 }, 30, 60);
    const zoomed = await view(page);
    assert.ok(zoomed.zoom > before.zoom * 1.6, `the pinch over the calculator did not zoom (${before.zoom} → ${zoomed.zoom})`);
    assert.deepEqual([(await shown(page)).calculators[0].x, (await shown(page)).calculators[0].y], [calc.x, calc.y]);

    // Over the figure: the board zooms back and nothing is built.
    const board = await page.locator(".board-canvas-wet").boundingBox();
    const over = { x: board.x + 250, y: board.y + board.height / 2 };
    assert.ok(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".geometry-layer.active") !== null, over));
    await pinchApart(page, over, 80, 40);
    const back = await view(page);
    assert.ok(back.zoom < zoomed.zoom * 0.6, `the pinch over the figure did not zoom (${zoomed.zoom} → ${back.zoom})`);
    assert.equal((await shown(page)).geometry.length, 1, "the pinch built something");

    // Two fingers moving together pan the board.
    const c = await screenOf(page, 500, 600);
    const pair = (dy) => [[c.x - 30, c.y + dy], [c.x + 30, c.y + dy]];
    await touches(page, [["touchStart", pair(0).slice(0, 1)], ["touchStart", pair(0)], ["touchMove", pair(20)], ["touchMove", pair(40)], ["touchMove", pair(60)], ["touchEnd", []]]);
    assert.ok((await view(page)).panY > back.panY + 30, "two fingers did not pan the board");
    assert.equal((await shown(page)).geometry.length, 1);
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/pinch.png` });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("builds a midpoint without an error, hides the construction toolbar while presenting, and orders feedback, bell, settings", async () => {
    const { page, pageErrors } = await newNotebook(session.browser.context, session.core.url);
    const right = await page.locator(".title-right > *").evaluateAll((els) =>
      els.map((el) => {
        if (el.matches(".update-bell-wrap")) return "bell";
        if (el.matches("[aria-label='Gửi góp ý và báo lỗi']")) return "feedback";
        if (el.matches("[aria-label='Cài đặt']")) return "settings";
        return "other";
      }),
    );
    assert.deepEqual(right.filter((k) => k !== "other"), ["feedback", "bell", "settings"]);

    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Dựng hình 2D" }).click();
    const bar = page.getByRole("toolbar", { name: "Dựng hình" });
    await bar.getByRole("button", { name: "Trung điểm", exact: true }).click();
    for (const [x, y] of [[300, 300], [600, 300]]) {
      const p = await screenOf(page, x, y);
      await page.mouse.click(p.x, p.y);
    }
    await bar.getByRole("button", { name: "Trung điểm C", exact: true }).waitFor();
    assert.equal(await page.locator(".toast").count(), 0, "a successful step showed a notice");

    await page.getByRole("button", { name: "Trình chiếu", exact: true }).click();
    await page.getByRole("toolbar", { name: "Thanh trình chiếu" }).waitFor();
    assert.equal(await bar.count(), 0, "the construction toolbar stays over the slide");
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/presenting.png` });
    await page.getByRole("button", { name: "Thoát trình chiếu (Esc)" }).click();
    await bar.waitFor();
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("offers no variation table for a hidden broken entry; the calculator keeps its error until the teacher types", async () => {
    const { page, pageErrors } = await newNotebook(session.browser.context, session.core.url);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Đồ thị & BBT", exact: true }).click();
    const expr = page.getByRole("textbox", { name: "Biểu thức hàm số" });
    await expr.fill("t + 1");
    await expr.press("Enter");
    const table = page.getByRole("button", { name: "Lập bảng biến thiên" });
    assert.equal(await table.isDisabled(), true);
    await page.getByRole("button", { name: "Ẩn đồ thị" }).click();
    await page.getByRole("button", { name: "Hiện đồ thị" }).waitFor();
    assert.equal(await page.locator(".graph-frame .fn-error").count(), 0);
    assert.equal(await table.isDisabled(), true, "a hidden entry that does not compile offers a table");

    await page.getByRole("button", { name: "Máy tính", exact: true }).click();
    const input = page.getByRole("textbox", { name: "Biểu thức cần tính" });
    await input.fill("2");
    await page.locator(".calc-eq").click();
    const error = page.locator(".calculator .fn-error");
    for (const key of ["+", "=", "7", "Xoá ký tự cuối"]) {
      // "2+" fails; keys and "Ans" fill the input but leave the error.
      if (key === "=") {
        await page.locator(".calc-eq").click();
        await error.waitFor();
        continue;
      }
      await page.locator(".calc-keys").getByRole("button", { name: key, exact: true }).click();
    }
    await page.locator(".calc-keys").getByRole("button", { name: "Ans" }).click();
    assert.equal(await error.count(), 1, "a key cleared the error");
    assert.equal(await page.locator(".calc-keys").getByRole("button", { name: "Xoá ký tự cuối" }).textContent(), "⌫");
    await input.press("End");
    await page.keyboard.type("1");
    await error.waitFor({ state: "detached" });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("lists what the erase could not remove", async () => {
    // A notebook file that no longer reads as JSON may still hold names: the core reports it.
    const left = join(session.dir, "data", "lessons", "les_hong", "lesson.corrupt.json");
    mkdirSync(join(left, ".."), { recursive: true });
    writeFileSync(left, '{"classroom": {"picker": {"students": ["An", "Bình"');
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await page.getByRole("button", { name: "Cài đặt" }).click();
    await page.getByRole("button", { name: "Xoá dữ liệu…" }).click();
    await page.getByRole("button", { name: "Xoá danh sách học sinh" }).click();
    const result = page.locator(".erase-result");
    await result.getByText("Đã xoá nhưng còn mục chưa xoá được:").waitFor();
    assert.deepEqual(await result.locator("li").allTextContents(), [`lesson-file:${left}`]);
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/erase.png` });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
