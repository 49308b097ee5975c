// A data folder that can be read but not written, served by the real core:
// the home screen says so, names the folder and the remedy, and still lists
// the library. The folder is made read-only by a read-only bind mount over
// itself (which holds for root too); where mounting is refused the test is
// skipped with the reason.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, launchProbedBrowser, saveLessonThroughCore, startServe } from "./core.mjs";
import { mountReadOnly } from "./readOnlyMount.mjs";

const TITLE = "Phân số — ôn tập";

/** The home screen's notice, once the core's answer about the folder is in. */
const notice = (page) => page.locator(".home-data-folder-notice[role=alert]");

describeWithCore("a read-only data folder against the real core", () => {
  let dir;
  let data;
  let browser;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-readonly-"));
    data = join(dir, "data");
    saveLessonThroughCore(data, { schemaVersion: 2, id: "les_1", title: TITLE, pages: [{ id: "pg_1", strokes: [] }] });
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("shows no notice while the folder takes writes", async () => {
    const core = await startServe(data);
    try {
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await page.getByText(TITLE, { exact: true }).first().waitFor();
      // The folder's answer comes with the library's start-up calls; wait for it in the store.
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().dataFolder !== null);
      assert.equal(await notice(page).count(), 0);
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await core.stop();
    }
  });

  it("names the folder and the remedy on the home screen and still lists the library", async (t) => {
    const refused = mountReadOnly(data);
    if (refused) return t.skip(`the data folder cannot be made read-only here: ${refused}`);
    let core;
    try {
      core = await startServe(data);
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await notice(page).waitFor();
      const text = await notice(page).innerText();
      assert.match(text, /Thư viện chỉ đọc được, chưa lưu được/);
      assert.equal(await notice(page).locator(".data-folder-path").innerText(), data);
      assert.match(text, /gắn lại ổ đĩa chứa thư mục này ở chế độ ghi được, rồi mở lại Vellora/);
      await page.getByText(TITLE, { exact: true }).first().waitFor();
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await core?.stop();
      execFileSync("umount", [data]);
    }
  });
});
