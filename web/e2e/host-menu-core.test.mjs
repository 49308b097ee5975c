// The web view's own menu on a notebook's board, in Chromium against the
// real core as the desktop window serves it: a right-click asks for it only
// over a field being typed in (its editing entries), and the page takes the
// menu's event everywhere else, where the window would show an empty menu
// and lose the button's release.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

describeWithCore("the web view's menu", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-menu-");
  });
  after(async () => {
    await session?.close();
  });

  it("is asked for over typed fields only", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await page.locator(".blank-card").click();
    await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
    // Heard after the page's own listener, which the page added first.
    await page.evaluate(() => {
      window.__menuKept = [];
      window.addEventListener("contextmenu", (e) => window.__menuKept.push(e.defaultPrevented));
    });
    const kept = async (locator) => {
      const before = await page.evaluate(() => window.__menuKept.length);
      await locator.click({ button: "right" });
      await page.waitForFunction((n) => window.__menuKept.length > n, before);
      return page.evaluate(() => window.__menuKept.at(-1));
    };
    const seen = {};
    seen.board = await kept(page.locator(".board-stack:not(.hidden) .board-canvas-wet"));
    seen["a button"] = await kept(page.getByRole("banner").getByRole("button", { name: "Trợ lý" }));
    seen["the command search field"] = await kept(page.locator('[aria-label="Tìm công cụ và lệnh nhanh"]'));
    await page.getByRole("banner").getByRole("button", { name: "Trợ lý" }).click();
    seen["the assistant's request field"] = await kept(page.getByRole("textbox", { name: "Yêu cầu cho Trợ lý" }));
    assert.deepEqual(seen, {
      board: true,
      "a button": true,
      "the command search field": false,
      "the assistant's request field": false,
    });
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
