// Plane constructions in Chromium against the preview: taps build objects in
// the toolbar's mode, a free point dragged carries what is built on it, and
// the toolbar's list names, hides and deletes objects.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, mouseDrag, openLinedNotebook, screenOf, useTool } from "./boardPage.mjs";
import { screenPixel } from "./pictures.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
/** A thin line's pixels are blended with the paper, so any clearly red pixel next to the probe counts. */
async function redNear(page, at) {
  for (const [dx, dy] of [[0, 0], [0, -1], [0, 1], [-1, 0], [1, 0]]) {
    const [r, g, b] = await screenPixel(page, at.x + dx, at.y + dy);
    if (r > 180 && g < 130 && b < 130) return true;
  }
  return false;
}

const figure = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.geometry);
const bar = (page) => page.getByRole("toolbar", { name: "Dựng hình" });

async function tap(page, x, y) {
  const at = await screenOf(page, x, y);
  await page.mouse.click(at.x, at.y);
}

/** Screen centre of a drawn point, found by its label. */
async function pointOnScreen(page, label) {
  const box = await page.locator(".geo-point", { has: page.locator(".geo-label", { hasText: new RegExp(`^${label}$`) }) }).locator("circle").boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const closeTo = (a, b) => Math.abs(a.x - b.x) < 1.5 && Math.abs(a.y - b.y) < 1.5;

describe("dynamic geometry", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("draws segment AB from two taps, and dragging A moves the segment and its midpoint in one undo step", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await openLinedNotebook(page);
    await useTool(page, "geometry", { color: "#dc2626" });
    await bar(page).waitFor();
    assert.equal(await bar(page).getByRole("button", { name: "Đoạn", exact: true }).getAttribute("aria-pressed"), "true");
    await bar(page).getByText("Chưa có hình. Chọn một chế độ rồi chạm lên trang.").waitFor();

    await tap(page, 200, 300);
    await bar(page).getByText("Chọn 2 điểm · đã chọn 1").waitFor();
    await tap(page, 500, 300);
    await bar(page).getByRole("button", { name: "Đoạn AB", exact: true }).waitFor();
    assert.deepEqual(
      (await figure(page)).map((o) => [o.kind, o.label ?? null, o.x === undefined ? null : Math.round(o.x), o.y === undefined ? null : Math.round(o.y)]),
      [["point", "A", 200, 300], ["point", "B", 500, 300], ["segment", null, null, null]],
    );
    // The segment is drawn in the pen colour between its ends, and not beyond them.
    const mid = await screenOf(page, 350, 300);
    assert.ok(await redNear(page, mid));
    const beyond = await screenOf(page, 560, 300);
    assert.ok(!(await redNear(page, beyond)));

    await bar(page).getByRole("button", { name: "Trung điểm", exact: true }).click();
    await tap(page, 200, 300);
    await tap(page, 500, 300);
    await page.locator(".geo-label", { hasText: /^C$/ }).waitFor();
    assert.ok(closeTo(await pointOnScreen(page, "C"), await screenOf(page, 350, 300)));

    await mouseDrag(page, along(200, 300, 200, 500, 10));
    const [a] = await figure(page);
    assert.deepEqual([a.x, a.y].map(Math.round), [200, 500]);
    assert.ok(closeTo(await pointOnScreen(page, "A"), await screenOf(page, 200, 500)));
    assert.ok(closeTo(await pointOnScreen(page, "C"), await screenOf(page, 350, 400)));
    const moved = await screenOf(page, 275, 450);
    assert.ok(await redNear(page, moved));
    assert.ok(!(await redNear(page, mid)));

    // A tap on empty paper cannot start an intersection; the toast says what to pick.
    await bar(page).getByRole("button", { name: "Giao điểm", exact: true }).click();
    await tap(page, 900, 600);
    await page.getByText("Chọn một đoạn, tia, đường thẳng hoặc đường tròn.").waitFor();

    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.undo());
    assert.deepEqual((await figure(page)).slice(0, 1).map((o) => [o.x, o.y].map(Math.round)), [[200, 300]]);
    assert.ok(closeTo(await pointOnScreen(page, "C"), await screenOf(page, 350, 300)));
    assert.deepEqual(pageErrors, []);
  });

  it("treats a short press on a free point as a tap, reuses points tapped near, and deletes with dependents from the list", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await openLinedNotebook(page);
    await useTool(page, "geometry");
    await bar(page).getByRole("button", { name: "Điểm", exact: true }).click();
    await tap(page, 200, 300);
    await tap(page, 500, 300);
    await bar(page).getByRole("button", { name: "Đường thẳng", exact: true }).click();

    // Three screen pixels of travel is still a tap on A; a tap a few pixels from B uses B.
    const a = await screenOf(page, 200, 300);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x + 3, a.y);
    await page.mouse.up();
    const b = await screenOf(page, 500, 300);
    await page.mouse.click(b.x + 6, b.y + 5);
    await bar(page).getByRole("button", { name: "Đường thẳng AB", exact: true }).waitFor();
    assert.deepEqual((await figure(page)).map((o) => o.kind), ["point", "point", "line"]);
    assert.equal(Math.round((await figure(page))[0].x), 200);

    // Moving B onto A leaves the line undefined until B moves away.
    await mouseDrag(page, along(500, 300, 200, 300, 10));
    await bar(page).getByRole("button", { name: "Đường thẳng AB (không xác định)", exact: true }).waitFor();
    await mouseDrag(page, along(200, 300, 400, 200, 10));
    // The drag starts on A or B, whichever the pick prefers; either way the line is back.
    await bar(page).getByRole("button", { name: "Đường thẳng AB", exact: true }).waitFor();

    await bar(page).getByRole("button", { name: "Ẩn danh sách" }).click();
    await bar(page).getByRole("button", { name: "Danh sách (3)" }).click();
    await bar(page).getByRole("button", { name: "Xoá Điểm A" }).click();
    assert.deepEqual((await figure(page)).map((o) => o.label), ["B"]);
    assert.equal(await page.locator(".geometry-layer").getAttribute("aria-label"), "Hình học: 1 đối tượng");

    // The wheel over the figure still moves the board.
    const view = () => page.evaluate(() => ({ ...window.__VELLORA_PREVIEW__.services.engine.camera.view }));
    const before = await view();
    const over = await screenOf(page, 300, 300);
    await page.mouse.move(over.x, over.y);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction((y) => window.__VELLORA_PREVIEW__.services.engine.camera.view.panY !== y, before.panY);
    assert.equal((await view()).zoom, before.zoom);

    // With another tool the figure stays but the pointer goes to the board.
    await useTool(page, "pen");
    await bar(page).waitFor({ state: "detached" });
    const layer = await page.locator(".geometry-layer").evaluate((el) => getComputedStyle(el).pointerEvents);
    assert.equal(layer, "none");
    assert.deepEqual(pageErrors, []);
  });
});
