// The bars around the board as a teacher sees them against the real core, in
// laptop windows from 1024 to 1440 px, light and dark, with Chromium's own
// fonts and with wider ones such as the desktop window falls back to: every
// label keeps one line, the ribbon keeps its texts where its row has room and
// never shows two buttons that look alike, and the eraser's modes are ribbon
// buttons like their neighbours.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { ribbonFit, widenFonts } from "./boardPage.mjs";

const RIBBON_TABS = ["Trang đầu", "Chèn", "Vẽ", "Toán & 3D", "Xem"];
const hook = (page, fn, arg) => page.evaluate(fn, arg);

/** A new notebook of `pages` pages in a window of the given size and theme, its fonts widened when asked. */
async function notebook(session, { width, height, theme = "light", wide = false, pages = 1 }) {
  const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
  await page.setViewportSize({ width, height });
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  await hook(page, (theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), theme);
  if (wide) await widenFonts(page);
  await setPageCount(page, pages);
  await page.waitForFunction(() => document.readyState === "complete" && document.fonts.status === "loaded");
  return { page, pageErrors };
}

/** Gives the open notebook `n` pages, copies of its first. */
const setPageCount = (page, n) =>
  hook(
    page,
    (n) => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const base = engine.doc;
      if (base.pages.length === n) return;
      const pages = Array.from({ length: n }, (_, i) => (i === 0 ? base.pages[0] : { ...base.pages[0], id: `pg_more_${i}`, name: `Trang ${i + 1}` }));
      engine.commit({ ...base, pages, activePageIndex: 0 });
    },
    n,
  );

/** How many lines the element's text takes on screen: its text runs grouped by the rows they sit on. */
const lines = (locator) =>
  locator.evaluate((el) => {
    const rects = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(n);
      rects.push(...[...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0));
    }
    rects.sort((a, b) => a.top - b.top);
    let count = 0;
    let bottom = -Infinity;
    for (const r of rects) {
      if (r.top + r.height / 2 > bottom) count++;
      bottom = Math.max(bottom, r.bottom);
    }
    return count;
  });

/** Shows a ribbon tab; a click on the one already shown would fold the ribbon. */
async function showTab(page, name) {
  const tab = page.getByRole("tab", { name, exact: true });
  if ((await tab.getAttribute("aria-selected")) !== "true") await tab.click();
}

const box = (locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON());

const WINDOWS = [
  { width: 1280, height: 720, theme: "light" },
  { width: 1280, height: 720, theme: "dark", wide: true },
  { width: 1440, height: 900, theme: "dark" },
  { width: 1440, height: 900, theme: "light", wide: true },
];
const named = (w) => `${w.width}×${w.height} ${w.theme}${w.wide ? ", wider fonts" : ""}`;

describeWithCore("the bars around the board keep one line per label", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-chrome-fit-");
  });
  after(async () => {
    await session?.close();
  });

  it("keeps the page column's two tabs on one line each with 1, 10 and 100 pages", async () => {
    for (const w of WINDOWS) {
      const { page, pageErrors } = await notebook(session, w);
      // Each tab's title names it whole, for when its text is cut.
      const titles = [];
      for (const pages of [1, 10, 100]) {
        const what = `${named(w)}, ${pages} pages`;
        await setPageCount(page, pages);
        const head = page.locator(".page-column-head");
        const tabs = head.getByRole("tab");
        await page.getByRole("tab", { name: `Trang (${pages})` }).waitFor();
        const [headBox, hide] = [await box(head), await box(head.getByRole("button", { name: "Ẩn cột Trang và Mục lục" }))];
        const seen = [];
        for (const [i, full] of [`Trang (${pages})`, "Mục lục"].entries()) {
          const tab = tabs.nth(i);
          const b = await box(tab);
          // Cut: some part of the tab clips its own text.
          const cut = await tab.evaluate((t) =>
            [t, ...t.querySelectorAll("*")].some((e) => e instanceof HTMLElement && getComputedStyle(e).overflowX !== "visible" && e.scrollWidth > e.clientWidth),
          );
          const title = await tab.getAttribute("title");
          seen.push({ tab: full, lines: await lines(tab), height: Math.round(b.height), cut });
          assert.equal(await lines(tab), 1, `${what}: ${full}`);
          assert.ok(b.left >= headBox.left - 0.5 && b.right <= hide.left + 0.5, `${what}: ${full} runs into the hide button ${JSON.stringify([b, hide])}`);
          // Chromium's own fonts leave room for the whole text; a wider face may cut it, its title whole.
          if (!w.wide) assert.equal(cut, false, `${what}: ${full} is cut`);
          titles.push([title, full]);
        }
        assert.equal(seen[0].height, seen[1].height, `${what}: ${JSON.stringify(seen)}`);
      }
      assert.deepEqual(titles.map(([title]) => title), titles.map(([, full]) => full), named(w));
      assert.deepEqual(pageErrors, []);
      await page.close();
    }
  });

  it("shows the eraser's two modes side by side, as tall and in the same text as the ribbon's other buttons", async () => {
    for (const w of WINDOWS) {
      const what = named(w);
      const { page, pageErrors } = await notebook(session, w);
      await showTab(page, "Vẽ");
      const strip = page.locator(".ribbon-strip");
      await strip.locator('button[title="Tẩy (E)"]').click();
      const look = (b) => b.evaluate((el) => ({ box: el.getBoundingClientRect().toJSON(), font: getComputedStyle(el).fontSize }));
      const pen = await look(strip.locator('button[title="Bút viết (P)"]'));
      const [partial, stroke] = [await look(strip.getByRole("button", { name: "Tẩy một phần" })), await look(strip.getByRole("button", { name: "Tẩy cả nét" }))];
      const stripBox = await box(strip);
      for (const [name, mode] of [["Tẩy một phần", partial], ["Tẩy cả nét", stroke]]) {
        assert.equal(mode.font, pen.font, `${what}: ${name}`);
        assert.ok(Math.abs(mode.box.height - pen.box.height) < 0.5, `${what}: ${name} ${mode.box.height} px high, "Bút viết" ${pen.box.height}`);
        assert.equal(await lines(strip.getByRole("button", { name })), 1, `${what}: ${name}`);
        assert.ok(mode.box.left >= stripBox.left && mode.box.right <= stripBox.right, `${what}: ${name} outside the strip`);
      }
      assert.ok(Math.abs(partial.box.top - stroke.box.top) < 0.5 && partial.box.right <= stroke.box.left, `${what}: ${JSON.stringify([partial.box, stroke.box])}`);
      // The lit mode shows which one erases.
      await strip.getByRole("button", { name: "Tẩy cả nét" }).click();
      assert.equal(await strip.getByRole("button", { name: "Tẩy cả nét" }).getAttribute("aria-pressed"), "true");
      assert.equal(await hook(page, () => window.__VELLORA_PREVIEW__.services.engine.style.eraserMode), "stroke");
      const fit = await ribbonFit(page);
      assert.deepEqual([fit.over, fit.past, fit.hiddenWithRoom], [0, 0, []], `${what}: ${JSON.stringify(fit)}`);
      assert.deepEqual(pageErrors, []);
      await page.close();
    }
  });

  it("keeps the title row's buttons on one line, and the board where it is, with text much wider than Chromium's", async () => {
    // Large text on the desktop (a scaled font) made these buttons wrap a
    // moment after the board showed, moving the board under the pen.
    const { page, pageErrors } = await notebook(session, { width: 1024, height: 768 });
    const boardTop = () => hook(page, () => Math.round(document.querySelector(".board-stack").getBoundingClientRect().top));
    const top = await boardTop();
    await page.addStyleTag({ content: "* { letter-spacing: 0.2em !important; }" });
    await hook(page, () => new Promise(requestAnimationFrame));
    const buttons = page.locator(".title-right .btn");
    for (let i = 0; i < (await buttons.count()); i++) {
      assert.equal(await lines(buttons.nth(i)), 1, await buttons.nth(i).textContent());
    }
    assert.equal(await boardTop(), top);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps each of the presentation bar's labels on one line", async () => {
    for (const w of WINDOWS) {
      const what = named(w);
      const { page, pageErrors } = await notebook(session, { ...w, pages: 2 });
      await page.getByTitle("Trình chiếu toàn màn hình (Esc để thoát)").click();
      const bar = page.getByRole("toolbar", { name: "Thanh trình chiếu" });
      await bar.waitFor();
      const buttons = bar.getByRole("button");
      const names = await buttons.allTextContents();
      assert.deepEqual(names, ["Bút viết", "Bút laser", "Tẩy", "Hoàn tác", "Trang trước", "Trang sau", "Thoát trình chiếu (Esc)"], what);
      const heights = [];
      for (let i = 0; i < names.length; i++) {
        assert.equal(await lines(buttons.nth(i)), 1, `${what}: ${names[i]}`);
        heights.push(Math.round((await box(buttons.nth(i))).height));
      }
      assert.equal(new Set(heights).size, 1, `${what}: ${names.map((n, i) => `${n} ${heights[i]}`)}`);
      const b = await box(bar);
      assert.ok(b.left >= 0 && b.right <= w.width && b.bottom <= w.height, `${what}: ${JSON.stringify(b)}`);
      assert.deepEqual(pageErrors, []);
      await page.close();
    }
  });

  for (const w of [
    { width: 1024, height: 768, theme: "light" },
    { width: 1024, height: 768, theme: "dark", wide: true },
  ]) {
    it(`keeps the ribbon's texts where the row has room and no two look-alike buttons at ${named(w)}`, async () => {
      const { page, pageErrors } = await notebook(session, w);
      const states = [];
      for (const tab of RIBBON_TABS) {
        await showTab(page, tab);
        states.push([tab, await ribbonFit(page)]);
        if (tab === "Vẽ") {
          await page.locator('.ribbon-strip button[title="Tẩy (E)"]').click();
          states.push(["Vẽ, eraser", await ribbonFit(page)]);
          await page.locator('.ribbon-strip button[title="Hình nhanh"]').click();
          states.push(["Vẽ, quick shapes", await ribbonFit(page)]);
        }
      }
      const faults = states.flatMap(([what, fit]) => [
        ...(fit.over > 0 || fit.past > 0 ? [`${what}: runs ${Math.max(fit.over, fit.past)} px past the strip`] : []),
        ...fit.hiddenWithRoom.map((h) => `${what}: ${h} hidden with ${fit.room} px free`),
        ...(fit.lookAlikes.length > 0 ? [`${what}: the same icon without text on ${fit.lookAlikes.join(", ")}`] : []),
      ]);
      assert.deepEqual(faults, []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
