// Sixteen inserts of every kind the ribbon places, in orders drawn with fixed
// seeds, against the real core on a laptop's screen, light and dark: after
// each insert, wherever some spot of the page in view would have left every
// button and field free, none that the new item meets is covered (what is on
// top is read off the screen); where every spot hides some, the insert hides
// no more of them than the least any spot would.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { after, before, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png } from "./pictures.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(web, "package.json"));

const PICTURES = [
  [220, 40, 40],
  [40, 160, 60],
  [40, 80, 220],
  [230, 150, 20],
];
const ITEMS = ".image-node, .graph-frame, .calculator, .three-d-frame, .beautified-node, .classroom-timer, .classroom-picker, .text-box-node";

/** The ribbon's inserts, each pressed on its tab and waited for until the page shows it. */
function inserts(page) {
  const tab = async (name) => {
    const t = page.getByRole("tab", { name, exact: true });
    // A press on the tab already shown folds the ribbon away.
    if ((await t.getAttribute("aria-selected")) !== "true") await t.click();
  };
  const counted = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);
  const press = async (tabName, name, selector) => {
    const before = await counted(selector);
    await tab(tabName);
    await page.getByRole("button", { name, exact: true }).click();
    await page.waitForFunction(({ s, n }) => document.querySelectorAll(s).length > n, { s: selector, n: before });
  };
  return {
    picture: () => press("Chèn", "Ảnh", ".image-node"),
    graph: () => press("Toán & 3D", "Đồ thị & BBT", ".graph-frame"),
    calculator: () => press("Toán & 3D", "Máy tính", ".calculator"),
    pyramid: () => press("Toán & 3D", "Hình chóp 3D", ".three-d-frame"),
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
      await page.waitForFunction((n) => document.querySelectorAll(".beautified-node").length > n, before);
    },
  };
}

const KINDS = [
  ...Array(4).fill("picture"),
  ...Array(2).fill("graph"),
  ...Array(2).fill("calculator"),
  ...Array(2).fill("pyramid"),
  ...Array(2).fill("formula"),
  ...Array(2).fill("margin note"),
  "timer",
  "picker",
];

/** The sixteen inserts in an order drawn from `seed` (a Fisher–Yates shuffle on a Park–Miller sequence). */
function order(seed) {
  let s = seed;
  const next = () => (s = (s * 48271) % 2147483647) / 2147483647;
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
 * The buttons, fields and lists that the item an insert added covers, or
 * that cover its own, read off the screen: at its middle something else is
 * on top. Each is named with what lies over it. A text box is read rather
 * than pressed: its text area is no control here.
 */
const coveredByInsert = (page) =>
  page.evaluate((items) => {
    const fresh = [...document.querySelectorAll(items)].find((el) => !el.hasAttribute("data-placed"));
    if (!fresh) return [];
    const box = fresh.getBoundingClientRect();
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    return [...document.querySelectorAll(items)].flatMap((item) =>
      [...item.querySelectorAll("button, input, select, textarea")]
        .filter((c) => c.getClientRects().length > 0 && !c.closest(".text-box-node") && (item === fresh || meets(c.getBoundingClientRect(), box)))
        .flatMap((c) => {
          const r = c.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (hit && c.contains(hit)) return [];
          const name = c.getAttribute("aria-label") ?? c.getAttribute("title") ?? (c.textContent.trim() || c.className);
          const over = hit ? (hit.closest(items)?.className ?? hit.className) : "nothing";
          return [`${item === fresh ? "new " : ""}${item.className.split(" ").at(-1)}: "${name}" under ${over}`];
        }),
    );
  }, ITEMS);

/** The lesson, the heights the board measured and the part of the page in view, as placement reads them. */
const placementInput = (page) =>
  page.evaluate(() => {
    const engine = window.__VELLORA_PREVIEW__.services.engine;
    const v = engine.camera.view;
    const a = engine.camera.toPage(0, 0);
    const b = engine.camera.toPage(v.width, v.height);
    return { doc: engine.doc, drawn: [...engine.drawnHeights], view: { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y } };
  });

const intersection = (a, b) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

/**
 * How much of the controls the item that `after` added hides where it
 * landed, and the least it would hide at any spot of the part of the page in
 * view, by the boxes placement knows (`occupiedBoxes`): its own controls
 * under an item drawn above it, and another's under it where it is drawn
 * above. Of one rank, the item added last lies on top. Spots are tried
 * every 4 units for one that hides nothing, and on placement's own grid of
 * 32 units for the least.
 */
function controlsHidden(placement, { doc: before, view }, { doc: after, drawn }) {
  // The name picker's height is set from its count of names before it is placed.
  const heights = new Map(drawn);
  const key = (b) => `${b.x},${b.y},${b.width},${b.height},${b.rank}`;
  const others = placement.occupiedBoxes(before, undefined, heights);
  const old = new Set(others.map(key));
  const item = placement.occupiedBoxes(after, undefined, heights).find((b) => !old.has(key(b)));
  if (!item) return { landed: 0, least: 0 };
  const page = before.pages[before.activePageIndex];
  const area = placement.visiblePageArea(page, before.mode === "paged", view);
  const hidden = (x, y) => {
    const at = { x, y, width: item.width, height: item.height };
    let sum = 0;
    for (const o of others) {
      if (intersection(o, at) === 0) continue;
      if (o.rank > item.rank) for (const c of item.controls) sum += intersection(o, { ...c, x: c.x + x - item.x, y: c.y + y - item.y });
      else for (const c of o.controls) sum += intersection(c, at);
    }
    return sum;
  };
  let least = Infinity;
  for (let y = area.y; y + item.height <= area.y + area.height; y += 4) {
    for (let x = area.x; x + item.width <= area.x + area.width; x += 4) {
      const h = hidden(x, y);
      if (h === 0 || ((x - area.x) % 32 === 0 && (y - area.y) % 32 === 0)) least = Math.min(least, h);
    }
  }
  return { landed: hidden(item.x, item.y), least };
}

const WINDOWS = [
  { width: 1280, height: 720, theme: "light" },
  { width: 1024, height: 600, theme: "dark" },
];
const SEEDS = [2, 4, 5, 6];

describeWithCore("sixteen inserts in any order keep every control free to press", () => {
  let session;
  let vite;
  let placement;
  before(async () => {
    // The page's own placement code, loaded here, tells where a spot was clear.
    const { createServer } = await import(require.resolve("vite"));
    vite = await createServer({ root: web, configFile: false, logLevel: "warn", server: { middlewareMode: true, hmr: false } });
    placement = await vite.ssrLoadModule("/src/document/placement.ts");
    const files = Object.fromEntries(PICTURES.map((rgb, i) => [`Ảnh ${i + 1}.png`, png(300, 200, rgb)]));
    // Each window's run picks the four pictures again.
    const picks = Array.from({ length: WINDOWS.length * SEEDS.length }, () => Object.keys(files)).flat();
    session = await startCoreSession("vellora-e2e-placement-orders-", files, picks);
  });
  after(async () => {
    await session?.close();
    await vite?.close();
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
        for (const [n, kind] of kinds.entries()) {
          await markItems(page);
          const input = await placementInput(page);
          await insert[kind]();
          // A toast is no item: it goes before the board is read.
          while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
          const covered = await coveredByInsert(page);
          const { landed, least } = controlsHidden(placement, input, await placementInput(page));
          // Where a spot left every control free, the screen shows none covered;
          // where every spot hides some, the insert hides no more than the least.
          if (least === 0) found.push(...covered.map((c) => `insert ${n + 1} (${kind}): ${c}`));
          if (landed > least) found.push(`insert ${n + 1} (${kind}) hides ${landed} units² of controls where ${least} would do`);
        }
        if (found.length > 0) await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/orders-${w.width}-${seed}.png` });
        assert.deepEqual(found, []);
        assert.deepEqual(pageErrors, []);
        await page.close();
      });
    }
  }
});
