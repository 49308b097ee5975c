// The board as the placement tests read it off the screen: the ribbon's
// inserts, every item's box and its buttons, fields and lists with whether
// each is on top at its middle, and a spot hiding fewer confirmed by moving
// the new item there.
import assert from "node:assert/strict";

export const PICTURES = [
  [220, 40, 40],
  [40, 160, 60],
];
export const MODEL = "Khối đỏ.glb";
export const ITEMS = ".image-node, .graph-frame, .calculator, .three-d-frame, .web-video-frame, .beautified-node, .classroom-timer, .classroom-picker, .text-box-node";
export const CONTROLS = "button, input, select";
export const WHOLE_TOAST = "Trang đã đầy — mục mới che khuất hoàn toàn một mục đã có";

/** The ribbon's inserts, each pressed on its tab and waited for until the page shows it. */
export function inserts(page) {
  const tab = async (name) => {
    const t = page.getByRole("tab", { name, exact: true });
    // A press on the tab already shown folds the ribbon away.
    if ((await t.getAttribute("aria-selected")) !== "true") await t.click();
  };
  const counted = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);
  const grows = async (selector, before) => page.waitForFunction(({ s, n }) => document.querySelectorAll(s).length > n, { s: selector, n: before });
  const press = async (tabName, name, selector) => {
    const before = await counted(selector);
    await tab(tabName);
    await page.getByRole("button", { name, exact: true }).click();
    await grows(selector, before);
  };
  return {
    picture: () => press("Chèn", "Ảnh", ".image-node"),
    graph: () => press("Toán & 3D", "Đồ thị & BBT", ".graph-frame"),
    calculator: () => press("Toán & 3D", "Máy tính", ".calculator"),
    pyramid: () => press("Toán & 3D", "Hình chóp 3D", ".three-d-frame"),
    "GLB file": () => press("Toán & 3D", "Tệp 3D (GLB/USD)", ".three-d-frame"),
    "margin note": () => press("Chèn", "Ghi chú lề", ".text-box-node"),
    timer: () => press("Chèn", "Đồng hồ lớp", ".classroom-timer"),
    // The picker counts the class's names before it opens.
    picker: () => press("Chèn", "Gọi tên", ".classroom-picker"),
    formula: async () => {
      const before = await counted(".beautified-node");
      await tab("Toán & 3D");
      await page.getByRole("button", { name: "Gõ công thức", exact: true }).click();
      await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await grows(".beautified-node", before);
    },
    // The teacher presses "Ô chữ", then the first free ground of the page
    // in view, reading from its top left, and types an example.
    "typed text": async () => {
      const before = await counted(".text-box-node");
      await tab("Chèn");
      await page.getByRole("button", { name: "Ô chữ", exact: true }).click();
      const at = await page.evaluate(() => {
        const engine = window.__VELLORA_PREVIEW__.services.engine;
        const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
        for (let y = wet.top + 24; y < wet.bottom - 24; y += 24) {
          for (let x = wet.left + 24; x < wet.right - 24; x += 24) {
            const p = engine.camera.toPage(x - wet.left, y - wet.top);
            if (p.x < 0 || p.y < 0 || p.x > engine.page.width - 200 || p.y > engine.page.height - 40) continue;
            const hit = document.elementFromPoint(x, y);
            if (hit?.closest(".viewport") && !hit.closest(".board-widget, .math-widget, .classroom-card")) return { x, y };
          }
        }
        return null;
      });
      assert.ok(at, "no free ground to press on");
      await page.mouse.click(at.x, at.y);
      await page.locator(".text-box-node textarea:focus").waitFor();
      await page.keyboard.type("Ví dụ 1: Giải phương trình x^2 - 2x - 3 = 0");
      await page.keyboard.press("Escape");
      await grows(".text-box-node", before);
    },
    "web page": async () => {
      const before = await counted(".web-video-frame");
      await tab("Chèn");
      await page.getByRole("button", { name: "Web / YouTube", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Chèn trang web / YouTube" });
      await dialog.getByRole("textbox", { name: "Địa chỉ trang" }).fill("https://bai-hoc.example/bai-1");
      await dialog.getByRole("button", { name: "Chèn" }).click();
      await dialog.waitFor({ state: "detached" });
      await grows(".web-video-frame", before);
    },
  };
}

/** Marks every item on the board, so that the one an insert adds is the one left unmarked. */
export const markItems = (page) => page.evaluate((items) => document.querySelectorAll(items).forEach((el) => el.setAttribute("data-placed", "")), ITEMS);

/**
 * The board as the screen shows it, in page units: every item's box, its
 * buttons, fields and lists, whether each of those is on top at its middle,
 * how high the item is drawn (its z-index, then its place among the others),
 * how many of its points show, and the part of the page in view.
 */
export const readBoard = (page) =>
  page.evaluate(
    ({ items, controls }) => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
      const toPage = (r) => {
        const a = engine.camera.toPage(r.left - wet.left, r.top - wet.top);
        const b = engine.camera.toPage(r.right - wet.left, r.bottom - wet.top);
        return { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
      };
      const onBoard = (x, y) => x >= wet.left && x < wet.right && y >= wet.top && y < wet.bottom;
      const els = [...document.querySelectorAll(items)];
      const board = els.map((el, order) => {
        const r = el.getBoundingClientRect();
        let showing = 0;
        for (let j = 1; j <= 9; j++) {
          for (let i = 1; i <= 9; i++) {
            const x = r.left + (r.width * i) / 10;
            const y = r.top + (r.height * j) / 10;
            if (onBoard(x, y) && el.contains(document.elementFromPoint(x, y))) showing++;
          }
        }
        return {
          name: el.className.split(" ").at(-1),
          fresh: !el.hasAttribute("data-placed"),
          id: el.getAttribute("data-frame-id"),
          z: [Number.parseInt(getComputedStyle(el).zIndex, 10) || 0, order],
          box: toPage(r),
          showing,
          controls: [...el.querySelectorAll(controls)]
            .filter((c) => c.getClientRects().length > 0)
            .map((c) => {
              const cr = c.getBoundingClientRect();
              const hit = document.elementFromPoint(cr.left + cr.width / 2, cr.top + cr.height / 2);
              return { name: c.getAttribute("aria-label") ?? c.getAttribute("title") ?? c.textContent.trim(), box: toPage(cr), free: hit !== null && c.contains(hit) };
            }),
        };
      });
      const page = engine.page;
      const view = toPage(wet);
      const x0 = Math.max(0, view.x);
      const y0 = Math.max(0, view.y);
      const area = { x: x0, y: y0, width: Math.min(page.width, view.x + view.width) - x0, height: Math.min(page.height, view.y + view.height) - y0 };
      return { board, area };
    },
    { items: ITEMS, controls: CONTROLS },
  );

export const meets = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
export const holds = (b, p) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;
export const middle = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
export const above = (a, b) => a.z[0] > b.z[0] || (a.z[0] === b.z[0] && a.z[1] > b.z[1]);
export const shifted = (b, dx, dy) => ({ ...b, x: b.x + dx, y: b.y + dy });

/**
 * How many controls would not be on top at their middles with the new item
 * moved by (dx, dy), by the boxes the board laid out: its own under an
 * item drawn above it, and others' under it where it is drawn above them.
 */
export function coveredMoved(board, fresh, dx, dy) {
  const box = shifted(fresh.box, dx, dy);
  const others = board.filter((o) => o !== fresh);
  const hiddenBy = (p, by) => by.some((o) => holds(o.box, p));
  let covered = 0;
  for (const c of fresh.controls) if (hiddenBy(middle(shifted(c.box, dx, dy)), others.filter((o) => above(o, fresh)))) covered++;
  for (const o of others) {
    if (above(o, fresh) || !meets(o.box, box)) continue;
    const over = others.filter((q) => above(q, o));
    for (const c of o.controls) if (holds(box, middle(c.box)) && !hiddenBy(middle(c.box), over)) covered++;
  }
  return covered;
}

/** Spots the new item may take in the part of the page in view: every 8 units, nearest first. */
export function candidateMoves(area, fresh) {
  const moves = [];
  for (let y = area.y; y + fresh.box.height <= area.y + area.height + 0.5; y += 8) {
    for (let x = area.x; x + fresh.box.width <= area.x + area.width + 0.5; x += 8) moves.push({ dx: x - fresh.box.x, dy: y - fresh.box.y });
  }
  return moves;
}

/** Moves the item the insert added by (dx, dy) in the lesson, and waits for the board to draw it there. */
export const moveFresh = (page, which, dx, dy) =>
  page.evaluate(
    async ({ which, dx, dy }) => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      const doc = engine.doc;
      const move = (item) => ({ ...item, x: item.x + dx, y: item.y + dy });
      let next;
      if (which.card) next = { ...doc, [which.card]: move(doc[which.card]) };
      else {
        const p = doc.pages[doc.activePageIndex];
        const moved = { ...p, [which.kind]: p[which.kind].map((item) => (item.id === which.id ? move(item) : item)) };
        next = { ...doc, pages: doc.pages.map((q, i) => (i === doc.activePageIndex ? moved : q)) };
      }
      engine.commit(next);
      for (let k = 0; k < 3; k++) await new Promise(requestAnimationFrame);
    },
    { which, dx, dy },
  );

/** Which lesson item the insert added: the one the lesson holds now and did not before. */
export const addedItem = (page, before) =>
  page.evaluate((before) => {
    const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
    for (const card of ["classroomTimer", "classroomPicker"]) if (doc[card]?.visible && !before.cards.includes(card)) return { card };
    const p = doc.pages[doc.activePageIndex];
    for (const kind of ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"]) {
      const item = p[kind].find((i) => !before.ids.includes(i.id));
      if (item) return { kind, id: item.id };
    }
    return null;
  }, before);

export const lessonIds = (page) =>
  page.evaluate(() => {
    const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
    const p = doc.pages[doc.activePageIndex];
    const ids = ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"].flatMap((k) => p[k].map((i) => i.id));
    return { ids, cards: ["classroomTimer", "classroomPicker"].filter((c) => doc[c]?.visible) };
  });

export const toasts = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map(({ id, text }) => ({ id, text })));

/** The controls the new item covers, or has covered, as the screen shows them. */
export const coveredOnScreen = (board, fresh) => [
  ...fresh.controls.filter((c) => !c.free).map((c) => `new ${fresh.name}: "${c.name}"`),
  ...board.filter((o) => o !== fresh).flatMap((o) => o.controls.filter((c) => !c.free && holds(fresh.box, middle(c.box))).map((c) => `${o.name}: "${c.name}"`)),
];

/**
 * Where the new item covers controls on screen (`covered`), whether a spot
 * of `area` hiding fewer existed: the best by the boxes laid out, tried by
 * moving the item there, reading the screen and moving it back. A line
 * naming the spot when it did, else null.
 */
export async function betterSpot(page, what, board, fresh, covered, area, ids) {
  const moves = candidateMoves(area, fresh)
    .map((m) => ({ ...m, hides: coveredMoved(board, fresh, m.dx, m.dy), d: Math.hypot(m.dx, m.dy) }))
    .sort((a, b) => a.hides - b.hides || a.d - b.d);
  const best = moves[0];
  if (!best || best.hides >= covered.length) return null;
  const which = await addedItem(page, ids);
  await moveFresh(page, which, best.dx, best.dy);
  const moved = await readBoard(page);
  const there = coveredOnScreen(moved.board, moved.board.find((b) => b.fresh));
  await moveFresh(page, which, -best.dx, -best.dy);
  if (there.length >= covered.length) return null;
  const at = `${Math.round(fresh.box.x + best.dx)},${Math.round(fresh.box.y + best.dy)}`;
  return `${what} covers ${covered.join(", ")}; at ${at} it covers ${there.length}`;
}
