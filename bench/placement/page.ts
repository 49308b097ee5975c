// The placement bench's pages and timings, run in node (run.mjs) and in the
// desktop window's engine (window.mjs) alike. A page is a lesson of mixed
// items (pictures, text boxes, graphs, calculators, 3-D frames, formulas)
// scattered with a fixed seed, so what placement reads is built by the
// lesson's own code (`occupiedBoxes`), as on a teacher's crowded page.
import { buildLesson } from "../../web/src/document/build";
import { addElement } from "../../web/src/document/edit";
import { grownTextSpot } from "../../web/src/document/growingText";
import * as placement from "../../web/src/document/placement";
import type { Box } from "../../web/src/document/placement";
import type { BeautifiedItem, Calculator, GraphFrame, ImageItem, LessonDocument, TextBox, ThreeDItem } from "../../web/src/document/types";

const PAGE: Box = { x: 0, y: 0, width: 1280, height: 820 };
const asset = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1 };
const TYPED = "tx_typed";

const graph = (id: string, x: number, y: number, fns = 1): GraphFrame => ({
  id, x, y, width: 520, height: 360, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
  functions: Array.from({ length: fns }, (_, k) => ({ id: `fn_${id}_${k}`, expr: "x^2 - 2x - 3", color: "#2563eb" })),
}) as GraphFrame;

/** Adds one item of the `n`-th kind in turn at (x, y). */
function addItem(doc: LessonDocument, n: number, x: number, y: number): LessonDocument {
  const id = `it_${n}`;
  switch (n % 6) {
    case 0:
      return addElement(doc, "images", { id, x, y, width: 300, height: 200, asset } satisfies ImageItem);
    case 1:
      return addElement(doc, "texts", { id, x, y, width: 260, text: "Ghi chú\nbài 2", color: "#111827", fontSize: 20, height: 64 } satisfies TextBox);
    case 2:
      return addElement(doc, "graphs", graph(id, x, y, 1 + (n % 3)));
    case 3:
      return addElement(doc, "calculators", { id, x, y, degrees: false, history: [{ expr: "1+1", result: "2" }] } satisfies Calculator);
    case 4:
      return addElement(doc, "threeDItems", {
        id, x, y, width: 420, height: 320, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
        drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
      } satisfies ThreeDItem);
    default:
      return addElement(doc, "beautifiedItems", {
        id, x, y, width: 300, height: 57, text: "x^2", latex: "x^2", isFormula: true, fontStyle: "print", fontSize: 26,
        color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
      } satisfies BeautifiedItem);
  }
}

/** `doc` with a one-line text box being typed into. */
const withTypedBox = (doc: LessonDocument) =>
  addElement(doc, "texts", { id: TYPED, x: 500, y: 380, width: 320, text: "Câu 1", color: "#111827", fontSize: 20, height: 36 });

/** A page of `count` mixed items scattered with a fixed seed, and a one-line text box being typed into. */
export function crowdedLesson(count: number): LessonDocument {
  let seed = 7;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  let doc = buildLesson("les_bench", "Bench", "white", 0, undefined, (prefix) => `${prefix}_bench`);
  for (let n = 0; n < count; n++) doc = addItem(doc, n, Math.round(next() * 1000), Math.round(next() * 600));
  return withTypedBox(doc);
}

/**
 * A page of `count` mixed items laid in rows over the whole page, each a
 * little off its cell with a fixed seed and larger than it, so that no spot
 * is left free and an insert must weigh where it covers least.
 */
export function fullLesson(count: number): LessonDocument {
  let doc = buildLesson("les_bench", "Bench", "white", 0, undefined, (prefix) => `${prefix}_bench`);
  for (const [n, { x, y }] of rowCells(count, 11).entries()) doc = addItem(doc, n, x, y);
  return doc;
}

/**
 * `count` cells laid in rows over the whole page, each corner a little off
 * its cell with a fixed seed (kept on the page), and the cells' size.
 */
function rowCells(count: number, seed: number): { x: number; y: number; width: number; height: number }[] {
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const cols = Math.ceil(Math.sqrt((count * PAGE.width) / PAGE.height));
  const rows = Math.ceil(count / cols);
  const cell = { width: PAGE.width / cols, height: PAGE.height / rows };
  return Array.from({ length: count }, (_, n) => ({
    x: Math.max(0, Math.round((n % cols) * cell.width + (next() - 0.5) * cell.width * 0.4)),
    y: Math.max(0, Math.round(Math.floor(n / cols) * cell.height + (next() - 0.5) * cell.height * 0.4)),
    ...cell,
  }));
}

/** A one-line text box of a worksheet's labels or answers, `width` wide. */
const label = (id: string, x: number, y: number, width: number, n: number): TextBox => ({ id, x, y, width, text: `Câu ${n}`, color: "#111827", fontSize: 20, height: 36 });

/**
 * A worksheet page: `count` one-line text boxes of 120 to 260 units
 * scattered with a fixed seed, then `calculators` calculators and `graphs`
 * graphs among them, the insert's spot being the same as on the other pages.
 */
export function labelsLesson(count: number, calculators = 0, graphs = 0): LessonDocument {
  let seed = 13;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  let doc = buildLesson("les_bench", "Bench", "white", 0, undefined, (prefix) => `${prefix}_bench`);
  for (let n = 0; n < count; n++) {
    const width = 120 + Math.round(next() * 140);
    doc = addElement(doc, "texts", label(`tx_${n}`, Math.round(next() * (PAGE.width - width)), Math.round(next() * (PAGE.height - 36)), width, n + 1));
  }
  for (let n = 0; n < calculators; n++) doc = addElement(doc, "calculators", { id: `ca_${n}`, x: Math.round(next() * 1000), y: Math.round(next() * 400), degrees: false, history: [] } satisfies Calculator);
  for (let n = 0; n < graphs; n++) doc = addElement(doc, "graphs", graph(`gr_${n}`, Math.round(next() * 760), Math.round(next() * 400)));
  return withTypedBox(doc);
}

/** A page laid full of `count` pictures in rows, each a little off its cell and larger than it. */
export function picturesLesson(count: number): LessonDocument {
  let doc = buildLesson("les_bench", "Bench", "white", 0, undefined, (prefix) => `${prefix}_bench`);
  for (const [n, { x, y, width, height }] of rowCells(count, 17).entries()) {
    doc = addElement(doc, "images", { id: `im_${n}`, x, y, width: Math.round(width * 1.2), height: Math.round(height * 1.2), asset } satisfies ImageItem);
  }
  return withTypedBox(doc);
}

/**
 * The median and worst time of one call over `runs` samples, each timing
 * `batch` calls in a row: the desktop window's engine reads its clock to the
 * millisecond only.
 */
function median(run: () => void, runs: number, batch = 5): { median: number; worst: number } {
  const times: number[] = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    for (let k = 0; k < batch; k++) run();
    times.push((performance.now() - t0) / batch);
  }
  times.sort((a, b) => a - b);
  return { median: times[runs >> 1], worst: times[runs - 1] };
}

export interface PlacementTimes {
  /** The page and the part of it in view. */
  name: string;
  /** One graph inserted at the ribbon's spot, placed as the board's insert places it. */
  insert: { median: number; worst: number };
  /** Where the typed box stands once its text wraps to a second line, as each key asks. */
  typedLine: { median: number; worst: number };
  /** Where the graph landed and where the typed box stands, so that runs of two versions compare. */
  landed: { x: number; y: number };
  typedAt: { x: number; y: number };
}

/** The part of the page a board 1280 × 720 shows at 150 %, over the page's middle. */
const VIEW_150: Box = { x: 240, y: 220, width: 800, height: 380 };

/** The pages timed, each with a text box being typed into, and the part of each in view. */
function benchPages(): { name: string; doc: LessonDocument; view: Box }[] {
  const pages = [
    ...[100, 200].map((n) => ({ name: `${n} mixed scattered`, doc: crowdedLesson(n), view: PAGE })),
    ...[24, 48, 49, 100].map((n) => ({ name: `${n} mixed full`, doc: withTypedBox(fullLesson(n)), view: PAGE })),
    { name: "100 labels", doc: labelsLesson(100), view: PAGE },
    { name: "200 labels", doc: labelsLesson(200), view: PAGE },
    { name: "200 labels at 150 %", doc: labelsLesson(200), view: VIEW_150 },
    { name: "100 labels, 25 calc, 12 graphs", doc: labelsLesson(100, 25, 12), view: PAGE },
    { name: "100 pictures full", doc: picturesLesson(100), view: PAGE },
  ];
  return pages.map((p) => ({ ...p, name: p.name.padEnd(30) }));
}

/**
 * One graph inserted as the tree's board places an insert: where it has
 * `placeInsert`, the part of the page in view first; before it, over the
 * room `insertRoom` gives, or over the part in view where it has neither.
 */
type Tree = typeof placement & {
  placeInsert?: (before: LessonDocument, after: LessonDocument, view: Box, room: Box) => { doc: LessonDocument };
  insertRoom?: (doc: LessonDocument, view: Box) => Box;
};
const tree = placement as Tree;

const insertCall = (doc: LessonDocument, view: Box) => {
  const after = addElement(doc, "graphs", graph("gr_new", 120, 120));
  if (tree.placeInsert) {
    const place = tree.placeInsert;
    const room = tree.insertRoom!(doc, view);
    return () => place(doc, after, view, room);
  }
  const area = tree.insertRoom ? tree.insertRoom(doc, view) : view;
  return () => placement.placeNewItems(doc, after, area);
};
const typeCall = (doc: LessonDocument, view: Box) => () => grownTextSpot(doc, TYPED, 64, view);

const landedOf = (doc: LessonDocument) => {
  const graphs = doc.pages[0].graphs;
  const { x, y } = graphs[graphs.length - 1];
  return { x, y };
};

/** One call timed, named by its page, and what it found, so that two trees' answers are told beside their times. */
export interface PlacementCall {
  name: string;
  run: () => unknown;
  found: () => string;
}

/** Every call the bench times, on pages built by this tree's own code, for the paired comparison of two trees. */
export function placementCalls(): PlacementCall[] {
  return benchPages().flatMap(({ name, doc, view }) => {
    const insert = insertCall(doc, view);
    const type = typeCall(doc, view);
    const landed = () => {
      const { x, y } = landedOf(insert().doc);
      return `${x},${y}`;
    };
    return [
      { name: `${name}  insert    `, run: insert, found: landed },
      { name: `${name}  typed line`, run: type, found: () => `${type().x},${type().y}` },
    ];
  });
}

/**
 * Times one insert and one typed line on each page, after a warm-up long
 * enough for either engine to compile them fully.
 */
export function measure(runs = 21): PlacementTimes[] {
  const pages = benchPages();
  for (const { doc, view } of pages) for (let w = 0; w < 30; w++) (insertCall(doc, view)(), typeCall(doc, view)());
  return pages.map(({ name, doc, view }) => ({
    name,
    insert: median(insertCall(doc, view), runs),
    typedLine: median(typeCall(doc, view), runs),
    landed: landedOf(insertCall(doc, view)().doc),
    typedAt: typeCall(doc, view)(),
  }));
}
export function report(rows: readonly PlacementTimes[]): string {
  const ms = (t: { median: number; worst: number }) => `median ${t.median.toFixed(2).padStart(6)} ms  worst ${t.worst.toFixed(2).padStart(6)} ms`;
  return [
    "pages 1280 × 820 of mixed items, scattered or full, of one-line labels, or full of pictures: one graph inserted, one typed line (grownTextSpot)",
    ...rows.map((r) => `${r.name}  insert ${ms(r.insert)}   typed line ${ms(r.typedLine)}   landed at ${r.landed.x},${r.landed.y}, typed box at ${r.typedAt.x},${r.typedAt.y}`),
  ].join("\n");
}

const middleOf = (values: readonly number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

/**
 * Each of `ours` against the same call of `theirs` (another tree's
 * `placementCalls`): after a warm-up, `rounds` rounds, in each of which the
 * two run a batch of calls back to back, which of them goes first
 * alternating round by round. `clock` reads the time in ms: the process's
 * CPU time in node, the page's clock in the window, which reads to the
 * millisecond only, so a batch runs at least 20 ms of the dearer tree.
 * Beside the rounds' ratios, the ratio of each tree's fastest round.
 */
export function pairedReport(ours: readonly PlacementCall[], theirs: readonly PlacementCall[], rounds: number, clock: () => number): string {
  const timed = (run: () => unknown, batch: number) => {
    const t0 = clock();
    for (let k = 0; k < batch; k++) run();
    return (clock() - t0) / batch;
  };
  const ms = (v: number) => v.toFixed(2).padStart(7);
  const lines = ["page                            ours     theirs   paired ratio (median, range)   fastest ratio   found: ours / theirs"];
  ours.forEach((a, c) => {
    const b = theirs[c];
    for (let w = 0; w < 100; w++) (a.run(), b.run());
    const probe = Math.max(timed(a.run, 5), timed(b.run, 5), 0.01);
    const batch = Math.max(1, Math.ceil(20 / probe));
    const ratios: number[] = [];
    const oursMs: number[] = [];
    const theirsMs: number[] = [];
    for (let r = 0; r < rounds; r++) {
      let t: number;
      let u: number;
      if (r % 2 === 0) (t = timed(a.run, batch), u = timed(b.run, batch));
      else (u = timed(b.run, batch), t = timed(a.run, batch));
      oursMs.push(t);
      theirsMs.push(u);
      ratios.push(t / u);
    }
    const ratio = `${middleOf(ratios).toFixed(2).padStart(5)}× (${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)})`;
    // On a loaded machine a batch timed by the clock also holds the time others ran: the fastest rounds hold least of it.
    const fastest = `${(Math.min(...oursMs) / Math.min(...theirsMs)).toFixed(2).padStart(5)}×`;
    lines.push(`${a.name}  ${ms(middleOf(oursMs))}  ${ms(middleOf(theirsMs))}   ${ratio.padEnd(29)}  ${fastest}          ${a.found()} / ${b.found()}`);
  });
  return lines.join("\n");
}
