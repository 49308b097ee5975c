// The library road in Chromium against the real core: `vellora-cli serve`
// with a fresh data folder serves the built page and answers its commands.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const T0 = new Date("2026-03-02T08:00:00Z").getTime();
const TITLE = "Đại số 10 — Phương trình";

const chip = (page) => page.locator(".save-chip [role=status]");
const hook = (page, fn, arg) => page.evaluate(fn, arg);

/** Waits for the lone question dialog and answers it with its primary button. */
async function confirmQuestion(page, text) {
  const form = page.locator(".question-form");
  if (text !== undefined) await form.locator(".text-input").fill(text);
  await form.locator(".btn-primary").click();
  await form.waitFor({ state: "detached" });
}

describeWithCore("library against the real core", () => {
  let session;
  let browser;
  let core;
  let data;
  before(async () => {
    session = await startCoreSession("vellora-e2e-core-");
    ({ browser, core, dir: data } = session);
  });
  after(async () => {
    await session?.close();
  });

  it("creates, autosaves, finds, files, trashes, restores and reopens a notebook", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url, { clockTime: T0 });
    assert.equal(await hook(page, () => window.__VELLORA_PREVIEW__.services.isDesktop), true);
    await page.getByText("Chưa có sổ nào trong mục này.", { exact: false }).waitFor();

    // New-notebook dialog: blank name, dotted paper.
    await page.getByRole("button", { name: "Tuỳ chỉnh bìa & mẫu giấy…" }).click();
    const dialog = page.getByRole("dialog", { name: "Tạo sổ mới" });
    await dialog.locator('button[data-paper="dots_5mm"]').click();
    await dialog.getByRole("button", { name: "Tạo sổ", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const tab = page.locator(".doc-tab.active .doc-tab-label");
    assert.equal(await tab.innerText(), "Sổ mới");
    const opened = await hook(page, () => {
      const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
      return { paper: doc.pages[0].paper, title: doc.title, id: doc.id };
    });
    assert.deepEqual({ paper: opened.paper, title: opened.title }, { paper: "dots_5mm", title: "Sổ mới" });
    assert.match(opened.id, /^les_[0-9a-f]{20}$/);

    // A stroke: unsaved at once, saved 800 ms later.
    await page.clock.runFor(50);
    const box = await page.locator(".board-canvas-wet").boundingBox();
    await page.mouse.move(box.x + box.width / 2 - 100, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(box.x + box.width / 2 - 100 + i * 10, box.y + box.height / 2 + (i % 5) * 4);
    await page.mouse.up();
    await page.clock.runFor(50);
    assert.equal(await chip(page).innerText(), "Chưa lưu…");
    await page.clock.runFor(700);
    assert.equal(await chip(page).innerText(), "Chưa lưu…");
    await page.clock.runFor(50);
    await page.waitForFunction(() => document.querySelector(".save-chip [role=status]")?.textContent === "Đã lưu");

    // A title edit renames the tab at once and is saved by autosave.
    await page.getByRole("textbox", { name: "Tên sổ" }).fill(TITLE);
    assert.equal(await tab.innerText(), TITLE);
    await page.clock.runFor(800);
    await page.waitForFunction(() => document.querySelector(".save-chip [role=status]")?.textContent === "Đã lưu");
    await page.close();

    // After a reload the notebook is in the library with its title, and a search without accents finds it.
    const again = await openPage(browser.context, core.url);
    const p = again.page;
    // The clock belongs to the browser context; from here on it runs freely.
    await p.clock.resume();
    const card = p.locator(`.doc-card[data-lesson-id="${opened.id}"]`);
    await card.getByText(TITLE).waitFor();
    await p.getByRole("searchbox", { name: "Tìm sổ trong thư viện" }).fill("dai so phuong");
    await p.getByText(/^Tìm thấy 1 sổ khớp từ khoá/).waitFor();
    await card.waitFor();

    // A folder, then the drawer: pin, move, trash, restore.
    await p.getByRole("button", { name: "Thư mục mới" }).click();
    await confirmQuestion(p, "Lớp 10A");
    await p.locator(".folder-chips").getByText("Lớp 10A").waitFor();
    await hook(p, () => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(true));
    const drawer = p.getByRole("complementary", { name: "Thư viện sổ" });
    const row = drawer.locator(`.lesson-row[data-lesson-id="${opened.id}"]`);
    await row.getByRole("button", { name: "Ghim", exact: true }).click();
    await row.getByRole("button", { name: "Bỏ ghim", exact: true }).waitFor();
    const folderId = await hook(p, () => window.__VELLORA_PREVIEW__.app.getState().folders[0].id);
    await row.getByRole("combobox", { name: `Chuyển ${TITLE} sang thư mục` }).selectOption(folderId);
    await p.waitForFunction(
      ([id, folder]) => window.__VELLORA_PREVIEW__.app.getState().lessons.find((l) => l.id === id)?.folderId === folder,
      [opened.id, folderId],
    );
    await row.getByRole("button", { name: `Chuyển ${TITLE} vào thùng rác` }).click();
    await drawer.getByRole("button", { name: "Thùng rác (1)" }).click();
    await drawer.locator(`.lesson-row[data-lesson-id="${opened.id}"]`).getByRole("button", { name: "Khôi phục" }).click();
    await drawer.getByRole("button", { name: "Thùng rác (0)" }).waitFor();
    await drawer.getByRole("button", { name: "Sổ của tôi" }).click();
    const restored = await hook(p, (id) => window.__VELLORA_PREVIEW__.app.getState().lessons.find((l) => l.id === id), opened.id);
    assert.deepEqual(
      { title: restored.title, isPinned: restored.isPinned, folderId: restored.folderId, isTrashed: restored.isTrashed },
      { title: TITLE, isPinned: true, folderId, isTrashed: false },
    );
    await hook(p, () => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(false));

    // Open it from the home screen, then a sample opens as a new tab.
    await p.getByRole("searchbox", { name: "Tìm sổ trong thư viện" }).fill("");
    await p.locator(".folder-chips").getByText("Tất cả sổ").click();
    await card.locator(".doc-open").click();
    await p.locator(".doc-tab.active").getByText(TITLE).waitFor();
    await p.getByRole("button", { name: "Trang chủ", exact: true }).click();
    const sample = "Phương pháp ghi chú Cornell & Kế hoạch tuần hiệu quả";
    await p.locator(".demo-chip", { hasText: sample }).click();
    await p.locator(".doc-tab.active").getByText(sample).waitFor();
    assert.equal(await p.locator(".tab-row .doc-tab").count(), 2);
    await p.getByText("Đã tạo bản sao từ sổ mẫu.").waitFor();

    // Back to the notebook: the history popover restores the save before the title edit.
    await p.locator(".tab-row .doc-tab", { hasText: TITLE }).locator(".doc-tab-label").click();
    await p.locator(".title-field").and(p.locator(`[value="${TITLE}"]`)).waitFor();
    await p.locator(".save-chip").click();
    const popover = p.getByRole("dialog", { name: "Lịch sử lưu và khôi phục" });
    await popover.getByRole("button", { name: "Khôi phục bản lưu trước" }).click();
    await confirmQuestion(p);
    await p.getByText("Đã khôi phục bản lưu trước đó.").waitFor();
    await popover.waitFor({ state: "detached" });
    assert.equal(await p.getByRole("textbox", { name: "Tên sổ" }).inputValue(), "Sổ mới");
    const strokes = await hook(p, () => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].strokes.length);
    assert.equal(strokes, 1);
    assert.equal(await p.locator(".doc-tab.active .doc-tab-label").innerText(), "Sổ mới");

    // The notebook lives on disk as a lesson folder of its own.
    assert.ok(existsSync(join(data, "data")));
    assert.ok(readdirSync(join(data, "data"), { recursive: true }).some((f) => String(f).includes(opened.id)));
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    assert.deepEqual(again.pageErrors, []);
    await p.close();
  });
});
