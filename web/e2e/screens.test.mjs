// The home screen, the library drawer, the save history and the page column's
// floating button in the preview page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";

const URL_ = process.env.VELLORA_E2E_URL;

const store = (page, fn, arg) => page.evaluate(fn, arg);
const activeTab = (page) => page.locator(".doc-tab.active .doc-tab-label");

/** Starts a notebook from the gallery card of a paper and waits for its tab. */
async function startFromGallery(page, paperId) {
  const before = await page.locator(".tab-row .doc-tab").count();
  await page.locator(`.template-card[data-paper="${paperId}"]`).click();
  await page.waitForFunction((n) => document.querySelectorAll(".tab-row .doc-tab").length === n + 1, before);
  await page.waitForSelector(".board-stack:not(.hidden)");
  return store(page, () => window.__VELLORA_PREVIEW__.services.engine.doc.id);
}

const ribbonHome = (page) => page.getByRole("tablist", { name: "Nhóm chức năng" }).getByRole("tab", { name: "Trang đầu" }).click();
const addPage = (page) => page.locator(".ribbon-btn", { hasText: "Thêm trang" }).click();

const goHome = (page) => page.getByRole("button", { name: "Trang chủ", exact: true }).click();

describe("screens", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("shows in the save history only the versions of the notebook that is open", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    const second = await startFromGallery(page, "dots_5mm");
    await goHome(page);
    const first = await startFromGallery(page, "lined_wide");
    // A second save gives the first notebook a previous version.
    await ribbonHome(page);
    await addPage(page);
    await store(page, () => window.__VELLORA_PREVIEW__.services.lessons.flush());
    const chip = page.locator(".save-chip");
    const popover = page.getByRole("dialog", { name: "Lịch sử lưu và khôi phục" });
    const restore = popover.getByRole("button", { name: "Khôi phục bản lưu trước" });
    const reading = popover.getByText("Đang đọc thông tin bản lưu trên máy…");
    await chip.click();
    await restore.waitFor();
    await chip.click();
    await popover.waitFor({ state: "detached" });

    // Reads of the second notebook never answer.
    await store(page, (firstId) => {
      const lessons = window.__VELLORA_PREVIEW__.services.lessons;
      const read = lessons.saveHistory;
      lessons.saveHistory = (id) => (id === firstId ? read(id) : new Promise(() => {}));
    }, first);
    await page.locator(".tab-row .doc-tab", { hasText: "Sổ Lưới chấm bi 5 mm" }).locator(".doc-tab-label").click();
    await page.waitForFunction((id) => window.__VELLORA_PREVIEW__.board.getState().doc?.id === id, second);
    await chip.click();
    await reading.waitFor();
    assert.equal(await restore.count(), 0);
    assert.equal(await popover.locator(".save-sum").count(), 0);
    await chip.click();

    // The notebook changing under an open popover drops what was read before.
    await page.locator(".tab-row .doc-tab", { hasText: "Sổ Kẻ ngang dòng rộng" }).locator(".doc-tab-label").click();
    await page.waitForFunction((id) => window.__VELLORA_PREVIEW__.board.getState().doc?.id === id, first);
    await chip.click();
    await restore.waitFor();
    await store(page, (id) => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      board.getState().setDoc({ ...services.engine.doc, id });
    }, second);
    await reading.waitFor();
    assert.equal(await restore.count(), 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps the title row's labelled buttons while the save history hangs open below it", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await page.setViewportSize({ width: 1280, height: 720 });
    await startFromGallery(page, "lined_wide");
    // A long title puts the chip far enough right that its history reaches past the row's left part.
    await page.getByLabel("Tên sổ").fill("Toán 12 — Hình chóp S.ABCD & Thể tích khối đa diện");
    await page.getByLabel("Tên sổ").blur();
    const labelled = (p) => p.locator(".title-right .title-btn").evaluateAll((bs) => bs.map((b) => [b.textContent.trim(), !b.hasAttribute("data-icon-only")]));
    const closed = await labelled(page);
    assert.ok(closed.length > 0 && closed.every(([, whole]) => whole), JSON.stringify(closed));
    await page.locator(".save-chip").click();
    await page.getByRole("dialog", { name: "Lịch sử lưu và khôi phục" }).waitFor();
    // A frame for the row's fit to run after the popover was laid out.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.deepEqual(await labelled(page), closed);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("brings the closed page column back from its floating button, clear of the rulers", async () => {
    const { page } = await openPage(browser.context, URL_);
    await startFromGallery(page, "grid_5mm");
    await store(page, () => window.__VELLORA_PREVIEW__.app.getState().setShowRuler(false));
    const column = page.getByRole("complementary", { name: "Trang thu nhỏ và Mục lục" });
    const fab = page.getByRole("button", { name: "Hiện cột Trang thu nhỏ và Mục lục" });
    await column.waitFor();
    assert.equal(await fab.count(), 0);

    await column.getByRole("button", { name: "Ẩn cột Trang và Mục lục" }).click();
    await column.waitFor({ state: "detached" });
    assert.equal(await fab.getAttribute("title"), "Hiện cột Trang & Mục lục");
    assert.equal(await fab.getAttribute("class"), "outline-reopen-fab");
    const plain = await fab.boundingBox();
    await store(page, () => window.__VELLORA_PREVIEW__.app.getState().setShowRuler(true));
    await page.locator(".outline-reopen-fab.with-ruler").waitFor();
    const ruled = await fab.boundingBox();
    assert.ok(ruled.x >= plain.x + 18 && ruled.y >= plain.y + 18, JSON.stringify({ plain, ruled }));

    // Presenting hides it; so does the home screen.
    await store(page, () => window.__VELLORA_PREVIEW__.app.getState().setPresenting(true));
    await fab.waitFor({ state: "detached" });
    await store(page, () => window.__VELLORA_PREVIEW__.app.getState().setPresenting(false));
    await fab.click();
    await column.waitFor();
    assert.equal(await fab.count(), 0);
    await column.getByRole("button", { name: "Ẩn cột Trang và Mục lục" }).click();
    await fab.waitFor();
    await goHome(page);
    await fab.waitFor({ state: "detached" });
    await page.close();
  });

  it("closes the library drawer on the home screen by its button and by Escape", async () => {
    const { page } = await openPage(browser.context, URL_);
    const drawer = page.getByRole("complementary", { name: "Thư viện sổ" });
    await page.locator(".home-gallery").waitFor();
    for (const close of [
      () => drawer.getByRole("button", { name: "Đóng thư viện" }).click(),
      () => page.keyboard.press("Escape"),
    ]) {
      // A tool letter with no notebook open opens the drawer.
      await page.keyboard.press("p");
      await drawer.waitFor();
      await close();
      await drawer.waitFor({ state: "detached" });
      assert.equal(await store(page, () => window.__VELLORA_PREVIEW__.app.getState().drawerOpen), false);
    }
    await page.close();
  });

  it("lines the trash's rows up with the rest of the home screen's library band", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await page.setViewportSize({ width: 1280, height: 720 });
    const id = await startFromGallery(page, "cornell");
    await goHome(page);
    await page.locator(`.doc-card[data-lesson-id="${id}"]`).getByRole("button", { name: /vào thùng rác$/ }).click();
    await page.getByRole("region", { name: "Sổ gần đây" }).getByRole("button", { name: /^Thùng rác/ }).click();
    await page.locator(".trash-row").waitFor();
    // The band centres its rows in a column narrower than the window; each row keeps to that column.
    const edges = await page.evaluate(() =>
      [".band-head", ".home-recent-band > .hint", ".trash-list"].map((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { sel, left: Math.round(r.left), right: Math.round(r.right) };
      }),
    );
    const [head] = edges;
    assert.deepEqual(
      edges.filter((e) => e.left !== head.left || e.right !== head.right),
      [],
      JSON.stringify(edges),
    );
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps a folder's icon whole beside a long name in the library drawer", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    await page.locator(".home-gallery").waitFor();
    await store(page, () => {
      const folder = (id, name) => ({ id, parentId: null, name, depth: 0, colorToken: null, sortOrder: 0, updatedAtMs: 0 });
      window.__VELLORA_PREVIEW__.app.setState({
        folders: [folder("fld_short", "Lớp 10A"), folder("fld_long", "Lớp 12C3 — Ôn thi tốt nghiệp THPT quốc gia 2027")],
      });
      window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(true);
    });
    const icons = page.getByRole("complementary", { name: "Thư viện sổ" }).locator(".folder-tree .folder-pick svg");
    await icons.nth(1).waitFor();
    const sizes = await icons.evaluateAll((svgs) => svgs.map((s) => [s.closest("button").textContent.trim(), Math.round(s.getBoundingClientRect().width)]));
    assert.deepEqual(sizes.map(([, w]) => w), [14, 14], JSON.stringify(sizes));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows on a notebook card the page count of the last save", async () => {
    const { page } = await openPage(browser.context, URL_);
    const id = await startFromGallery(page, "cornell");
    await ribbonHome(page);
    for (let i = 0; i < 3; i++) await addPage(page);
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.board.getState().doc?.pages.length === 4);
    await goHome(page);
    const meta = page.locator(`.doc-card[data-lesson-id="${id}"] .doc-meta`);
    await page.waitForFunction(
      (lessonId) => window.__VELLORA_PREVIEW__.app.getState().lessons.find((l) => l.id === lessonId)?.pageCount === 4,
      id,
    );
    assert.match(await meta.innerText(), /^4 trang · /);
    await page.close();
  });

  it("colours the paper selector with the dark theme", async () => {
    const { page } = await openPage(browser.context, URL_);
    await store(page, () => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark" }));
    await startFromGallery(page, "blackboard");
    await ribbonHome(page);
    const looks = await page.getByRole("combobox", { name: "Chọn mẫu giấy trang hiện tại" }).evaluate((el) => {
      const s = getComputedStyle(el);
      const root = getComputedStyle(document.documentElement);
      const swatch = document.createElement("span");
      const colour = (token) => {
        swatch.style.color = root.getPropertyValue(token);
        document.body.append(swatch);
        const c = getComputedStyle(swatch).color;
        swatch.remove();
        return c;
      };
      return {
        background: s.backgroundColor,
        text: s.color,
        scheme: s.colorScheme,
        surface: colour("--surface"),
        ink: colour("--text"),
      };
    });
    assert.deepEqual(
      { background: looks.background, text: looks.text, scheme: looks.scheme },
      { background: looks.surface, text: looks.ink, scheme: "dark" },
    );
    assert.equal(looks.background, "rgb(31, 36, 44)");
    await page.close();
  });

  it("shows whole paper names in the gallery and whole search placeholders", async () => {
    const { page } = await openPage(browser.context, URL_);
    for (const locale of ["vi", "en"]) {
      await store(page, (l) => window.__VELLORA_PREVIEW__.settings.getState().update({ locale: l }), locale);
      await page.waitForFunction((l) => document.documentElement.lang === l, locale);
      const cut = await page.locator(".template-name").evaluateAll((names) =>
        names
          .filter((el) => {
            const range = document.createRange();
            range.selectNodeContents(el);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            return el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight || lines.size > 2;
          })
          .map((el) => el.textContent),
      );
      assert.equal(await page.locator(".template-name").count(), 10);
      assert.deepEqual(cut, [], locale);
    }
    await store(page, () => window.__VELLORA_PREVIEW__.settings.getState().update({ locale: "vi" }));

    await store(page, () => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(true));
    for (const name of ["Tìm sổ trong thư viện", "Tìm sổ"]) {
      const field = page.getByRole("searchbox", { name, exact: true });
      const fit = await field.evaluate((input) => {
        const s = getComputedStyle(input);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
        const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
        return { text: input.placeholder, needs: Math.ceil(ctx.measureText(input.placeholder).width), room };
      });
      assert.ok(fit.needs <= fit.room, JSON.stringify(fit));
    }
    await page.close();
  });
});
