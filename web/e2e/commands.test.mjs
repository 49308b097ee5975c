import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, mouseDrag, openLinedNotebook } from "./boardPage.mjs";
import { png } from "./pictures.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

const ui = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.board.getState().ui);
const app = (page) =>
  page.evaluate(() => {
    const s = window.__VELLORA_PREVIEW__.app.getState();
    return { commandSearchOpen: s.commandSearchOpen, assistantOpen: s.assistantOpen, presenting: s.presenting };
  });
const engineDoc = (page) =>
  page.evaluate(() => {
    const d = window.__VELLORA_PREVIEW__.services.engine.doc;
    return { pages: d.pages.length, active: d.activePageIndex, strokes: d.pages[d.activePageIndex].strokes.length };
  });

/** A notebook of three pages; the third holds a text box far from its centre. */
async function openThreePages(page) {
  await openLinedNotebook(page);
  await page.evaluate(() => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const p = base.pages[0];
    const third = {
      ...p,
      id: "pg_3",
      name: "Trang 3",
      texts: [{ id: "tx_1", x: 100, y: 700, width: 200, text: "Bài tập về nhà", color: "#0f172a", fontSize: 18 }],
    };
    const doc = { ...base, pages: [p, { ...p, id: "pg_2", name: "Trang 2" }, third], activePageIndex: 0 };
    services.engine.load(doc);
    board.getState().setDoc(doc);
  });
  await page.clock.runFor(50);
}

async function drawStroke(page, y) {
  await page.keyboard.press("p");
  await mouseDrag(page, along(200, y, 500, y, 12));
}

describe("commands and chrome", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("acts on every shortcut of the key map, and on none while typing", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    for (const [key, tool] of [["h", "highlighter"], ["e", "eraser"], ["l", "lasso"], ["v", "select"], ["P", "pen"]]) {
      await page.keyboard.press(key);
      assert.equal((await ui(page)).tool, tool, key);
    }

    await drawStroke(page, 300);
    await drawStroke(page, 400);
    assert.equal((await engineDoc(page)).strokes, 2);
    await page.keyboard.press("Control+z");
    assert.equal((await engineDoc(page)).strokes, 1);
    await page.keyboard.press("Control+y");
    assert.equal((await engineDoc(page)).strokes, 2);
    await page.keyboard.press("Control+Shift+Z");
    assert.equal((await engineDoc(page)).strokes, 2);

    // Lasso both strokes, then Escape clears the selection and Delete has nothing left to remove.
    await page.keyboard.press("l");
    await mouseDrag(page, [[150, 250], [600, 250], [600, 450], [150, 450], [150, 260]]);
    assert.equal((await ui(page)).selectionCount, 2);
    await page.keyboard.press("Escape");
    assert.equal((await ui(page)).selectionCount, 0);
    await mouseDrag(page, [[150, 350], [600, 350], [600, 450], [150, 450], [150, 360]]);
    assert.equal((await ui(page)).selectionCount, 1);
    await page.keyboard.press("Delete");
    assert.equal((await engineDoc(page)).strokes, 1);

    await page.keyboard.press("Control+j");
    assert.equal((await app(page)).assistantOpen, true);

    // Typing into the search field: letters type, Ctrl+Z stays with the field.
    await page.keyboard.press("Alt+/");
    assert.equal((await app(page)).commandSearchOpen, true);
    const field = page.getByRole("combobox", { name: "Tìm công cụ và lệnh nhanh" });
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type("pelv");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+z");
    // The field's own undo took back its last letter; the board kept its stroke.
    assert.equal(await field.inputValue(), "pel");
    assert.deepEqual([(await ui(page)).tool, (await engineDoc(page)).strokes], ["lasso", 1]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("ranks the command search and runs the chosen row", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const field = page.getByRole("combobox", { name: "Tìm công cụ và lệnh nhanh" });
    const rows = () => page.locator("#quick-command-listbox [role=option]").evaluateAll((els) => els.map((e) => e.id));

    await page.keyboard.press("Control+k");
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.fill("bút");
    assert.deepEqual(await rows(), ["quick-cmd-tool-pen", "quick-cmd-tool-smart-pen", "quick-cmd-tool-highlighter", "quick-cmd-tool-laser"]);
    await field.fill("sang toi");
    assert.deepEqual(await rows(), ["quick-cmd-view-theme"]);
    await field.fill("a");
    const a = await rows();
    assert.deepEqual([a.length, a[0], a[1]], [12, "quick-cmd-view-outline", "quick-cmd-view-ruler"]);
    await field.fill("không có gì");
    assert.equal(await page.locator(".cmd-empty").textContent(), "Không có lệnh khớp với “không có gì”.");

    // Arrow Up from the first row wraps to the last; Enter runs it.
    await field.fill("bút");
    await page.keyboard.press("ArrowUp");
    assert.equal(await field.getAttribute("aria-activedescendant"), "quick-cmd-tool-laser");
    await page.keyboard.press("Enter");
    assert.deepEqual([(await ui(page)).tool, (await app(page)).commandSearchOpen, await field.inputValue()], ["laser", false, ""]);

    // Escape in the field closes the list and leaves the selection alone.
    assert.equal(await field.evaluate((el) => el === document.activeElement), false);
    await drawStroke(page, 300);
    await page.keyboard.press("l");
    await mouseDrag(page, [[150, 250], [600, 250], [600, 350], [150, 350], [150, 260]]);
    await page.keyboard.press("Control+k");
    await page.keyboard.press("Escape");
    assert.deepEqual([(await app(page)).commandSearchOpen, (await ui(page)).selectionCount], [false, 1]);
    await page.keyboard.press("Escape");
    assert.equal((await ui(page)).selectionCount, 0);

    // A mouse press on a row runs it.
    await field.click();
    await field.fill("them trang");
    await page.locator("#quick-cmd-add-page").dispatchEvent("mousedown");
    assert.deepEqual(await engineDoc(page), { pages: 2, active: 1, strokes: 0 });
    await page.close();
  });

  it("opens the ring with Q and picks its entries with 1 and 3", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.keyboard.press("e");
    await page.keyboard.press("q");
    const ring = page.getByRole("menu");
    assert.equal(await ring.getAttribute("aria-label"), "Vòng Lệnh — vòng 1");
    await page.keyboard.press("1");
    assert.equal(await ring.getAttribute("aria-label"), "Vòng Lệnh — mục con");
    assert.equal(await page.locator(".radial-wedge.ring1").count(), 4);
    // P goes to the ring, not to the pen: it names no ring item, so nothing changes.
    await page.keyboard.press("p");
    assert.equal((await ui(page)).tool, "eraser");
    await page.keyboard.press("3");
    await page.clock.runFor(10);
    assert.equal(await page.locator('[data-testid="radial-menu"]').count(), 0);
    assert.deepEqual([(await ui(page)).tool, (await ui(page)).color], ["pen", "#dc2626"]);

    // The backdrop closes the ring without running anything; so does hiding the board.
    await page.keyboard.press("q");
    await page.locator('[data-testid="radial-menu"]').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('[data-testid="radial-menu"]').count(), 0);
    await page.keyboard.press("q");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.showPlaceholder());
    await page.locator('[data-testid="radial-menu"]').waitFor({ state: "detached" });
    await page.close();
  });

  it("collapses the ribbon and switches the eraser modes", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const drawTab = page.getByRole("tab", { name: "Vẽ" });
    const strip = page.locator(".ribbon-strip");
    assert.equal(await drawTab.getAttribute("aria-selected"), "true");
    await drawTab.click();
    assert.deepEqual([await strip.count(), await drawTab.getAttribute("aria-selected")], [0, "false"]);
    await drawTab.click();
    assert.deepEqual([await strip.count(), await drawTab.getAttribute("aria-selected")], [1, "true"]);

    const partial = page.getByRole("button", { name: "Tẩy một phần" });
    assert.equal(await partial.count(), 0);
    await strip.getByRole("button", { name: "Tẩy", exact: true }).click();
    assert.equal(await partial.getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Tẩy cả nét" }).click();
    assert.equal((await ui(page)).eraserMode, "stroke");
    assert.equal(await page.getByRole("button", { name: "Tẩy cả nét" }).getAttribute("aria-pressed"), "true");
    await page.keyboard.press("p");
    assert.equal(await partial.count(), 0);

    await page.getByRole("button", { name: "Thu gọn dải công cụ" }).click();
    assert.equal(await strip.count(), 0);
    await page.getByRole("button", { name: "Mở rộng dải công cụ" }).click();
    assert.equal(await strip.count(), 1);
    await page.close();
  });

  it("sends the ribbon's, status bar's and page column's buttons down the road the keys and the search take", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openThreePages(page);
    const last = () => page.evaluate(() => window.__VELLORA_PREVIEW__.board.getState().lastCommand);
    const ribbon = page.locator(".docs-ribbon");

    await ribbon.getByRole("button", { name: "Dạ quang", exact: true }).click();
    assert.deepEqual([(await ui(page)).tool, await last()], ["highlighter", "highlighter"]);
    await page.keyboard.press("v");
    assert.deepEqual([(await ui(page)).tool, await last()], ["select", "select"]);

    await ribbon.getByRole("tab", { name: "Trang đầu" }).click();
    const field = page.getByRole("combobox", { name: "Tìm công cụ và lệnh nhanh" });
    const deleters = [
      ["ribbon", () => ribbon.getByRole("button", { name: "Xoá trang", exact: true }).click()],
      ["status bar", () => page.locator(".bottom-bar").getByRole("button", { name: "Xoá trang", exact: true }).click()],
      ["page column", () => page.locator(".page-column").getByRole("button", { name: "Xoá", exact: true }).click()],
      [
        "search",
        async () => {
          await page.keyboard.press("Control+k");
          await field.fill("xoa trang");
          await page.keyboard.press("Enter");
        },
      ],
    ];
    for (const [name, run] of deleters) {
      await run();
      assert.deepEqual([(await engineDoc(page)).pages, await last()], [2, "delete-page"], name);
      await page.keyboard.press("Control+z");
      assert.equal((await engineDoc(page)).pages, 3, name);
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("holds the status bar's zoom and page navigation to their limits", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openThreePages(page);
    const setZoom = (z) => page.evaluate((z) => window.__VELLORA_PREVIEW__.services.engine.setZoom(z), z);
    const zoomIn = page.getByRole("button", { name: "Phóng to" });
    const zoomOut = page.getByRole("button", { name: "Thu nhỏ" });

    await setZoom(3.8);
    await zoomIn.click();
    assert.ok(Math.abs((await ui(page)).zoom - 4) < 1e-9);
    await zoomIn.click();
    assert.ok(Math.abs((await ui(page)).zoom - 4) < 1e-9);
    await setZoom(5);
    await zoomIn.click();
    assert.equal((await ui(page)).zoom, 5, "zoom in never zooms out");
    await setZoom(0.27);
    await zoomOut.click();
    assert.ok(Math.abs((await ui(page)).zoom - 0.25) < 1e-9);
    await setZoom(0.3);
    const presets = await page.getByLabel("Mức thu phóng phần trăm").evaluate((s) => [s.value, [...s.options].map((o) => o.text)]);
    assert.deepEqual(presets, ["30", ["30%", "50%", "75%", "100%", "125%", "150%", "200%"]]);

    const prev = page.getByRole("button", { name: "Trang trước" });
    const next = page.getByRole("button", { name: "Trang sau" });
    const indicator = page.locator(".status-page");
    assert.deepEqual([await prev.isDisabled(), await next.isDisabled(), await indicator.textContent()], [true, false, "Trang 1 / 3"]);
    await next.click();
    await next.click();
    assert.deepEqual([await next.isDisabled(), await indicator.textContent()], [true, "Trang 3 / 3"]);
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.snapshot().canUndo), false);
    await page.close();
  });

  it("jumps to a page from the outline", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openThreePages(page);
    await page.getByRole("tab", { name: "Mục lục" }).click();
    const entries = page.getByRole("list", { name: "Mục lục tài liệu" }).locator(".outline-entry");
    assert.equal(await entries.count(), 4);
    await page.locator(".outline-entry.kind-heading").click();
    assert.equal((await engineDoc(page)).active, 2);
    const centre = await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      const v = e.camera.view;
      return e.camera.toPage(v.width / 2, v.height / 2);
    });
    assert.deepEqual([Math.round(centre.x), Math.round(centre.y)], [100, 700]);
    await page.locator(".outline-entry.kind-page").first().click();
    assert.equal((await engineDoc(page)).active, 0);
    await page.close();
  });

  it("shows the presentation toolbar and leaves presenting on Escape", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openThreePages(page);
    await page.getByRole("tab", { name: "Xem" }).click();
    await page.locator(".ribbon-strip").getByRole("button", { name: "Trình chiếu" }).click();
    const bar = page.getByRole("toolbar", { name: "Thanh trình chiếu" });
    await bar.waitFor();
    assert.equal(await page.locator(".docs-ribbon, .bottom-bar").count(), 0);
    await bar.getByRole("button", { name: "Bút laser" }).click();
    await bar.getByRole("button", { name: "Trang sau" }).click();
    assert.equal(await bar.locator("[aria-live]").textContent(), "2/3");
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    assert.deepEqual([(await app(page)).presenting, (await ui(page)).tool], [false, "laser"]);
    await page.close();
  });

  it("hands dropped and pasted pictures to the io service, ten per drop at most", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    // A drop reads each file's picture header before it places any: the dropped files are real PNGs.
    const pngs = Array.from({ length: 12 }, (_, i) => [...png(i + 1, 1)]);
    const sent = await page.evaluate((pngs) => {
      const { services } = window.__VELLORA_PREVIEW__;
      const calls = [];
      window.__pictureCalls = calls;
      services.io = {
        importImageBytes: async (lessonId, bytes, mime, name, centre) => {
          calls.push({ lessonId, n: bytes.length, mime, name, x: Math.round(centre.x), y: Math.round(centre.y) });
          return null;
        },
      };
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const r = viewport.getBoundingClientRect();
      const at = services.engine.camera.toPage(200, 150);
      const drop = (files) => {
        const data = new DataTransfer();
        for (const f of files) data.items.add(f);
        viewport.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 200, clientY: r.top + 150 }));
      };
      drop([new File(["notes"], "a.txt", { type: "text/plain" })]);
      drop(pngs.map((bytes, i) => new File([new Uint8Array(bytes)], `p${i}.png`, { type: "image/png" })));
      const paste = new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: new DataTransfer() });
      paste.clipboardData.items.add(new File([new Uint8Array(3)], "", { type: "image/jpeg" }));
      document.body.dispatchEvent(paste);
      return { at: [Math.round(at.x), Math.round(at.y)], pasteHandled: paste.defaultPrevented };
    }, pngs);
    // Each picture's bytes are read before it is handed on; wait until all eleven arrived.
    let calls = { ...sent, calls: [] };
    for (let i = 0; i < 500 && calls.calls.length < 11; i++) {
      calls = { ...sent, calls: await page.evaluate(() => window.__pictureCalls) };
    }
    assert.equal(calls.calls.length, 11);
    const dropped = calls.calls.filter((c) => c.mime === "image/png");
    assert.deepEqual(dropped.map((c) => c.name), Array.from({ length: 10 }, (_, i) => `p${i}.png`));
    assert.deepEqual([dropped[0].x, dropped[0].y], calls.at);
    assert.deepEqual([dropped[9].x - dropped[0].x, dropped[9].y - dropped[0].y], [216, 216]);
    const pasted = calls.calls.find((c) => c.mime === "image/jpeg");
    assert.deepEqual([pasted.name, pasted.lessonId, calls.pasteHandled], ["Ảnh dán", "les_e2e", true]);
    await page.close();
  });
});
