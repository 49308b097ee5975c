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
import { betterSpot, coveredOnScreen, inserts, lessonIds, markItems, MODEL, PICTURES, readBoard, toasts, WHOLE_TOAST } from "./placementBoard.mjs";
import { glbBox } from "./scene3d.mjs";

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

const WINDOWS = [
  { width: 1280, height: 720, theme: "light" },
  { width: 1024, height: 600, theme: "dark" },
];
// VELLORA_PLACEMENT_SEEDS=1,2 runs the orders of those seeds alone.
const SEEDS = process.env.VELLORA_PLACEMENT_SEEDS?.split(",").map(Number) ?? [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];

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
            const better = await betterSpot(page, what, board, fresh, covered, area, ids);
            if (better) found.push(better);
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
