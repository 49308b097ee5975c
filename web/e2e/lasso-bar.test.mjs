// The lasso's floating bar in Chromium against the preview: every text on it,
// its red "Xoá" included, reads on the bar's dark fill in both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, mouseDrag, openLinedNotebook, PAPER, penLine, useTool } from "./boardPage.mjs";
import { lowContrastTexts } from "./contrast.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = Date.UTC(2026, 2, 2, 8);

describe("lasso bar", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`keeps every text of the bar readable, its delete button too, in the ${theme} theme`, async () => {
      const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
      await page.evaluate((theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), theme);
      await openLinedNotebook(page);
      await penLine(page, 300, 300, 500, 300);
      await penLine(page, 300, 340, 500, 340);
      await useTool(page, "lasso");
      await mouseDrag(page, [...along(260, 260, 540, 260, 10), ...along(540, 260, 540, 380, 5), ...along(540, 380, 260, 380, 10), ...along(260, 380, 260, 260, 5)]);
      await page.clock.runFor(50);
      const bar = page.locator(".lasso-action-bar");
      await bar.getByRole("button", { name: "Xoá", exact: true }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.deepEqual(await lowContrastTexts(page, ".lasso-action-bar", { paper: PAPER }), []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
