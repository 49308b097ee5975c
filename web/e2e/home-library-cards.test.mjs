// A large library on the home screen: every notebook keeps its card and its
// place, the cards out of sight hold no controls, and a card scrolled to is
// drawn whole where it stood, in the grid and in the list.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const LESSONS = 400;

/** Puts a library of `count` notebooks, one of them in a folder, in the page's store. */
async function fillLibrary(page, count) {
  await page.evaluate((n) => {
    const lessons = Array.from({ length: n }, (_, i) => ({
      id: `les_${String(i).padStart(20, "0")}`,
      folderId: i === n - 1 ? "fld_far" : null,
      title: `Bài ${i + 1}`,
      boardMode: "pages",
      paperPreset: "lined",
      pageCount: 1 + (i % 7),
      strokeCount: 0,
      assetBytes: 0,
      checksumSha256: "",
      isPinned: false,
      isTrashed: false,
      trashedAtMs: null,
      purgeAfterMs: null,
      createdAtMs: 1_770_000_000_000 - i * 60_000,
      updatedAtMs: 1_770_000_000_000 - i * 60_000,
    }));
    const folders = [{ id: "fld_far", parentId: null, name: "Lớp 10A", depth: 0, colorToken: null, sortOrder: 0, updatedAtMs: 0 }];
    window.__VELLORA_PREVIEW__.app.setState({ lessons, folders, libraryLoaded: true });
  }, count);
}

/** Each card's lesson, place and whether it holds its controls, in the page's order. */
const cards = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-lesson-id]")].map((el) => ({
      id: el.getAttribute("data-lesson-id"),
      top: Math.round(el.offsetTop),
      height: Math.round(el.offsetHeight),
      drawn: el.querySelector("select.folder-select") !== null,
    })),
  );

const gallery = (page) => page.locator(".home-gallery");

describe("a large library on the home screen", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const layout of ["grid", "list"]) {
    it(`keeps every notebook's place and draws the cards near the view (${layout})`, async () => {
      const { page, pageErrors } = await openPage(browser.context, URL_);
      await page.locator(".blank-card").waitFor();
      await fillLibrary(page, LESSONS);
      if (layout === "list") await page.getByRole("button", { name: "Danh sách" }).click();
      const cardClass = layout === "grid" ? ".doc-card" : ".doc-row";
      await page.locator(`${cardClass}[data-lesson-id]`).first().waitFor();
      // Once the cards near the top are drawn, those far below are only places.
      await page.waitForFunction(
        (sel) => document.querySelectorAll(`${sel} select.folder-select`).length < document.querySelectorAll(sel).length / 4,
        cardClass,
      );
      const top = await cards(page);
      assert.equal(top.length, LESSONS);
      assert.deepEqual(
        top.map((c) => c.id),
        Array.from({ length: LESSONS }, (_, i) => `les_${String(i).padStart(20, "0")}`),
      );
      assert.ok(top[0].drawn, "the first card is not drawn");
      assert.ok(!top[LESSONS - 1].drawn, "the last card holds its controls far out of sight");
      // A card never drawn stands as tall as a drawn one.
      assert.equal(top[LESSONS - 1].height, top[0].height);

      // Scrolled to the end, the last notebook's card is drawn whole where its place stood.
      await gallery(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));
      const last = page.locator(`${cardClass}[data-lesson-id="${top[LESSONS - 1].id}"]`);
      await last.locator("select.folder-select").waitFor();
      await assert.doesNotReject(last.getByRole("button", { name: "Chuyển Bài 400 vào thùng rác" }).waitFor());
      assert.match(await last.locator(".doc-meta").innerText(), /Lớp 10A/);
      const end = await cards(page);
      assert.deepEqual(
        end.map((c) => [c.id, c.top, c.height]),
        top.map((c) => [c.id, c.top, c.height]),
        "a card moved when the cards near the end were drawn",
      );
      assert.ok(!end[0].drawn, "the first card stays drawn far out of sight");

      // Back at the top, the first card is drawn again, still in its place.
      await gallery(page).evaluate((el) => el.scrollTo(0, 0));
      await page.locator(`${cardClass}[data-lesson-id="${top[0].id}"] select.folder-select`).waitFor();
      assert.deepEqual((await cards(page))[0], top[0]);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
