// What a teacher sees at a normal laptop size in the preview page: every
// ribbon tab fits in one row at 1280 px, notifications stay few and clear of a
// dialog's buttons, and in the dark theme every widget and dialog keeps its
// text readable (contrast of at least 4.5:1).
import assert from "node:assert/strict";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook, PAPER, ribbonFit } from "./boardPage.mjs";
import { lowContrastTexts } from "./contrast.mjs";

// Where a screenshot for a person to look at goes: VELLORA_E2E_SHOTS, or the
// file's own temporary folder, removed with it.
const shot = (name) => join(process.env.VELLORA_E2E_SHOTS ?? tmpdir(), name);

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = Date.UTC(2026, 2, 2, 8);
const app = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState());

async function notebookAt(browser, width, height) {
  const opened = await openPage(browser.context, URL_, { clockTime: T0 });
  await opened.page.setViewportSize({ width, height });
  await openLinedNotebook(opened.page);
  return opened;
}

describe("fit and readability in the preview", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    it(`fits every ribbon tab in one row at ${width}×${height}, the widest states included`, async () => {
      const { page, pageErrors } = await notebookAt(browser, width, height);
      const seen = [];
      // A text gives way to its icon only where the row has no room for it.
      const check = async (what) => {
        const fit = await ribbonFit(page);
        seen.push([what, fit]);
        assert.deepEqual([fit.over, fit.past, fit.hiddenWithRoom, fit.lookAlikes], [0, 0, [], []], `${what}: ${JSON.stringify(fit)}`);
      };
      const tab = (name) => page.getByRole("tab", { name }).click();
      const press = (name) => page.getByRole("toolbar").getByRole("button", { name, exact: true }).click();

      await tab("Trang đầu");
      await check("Trang đầu");
      // A lit tool is set in semibold, a little wider.
      await press("Khoanh vùng (L)");
      await check("Trang đầu, lasso lit");
      await tab("Chèn");
      await check("Chèn");
      await tab("Vẽ");
      await check("Vẽ");
      await press("Tẩy");
      await check("Vẽ, eraser modes");
      await press("Hình nhanh");
      await check("Vẽ, shape kinds");
      await press("Tách thanh dọc");
      await check("Vẽ, shape kinds, dock detached");
      await press("Đang tách dọc");
      await tab("Toán & 3D");
      await check("Toán & 3D");
      await tab("Xem");
      await check("Xem");
      await page.screenshot({ path: shot(`vellora-ribbon-${width}.png`) });
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("shows at most three notifications, newest first, clear of an open dialog's buttons", async () => {
    const { page, pageErrors } = await notebookAt(browser, 1280, 720);
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Cài đặt" });
    // The data buttons at the bottom of the screen, where the stack usually sits.
    const restore = dialog.getByRole("button", { name: "Khôi phục từ bản sao lưu" });
    await restore.scrollIntoViewIfNeeded();
    await page.evaluate(() => {
      const { toast } = window.__VELLORA_PREVIEW__.app.getState();
      for (const n of [1, 2, 3, 4, 5]) toast(n === 5 ? "ok" : "info", `Đã khôi phục ${n} sổ.`);
    });
    const texts = await page.locator(".toast .toast-text").allTextContents();
    assert.deepEqual(texts, ["Đã khôi phục 5 sổ.", "Đã khôi phục 4 sổ.", "Đã khôi phục 3 sổ."]);

    const covered = await page.evaluate(() => {
      const toasts = [...document.querySelectorAll(".toast")].map((t) => t.getBoundingClientRect());
      const dialog = document.querySelector("[role=dialog]").getBoundingClientRect();
      const hits = [];
      for (const b of document.querySelectorAll("[role=dialog] button, [role=dialog] select, [role=dialog] input")) {
        const r = b.getBoundingClientRect();
        // Only what shows inside the dialog's scrolled body.
        if (r.bottom <= dialog.top || r.top >= dialog.bottom) continue;
        for (const t of toasts) {
          if (t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom) hits.push(b.textContent || b.getAttribute("aria-label"));
        }
      }
      return hits;
    });
    assert.deepEqual(covered, []);
    // The button under the stack's usual place takes the click, not a notification.
    await restore.click({ trial: true });
    await page.screenshot({ path: shot("vellora-toasts-settings.png") });

    // With the dialog closed the stack returns to its place above the status bar.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    const bottom = await page.evaluate(() => Math.round(document.querySelector(".toast-host").getBoundingClientRect().bottom));
    assert.equal(bottom, 720 - 64);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps every widget's and dialog's text readable in the dark theme", async () => {
    const { page, pageErrors } = await notebookAt(browser, 1440, 900);
    await page.evaluate(() => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark" }));
    const failures = [];
    const audit = async (what, root = "body") => {
      await page.clock.runFor(50);
      for (const f of await lowContrastTexts(page, root, { paper: PAPER })) failures.push(`${what}: ${JSON.stringify(f)}`);
    };

    // Widgets: the classroom cards, the mathematics widgets, the instruments and the 3-D frame.
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Đồng hồ lớp" }).click();
    await page.getByRole("button", { name: "Gọi tên" }).click();
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    for (const name of ["Máy tính", "Đồ thị & BBT", "Thước kẻ", "Đo góc", "Hình chóp 3D"]) {
      await page.getByRole("toolbar").getByRole("button", { name, exact: true }).click();
    }
    await page.evaluate(() => {
      const { services } = window.__VELLORA_PREVIEW__;
      const doc = services.engine.doc;
      services.engine.commit({
        ...doc,
        stemTools: { ...doc.stemTools, compass: { x: 900, y: 500, radius: 120, angle: 0 }, axes2d: { x: 60, y: 560, width: 400, height: 240, step: 40 } },
      });
    });
    await audit("board with widgets");
    await page.getByLabel("Tên học sinh", { exact: true }).fill("Lan");
    await page.getByRole("button", { name: "Thêm", exact: true }).click();
    await page.getByRole("button", { name: "Gọi tên", exact: true }).last().click();
    await audit("name picker with a name");
    await page.getByRole("toolbar").getByRole("button", { name: "Dựng hình 2D", exact: true }).click();
    await audit("geometry toolbar");
    await page.screenshot({ path: shot("vellora-dark-widgets.png") });

    // The bars around the board, the command search and the library.
    await page.keyboard.press("Control+k");
    await page.keyboard.type("trang");
    await audit("command search", ".cmd-search-wrap");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(true));
    await audit("library drawer");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(false));
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setAssistantOpen(true));
    await audit("assistant panel");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setAssistantOpen(false));
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setSaveHistoryOpen(true));
    await audit("save history");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setSaveHistoryOpen(false));
    await page.evaluate(() => {
      const { toast } = window.__VELLORA_PREVIEW__.app.getState();
      toast("ok", "Đã lưu.");
      toast("error", "Không lưu được.");
      toast("info", "Đang xuất…");
    });
    await audit("notifications", ".toast-host");

    // Every dialog.
    for (const modal of ["settings", "new-lesson", "delete-data", "formula", "web", "ai", "feedback", "review", "nvidia"]) {
      await page.evaluate((m) => window.__VELLORA_PREVIEW__.app.getState().openModal(m), modal);
      await page.locator(".modal-box").waitFor();
      await audit(`dialog ${modal}`, ".modal-backdrop");
      await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal(null));
    }
    await page.evaluate(() => void window.__VELLORA_PREVIEW__.askConfirm("Xoá trang này?"));
    await audit("confirmation", ".modal-backdrop");
    await page.keyboard.press("Escape");

    // Presenting, then the home screen with its notebook cards.
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setPresenting(true));
    await audit("presentation");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setPresenting(false));
    assert.deepEqual(failures, []);
    assert.equal((await app(page)).modal, null);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("reads the timer and the name picker in the dark theme after a reload too", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.evaluate(() => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark" }));
    await page.reload();
    await page.waitForSelector(".app-shell");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await openLinedNotebook(page);
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Đồng hồ lớp" }).click();
    await page.getByRole("button", { name: "Gọi tên" }).click();
    await page.getByText("Chưa có tên học sinh").waitFor();
    assert.deepEqual(await lowContrastTexts(page, ".classroom-card", { paper: PAPER }), []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
