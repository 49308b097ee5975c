// The placement bench's pages and timings, run in node (run.mjs) and in the
// desktop window's engine (window.mjs) alike. A page is a lesson of mixed
// items (pictures, text boxes, graphs, calculators, 3-D frames, formulas)
// scattered with a fixed seed, so what placement reads is built by the
// lesson's own code (`occupiedBoxes`), as on a teacher's crowded page.
import { buildLesson } from "../../web/src/document/build";
import { addElement } from "../../web/src/document/edit";
import { grownTextSpot } from "../../web/src/document/growingText";
import { placeNewItems, type Box } from "../../web/src/document/placement";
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
  let seed = 11;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const cols = Math.ceil(Math.sqrt((count * PAGE.width) / PAGE.height));
  const rows = Math.ceil(count / cols);
  const cell = { width: PAGE.width / cols, height: PAGE.height / rows };
  let doc = buildLesson("les_bench", "Bench", "white", 0, undefined, (prefix) => `${prefix}_bench`);
  for (let n = 0; n < count; n++) {
    const x = Math.round((n % cols) * cell.width + (next() - 0.5) * cell.width * 0.4);
    const y = Math.round(Math.floor(n / cols) * cell.height + (next() - 0.5) * cell.height * 0.4);
    doc = addItem(doc, n, Math.max(0, x), Math.max(0, y));
  }
  return doc;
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
  items: number;
  /** Whether the page is the full one, where no spot is free. */
  full: boolean;
  /** `placeNewItems` for one graph inserted at the ribbon's spot. */
  insert: { median: number; worst: number };
  /** Where the typed box stands once its text wraps to a second line, as each key asks. */
  typedLine: { median: number; worst: number };
  /** Where the graph landed and where the typed box stands, so that runs of two versions compare. */
  landed: { x: number; y: number };
  typedAt: { x: number; y: number };
}

/** The pages timed: scattered pages of each count and full pages of each count, each with a text box being typed into. */
function benchPages(counts: readonly number[], fullCounts: readonly number[]) {
  return [
    ...counts.map((n) => ({ n, full: false, doc: crowdedLesson(n) })),
    ...fullCounts.map((n) => ({ n, full: true, doc: withTypedBox(fullLesson(n)) })),
  ];
}

const insertCall = (doc: LessonDocument) => () => placeNewItems(doc, addElement(doc, "graphs", graph("gr_new", 120, 120)), PAGE);
const typeCall = (doc: LessonDocument) => () => grownTextSpot(doc, TYPED, 64, PAGE);

/** One call timed, named by its page, and what it found, so that two trees' answers are told beside their times. */
export interface PlacementCall {
  name: string;
  run: () => unknown;
  found: () => string;
}

/** Every call the bench times, on pages built by this tree's own code, for the paired comparison of two trees. */
export function placementCalls(counts: readonly number[] = [100, 200], fullCounts: readonly number[] = [24, 48, 49, 100]): PlacementCall[] {
  return benchPages(counts, fullCounts).flatMap(({ n, full, doc }) => {
    const page = `${String(n).padStart(3)} items ${full ? "full     " : "scattered"}`;
    const insert = insertCall(doc);
    const type = typeCall(doc);
    const landed = () => {
      const graphs = insert().doc.pages[0].graphs;
      const { x, y } = graphs[graphs.length - 1];
      return `${x},${y}`;
    };
    return [
      { name: `${page}  insert    `, run: insert, found: landed },
      { name: `${page}  typed line`, run: type, found: () => `${type().x},${type().y}` },
    ];
  });
}

/**
 * Times one insert and one typed line on scattered pages and on full pages
 * of each count, after a warm-up long enough for either engine to compile
 * them fully.
 */
export function measure(counts: readonly number[] = [100, 200], fullCounts: readonly number[] = [24, 48, 49, 100], runs = 21): PlacementTimes[] {
  const pages = benchPages(counts, fullCounts);
  for (const { doc } of pages) for (let w = 0; w < 30; w++) (insertCall(doc)(), typeCall(doc)());
  return pages.map(({ n, full, doc }) => {
    const graphs = insertCall(doc)().doc.pages[0].graphs;
    const { x, y } = graphs[graphs.length - 1];
    return { items: n, full, insert: median(insertCall(doc), runs), typedLine: median(typeCall(doc), runs), landed: { x, y }, typedAt: typeCall(doc)() };
  });
}
export function report(rows: readonly PlacementTimes[]): string {
  const ms = (t: { median: number; worst: number }) => `median ${t.median.toFixed(2).padStart(6)} ms  worst ${t.worst.toFixed(2).padStart(6)} ms`;
  return [
    "a page of mixed items 1280 × 820, scattered or full: one graph inserted (placeNewItems), one typed line (grownTextSpot)",
    ...rows.map((r) => `${String(r.items).padStart(4)} items ${r.full ? "full     " : "scattered"}   insert ${ms(r.insert)}   typed line ${ms(r.typedLine)}   landed at ${r.landed.x},${r.landed.y}, typed box at ${r.typedAt.x},${r.typedAt.y}`),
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
