// Start-up against the real core: the page records its install event through
// `telemetry_track`, which the core answers instead of refusing (a refusal
// shows as a 400 in the console on every load).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, launchProbedBrowser, startServe } from "./core.mjs";

describeWithCore("usage events against the real core", () => {
  let browser;
  let core;
  let data;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), "vellora-e2e-telemetry-"));
    core = await startServe(join(data, "data"));
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    if (data) rmSync(data, { recursive: true, force: true });
  });

  it("records the install event once, with no refused usage-event call", async () => {
    const refused = [];
    const consoleErrors = [];
    const track = [];
    const watch = (page) => {
      page.on("response", (res) => {
        const path = new URL(res.url()).pathname;
        if (path.includes("/telemetry_") && res.status() >= 400) refused.push(`${res.status()} ${path}`);
        if (path.endsWith("/telemetry_track")) track.push(res);
      });
      page.on("console", (msg) => {
        const where = msg.location().url ?? "";
        if (msg.type() === "error" && where.includes("/telemetry_")) consoleErrors.push(msg.text());
      });
    };
    browser.context.on("page", watch);

    for (const expected of [true, false]) {
      const { page, offsite, pageErrors } = await openPage(browser.context, core.url);
      while (track.length < (expected ? 1 : 2)) await page.waitForEvent("response");
      const res = track[track.length - 1];
      assert.equal(res.status(), 200);
      assert.equal(await res.json(), expected);
      assert.deepEqual(offsite, []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    }
    browser.context.off("page", watch);

    const { page } = await openPage(browser.context, core.url);
    const status = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.telemetry.status());
    assert.equal(status.enabled, true);
    assert.equal(status.queuedCount, 1);
    assert.deepEqual(refused, []);
    assert.deepEqual(consoleErrors, []);
  });
});
