// Helpers for browser tests that drive the board through the preview hook.

/** The wide-ruled paper between its rules. */
export const PAPER = [255, 253, 249];
/** Ink edges are antialiased: a pixel on thin ink is dark rather than exactly the ink colour. */
export const dark = (rgb) => rgb[0] < 140 && rgb[2] < 170;

/** Opens a new wide-ruled notebook on the board through the preview hook. */
export async function openLinedNotebook(page) {
  await page.evaluate(() => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const doc = {
      ...base,
      id: "les_e2e",
      title: "Thử bảng",
      pages: [{ ...base.pages[0], id: "pg_e2e", paper: "lined_wide" }],
    };
    services.engine.load(doc);
    board.getState().setDoc(doc);
  });
  await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
  await page.clock.runFor(50);
}

/** Lays items over the shown page's lists, as if the lesson had been opened with them. */
export async function loadPageItems(page, items) {
  await page.evaluate((items) => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const doc = { ...base, pages: [{ ...base.pages[0], ...items }] };
    services.engine.load(doc);
    board.getState().setDoc(doc);
  }, items);
}

export const state = (page) =>
  page.evaluate(() => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const p = e.page;
    return {
      strokes: p.strokes.map((s) => ({ tool: s.tool, n: s.points.length / 3 })),
      shapes: p.shapes.map((s) => s.kind),
      view: e.camera.view,
      ui: window.__VELLORA_PREVIEW__.board.getState().ui,
      stored: window.__VELLORA_PREVIEW__.board.getState().doc?.pages[0].strokes.length,
    };
  });

/** Screen point of a page point. */
export const screenOf = (page, x, y) =>
  page.evaluate(([x, y]) => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const r = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    const s = e.camera.toScreen(x, y);
    return { x: r.left + s.x, y: r.top + s.y };
  }, [x, y]);

/** RGB of the dry canvas under a page point. */
export const pixel = (page, x, y) =>
  page.evaluate(([x, y]) => {
    const e = window.__VELLORA_PREVIEW__.services.engine;
    const c = document.querySelector(".board-canvas:not(.board-canvas-wet)");
    const s = e.camera.toScreen(x, y);
    const d = e.camera.view.dpr;
    return [...c.getContext("2d").getImageData(Math.floor(s.x * d), Math.floor(s.y * d), 1, 1).data.slice(0, 3)];
  }, [x, y]);

/** Presses the mouse at the first page point, moves through the others and lifts at the last. */
export async function mouseDrag(page, points) {
  const [first, ...rest] = points;
  const a = await screenOf(page, first[0], first[1]);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (const [x, y] of rest) {
    const b = await screenOf(page, x, y);
    await page.mouse.move(b.x, b.y);
  }
  await page.mouse.up();
}

/** Points from one page point to another, `n` steps apart, both ends included. */
export const along = (x0, y0, x1, y1, n) =>
  Array.from({ length: n + 1 }, (_, i) => [x0 + ((x1 - x0) * i) / n, y0 + ((y1 - y0) * i) / n]);

/** Switches the board to a tool and lays style fields over the drawing style. */
export const useTool = (page, tool, style = {}) =>
  page.evaluate(
    ([tool, style]) => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      e.setTool(tool);
      e.setStyle(style);
    },
    [tool, style],
  );

/** Writes a straight pen stroke between two page points. */
export async function penLine(page, x0, y0, x1, y1) {
  await useTool(page, "pen");
  await mouseDrag(page, along(x0, y0, x1, y1, 30));
  await page.clock.runFor(50);
}

/**
 * Stands in for the desktop window's fallback fonts, which run wider than
 * Chromium's: every text of the page is set a little apart.
 */
export const widenFonts = (page) =>
  page.addStyleTag({ content: "* { letter-spacing: 0.07em !important; }" }).then(() => page.evaluate(() => new Promise(requestAnimationFrame)));

/**
 * How the ribbon's strip holds its buttons: how far they run past it, which
 * texts it hides (icon alone), those of them the free room at its end could
 * show, and buttons whose texts are hidden while another on the strip draws
 * the same icon.
 */
export const ribbonFit = (page) =>
  page.evaluate(() => {
    const strip = document.querySelector(".ribbon-strip");
    const box = strip.getBoundingClientRect();
    const style = getComputedStyle(strip);
    const end = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
    const right = Math.max(...[...strip.children].map((c) => c.getBoundingClientRect().right));
    const room = Math.floor(end - right);
    const measure = document.createElement("canvas").getContext("2d");
    const buttons = [...strip.querySelectorAll("button")].filter((b) => b.querySelector("svg"));
    const texts = (b) => {
      const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      const found = [];
      for (let n = walk.nextNode(); n; n = walk.nextNode()) if (n.textContent.trim()) found.push(n);
      return found;
    };
    const width = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return range.getBoundingClientRect().width;
    };
    // A text shows when the box that holds it is as wide as its run: a hidden one sits in a 1 px box.
    const shown = (b) => texts(b).some((n) => n.parentElement.getBoundingClientRect().width >= width(n) - 0.5);
    const name = (b) => b.textContent.trim() || b.title;
    const hidden = buttons.filter((b) => texts(b).length > 0 && !shown(b));
    // What a hidden text would take back: its run in its own font and the gap before it.
    const takes = (b) => {
      const text = texts(b)[0];
      const style = getComputedStyle(text.parentElement);
      measure.font = style.font;
      measure.letterSpacing = style.letterSpacing;
      return measure.measureText(text.textContent).width + (parseFloat(getComputedStyle(b).columnGap) || 0);
    };
    const lookAlikes = buttons
      .filter((b) => !shown(b))
      .filter((b) => buttons.some((o) => o !== b && o.querySelector("svg").outerHTML === b.querySelector("svg").outerHTML))
      .map(name);
    return {
      over: strip.scrollWidth - strip.clientWidth,
      past: Math.max(0, Math.round(right - box.right)),
      room,
      hidden: hidden.map(name),
      hiddenWithRoom: hidden.filter((b) => takes(b) <= room).map((b) => `${name(b)} (${Math.ceil(takes(b))} px)`),
      lookAlikes,
    };
  });
