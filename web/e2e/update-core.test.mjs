// The page's start-up update check against the real core, offline: the core
// answers it with its network error (an error of the app, not a refusal of
// an unknown command), quietly, so that loading the page logs no error on
// the console, and the library is not held up meanwhile.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { describeWithCore, startServe } from "./core.mjs";
import { updateReport } from "./updateReport.mjs";

describeWithCore("update check against the real core", () => {
  let browser;
  let core;
  let data;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), "vellora-e2e-update-"));
    core = await startServe(join(data, "data"));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    if (data) rmSync(data, { recursive: true, force: true });
  });

  it("answers the start-up check with the network error, leaving no error on the console", async () => {
    const checked = new Promise((resolve) => {
      browser.context.on("response", (res) => {
        if (new URL(res.url()).pathname === "/ipc/update_check") resolve(res);
      });
    });
    const consoleErrors = [];
    const watch = (page) =>
      page.on("console", (msg) => {
        if (msg.type() === "error") consoleErrors.push(`${msg.text()} (${msg.location().url ?? ""})`);
      });
    browser.context.on("page", watch);
    const { page, offsite, pageErrors } = await openPage(browser.context, core.url);
    browser.context.off("page", watch);
    await page.getByText("Chưa có sổ nào trong mục này.", { exact: false }).waitFor();
    const res = await checked;
    // An outcome the page expects, not a failed load.
    assert.equal(res.status(), 200);
    assert.equal(res.headers()["x-ipc-error"], "app");
    const error = await res.json();
    assert.equal(error.code, "E_NETWORK");
    assert.equal(error.message, "Không kết nối được máy chủ cập nhật");
    assert.equal(error.retryable, true);
    // A silent check leaves no update notice behind.
    assert.equal(await page.locator(".toast").count(), 0);

    // The popover says the check failed, never that this is the latest version; so does a manual check.
    await page.locator(".update-bell").click();
    const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
    const failed = popover.getByText("Chưa kiểm tra được bản mới. Bạn có thể thử lại.");
    await failed.waitFor();
    // Loaded, checked and told: nothing on the console (the teacher's own check below may log its failed load).
    assert.deepEqual(consoleErrors, []);
    await popover.getByRole("button", { name: "Kiểm tra bản mới" }).click();
    await page.locator(".toast-error", { hasText: "Không kết nối được máy chủ cập nhật" }).waitFor();
    await failed.waitFor();
    assert.equal(await popover.getByText("Đang dùng phiên bản mới nhất", { exact: false }).count(), 0);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});

// What the core answers on Linux for a release whose installer is a Windows
// one: the release page road ("manual"), here with a minimum that forces it.
const CANNOT_RUN_HERE = updateReport({ forceUpdate: true, minSupportedVersion: "2.1.0", platform: "windows-x86_64" });

describeWithCore("an update whose installer cannot run here", () => {
  let browser;
  let core;
  let dir;
  let opened;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-update-page-"));
    // The desktop's page opener, as the core starts it: records what it was given.
    const bin = join(dir, "bin");
    mkdirSync(bin);
    opened = join(dir, "opened.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
    core = await startServe(join(dir, "data"), [], [], { ...process.env, PATH: `${bin}:${process.env.PATH}` });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // The pages opened, once there are `count` of them: a core that never
  // opens them fails the test at its time limit.
  const openedPages = async (count) => {
    for (;;) {
      const lines = existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
      if (lines.length >= count) return lines;
      await new Promise((ok) => setTimeout(ok, 50));
    }
  };

  it("offers the release page from the forced dialog and the bell, opened by the core, and never installs", async () => {
    const { context } = browser;
    const installs = [];
    context.on("request", (req) => {
      if (new URL(req.url()).pathname === "/ipc/update_install") installs.push(req.url());
    });
    await context.route("**/ipc/update_check", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(CANNOT_RUN_HERE) }),
    );
    try {
      const { page, pageErrors, offsite } = await openPage(context, core.url);
      const forced = page.getByRole("alertdialog", { name: "Cần cập nhật Vellora để tiếp tục" });
      await forced.waitFor();
      await forced.getByRole("button", { name: "Cập nhật lên v2.1.0" }).click();
      await page.getByText("Đã mở trang phát hành chính thức của Vellora.").waitFor();
      assert.deepEqual(await openedPages(1), ["https://download.ormivale.net/releases/2.1.0"]);
      // The teacher is not stuck: the dialog still offers the backup and the page again.
      assert.equal(await forced.getByRole("button", { name: "Sao lưu dữ liệu (.vellorabackup)" }).isEnabled(), true);
      assert.equal(await forced.getByRole("button", { name: "Cập nhật lên v2.1.0" }).isEnabled(), true);
      assert.deepEqual(installs, []);
      assert.deepEqual(pageErrors, []);
      assert.deepEqual(offsite, []);
      await page.close();
    } finally {
      await context.unroute("**/ipc/update_check");
    }
  });

  it("shows the release page road in the bell", async () => {
    const { context } = browser;
    await context.route("**/ipc/update_check", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ...CANNOT_RUN_HERE, forceUpdate: false, minSupportedVersion: null }),
      }),
    );
    try {
      const { page, pageErrors } = await openPage(context, core.url);
      await page.locator(".update-bell.has-update").click();
      const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
      await popover.getByText("Tải bản mới từ trang phát hành chính thức của Vellora").waitFor();
      assert.equal(await popover.getByRole("button", { name: /Tải và cài đặt/ }).count(), 0);
      await popover.getByRole("button", { name: "Mở trang tải bản mới" }).click();
      assert.deepEqual((await openedPages(2))[1], "https://download.ormivale.net/releases/2.1.0");
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await context.unroute("**/ipc/update_check");
    }
  });
});
