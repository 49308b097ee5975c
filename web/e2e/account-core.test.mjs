// The settings screen, the delete-data dialog, the update notices and the
// feedback form in Chromium against the real core (`vellora-cli serve`), with
// a fake feedback server on 127.0.0.1.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const probe = (page, fn, arg) => page.evaluate(fn, arg);
const toolNow = (page) => probe(page, () => window.__VELLORA_PREVIEW__.board.getState().ui?.tool ?? null);

/** The feedback server: answers each report with 201 and an id, and keeps what it received. */
function feedbackServer() {
  const received = [];
  let server = null;
  let port = 0;
  const listen = () =>
    new Promise((resolve) => {
      server = createServer((req, res) => {
        let body = "";
        req.on("data", (chunk) => (body += chunk));
        req.on("end", () => {
          if (req.method !== "POST" || req.url !== "/v1/feedback") {
            res.writeHead(404).end();
            return;
          }
          received.push(JSON.parse(body));
          res.writeHead(201, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ id: `fb_e2e_${received.length}` }));
        });
      });
      server.listen(port, "127.0.0.1", () => {
        port = server.address().port;
        resolve();
      });
    });
  return {
    received,
    listen,
    base: () => `http://127.0.0.1:${port}/`,
    down: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

/** Starts a notebook from the gallery and waits until the library lists it. */
async function startNotebook(page) {
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
  const before = await probe(page, () => window.__VELLORA_PREVIEW__.app.getState().lessons.length);
  await page.locator('.template-card[data-paper="dots_5mm"]').click();
  await page.waitForSelector(".board-stack:not(.hidden)");
  await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.app.getState().lessons.length === n + 1, before);
  return before + 1;
}

const UPDATE = {
  currentVersion: "2.0.0-beta.2",
  latestVersion: "2.1.0",
  hasUpdate: true,
  forceUpdate: true,
  minSupportedVersion: null,
  maintenanceBanner: "<b>Bảo trì</b> máy chủ lúc 22:00",
  featureFlags: {},
  platform: "windows-x86_64",
  installKind: "auto",
  publishedAt: "2026-12-01",
  title: "Vellora 2.1",
  notes: ["<img src=x onerror=alert(1)>Sửa lỗi lưu sổ", "Thêm thước đo góc"],
  downloadUrl: null,
  releasePageUrl: "https://vellora.ormivale.net/releases/2.1.0",
  sizeBytes: 52428800,
  checkedAtMs: 1764576000000,
};

describeWithCore("settings and account screens against the real core", () => {
  const feedback = feedbackServer();
  let session;
  before(async () => {
    await feedback.listen();
    session = await startCoreSession("vellora-e2e-account-", {}, [], ["--feedback-url", feedback.base()]);
  });
  after(async () => {
    await session?.close();
    await feedback.down().catch(() => {});
  });

  it("withdraws consent when the provider changes, keeps a key masked, and hides the CLI choices again", async () => {
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Cài đặt" });
    const consent = dialog.getByRole("checkbox", { name: /Tôi đồng ý gửi vùng nét/ });
    const provider = dialog.getByRole("combobox", { name: "Nhà cung cấp" });
    await dialog.getByText("Hạn mức AI hôm nay:", { exact: false }).waitFor();
    assert.match(await dialog.getByTestId("telemetry-summary").innerText(), /^Đo lường cục bộ: Đang bật · Hàng đợi: \d+ sự kiện/);

    await consent.check();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.ai.consent());
    await provider.selectOption("openai");
    await page.waitForFunction(async () => !(await window.__VELLORA_PREVIEW__.services.ai.consent()));
    assert.equal(await consent.isChecked(), false);
    assert.equal(await probe(page, () => window.__VELLORA_PREVIEW__.settings.getState().aiProvider), "openai");

    // Seven characters cannot be saved; the key is sent as typed and comes back masked.
    const key = dialog.getByRole("textbox", { name: "Khoá API" });
    await key.fill("sk-1234");
    assert.equal(await dialog.getByRole("button", { name: "Lưu khoá" }).isDisabled(), true);
    await key.fill("  sk-e2e-0123456789wxyz ");
    await dialog.getByRole("button", { name: "Lưu khoá" }).click();
    await dialog.getByText("Đã lưu khoá ****wxyz trong kho khoá của máy tính.").waitFor();
    await page.locator(".toast", { hasText: "Đã lưu khoá vào kho khoá của hệ điều hành." }).waitFor();
    assert.equal(await key.inputValue(), "");
    const stored = await probe(page, () => window.__VELLORA_PREVIEW__.services.ai.keyStatus("openai"));
    assert.deepEqual(stored, { provider: "openai", present: true, masked: "****wxyz" });

    // The CLI choices: shown on request, and switching them off with one chosen returns to Gemini without consent.
    await dialog.getByText("Nâng cao (Người dùng kỹ thuật", { exact: false }).click();
    const advanced = dialog.getByRole("checkbox", { name: /Hiện 3 lựa chọn gói CLI/ });
    await advanced.check();
    await provider.selectOption("claude_cli");
    await dialog.getByRole("list", { name: "Trạng thái gói đăng ký" }).getByText("Claude", { exact: false }).waitFor();
    await consent.check();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.ai.consent());
    await advanced.uncheck();
    assert.equal(await provider.inputValue(), "gemini");
    await page.waitForFunction(async () => !(await window.__VELLORA_PREVIEW__.services.ai.consent()));
    assert.equal(await provider.locator('option[value="claude_cli"]').count(), 0);

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("sends a report to the feedback server, queues one while it is down, and sends the queue when it is back", async () => {
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    await startNotebook(page);
    const tool = await toolNow(page);
    await page.getByRole("button", { name: "Gửi góp ý và báo lỗi" }).click();
    const dialog = page.getByRole("dialog", { name: "Gửi góp ý & Báo lỗi (Beta)" });
    const field = dialog.getByRole("textbox", { name: "Nội dung góp ý hoặc báo lỗi" });
    const send = dialog.getByRole("button", { name: "Gửi phản hồi" });

    // Typed letters stay in the field; none of them picks a board tool.
    await field.pressSequentially("  123456789 ");
    await dialog.getByText("Cần thêm ít nhất 1 ký tự để gửi.").waitFor();
    assert.equal(await send.isDisabled(), true);
    await field.fill("");
    await field.pressSequentially("help: pen vs eraser lost on save");
    assert.equal(await field.inputValue(), "help: pen vs eraser lost on save");
    assert.equal(await toolNow(page), tool);
    await dialog.getByRole("button", { name: "Đánh giá 3 sao" }).click();
    await dialog.getByRole("button", { name: "Đánh giá 3 sao" }).click();
    assert.equal(await dialog.getByText("3/5 sao").count(), 0);
    await dialog.getByRole("button", { name: "Đánh giá 4 sao" }).click();
    await send.click();
    const ok = dialog.locator(".feedback-banner.ok");
    await ok.waitFor();
    assert.match(await ok.innerText(), /^\[OK\] .+ \(Mã tiếp nhận: fb_e2e_1\)$/);
    assert.equal(await field.inputValue(), "");
    assert.equal(feedback.received.length, 1);
    assert.equal(feedback.received[0].message, "help: pen vs eraser lost on save");
    assert.equal(feedback.received[0].rating, 4);
    assert.equal(feedback.received[0].category, "bug");
    assert.equal(feedback.received[0].context.screen, "board");

    await feedback.down();
    await dialog.getByRole("button", { name: "Đề xuất", exact: true }).click();
    await field.fill("Thêm bút màu cam cho bảng đen");
    await send.click();
    const queued = dialog.locator(".feedback-banner.queued");
    await queued.waitFor();
    assert.match(await queued.innerText(), /^\[INFO\] /);
    const queue = dialog.getByRole("region", { name: "Hàng đợi phản hồi chờ gửi lại" });
    await queue.getByText("Hàng đợi chờ gửi lại (1)").waitFor();
    await queue.getByText("Thêm bút màu cam cho bảng đen").waitFor();
    await queue.getByText("Đề xuất", { exact: true }).waitFor();
    assert.equal(feedback.received.length, 1);

    await feedback.listen();
    await queue.getByRole("button", { name: "Gửi lại tất cả" }).click();
    await page.locator(".toast", { hasText: "Đã gửi thành công 1 phản hồi đang chờ." }).waitFor();
    await queue.waitFor({ state: "detached" });
    assert.equal(feedback.received.length, 2);
    assert.equal(feedback.received[1].message, "Thêm bút màu cam cho bảng đen");

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("erases everything at level 2 with the typed word, closing the open notebook first", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    const notebooks = await startNotebook(page);
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    await page.getByRole("dialog", { name: "Cài đặt" }).getByRole("button", { name: "Xoá dữ liệu…" }).click();
    const dialog = page.getByRole("dialog", { name: "Xoá dữ liệu" });
    await dialog
      .getByText(new RegExp(`^Xoá ${notebooks} sổ, 0 sổ trong thùng rác, 0 tên học sinh, \\d+ khoá AI, bộ nhớ đệm 3D và nhật ký\\.`))
      .waitFor();
    await dialog.getByRole("radio", { name: /Mức 2/ }).check();
    const word = dialog.getByRole("textbox", { name: "Gõ XOÁ để xác nhận" });
    const erase = dialog.getByRole("button", { name: "Xoá toàn bộ dữ liệu" });
    for (const typed of ["xoá", "XOA", "XÓA!"]) {
      await word.fill(typed);
      assert.equal(await erase.isDisabled(), true, typed);
    }
    await word.fill(" XÓA ");
    await erase.click();
    await dialog.getByText("Đã xoá xong và kiểm lại: không còn dấu vết.").waitFor();
    assert.match(await dialog.locator(".hint").innerText(), new RegExp(`^Đã xoá 0 tên học sinh, ${notebooks} sổ, \\d+ khoá\\.$`));
    const after = await probe(page, async () => {
      const { app, services } = window.__VELLORA_PREVIEW__;
      return {
        tabs: app.getState().openTabs.length,
        shown: app.getState().lessons.length,
        onDisk: (await services.lessons.list(null, true)).length,
      };
    });
    assert.deepEqual(after, { tabs: 0, shown: 0, onDisk: 0 });
    await dialog.getByRole("button", { name: "Đóng", exact: true }).last().click();
    await page.getByText("Chưa có sổ nào trong mục này.", { exact: false }).waitFor();
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows the bell and a forced update that cannot be dismissed, with the manifest's texts as text", async () => {
    const { context } = session.browser;
    await context.route("**/ipc/update_check", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(UPDATE) }),
    );
    try {
      const { page, pageErrors, offsite } = await openPage(context, session.core.url);
      const bell = page.locator(".update-bell.has-update");
      await bell.waitFor();
      assert.equal(await bell.getAttribute("aria-label"), "Có bản cập nhật mới v2.1.0");
      assert.match(await bell.innerText(), /Bản mới v2\.1\.0/);

      const forced = page.getByRole("alertdialog", { name: "Cần cập nhật Vellora để tiếp tục" });
      await forced.waitFor();
      assert.equal(
        await forced.locator("p").first().innerText(),
        "Phiên bản hiện tại (v2.0.0-beta.2) đã cũ hơn mức tối thiểu được hỗ trợ (v2.1.0). Dữ liệu sổ trên máy của bạn vẫn an toàn.",
      );
      await forced.getByText("<img src=x onerror=alert(1)>Sửa lỗi lưu sổ").waitFor();
      assert.equal(await page.locator(".forced-update img").count(), 0);
      const banner = page.locator(".maintenance-banner");
      assert.equal(await banner.locator("span").innerText(), "<b>Bảo trì</b> máy chủ lúc 22:00");

      // Neither Escape, nor a press on the backdrop, nor a board key lets the teacher past it.
      await page.keyboard.press("Escape");
      await page.mouse.click(4, 790);
      await page.keyboard.press("e");
      await page.keyboard.press("Control+k");
      assert.equal(await forced.isVisible(), true);
      assert.equal(await probe(page, () => window.__VELLORA_PREVIEW__.app.getState().commandSearchOpen), false);
      assert.equal(await forced.getByRole("button", { name: /Đóng|×/ }).count(), 0);

      // The core cannot reach its release server here: the install fails and offers the release page.
      await forced.getByRole("button", { name: "Cập nhật lên v2.1.0" }).click();
      await forced.getByRole("button", { name: "Mở trang phát hành" }).waitFor();
      await forced.getByText("Chưa cài tự động được.", { exact: false }).waitFor();
      await page.locator(".toast-error").first().waitFor();
      assert.equal(await forced.isVisible(), true);
      assert.deepEqual(pageErrors, []);
      assert.deepEqual(offsite, []);
      await page.close();
    } finally {
      await context.unroute("**/ipc/update_check");
    }
  });
});
