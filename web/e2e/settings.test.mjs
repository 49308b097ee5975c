// The settings screen, the delete-data dialog, the update popover and the
// maintenance banner in the preview page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { updateReport } from "./updateReport.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const probe = (page, fn, arg) => page.evaluate(fn, arg);

const RESULT = updateReport({
  platform: "windows-x86_64",
  installKind: "auto",
  publishedAt: "2026-12-01",
  notes: [],
  releasePageUrl: null,
  checkedAtMs: 1764576000000,
});

const setUpdate = (page, info) => probe(page, (i) => window.__VELLORA_PREVIEW__.app.getState().setUpdateInfo(i), info);

describe("settings and update notices in the preview", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("offers no CLI choices, keeps keys in session memory and shows the edge only for the half-ring", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Cài đặt" });
    await dialog.getByTestId("telemetry-summary").getByText("Đo lường cục bộ:", { exact: false }).waitFor();
    assert.equal(await dialog.locator("details.settings-advanced").count(), 0);
    assert.equal(await dialog.getByRole("option", { name: "Gói Claude (Claude Code)" }).count(), 0);
    await dialog.getByRole("textbox", { name: "Khoá API" }).fill("AIza-preview-5678");
    await dialog.getByRole("button", { name: "Lưu khoá" }).click();
    await dialog.getByText(/^Đã lưu khoá .*5678 trong bộ nhớ phiên\.$/).waitFor();
    await dialog.getByRole("button", { name: "Xoá khoá" }).click();
    await dialog.getByText("Chưa có khoá cho nhà cung cấp này.").waitFor();

    const edge = dialog.getByRole("combobox", { name: "Mép" });
    assert.equal(await edge.count(), 0);
    await dialog.getByRole("combobox", { name: "Vòng Lệnh" }).selectOption("C");
    await edge.selectOption("left");
    assert.equal(await probe(page, () => window.__VELLORA_PREVIEW__.settings.getState().radialEdge), "left");
    await dialog.getByRole("combobox", { name: "Vòng Lệnh" }).selectOption("A");
    assert.equal(await edge.count(), 0);

    // The screen follows the language at once.
    await dialog.getByRole("combobox", { name: "Ngôn ngữ giao diện & mẫu giấy" }).selectOption("en");
    await page.getByRole("dialog", { name: "Settings" }).getByRole("option", { name: "Extra Large (125%)" }).waitFor({ state: "attached" });
    await page.getByRole("dialog", { name: "Settings" }).getByRole("combobox", { name: "Interface & paper language" }).selectOption("vi");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("offers the crash report as a prefilled feedback draft", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await probe(page, () => window.__VELLORA_PREVIEW__.services.telemetry.recordError("board", "E_X", "Vẽ lỗi"));
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    const notice = page.getByRole("dialog", { name: "Cài đặt" }).locator(".crash-notice");
    await notice.getByText("Phát hiện sự cố gần nhất (frontend_error): [E_X] Vẽ lỗi").waitFor();
    await notice.getByRole("button", { name: "Gửi báo cáo sự cố" }).click();
    const form = page.getByRole("dialog", { name: "Gửi góp ý & Báo lỗi (Beta)" });
    const message = await form.getByRole("textbox", { name: "Nội dung góp ý hoặc báo lỗi" }).inputValue();
    assert.equal(message, "Báo sự cố tự động (frontend_error, v2.0.0-beta.2): [E_X] Vẽ lỗi");
    assert.equal(await form.getByRole("button", { name: "Báo lỗi" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps the tabs at level 1 and closes them at level 2", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await page.locator('.template-card[data-paper="lined_wide"]').click();
    await page.waitForSelector(".board-stack:not(.hidden)");
    const tabs = () => probe(page, () => window.__VELLORA_PREVIEW__.app.getState().openTabs.length);
    for (const [level, button, left] of [
      [1, "Xoá danh sách học sinh", 1],
      [2, "Xoá toàn bộ dữ liệu", 0],
    ]) {
      await probe(page, () => window.__VELLORA_PREVIEW__.app.getState().openModal("delete-data"));
      const dialog = page.getByRole("dialog", { name: "Xoá dữ liệu" });
      await dialog.getByText("Xoá 0 tên học sinh lưu trên máy. Sổ ghi chú giữ nguyên.").waitFor();
      await dialog.getByRole("radio", { name: new RegExp(`Mức ${level}`) }).check();
      if (level === 2) {
        // The accent typed as a combining mark confirms as well.
        await dialog.getByRole("textbox", { name: "Gõ XOÁ để xác nhận" }).pressSequentially("XOA\u0301");
      }
      await dialog.getByRole("button", { name: button }).click();
      await dialog.getByRole("status").waitFor();
      assert.equal(await tabs(), left);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows the update in the popover by its install kind, with the built-in news when it has none", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await setUpdate(page, RESULT);
    await page.locator(".update-bell.has-update").click();
    const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
    await popover.getByText("· 50.0 MB", { exact: false }).waitFor();
    await popover.getByText("Thông tin bản cập nhật có chữ ký xác nhận của Vellora").waitFor();
    await popover.getByRole("button", { name: "Tải và cài đặt v2.1.0" }).waitFor();
    await popover.getByRole("heading", { name: "Có gì mới trong v2.1.0" }).waitFor();
    await popover.getByText("Mở song song nhiều sổ trên thanh Tab ngang", { exact: false }).waitFor();

    await setUpdate(page, { ...RESULT, installKind: "store", sizeBytes: 0 });
    await popover.getByRole("button", { name: "Mở App Store để cập nhật" }).waitFor();
    assert.equal(await popover.getByText("MB", { exact: false }).count(), 0);

    // A press outside closes it; the popover's own check brings the preview's answer.
    await page.mouse.click(640, 500);
    await popover.waitFor({ state: "detached" });
    await page.locator(".update-bell").click();
    await popover.getByRole("button", { name: "Kiểm tra bản mới" }).click();
    await page.locator(".toast", { hasText: "Vellora v2.0.0-beta.2 đang là phiên bản mới nhất." }).waitFor();
    await popover.getByText("Đang dùng phiên bản mới nhất · Kiểm tra lúc", { exact: false }).waitFor();
    assert.equal(await page.locator(".update-bell.has-update").count(), 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("hides a closed maintenance text until the text changes", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    const banner = page.locator(".maintenance-banner");
    await setUpdate(page, { ...RESULT, hasUpdate: false, maintenanceBanner: "Bảo trì lúc 22:00" });
    await banner.getByText("Bảo trì lúc 22:00").waitFor();
    await banner.getByRole("button", { name: "Đóng thông báo bảo trì" }).click();
    await banner.waitFor({ state: "detached" });
    await setUpdate(page, { ...RESULT, hasUpdate: false, maintenanceBanner: "Bảo trì lúc 22:00" });
    assert.equal(await banner.count(), 0);
    await setUpdate(page, { ...RESULT, hasUpdate: false, maintenanceBanner: "Bảo trì lúc 23:00" });
    await banner.getByText("Bảo trì lúc 23:00").waitFor();
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
