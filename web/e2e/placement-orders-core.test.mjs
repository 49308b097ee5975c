// Sixteen inserts of every kind the ribbon places, in orders drawn with fixed
// seeds, against the real core on a laptop's screen, light and dark. After
// each insert every button, field and list on the board is read off the
// screen (what is at its middle); where the insert covers some, the page
// itself is asked whether a spot hiding fewer existed: spots worked out from
// the boxes the board lays out, the best of them tried by moving the item
// there and reading the screen again. An item hidden whole by an insert is
// named so in the toast.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png } from "./pictures.mjs";
import { glbBox } from "./scene3d.mjs";

const PICTURES = [
  [220, 40, 40],
  [40, 160, 60],
];
const MODEL = "Khối đỏ.glb";
const ITEMS = ".image-node, .graph-frame, .calculator, .three-d-frame, .web-video-frame, .beautified-node, .classroom-timer, .classroom-picker, .text-box-node";
const CONTROLS = "button, input, select";
const WHOLE_TOAST = "Trang đã đầy — mục mới che khuất hoàn toàn một mục đã có";

/** The ribbon's inserts, each pressed on its tab and waited for until the page shows it. */
function inserts(page) {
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

const KINDS = [
  "typed text",
  "margin note",
  ...Array(2).fill("formula"),
  ...Array(2).fill("picture"),
  ...Array(2).fill("pyramid"),
  ...Array(2).fill("graph"),
  ...Array(2).fill("calculator"),
  "timer",
  "picker",
  "GLB file",
  "web page",
];

/** The sixteen inserts in an order drawn from `seed` (a Fisher–Yates shuffle on a Park–Miller sequence). */
function order(seed) {
  let s = seed;
  const next = () => (s = (s * 48271) % 2147483647) / 2147483647;
  // A small seed's first draws are all near 0: they are let go.
  for (let k = 0; k < 4; k++) next();
  const kinds = [...KINDS];
  for (let i = kinds.length - 1; i > 0; i--) {
    const k = Math.floor(next() * (i + 1));
    [kinds[i], kinds[k]] = [kinds[k], kinds[i]];
  }
  return kinds;
}

/** Marks every item on the board, so that the one an insert adds is the one left unmarked. */
const markItems = (page) => page.evaluate((items) => document.querySelectorAll(items).forEach((el) => el.setAttribute("data-placed", "")), ITEMS);

/**
 * The board as the screen shows it, in page units: every item's box, its
 * buttons, fields and lists, whether each of those is on top at its middle,
 * how high the item is drawn (its z-index, then its place among the others),
 * how many of its points show, and the part of the page in view.
 */
const readBoard = (page) =>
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

const meets = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const holds = (b, p) => p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;
const middle = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
const above = (a, b) => a.z[0] > b.z[0] || (a.z[0] === b.z[0] && a.z[1] > b.z[1]);
const shifted = (b, dx, dy) => ({ ...b, x: b.x + dx, y: b.y + dy });

/**
 * How many controls would not be on top at their middles with the new item
 * moved by (dx, dy), by the boxes the board laid out: its own under an
 * item drawn above it, and others' under it where it is drawn above them.
 */
function coveredMoved(board, fresh, dx, dy) {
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
function candidateMoves(area, fresh) {
  const moves = [];
  for (let y = area.y; y + fresh.box.height <= area.y + area.height + 0.5; y += 8) {
    for (let x = area.x; x + fresh.box.width <= area.x + area.width + 0.5; x += 8) moves.push({ dx: x - fresh.box.x, dy: y - fresh.box.y });
  }
  return moves;
}

/** Moves the item the insert added by (dx, dy) in the lesson, and waits for the board to draw it there. */
const moveFresh = (page, which, dx, dy) =>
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
const addedItem = (page, before) =>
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

const lessonIds = (page) =>
  page.evaluate(() => {
    const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
    const p = doc.pages[doc.activePageIndex];
    const ids = ["texts", "beautifiedItems", "images", "threeDItems", "webVideos", "graphs", "varTables", "calculators"].flatMap((k) => p[k].map((i) => i.id));
    return { ids, cards: ["classroomTimer", "classroomPicker"].filter((c) => doc[c]?.visible) };
  });

const toasts = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map(({ id, text }) => ({ id, text })));

const WINDOWS = [
  { width: 1280, height: 720, theme: "light" },
  { width: 1024, height: 600, theme: "dark" },
];
// VELLORA_PLACEMENT_SEEDS=1,2 runs the orders of those seeds alone.
const SEEDS = process.env.VELLORA_PLACEMENT_SEEDS?.split(",").map(Number) ?? [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];

/** The controls the new item covers, or has covered, as the screen shows them. */
const coveredOnScreen = (board, fresh) => [
  ...fresh.controls.filter((c) => !c.free).map((c) => `new ${fresh.name}: "${c.name}"`),
  ...board.filter((o) => o !== fresh).flatMap((o) => o.controls.filter((c) => !c.free && holds(fresh.box, middle(c.box))).map((c) => `${o.name}: "${c.name}"`)),
];

describeWithCore("sixteen inserts in any order keep every control free to press", () => {
  let session;
  before(async () => {
    const files = { ...Object.fromEntries(PICTURES.map((rgb, i) => [`Ảnh ${i + 1}.png`, png(300, 200, rgb)])), [MODEL]: glbBox([0.9, 0.1, 0.1]) };
    // The file dialog answers each run's pictures and model in the order they are inserted.
    const picks = WINDOWS.flatMap(() =>
      SEEDS.flatMap((seed) => {
        let pictures = 0;
        return order(seed).flatMap((kind) => (kind === "picture" ? [`Ảnh ${(pictures++ % PICTURES.length) + 1}.png`] : kind === "GLB file" ? [MODEL] : []));
      }),
    );
    session = await startCoreSession("vellora-e2e-placement-orders-", files, picks);
  });
  after(async () => {
    await session?.close();
  });

  for (const w of WINDOWS) {
    for (const seed of SEEDS) {
      const kinds = order(seed);
      it(`${w.width}×${w.height} ${w.theme}, seed ${seed}: ${kinds.join(", ")}`, async () => {
        const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
        await page.setViewportSize({ width: w.width, height: w.height });
        await page.locator(".blank-card").click();
        await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
        await page.evaluate((theme) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme }), w.theme);
        const insert = inserts(page);
        const found = [];
        let shown = new Map();
        for (const [n, kind] of kinds.entries()) {
          await markItems(page);
          const ids = await lessonIds(page);
          const seen = new Set((await toasts(page)).map((t) => t.id));
          await insert[kind]().catch((error) => assert.fail(`${kind}: ${error.message}`));
          const told = (await toasts(page)).filter((t) => !seen.has(t.id)).map((t) => t.text);
          // A toast is no item: it goes before the board is read.
          while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
          const what = `insert ${n + 1} (${kind})`;
          const { board, area } = await readBoard(page);
          const fresh = board.find((b) => b.fresh);
          assert.ok(fresh, `${what} shows no new item`);
          const covered = coveredOnScreen(board, fresh);
          if (covered.length > 0) {
            // The page is asked whether a spot hiding fewer existed: the best by
            // the boxes laid out, tried by moving the item there.
            const moves = candidateMoves(area, fresh)
              .map((m) => ({ ...m, hides: coveredMoved(board, fresh, m.dx, m.dy), d: Math.hypot(m.dx, m.dy) }))
              .sort((a, b) => a.hides - b.hides || a.d - b.d);
            const best = moves[0];
            if (best && best.hides < covered.length) {
              const which = await addedItem(page, ids);
              await moveFresh(page, which, best.dx, best.dy);
              const moved = await readBoard(page);
              const there = coveredOnScreen(moved.board, moved.board.find((b) => b.fresh));
              await moveFresh(page, which, -best.dx, -best.dy);
              if (there.length < covered.length) {
                const at = `${Math.round(fresh.box.x + best.dx)},${Math.round(fresh.box.y + best.dy)}`;
                found.push(`${what} covers ${covered.join(", ")}; at ${at} it covers ${there.length}`);
              }
            }
          }
          // An item that showed before and shows nowhere now is named as hidden whole.
          const whole = board.filter((b) => (b.fresh ? b.showing === 0 : shown.get(b.box.x + "," + b.box.y + "," + b.name) > 0 && b.showing === 0));
          if (whole.length > 0 && !told.includes(WHOLE_TOAST)) found.push(`${what} hides ${whole.map((b) => b.name).join(", ")} whole; told ${JSON.stringify(told)}`);
          shown = new Map(board.map((b) => [b.box.x + "," + b.box.y + "," + b.name, b.showing]));
        }
        if (found.length > 0) await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/orders-${w.width}-${seed}.png` });
        assert.deepEqual(found, []);
        assert.deepEqual(pageErrors, []);
        await page.close();
      });
    }
  }
});
