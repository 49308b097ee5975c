// Where placement thinks each kind's buttons and fields lie, held against
// where the board lays them out, against the real core on a laptop's screen
// and a small one: every button, field and list the board draws for an item
// lies inside the boxes placement weighs as its controls, and those boxes
// reach no further above or below them than a row's margin (a classroom
// card is read whole), and the middle of each lies in one of the middles
// placement weighs; the item's own box is the one the board draws.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { after, before, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(web, "package.json"));

/** Page units a measured edge may differ by: borders and rounding. */
const SLACK = 2;
/** How far a control box may reach past the controls it holds, above or below: a row's padding. */
const MARGIN = 12;

const graph = (fns) => ({
  id: "gr_1", x: 60, y: 60, width: 520, height: 360, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
  functions: ["x^2 - 2x - 3", "2x + 1", "sin(x)"].slice(0, fns).map((expr, k) => ({ id: `fn_${k}`, expr, color: "#2563eb" })),
});
const frame = (id, extra) => ({
  id, x: 60, y: 60, width: 420, height: 320, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, drawThrough: false, ...extra,
});

/** Each kind the ribbon places, as the lesson holds it, and the element the board draws it as. */
const KINDS = [
  ["graph, one function", ".graph-frame", (p) => ({ ...p, graphs: [graph(1)] })],
  ["graph, two functions", ".graph-frame", (p) => ({ ...p, graphs: [graph(2)] })],
  ["graph, three functions", ".graph-frame", (p) => ({ ...p, graphs: [graph(3)] })],
  ["calculator", ".calculator", (p) => ({ ...p, calculators: [{ id: "ca_1", x: 60, y: 60, degrees: false, history: [] }] })],
  ["calculator with two results", ".calculator", (p) => ({ ...p, calculators: [{ id: "ca_1", x: 60, y: 60, degrees: false, history: [{ expr: "1+1", result: "2" }, { expr: "2*3", result: "6" }] }] })],
  ["variation table", ".var-table", (p) => ({ ...p, varTables: [{ id: "vt_1", x: 60, y: 60, width: 560, expr: "x^3 - 3x", xMin: -3, xMax: 3 }] })],
  ["variation table of a long expression", ".var-table", (p) => ({ ...p, varTables: [{ id: "vt_1", x: 60, y: 60, width: 560, expr: "(x^4 - 8x^2 + 3) / (x^2 + 1) + sin(x) * cos(2x) - 3x", xMin: -4, xMax: 4 }] })],
  ["pyramid", ".three-d-frame", (p) => ({ ...p, threeDItems: [frame("td_1", { kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD" })] })],
  ["GLB model", ".three-d-frame", (p) => ({ ...p, threeDItems: [frame("td_1", { kind: "science-model", sciencePreset: "custom-glb", title: "Khối đỏ" })] })],
  ["OBJ model", ".three-d-frame", (p) => ({ ...p, threeDItems: [frame("td_1", { kind: "science-model", sciencePreset: "custom-obj", title: "Khối" })] })],
  ["web page", ".web-video-frame", (p) => ({ ...p, webVideos: [{ id: "wv_1", x: 60, y: 60, width: 560, height: 340, kind: "web", title: "bai-hoc.example", src: "https://bai-hoc.example/bai-1", drawThrough: false }] })],
  ["margin note", ".text-box-node", (p) => ({ ...p, texts: [{ id: "tx_1", x: 60, y: 96, width: 260, text: "Ghi chú lề…", color: "#1d4ed8", fontSize: 16 }] })],
  ["typed text", ".text-box-node", (p) => ({ ...p, texts: [{ id: "tx_1", x: 60, y: 60, width: 320, text: "Ví dụ 1: Giải phương trình x^2 - 2x - 3 = 0", color: "#111827", fontSize: 20 }] })],
  ["formula", ".beautified-node", (p) => ({
    ...p,
    beautifiedItems: [{
      id: "bf_1", x: 60, y: 60, width: 503, height: 57, text: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", latex: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", isFormula: true,
      fontStyle: "print", fontSize: 26, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
    }],
  })],
  ["timer", ".classroom-timer", (p, d) => ({ doc: { ...d, classroomTimer: { ...d.classroomTimer, visible: true, x: 60, y: 60 } } })],
  ["name picker", ".classroom-picker", (p, d) => ({ doc: { ...d, classroomPicker: { ...(d.classroomPicker ?? {}), visible: true, x: 60, y: 60 } } })],
];

/** Text boxes and formulas are sized by their text, which this test leaves to the text boxes' own; it checks they draw no control. */
const TEXTS = [".text-box-node", ".beautified-node"];

/** A classroom card is weighed whole: its time and the name drawn are read as its buttons are pressed. */
const CARDS = [".classroom-timer", ".classroom-picker"];

const WINDOWS = [
  { width: 1280, height: 720 },
  { width: 1024, height: 600 },
];

/** Shows a lesson holding only `kind`'s item, and reads the lesson, the heights the board measured, and the item and its controls in page units. */
async function showAndMeasure(page, build, selector) {
  const base = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc);
  const empty = { ...base.pages[base.activePageIndex], texts: [], beautifiedItems: [], images: [], threeDItems: [], webVideos: [], graphs: [], varTables: [], calculators: [] };
  const hidden = { ...base, classroomTimer: { ...base.classroomTimer, visible: false }, classroomPicker: base.classroomPicker && { ...base.classroomPicker, visible: false } };
  const cleared = { ...hidden, pages: hidden.pages.map((p, i) => (i === hidden.activePageIndex ? empty : p)) };
  const made = build(empty, cleared);
  const doc = made.doc ?? { ...cleared, pages: cleared.pages.map((p, i) => (i === cleared.activePageIndex ? made : p)) };
  return page.evaluate(
    async ({ doc, selector }) => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const engine = services.engine;
      engine.load(doc);
      board.getState().setDoc(doc);
      const frame = () => new Promise(requestAnimationFrame);
      // The board lays widgets out, and the cards measure their heights, over a few frames.
      for (let k = 0; k < 4; k++) await frame();
      const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
      const toPage = (r) => {
        const a = engine.camera.toPage(r.left - wet.left, r.top - wet.top);
        const b = engine.camera.toPage(r.right - wet.left, r.bottom - wet.top);
        return { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
      };
      const el = document.querySelector(selector);
      const controls = [...el.querySelectorAll("button, input, select")]
        .filter((c) => c.getClientRects().length > 0)
        .map((c) => ({ name: c.getAttribute("aria-label") ?? c.getAttribute("title") ?? c.textContent.trim(), box: toPage(c.getBoundingClientRect()) }));
      return { doc: engine.doc, drawn: [...engine.drawnHeights], box: toPage(el.getBoundingClientRect()), controls };
    },
    { doc, selector },
  );
}

const inside = (c, boxes) =>
  boxes.some((b) => c.x >= b.x - SLACK && c.y >= b.y - SLACK && c.x + c.width <= b.x + b.width + SLACK && c.y + c.height <= b.y + b.height + SLACK);
const round = (b) => `${Math.round(b.x)},${Math.round(b.y)} ${Math.round(b.width)}×${Math.round(b.height)}`;

describeWithCore("placement's model of each kind's controls is the board's layout", () => {
  let session;
  let vite;
  let placement;
  before(async () => {
    // The page's own placement code, loaded here: it is what is checked.
    const { createServer } = await import(require.resolve("vite"));
    vite = await createServer({ root: web, configFile: false, logLevel: "warn", server: { middlewareMode: true, hmr: false } });
    placement = await vite.ssrLoadModule("/src/document/placement.ts");
    session = await startCoreSession("vellora-e2e-placement-controls-");
  });
  after(async () => {
    await session?.close();
    await vite?.close();
  });

  for (const w of WINDOWS) {
    it(`${w.width}×${w.height}: every kind's box and controls`, async () => {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      await page.setViewportSize(w);
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      const found = [];
      for (const [name, selector, build] of KINDS) {
        const seen = await showAndMeasure(page, build, selector);
        const [model] = placement.occupiedBoxes(seen.doc, undefined, new Map(seen.drawn));
        const edges = ["x", "y", "width", "height"].filter((k) => Math.abs(model[k] - seen.box[k]) > SLACK);
        if (edges.length > 0 && !TEXTS.includes(selector)) found.push(`${name}: drawn at ${round(seen.box)}, placement weighs ${round(model)}`);
        for (const c of seen.controls) {
          // A spot is weighed by the middles of the controls it hides: each drawn middle lies in one placement weighs.
          const mid = { x: c.box.x + c.box.width / 2, y: c.box.y + c.box.height / 2 };
          if (!model.cores.some((m) => mid.x >= m.x && mid.x <= m.x + m.width && mid.y >= m.y && mid.y <= m.y + m.height)) {
            found.push(`${name}: the middle of "${c.name}" at ${Math.round(mid.x)},${Math.round(mid.y)} lies in none of the middles placement weighs`);
          }
          if (!inside(c.box, model.controls)) found.push(`${name}: "${c.name}" at ${round(c.box)} lies outside the controls placement weighs (${model.controls.map(round).join("; ") || "none"})`);
        }
        for (const m of model.controls) {
          const held = seen.controls.filter((c) => inside(c.box, [m])).map((c) => c.box);
          if (held.length === 0) {
            found.push(`${name}: placement weighs controls at ${round(m)} where the board draws none`);
            continue;
          }
          const top = Math.min(...held.map((c) => c.y));
          const bottom = Math.max(...held.map((c) => c.y + c.height));
          if (CARDS.includes(selector)) continue;
          if (top - m.y > MARGIN || m.y + m.height - bottom > MARGIN) found.push(`${name}: controls weighed at ${round(m)}, drawn from ${Math.round(top)} to ${Math.round(bottom)}`);
        }
      }
      assert.deepEqual(found, []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
