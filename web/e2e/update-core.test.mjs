// The page's start-up update check against the real core, offline: the core
// answers it with its network error (an error of the app, not a refusal of
// an unknown command), and the library is not held up meanwhile.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { CLI, startServe } from "./core.mjs";

describe("update check against the real core", { skip: CLI ? false : "VELLORA_CLI is not set: no core to serve the page" }, () => {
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

  it("answers the start-up check with the network error", async () => {
    const checked = new Promise((resolve) => {
      browser.context.on("response", (res) => {
        if (new URL(res.url()).pathname === "/ipc/update_check") resolve(res);
      });
    });
    const { page, offsite, pageErrors } = await openPage(browser.context, core.url);
    await page.getByText("Chưa có sổ nào trong mục này.", { exact: false }).waitFor();
    const res = await checked;
    assert.equal(res.headers()["x-ipc-error"], "app");
    const error = await res.json();
    assert.equal(error.code, "E_NETWORK");
    assert.equal(error.message, "Không kết nối được máy chủ cập nhật");
    assert.equal(error.retryable, true);
    // A silent check leaves no update notice behind.
    assert.equal(await page.locator(".toast").count(), 0);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
