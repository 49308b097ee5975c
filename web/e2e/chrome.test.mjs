import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

/** Client rectangles of every element the selector finds. */
const boxes = (page, selector) =>
  page.evaluate(
    (selector) =>
      [...document.querySelectorAll(selector)].map((e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, text: e.textContent };
      }),
    selector,
  );

/** Half a pixel of slack for subpixel layout. */
const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

const setSettings = (page, fields) =>
  page.evaluate((fields) => window.__VELLORA_PREVIEW__.settings.getState().update(fields), fields);

describe("board chrome", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("makes the strokes of the page previews near sight on open, and the others as the column scrolls to them", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.evaluate(() => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const stroke = (k, n) => ({ id: `st_${n}_${k}`, tool: "pen", color: "#1d4ed8", width: 2.5, layer: "base", bbox: [100, 100 + 40 * k, 400, 120 + 40 * k], points: [100, 100 + 40 * k, 0.5, 250, 120 + 40 * k, 0.5, 400, 100 + 40 * k, 0.5] });
      const pages = Array.from({ length: 40 }, (_, n) => ({ ...base.pages[0], id: `pg_${n}`, strokes: [0, 1, 2].map((k) => stroke(k, n)) }));
      const doc = { ...base, pages, activePageIndex: 0 };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    });
    const drawn = () => page.$$eval(".thumb-list .thumb-preview", (svgs) => svgs.map((s) => s.querySelectorAll("polyline").length));
    await page.waitForFunction(() => document.querySelector(".thumb-list .thumb-preview polyline") !== null);
    const first = await drawn();
    assert.equal(first.length, 40);
    assert.equal(first[0], 3);
    // Forty previews' strokes at once held the window on a long notebook's open.
    assert.equal(first.at(-1), 0, `previews with strokes on open: ${first.join(",")}`);
    await page.$eval(".thumb-list", (list) => (list.scrollTop = list.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll(".thumb-list .thumb-preview")].at(-1).querySelectorAll("polyline").length === 3);
    assert.deepEqual(pageErrors, []);
  });

  it("makes a long notebook's page cards a share per turn, then shows every one in order", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    // The cards in the list after each of the page's changes to it, as each turn left them.
    await page.evaluate(() => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const seen = (window.__cardsSeen = []);
      new MutationObserver(() => seen.push(document.querySelectorAll(".thumb-list .thumb-card").length)).observe(document.body, {
        childList: true,
        subtree: true,
      });
      const base = services.engine.doc;
      const pages = Array.from({ length: 200 }, (_, n) => ({ ...base.pages[0], id: `pg_${n}`, name: `Trang ${n + 1}` }));
      const doc = { ...base, pages, activePageIndex: 0 };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    });
    await page.waitForFunction(() => document.querySelectorAll(".thumb-list .thumb-card").length === 200);
    const seen = await page.evaluate(() => window.__cardsSeen.filter((n) => n > 1));
    assert.ok(seen[0] >= 40 && seen[0] < 200, `cards on the first turn: ${seen.join(",")}`);
    assert.deepEqual([...seen].sort((a, b) => a - b), seen, "cards only ever added while the rest come");
    const cards = await page.$$eval(".thumb-list .thumb-card", (list) =>
      list.map((c) => `${c.querySelector(".thumb-number").textContent} ${c.querySelector(".thumb-title").textContent}`),
    );
    assert.deepEqual(cards, Array.from({ length: 200 }, (_, n) => `${n + 1} Trang ${n + 1}`));
    // A card made in a later turn leads to its own page, and shows it as the current one.
    await page.locator(".thumb-list .thumb-card").nth(149).click();
    await page.waitForFunction(() => document.querySelector(".thumb-card.current .thumb-number")?.textContent === "150");
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.activePageIndex), 149);
    assert.equal(await page.locator(".thumb-list .thumb-card.current").count(), 1);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("gives every paper option of the ribbon and the status bar its description as tooltip", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.getByRole("tab", { name: "Trang đầu" }).click();
    for (const label of ["Chọn mẫu giấy trang hiện tại", "Chọn mẫu giấy"]) {
      const options = await page.getByRole("combobox", { name: label, exact: true }).evaluate((select) =>
        [...select.options].map((o) => [o.value, o.title]),
      );
      assert.equal(options.length, 10, label);
      assert.ok(options.every(([, title]) => title.length > 20), label);
      assert.deepEqual(options.find(([id]) => id === "grid_5mm"), [
        "grid_5mm",
        "Lưới ô vuông đều 5 mm hỗ trợ căn thẳng hàng công thức Toán, Vật lý, Hóa học và dựng hình học không gian chính xác.",
      ]);
    }
    await page.close();
  });

  it("keeps the command ring and its caption inside the board area for every way of opening it", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const ring = page.locator(".radial-svg");
    const placed = async () => {
      await ring.waitFor();
      const [area] = await boxes(page, ".board-area");
      const [svg] = await boxes(page, ".radial-svg");
      const [caption] = await boxes(page, ".radial-caption");
      return { area, svg, caption, centre: [svg.left + svg.width / 2, svg.top + svg.height / 2] };
    };
    const close = async () => {
      await page.keyboard.press("Escape");
      await page.locator('[data-testid="radial-menu"]').waitFor({ state: "detached" });
    };

    // Q opens it at the middle of the window, which has room for all of it.
    await page.keyboard.press("q");
    let p = await placed();
    const viewport = page.viewportSize();
    assert.deepEqual(p.centre.map(Math.round), [viewport.width / 2, viewport.height / 2]);
    assert.equal(p.svg.width, 392);
    assert.ok(inside(p.svg, p.area) && inside(p.caption, p.area), JSON.stringify(p));
    await close();

    // The anchors sit at the area's edges; the ring moves inward to fit.
    const anchors = [
      [{ radialVariant: "A" }, ".radial-anchor.floating"],
      [{ radialVariant: "C", radialEdge: "right" }, ".radial-anchor.edge-right"],
      [{ radialVariant: "C", radialEdge: "left" }, ".radial-anchor.edge-left"],
    ];
    for (const [settings, anchor] of anchors) {
      await setSettings(page, settings);
      await page.locator(anchor).click();
      p = await placed();
      assert.ok(inside(p.svg, p.area), `${anchor}: ${JSON.stringify(p)}`);
      assert.ok(inside(p.caption, p.area), `${anchor}: ${JSON.stringify(p)}`);
      await close();
    }

    // A small window: Q still keeps everything inside.
    await page.setViewportSize({ width: 1024, height: 680 });
    await page.keyboard.press("q");
    p = await placed();
    assert.ok(inside(p.svg, p.area) && inside(p.caption, p.area), JSON.stringify(p));
    await page.close();
  });

  it("draws the detached dock's swatches and width dots round, as the ribbon does", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    const round = (b, size) => Math.abs(b.width - size) < 0.6 && Math.abs(b.height - size) < 0.6;
    const check = async (where, dot) => {
      const swatches = await boxes(page, `${where} .ink-swatch`);
      const buttons = await boxes(page, `${where} .width-btn`);
      const dots = await boxes(page, `${where} .width-dot`);
      assert.equal(swatches.length, 6);
      assert.ok(swatches.every((b) => round(b, 20)), `${where} swatches ${JSON.stringify(swatches)}`);
      assert.ok(buttons.every((b) => round(b, 28)), `${where} width buttons ${JSON.stringify(buttons)}`);
      const widths = [1.8, 2.5, 4.5, 8];
      assert.ok(dots.every((b, i) => round(b, dot(widths[i]))), `${where} dots ${JSON.stringify(dots)}`);
    };
    await check(".ribbon-strip", (w) => Math.round(1.7 * w + 3));
    const detach = page.getByRole("button", { name: "Tách thanh dọc" });
    // The tooltip says what the button does here, on this system.
    assert.equal(await detach.getAttribute("title"), "Tách các công cụ vẽ thành thanh dọc nổi bên trái bảng");
    await detach.click();
    await check(".floating-draw-dock", (w) => 2 * w + 2);
    await page.close();
  });

  it("shows the rulers' negative labels whole", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      e.setZoom(0.25);
      e.panToPagePoint(0, 0);
    });
    await page.clock.runFor(50);
    for (const axis of ["h", "v"]) {
      const [track] = await boxes(page, `.ruler-${axis}`);
      const labels = await boxes(page, `.ruler-tick-${axis} span`);
      const negative = labels.filter((l) => l.text.startsWith("-"));
      assert.ok(negative.some((l) => l.text.length >= 3), `${axis}: ${labels.map((l) => l.text)}`);
      // The track clips what leaves it; a label wholly inside it is shown whole.
      const across = axis === "h" ? ["top", "bottom"] : ["left", "right"];
      for (const l of negative) {
        assert.ok(l[across[0]] >= track[across[0]] - 0.5 && l[across[1]] <= track[across[1]] + 0.5, `${axis} ${l.text}: ${JSON.stringify([l, track])}`);
      }
    }
    await page.close();
  });

  it("fits the eraser's options in the draw strip of a 1440-pixel window", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.setViewportSize({ width: 1440, height: 900 });
    await openLinedNotebook(page);
    const strip = page.locator(".ribbon-strip");
    const before = await strip.boundingBox();
    await page.locator('.ribbon-strip button[title="Tẩy (E)"]').click();
    await page.getByRole("button", { name: "Tẩy một phần" }).waitFor();
    const [scroll, client] = await strip.evaluate((s) => [s.scrollWidth, s.clientWidth]);
    assert.ok(scroll <= client, `${scroll} > ${client}`);
    const after = await strip.boundingBox();
    assert.equal(after.height, before.height);
    for (const name of ["Tẩy một phần", "Tẩy cả nét"]) {
      const b = await page.getByRole("button", { name }).boundingBox();
      assert.ok(b.x + b.width <= after.x + after.width && b.y >= after.y && b.y + b.height <= after.y + after.height, name);
    }
    await page.close();
  });

  it("keeps the board's chrome mounted behind the home screen, out of sight and reach, and shows those same parts when a notebook opens", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    const kept = [".docs-ribbon", ".page-column", ".bottom-bar", ".board-rulers"];
    const named = [
      ["region", "Dải công cụ"],
      ["complementary", "Trang thu nhỏ và Mục lục"],
      ["contentinfo", "Thanh trạng thái và thu phóng"],
    ];
    const reachable = async () => {
      const found = [];
      for (const [role, name] of named) if ((await page.getByRole(role, { name }).count()) > 0) found.push(name);
      return found;
    };
    const parts = () =>
      page.evaluate((kept) => {
        const mark = (window.__keptParts ??= new WeakSet());
        return kept.map((q) => {
          const el = document.querySelector(q);
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + Math.min(r.width, 40) / 2, r.top + Math.min(r.height, 40) / 2);
          const seen = mark.has(el);
          mark.add(el);
          return { part: q, seen, visibility: getComputedStyle(el).visibility, hit: el.contains(hit) };
        });
      }, kept);
    const box = (selector) => page.locator(selector).first().boundingBox();
    // The page counter reads out changes only while its bar is shown.
    const live = () => page.locator(".status-page").getAttribute("aria-live");
    const shown = (parts) => parts.map((p) => [p.part, p.visibility, p.hit]);

    // The home screen: the chrome comes once the library shows, and the home
    // screen keeps the whole window under the search row.
    await page.locator(".doc-card, .blank-card").first().waitFor();
    const mounted = () => page.evaluate((kept) => kept.map((q) => document.querySelector(q) !== null), kept);
    // One part a frame: a handful of frames mounts them all.
    for (let frame = 0; frame < 10 && (await mounted()).includes(false); frame++) await page.clock.runFor(20);
    assert.deepEqual(await mounted(), kept.map(() => true));
    const away = await parts();
    assert.deepEqual(shown(away), kept.map((q) => [q, "hidden", false]));
    assert.deepEqual([await reachable(), await live()], [[], null]);
    const window_ = page.viewportSize();
    const [row, gallery] = [await box(".chrome-search-row"), await box(".home-gallery")];
    assert.deepEqual([gallery.x, gallery.y, gallery.width, gallery.y + gallery.height], [0, row.y + row.height, window_.width, window_.height]);
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      const inside = await page.evaluate((kept) => document.activeElement?.closest(kept.join(",")) != null, kept);
      assert.equal(inside, false, `tab ${i + 1} reached the hidden chrome`);
    }

    for (const round of [1, 2]) {
      // A notebook opens from the home screen onto the same, now shown, parts.
      await page.locator(".blank-card").click();
      await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
      await page.clock.runFor(50);
      const open = await parts();
      assert.deepEqual(open.map((p) => [p.part, p.seen, p.visibility]), kept.map((q) => [q, true, "visible"]), `round ${round}`);
      assert.deepEqual([await reachable(), await live()], [named.map(([, name]) => name), "polite"]);
      const [top, column, status, viewport] = await Promise.all([".chrome-top", ".page-column", ".bottom-bar", ".viewport"].map(box));
      assert.deepEqual(
        [viewport.x, viewport.y, viewport.x + viewport.width, viewport.y + viewport.height],
        [column.x + column.width, top.y + top.height, window_.width, status.y],
      );
      assert.equal(status.y + status.height, window_.height);
      await page.waitForFunction(() => {
        const canvas = document.querySelector(".board-canvas-wet");
        return canvas.getBoundingClientRect().height === document.querySelector(".viewport").getBoundingClientRect().height;
      });

      // Back home with a ribbon button focused: the focus does not stay on the hidden part.
      await page.locator(".ribbon-tab").first().focus();
      await page.locator(".home-tab").evaluate((home) => home.click());
      await page.clock.runFor(50);
      await page.locator(".home-gallery").waitFor();
      assert.deepEqual(shown(await parts()), kept.map((q) => [q, "hidden", false]), `round ${round}`);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
      assert.deepEqual([await reachable(), await live()], [[], null]);
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
