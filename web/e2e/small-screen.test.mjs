// The board's bars in a school netbook's window, 1024×600 and 800×600, with
// Chromium's own fonts and with the wider ones the desktop window falls
// back to, and at 1024×600 with the larger interface text sizes: every
// control around the board lies inside the window and uncovered, every label
// whole on one line, the board keeps its room; when presenting, so does the
// presentation bar, whose exit button ends it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { widenFonts } from "./boardPage.mjs";
import { coveredControls, cutTexts } from "./layoutProbe.mjs";

const URL_ = process.env.VELLORA_E2E_URL;

const WINDOWS = [
  { width: 1024, height: 600 },
  { width: 1024, height: 600, wide: true },
  { width: 800, height: 600 },
  { width: 800, height: 600, wide: true },
  // The interface's largest text size, chosen in the settings.
  { width: 1024, height: 600, fontScale: "large" },
  { width: 1024, height: 600, fontScale: "xlarge" },
  { width: 1024, height: 600, fontScale: "xlarge", wide: true },
];
const named = (w) => `${w.width}×${w.height}${w.wide ? ", wider fonts" : ""}${w.fontScale ? `, text size ${w.fontScale}` : ""}`;

/** The bars around the board. */
const BARS = ".app-shell > :not(.workspace), .docs-ribbon, .page-column, .bottom-bar";

/**
 * Controls shown on the page that lie, wholly or in part, outside the
 * window. A control that a scrolling box of its own hides (a long page
 * list) is the box's matter, not the window's.
 */
const outsideWindow = (page) =>
  page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll("button, input:not([type=hidden]), select, [role=tab]")) {
      if (el.closest("[hidden], [aria-hidden=true], .hidden")) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== "visible" || style.display === "none") continue;
      const r = el.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) continue;
      let hidden = false;
      for (let a = el.parentElement; a && a !== document.body && !hidden; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const c = a.getBoundingClientRect();
        hidden = r.bottom <= c.top || r.top >= c.bottom || r.right <= c.left || r.left >= c.right;
      }
      if (hidden) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        const text = (el.getAttribute("aria-label") || el.title || el.textContent || "").trim().slice(0, 40);
        found.push(`${el.tagName.toLowerCase()} “${text}” at ${[r.left, r.top, r.right, r.bottom].map(Math.round)}`);
      }
    }
    return found;
  });

/** Waits until the fonts are in and two frames have been laid out. */
const settled = (page) =>
  page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  });

describe("a school netbook's window", { skip: URL_ ? false : "VELLORA_E2E_URL is not set" }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const w of WINDOWS) {
    it(`keeps every bar around the board and the presentation bar inside ${named(w)}`, async () => {
      const what = named(w);
      const { page, pageErrors } = await openPage(browser.context, URL_);
      await page.setViewportSize({ width: w.width, height: w.height });
      if (w.fontScale) await page.evaluate((fontScale) => window.__VELLORA_PREVIEW__.settings.getState().update({ fontScale }), w.fontScale);
      await page.locator(".blank-card").click();
      await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
      if (w.wide) await widenFonts(page);
      await settled(page);

      assert.deepEqual(await outsideWindow(page), [], what);
      assert.deepEqual(await coveredControls(page, BARS), [], what);
      assert.deepEqual(await cutTexts(page, BARS), [], what);
      for (const name of ["Trang sau", "Trang trước", "Phóng to", "Thu nhỏ"]) {
        assert.ok(await page.getByRole("button", { name, exact: true }).isVisible(), `${what}: ${name}`);
      }
      // The board keeps a useful part of the window.
      const board = await page.locator(".viewport").boundingBox();
      assert.ok(board.width >= w.width / 2 && board.height >= w.height / 2, `${what}: ${JSON.stringify(board)}`);

      await page.getByTitle("Trình chiếu toàn màn hình (Esc để thoát)").click();
      const bar = page.getByRole("toolbar", { name: "Thanh trình chiếu" });
      await bar.waitFor();
      await settled(page);
      assert.deepEqual(await outsideWindow(page), [], `${what}, presenting`);
      assert.deepEqual(await coveredControls(page, ".presentation-toolbar"), [], `${what}, presenting`);
      assert.deepEqual(await cutTexts(page, ".presentation-toolbar"), [], `${what}, presenting`);
      await bar.getByRole("button", { name: "Thoát trình chiếu (Esc)" }).click();
      await bar.waitFor({ state: "detached" });
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
