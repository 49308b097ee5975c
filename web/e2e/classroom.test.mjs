// Measuring instruments, the classroom timer and the name picker in Chromium
// against the preview: stamps are probed on the drawn page, the timer runs on
// the page's installed clock and the picker's chance is set by the test.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { dark, mouseDrag, openLinedNotebook, pixel, screenOf, useTool } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = Date.UTC(2026, 2, 2, 8, 0, 0);
const RED = [220, 38, 38];
const reddish = (rgb) => rgb[0] > 150 && rgb[1] < 110 && rgb[2] < 110;

const lesson = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc);
const shapes = (page) => lesson(page).then((d) => d.pages[0].shapes);

/** Lays fields over the open lesson, as a stored lesson would bring them. */
async function loadLesson(page, fields) {
  await page.evaluate((fields) => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const doc = { ...services.engine.doc, ...fields };
    services.engine.load(doc);
    board.getState().setDoc(doc);
  }, fields);
}

async function openBoard(context, options) {
  const opened = await openPage(context, URL_, options);
  await openLinedNotebook(opened.page);
  return opened;
}

describe("instruments and classroom cards", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("shows the ruler from the ribbon, turns it full circle in 24 steps, stamps a line at its angle and moves as one undo step", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Thước kẻ" }).click();
    assert.deepEqual((await lesson(page)).stemTools.ruler, { x: 160, y: 420, angle: 0, length: 480 });
    const ruler = page.getByTestId("stem-ruler");
    const turn = ruler.getByRole("button", { name: "+15°" });
    for (let i = 0; i < 24; i++) await turn.click();
    assert.equal((await lesson(page)).stemTools.ruler.angle, 0);
    assert.match(await ruler.textContent(), /Thước · 0°/);

    for (let i = 0; i < 6; i++) await turn.click();
    assert.match(await ruler.textContent(), /Thước · 90°/);
    await useTool(page, "pen", { color: "#dc2626", width: 6 });
    await ruler.getByRole("button", { name: "Kẻ thẳng" }).click();
    const [line] = await shapes(page);
    assert.equal(line.kind, "line");
    assert.equal(line.layer, "overlay");
    assert.match(line.id, /^sh/);
    assert.deepEqual([line.color, line.width], ["#dc2626", 6]);
    assert.deepEqual(line.points.map((v) => Math.round(v * 1000) / 1000), [160, 420, 160, 900]);
    await page.clock.runFor(50);
    // Drawn straight down from the rotation centre, nothing beside it.
    assert.ok(reddish(await pixel(page, 160, 600)), "the stamped line is drawn");
    assert.ok(!reddish(await pixel(page, 175, 600)));

    // A drag on the ruler's body moves it by the movement over the zoom; one undo takes the whole drag back.
    const zoom = await page.evaluate(() => window.__VELLORA_PREVIEW__.board.getState().ui.zoom);
    const grip = await screenOf(page, 160 - 10, 420 + 200);
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    for (let k = 1; k <= 5; k++) await page.mouse.move(grip.x + 12 * k, grip.y + 6 * k);
    await page.mouse.up();
    const moved = (await lesson(page)).stemTools.ruler;
    assert.deepEqual([moved.x, moved.y], [160 + Math.round(60 / zoom), 420 + Math.round(30 / zoom)]);
    assert.equal((await shapes(page)).length, 1, "the drag drew nothing");
    await page.keyboard.press("Control+z");
    assert.deepEqual((await lesson(page)).stemTools.ruler, { x: 160, y: 420, angle: 90, length: 480 });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows what a lesson stores; the compass radius stops at 40 and 240 and stamps its circle; hiding stores null", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await loadLesson(page, {
      stemTools: { ruler: null, protractor: null, compass: { x: 640, y: 300, radius: 120, angle: 0 }, axes2d: { x: 200, y: 120, width: 520, height: 360, step: 40 } },
    });
    assert.deepEqual(
      await page.locator(".stem-tool").evaluateAll((els) => els.map((e) => e.dataset.testid)),
      ["stem-axes", "stem-compass"],
    );
    const slider = page.getByRole("slider", { name: "Bán kính com-pa" });
    await slider.focus();
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowRight");
    assert.equal((await lesson(page)).stemTools.compass.radius, 240);
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowLeft");
    assert.equal((await lesson(page)).stemTools.compass.radius, 40);
    assert.match(await page.getByTestId("stem-compass").textContent(), /R=40px/);
    for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowRight");
    assert.equal((await lesson(page)).stemTools.compass.radius, 100);

    await useTool(page, "pen", { color: "#dc2626", width: 6 });
    await page.getByRole("button", { name: "Vẽ tròn" }).click();
    const [circle] = await shapes(page);
    assert.equal(circle.kind, "ellipse");
    assert.deepEqual(circle.points, [540, 200, 740, 400]);
    await page.clock.runFor(50);
    for (const [x, y] of [[540, 300], [740, 300], [640, 200], [640, 400]]) {
      assert.ok(reddish(await pixel(page, x, y)), `circle drawn at ${x},${y}`);
    }
    assert.ok(reddish(await pixel(page, 640 - 71, 300 - 71)));
    assert.ok(!reddish(await pixel(page, 545, 205)), "a circle, not its box");

    // The axes let the pen through; only their label takes the pointer.
    await useTool(page, "pen", { color: "#0f172a", width: 4 });
    await mouseDrag(page, [[260, 160], [300, 170], [340, 180]]);
    await page.clock.runFor(50);
    assert.equal((await lesson(page)).pages[0].strokes.length, 1);
    assert.ok(dark(await pixel(page, 300, 170)));

    await page.getByRole("button", { name: "Ẩn hệ trục" }).click();
    await page.getByRole("button", { name: "Ẩn com-pa" }).click();
    assert.deepEqual((await lesson(page)).stemTools, { ruler: null, protractor: null, compass: null, axes2d: null });
    assert.equal(await page.locator(".stem-tool").count(), 0);

    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Đo góc" }).click();
    await page.getByRole("button", { name: "Xoay +15° (0°)" }).click();
    await page.getByRole("button", { name: "Ẩn thước đo góc" }).click();
    await page.getByRole("button", { name: "Đo góc" }).click();
    assert.deepEqual((await lesson(page)).stemTools.protractor, { x: 520, y: 360, angle: 0, radius: 150 });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("counts a minute down on the page's clock, warns in the last 10 s, ends with Hết giờ! and one undo stops it", async () => {
    const { page, pageErrors } = await openBoard(browser.context, { clockTime: T0 });
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Đồng hồ lớp" }).click();
    const display = page.getByRole("timer");
    assert.equal(await display.textContent(), "05:00");
    await page.getByRole("button", { name: "1 phút" }).click();
    assert.equal(await display.textContent(), "01:00");
    await page.getByRole("button", { name: "Bắt đầu" }).click();
    const started = (await lesson(page)).classroomTimer;
    assert.equal(started.remainingSec, 60);
    assert.notEqual(started.endsAtMs, null);

    const warned = () => display.evaluate((e) => e.classList.contains("timer-warning"));
    await page.clock.runFor(49_000);
    assert.equal(await display.textContent(), "00:11");
    assert.equal(await warned(), false);
    await page.clock.runFor(2_000);
    assert.equal(await display.textContent(), "00:09");
    assert.equal(await warned(), true);
    await page.clock.runFor(10_000);
    assert.equal(await display.textContent(), "Hết giờ!");
    assert.equal(await warned(), true);

    await page.keyboard.press("Control+z");
    assert.deepEqual((await lesson(page)).classroomTimer, { ...started, endsAtMs: null });
    await page.clock.runFor(5_000);
    assert.equal(await display.textContent(), "01:00");
    assert.equal(await warned(), false);
    assert.equal(await page.getByRole("button", { name: "Bắt đầu" }).isEnabled(), true);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("picks fairly among the least-picked names, with the chance set by the test", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await loadLesson(page, { classroomPicker: undefined });
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Gọi tên", exact: true }).click();
    const card = page.locator(".classroom-picker");
    const box = await card.boundingBox();
    const at = await screenOf(page, 40, 160);
    assert.ok(Math.abs(box.x - at.x) < 1 && Math.abs(box.y - at.y) < 1, "shown at (40, 160)");
    await page.getByText("Chưa có tên học sinh").waitFor();
    const call = card.getByRole("button", { name: "Gọi tên", exact: true });
    assert.equal(await call.isDisabled(), true);

    const field = card.getByRole("textbox", { name: "Tên học sinh" });
    for (const name of ["  An  ", "   ", "Bình", "Chi", "Dũng"]) {
      await field.fill(name);
      await card.getByRole("button", { name: "Thêm" }).click();
    }
    const names = () => card.locator(".picker-list li").evaluateAll((li) => li.map((l) => [l.querySelector(".picker-name").textContent, l.querySelector(".picker-count").textContent]));
    await page.waitForFunction(() => document.querySelectorAll(".picker-list li").length === 4);
    assert.deepEqual(await names(), [["An", "0 lần"], ["Bình", "0 lần"], ["Chi", "0 lần"], ["Dũng", "0 lần"]]);
    assert.equal(await card.locator(".picker-line").textContent(), 'Bấm "Gọi tên"');

    const line = card.locator(".picker-line");
    let picks = 0;
    const pickWith = async (r, expected) => {
      await page.evaluate((r) => {
        Math.random = () => r;
      }, r);
      await call.click();
      assert.equal(await line.textContent(), expected);
      // The next pick chooses from the list read back after this one was recorded.
      picks += 1;
      await page.waitForFunction(
        (n) => [...document.querySelectorAll(".picker-count")].reduce((sum, c) => sum + parseInt(c.textContent, 10), 0) === n,
        picks,
      );
    };
    await pickWith(0.99, "Dũng");
    await pickWith(0.99, "Chi");
    await pickWith(0, "An");
    await pickWith(0.99, "Bình");
    assert.deepEqual((await names()).map((n) => n[1]), ["1 lần", "1 lần", "1 lần", "1 lần"]);
    await pickWith(0.5, "Chi");
    assert.deepEqual((await names()).map((n) => n[1]), ["1 lần", "1 lần", "2 lần", "1 lần"]);

    await card.getByRole("button", { name: "Xoá An" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".picker-list li").length === 3);
    await card.getByRole("button", { name: "Đóng gọi tên" }).click();
    assert.equal((await lesson(page)).classroomPicker.visible, false);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
