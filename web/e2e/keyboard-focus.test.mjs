// The keyboard in Chromium against the preview: Escape from the save-history
// and assistant panels gives the focus back to what opened them, the ribbon's
// tabs follow the arrow keys as a tab list does, and both search fields show a
// focus ring in either theme.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;

/** The focused element: its accessible name as the test finds it, or "body". */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return el.getAttribute("aria-label") || el.title || el.textContent.trim();
  });

describe("keyboard focus", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("gives the focus back to the save chip when Escape closes its history, wherever the focus was in it", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await openLinedNotebook(page);
    const chip = page.locator(".save-chip");
    const seen = [];
    for (const [where, place] of [
      ["on its button", () => page.locator(".save-history").getByRole("button", { name: "Lưu ngay" }).focus()],
      ["on its text", () => page.locator(".save-history .save-card-head").first().click()],
    ]) {
      await chip.click();
      await page.locator(".save-history").waitFor();
      await place();
      await page.keyboard.press("Escape");
      await page.locator(".save-history").waitFor({ state: "detached" });
      seen.push([where, await chip.evaluate((el) => el === document.activeElement)]);
    }
    assert.deepEqual(seen, [["on its button", true], ["on its text", true]]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("closes the assistant on Escape inside it and gives the focus back to its button, also when Ctrl+J opened it", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await openLinedNotebook(page);
    const toggle = page.getByRole("banner").getByRole("button", { name: "Trợ lý" });
    const seen = [];
    for (const [how, open] of [
      ["its button", () => toggle.click()],
      ["Ctrl+J", () => page.evaluate(() => document.activeElement?.blur()).then(() => page.keyboard.press("Control+j"))],
    ]) {
      await open();
      const field = page.getByRole("textbox", { name: "Yêu cầu cho Trợ lý" });
      await field.waitFor();
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);
      await page.keyboard.press("Escape");
      const closed = await page.locator(".assistant-panel").count().then((n) => n === 0);
      seen.push([how, closed, await toggle.evaluate((el) => el === document.activeElement)]);
      if (!closed) await toggle.click();
    }
    assert.deepEqual(seen, [["its button", true, true], ["Ctrl+J", true, true]]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("moves between the ribbon's tabs with the arrows, Home and End, with only the shown tab in the Tab order", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await openLinedNotebook(page);
    const tabs = page.getByRole("tablist", { name: "Nhóm chức năng" });
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setRibbonTab("home"));
    await tabs.getByRole("tab", { name: "Trang đầu" }).focus();
    const seen = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft", "ArrowLeft", "ArrowLeft", "Home", "End", "ArrowRight"]) {
      await page.keyboard.press(key);
      const state = await tabs.evaluate((list) => {
        const all = [...list.querySelectorAll('[role="tab"]')];
        return {
          focused: document.activeElement.textContent,
          selected: all.filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent),
          inTabOrder: all.filter((t) => t.tabIndex === 0).map((t) => t.textContent),
        };
      });
      seen.push([key, state.focused, state.selected.join(), state.inTabOrder.join()]);
    }
    const at = (key, name) => [key, name, name, name];
    assert.deepEqual(seen, [
      at("ArrowRight", "Chèn"),
      at("ArrowRight", "Vẽ"),
      at("ArrowLeft", "Chèn"),
      at("ArrowLeft", "Trang đầu"),
      at("ArrowLeft", "Xem"),
      at("Home", "Trang đầu"),
      at("End", "Xem"),
      at("ArrowRight", "Trang đầu"),
    ]);
    // The strip under the tabs is the reached tab's.
    assert.equal(await page.locator(".ribbon-strip").getAttribute("aria-label"), "Công cụ Trang đầu");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("rings both search fields when they have the focus, seen against what is behind them in light and dark", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    const ring = (selector) =>
      page.locator(selector).evaluate((field) => {
        field.focus();
        const box = field.closest(".search-box, .cmd-search-box");
        const style = getComputedStyle(box);
        const rgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
        // What the ring is drawn over: the first painted background around the box.
        let behind = box.parentElement;
        while (behind && getComputedStyle(behind).backgroundColor.match(/rgba\(.*, 0\)|transparent/)) behind = behind.parentElement;
        const luminance = ([r, g, b]) => {
          const lin = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
          return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        };
        const [hi, lo] = [luminance(rgb(style.outlineColor)), luminance(rgb(getComputedStyle(behind ?? document.body).backgroundColor))].sort((a, b) => b - a);
        const contrast = (hi + 0.05) / (lo + 0.05);
        return style.outlineStyle === "solid" && parseFloat(style.outlineWidth) >= 2 && contrast >= 3;
      });
    const seen = [];
    for (const theme of ["light", "dark"]) {
      await page.evaluate((theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), theme);
      seen.push([theme, "library", await ring(".search-box input")]);
      await openLinedNotebook(page);
      seen.push([theme, "commands", await ring('[aria-label="Tìm công cụ và lệnh nhanh"]')]);
      await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().setCommandSearchOpen(false));
      await page.evaluate(() => document.activeElement?.blur());
      // Back to the home screen for the other theme's library field.
      await page.reload();
      await page.waitForSelector(".app-shell");
    }
    assert.deepEqual(seen, [
      ["light", "library", true],
      ["light", "commands", true],
      ["dark", "library", true],
      ["dark", "commands", true],
    ]);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
