import { describe, expect, it } from "vitest";
import { buildLesson } from "./build";
import { activePage, addElement } from "./edit";
import { createIdMaker } from "./ids";
import { freeSpot, insertRoom, intersection, landNewItems, MAX_OVERLAP, occupiedBoxes, overlapShare, perArea, placeBox, placeInsert, placeNewItems, visiblePageArea, type Box } from "./placement";
import type { BeautifiedItem, Calculator, GraphFrame, ImageItem, LessonDocument, TextBox, ThreeDItem } from "./types";

const makeId = createIdMaker({ now: () => 0, random: () => 0 });
const PAGE: Box = { x: 0, y: 0, width: 1280, height: 820 };
const asset = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1 };
const picture = (id: string, x: number, y: number, width = 480, height = 360): ImageItem => ({ id, x, y, width, height, asset });

const frame3d = (id: string, x: number, y: number, width: number, height: number): ThreeDItem => ({
  id, x, y, width, height, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
  drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
});
const graphAt = (id: string, x: number, y: number): GraphFrame =>
  ({ id, x, y, width: 520, height: 360, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 }, functions: [{ id: `fn_${id}`, expr: "x^2", color: "#2563eb" }] }) as GraphFrame;
const calculatorAt = (id: string, x: number, y: number): Calculator => ({ id, x, y, degrees: false, history: [] });

function lesson(): LessonDocument {
  return buildLesson("les_a", "A", "white", 0, undefined, makeId);
}

/** Inserts pictures one after another, each at the same spot, as the ribbon does. */
function insertAll(doc: LessonDocument, items: ImageItem[], area = PAGE): LessonDocument {
  return items.reduce((d, item) => landNewItems(d, addElement(d, "images", item), area), doc);
}

const corner = (i: { x: number; y: number }) => [i.x, i.y];

describe("landing inserted items", () => {
  it("keeps the insert's own spot on an empty page", () => {
    const doc = lesson();
    const next = landNewItems(doc, addElement(doc, "images", picture("im_1", 120, 120)), PAGE);
    expect(corner(activePage(next).images[0])).toEqual([120, 120]);
  });

  it("gives five inserts at one spot boxes of their own while the page has room, and the one past it a corner of its own", () => {
    // Four 480 × 360 pictures fill a 1280 × 820 page; the fifth finds no room.
    const doc = insertAll(lesson(), [1, 2, 3, 4, 5].map((n) => picture(`im_${n}`, 120, 120)));
    const placed = activePage(doc).images;
    expect(new Set(placed.map((i) => corner(i).join())).size).toBe(5);
    placed.forEach((item, n) => {
      for (const earlier of placed.slice(0, n)) {
        if (n < 4) expect(overlapShare(item, earlier), `${item.id} covers ${earlier.id}`).toBeLessThanOrEqual(MAX_OVERLAP);
        const inside = item.x >= earlier.x && item.x < earlier.x + earlier.width && item.y >= earlier.y && item.y < earlier.y + earlier.height;
        if (n === 4) expect(inside, `${item.id} lands inside ${earlier.id}`).toBe(false);
      }
    // Each stays whole inside the page where it fits.
      expect(item.x + item.width).toBeLessThanOrEqual(PAGE.width);
      expect(item.y + item.height).toBeLessThanOrEqual(PAGE.height);
    });
    // The sizes are the inserts' own.
    expect(placed.every((i) => i.width === 480 && i.height === 360)).toBe(true);
  });

  // Eight 300 × 260 items over a 1280 × 820 page, with the middle of the lower row left empty.
  const crowded = [0, 320, 640, 960].flatMap((x) => [0, 540].map((y) => ({ x, y, width: 300, height: 260 }))).filter((b) => !(b.x === 640 && b.y === 540));
  crowded.push({ x: 0, y: 280, width: 1280, height: 240 });

  it.each([
    // [name, start, size, occupied boxes, expected spot]
    ["a free start stays", { x: 100, y: 100 }, { width: 100, height: 120 }, [], { x: 100, y: 100 }],
    ["a start off the seen page comes into it", { x: 2000, y: -50 }, { width: 100, height: 120 }, [], { x: 1180, y: 0 }],
    ["a box whose corner is clear still keeps off a small item it would cover", { x: 60, y: 60 }, { width: 400, height: 300 }, [{ x: 100, y: 100, width: 50, height: 50 }], { x: 150, y: 60 }],
    ["a covered start takes the nearest spot where the whole box is clear", { x: 100, y: 100 }, { width: 100, height: 120 }, [{ x: 90, y: 90, width: 40, height: 40 }], { x: 130, y: 100 }],
    ["a box may touch an item by 5 % of the smaller one", { x: 95, y: 0 }, { width: 100, height: 120 }, [{ x: 0, y: 0, width: 100, height: 100 }], { x: 95, y: 0 }],
    ["on a crowded page the one gap left is found, however far", { x: 0, y: 0 }, { width: 280, height: 240 }, crowded, { x: 620, y: 520 }],
  ])("%s", (_name, start, size, occupied, expected, area = PAGE) => {
    const spot = freeSpot(occupied, start, size, area);
    expect(spot).toEqual(expected);
    const placed = { ...spot, ...size };
    if (area === PAGE) expect(occupied.every((b) => overlapShare(b, placed) <= MAX_OVERLAP)).toBe(true);
  });

  it("keeps an insert off the whole drawn height of a text box whose sentence wrapped", () => {
    const sentence = "Bài tập về nhà: làm bài 1, 2, 3 trang 45 sách giáo khoa, nộp vào thứ Hai tuần sau.";
    const box = { id: "tx_1", x: 100, y: 100, width: 300, text: sentence, color: "#111827", fontSize: 20, height: 160 };
    const withBox = addElement(lesson(), "texts", box);
    const next = landNewItems(withBox, addElement(withBox, "images", picture("im_1", 100, 190, 200, 150)), PAGE);
    const placed = activePage(next).images[0];
    expect(overlapShare(placed, { x: 100, y: 100, width: 300, height: 160 })).toBeLessThanOrEqual(MAX_OVERLAP);
  });

  const twoSquares = [{ x: 0, y: 0, width: 150, height: 150 }, { x: 150, y: 150, width: 150, height: 150 }];
  const smallBesideLarge = [{ x: 20, y: 20, width: 40, height: 40 }, { x: 200, y: 0, width: 200, height: 200 }];
  const wall = [{ x: 0, y: 0, width: 1280, height: 820 }];
  it.each([
    // [name, size, occupied boxes, area, expected spot], each from the start (0, 0)
    ["a page with no room takes the spot covering least, hiding neither item whole", 200, twoSquares, { x: 0, y: 0, width: 300, height: 300 }, { x: 100, y: 0 }],
    ["a small item is left showing even where hiding it would cover less", 200, smallBesideLarge, { x: 0, y: 0, width: 400, height: 200 }, { x: 32, y: 0 }],
    ["under an item covering the whole page the box stays at its start, nothing being better, and is hidden whole", 100, wall, PAGE, { x: 0, y: 0, hidesWhole: true }],
  ])("%s", (_name, side, occupied, area, expected) => {
    expect(placeBox(occupied, { x: 0, y: 0 }, { width: side, height: side }, area)).toEqual({ ...expected, covers: true });
  });

  const drawn = (rank: number, x: number, y: number, width: number, height: number) => ({ x, y, width, height, rank, controls: [], cores: [] });
  it.each([
    // [name, occupied, the one spot the area leaves for a graph, whether that hides an item whole]
    ["a note lying half over a picture still shows by that half", [drawn(0, 0, 0, 200, 100), drawn(1, 100, 0, 200, 100)], drawn(2, 200, 0, 100, 100), false],
    ["a note covered to a unit short of its last column shows nothing", [drawn(1, 1000, 0, 260, 26)], drawn(2, 713, 0, 520, 449), true],
  ])("%s", (_name, occupied, graph, whole) => {
    const spot = placeBox(occupied, graph, graph, graph, [graph]);
    expect(spot).toEqual({ x: graph.x, y: graph.y, covers: true, ...(whole ? { hidesWhole: true } : {}) });
  });

  it("weighs a spot by how many buttons it hides, not by the area of their middles", () => {
    // Three buttons of a graph, each a dot, beside a calculator's row of
    // results weighed as one button along a long line.
    const dot = (x: number) => ({ x, y: 40, width: 10, height: 10, count: 1 });
    const graph = { ...drawn(2, 0, 0, 100, 200), cores: [dot(10), dot(45), dot(80)] };
    const calculator = { ...drawn(4, 100, 0, 100, 200), cores: [{ x: 100, y: 40, width: 100, height: 10, count: 1 }] };
    const frame = drawn(12, 0, 0, 100, 100);
    // Clear of the graph's last button, the frame hides 0.9 of the row: fewer than any spot on the graph.
    expect(placeBox([graph, calculator], frame, frame, { x: 0, y: 0, width: 200, height: 100 }, [frame])).toEqual({ x: 90, y: 0, covers: true });
  });

  it("opens the name picker with room for a full list when its names are not counted", () => {
    // A picture just below where the picker's card ends without its list.
    const doc = addElement(lesson(), "images", picture("im_0", 40, 400, 300, 200));
    const shown = landNewItems(doc, { ...doc, classroomPicker: { ...doc.classroomPicker, visible: true } }, PAGE);
    const card = { x: shown.classroomPicker.x, y: shown.classroomPicker.y, width: 240, height: 320 };
    expect(overlapShare(card, activePage(shown).images[0])).toBeLessThanOrEqual(MAX_OVERLAP);
  });

  it("moves items added together by one offset and shows a classroom card clear of a frame", () => {
    const doc = addElement(lesson(), "images", picture("im_0", 40, 40, 300, 300));
    const both = addElement(addElement(doc, "images", picture("im_1", 40, 40, 100, 100)), "images", picture("im_2", 64, 64, 100, 100));
    const [, a, b] = activePage(landNewItems(doc, both, PAGE)).images;
    expect([b.x - a.x, b.y - a.y]).toEqual([24, 24]);
    expect(a.x >= 340 || a.y >= 340).toBe(true);

    const shown = { ...doc, classroomTimer: { ...doc.classroomTimer, visible: true } };
    const timer = landNewItems(doc, shown, PAGE).classroomTimer;
    expect(timer.x >= 340 || timer.y >= 340).toBe(true);
  });

  it("leaves edits that add nothing, or show another page, as they are", () => {
    const doc = addElement(lesson(), "images", picture("im_0", 40, 40));
    const moved = { ...doc, title: "B" };
    expect(landNewItems(doc, moved, PAGE)).toBe(moved);
    expect(landNewItems(doc, doc, PAGE)).toBe(doc);
  });

  it("cuts the seen area to the page in paged mode and keeps the view on the infinite board", () => {
    const page = activePage(lesson());
    const view = { x: -100, y: 400, width: 800, height: 800 };
    expect(visiblePageArea(page, true, view)).toEqual({ x: 0, y: 400, width: 700, height: 420 });
    expect(visiblePageArea(page, false, view)).toEqual(view);
    expect(visiblePageArea(page, true, { x: 0, y: 0, width: 0, height: 0 })).toEqual(PAGE);
  });

  it.each([
    ["a page zoomed in on its corner", "paged"],
    ["the infinite board", "infinite"],
  ] as const)("on %s whose view is full, an insert lands clear of everything where the room is", (_, mode) => {
    // A zoomed view of 640 × 400 units holding two pictures that fill it.
    const view = { x: 0, y: 0, width: 640, height: 400 };
    let doc: LessonDocument = { ...lesson(), mode };
    doc = addElement(doc, "images", picture("im_1", 0, 0, 320, 400));
    doc = addElement(doc, "images", picture("im_2", 320, 0, 320, 400));
    const placed = placeNewItems(doc, addElement(doc, "graphs", graphAt("gr_1", 120, 120)), insertRoom(doc, view));
    const graph = activePage(placed.doc).graphs[0];
    const box = occupiedBoxes(placed.doc).find((b) => b.x === graph.x && b.y === graph.y)!;
    expect(placed.covers).toBe(false);
    expect(placed.box).toEqual({ x: box.x, y: box.y, width: box.width, height: box.height });
    for (const other of activePage(placed.doc).images) expect(intersection(box, other), other.id).toBe(0);
    if (mode === "paged") expect(box.x + box.width <= PAGE.width && box.y + box.height <= PAGE.height).toBe(true);
  });

  it("on a page about half full, inserts that find no room hide no item whole, and say they cover", () => {
    const page = activePage(lesson());
    const formula = (id: string): BeautifiedItem => ({
      id, x: 389, y: 262, width: 503, height: 57, text: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", latex: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}",
      isFormula: true, fontStyle: "print", fontSize: 26, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
    });
    const pyramid = (id: string): ThreeDItem => ({
      id, x: 440, y: 250, width: 420, height: 320, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
      drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
    });
    const note: TextBox = { id: "tx_note", x: page.width - 300, y: 96, width: 260, text: "Ghi chú lề…", color: "#1d4ed8", fontSize: 16 };
    const calculator: Calculator = { id: "ca_1", x: 680, y: 120, degrees: false, history: [] };
    const graph: GraphFrame = {
      id: "gr_1", x: 120, y: 120, width: 520, height: 360, view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
      functions: [{ id: "fn_1", expr: "x^2 - 2x - 3", color: "#2563eb" }],
    } as GraphFrame;
    type Insert = [string, (d: LessonDocument) => LessonDocument];
    const show = (key: "classroomTimer" | "classroomPicker") => (d: LessonDocument) => ({ ...d, [key]: { ...d[key], visible: true } });
    const filling: Insert[] = [
      ["picture 1", (d) => addElement(d, "images", picture("im_1", 120, 120, 300, 200))],
      ["picture 2", (d) => addElement(d, "images", picture("im_2", 120, 120, 300, 200))],
      ["picture 3", (d) => addElement(d, "images", picture("im_3", 120, 120, 300, 200))],
      ["pyramid 1", (d) => addElement(d, "threeDItems", pyramid("td_1"))],
      ["pyramid 2", (d) => addElement(d, "threeDItems", pyramid("td_2"))],
      ["margin note", (d) => addElement(d, "texts", note)],
      ["formula 1", (d) => addElement(d, "beautifiedItems", formula("bf_1"))],
      ["formula 2", (d) => addElement(d, "beautifiedItems", formula("bf_2"))],
      ["calculator", (d) => addElement(d, "calculators", calculator)],
      ["timer", show("classroomTimer")],
    ];
    const crowding: Insert[] = [
      ["name picker", show("classroomPicker")],
      ["picture 4", (d) => addElement(d, "images", picture("im_4", 120, 120, 300, 200))],
      ["graph", (d) => addElement(d, "graphs", graph)],
    ];
    let doc = lesson();
    const told: [string, boolean][] = [];
    for (const [what, insert] of [...filling, ...crowding]) {
      const placed = placeNewItems(doc, insert(doc), PAGE);
      doc = placed.doc;
      told.push([what, placed.covers]);
    }
    // Up to the timer each found room of its own; the page has none left for
    // the picker with its list, nor for what comes after: each covers part of
    // what is there, says so, and leaves every item showing: somewhere, none
    // of the items drawn above it covers it.
    expect(told).toEqual([...filling.map(([what]) => [what, false]), ...crowding.map(([what]) => [what, true])]);
    const boxes = occupiedBoxes(doc);
    boxes.forEach((b, i) => {
      const others = boxes.filter((o, k) => o.rank > b.rank || (o.rank === b.rank && k > i));
      const points = Array.from({ length: 81 }, (_, k) => ({ x: b.x + (b.width * (1 + (k % 9))) / 10, y: b.y + (b.height * (1 + Math.floor(k / 9))) / 10 }));
      const showing = points.filter((p) => !others.some((o) => p.x >= o.x && p.x < o.x + o.width && p.y >= o.y && p.y < o.y + o.height));
      expect(showing.length, `item ${i} ${JSON.stringify(b)} is hidden whole`).toBeGreaterThan(0);
    });
  });

  it.each([
    // [name, what is on the page, the insert, area, the item whose controls must stay free]
    [
      "a graph that must cover something keeps its buttons out from under a 3-D frame, drawn above it",
      (d: LessonDocument) => addElement(addElement(d, "threeDItems", frame3d("td_1", 0, 0, 400, 150)), "images", picture("im_1", 600, 0, 400, 500)),
      (d: LessonDocument) => addElement(d, "graphs", graphAt("gr_1", 0, 0)),
      { x: 0, y: 0, width: 1000, height: 500 },
    ],
    [
      "a second calculator covers a picture rather than the keys of the first",
      (d: LessonDocument) => addElement(addElement(d, "calculators", calculatorAt("ca_1", 0, 0)), "images", picture("im_1", 300, 0, 400, 400)),
      (d: LessonDocument) => addElement(d, "calculators", calculatorAt("ca_2", 0, 0)),
      { x: 0, y: 0, width: 700, height: 400 },
    ],
  ])("%s", (_name, fill, insert, area) => {
    const doc = fill(lesson());
    const placed = placeNewItems(doc, insert(doc), area);
    expect(placed.covers).toBe(true);
    // Every control drawn over or under another item is the item's own, or lies clear of it.
    const shown = occupiedBoxes(placed.doc);
    const hit = (a: Box, b: Box) => Math.min(a.x + a.width, b.x + b.width) > Math.max(a.x, b.x) && Math.min(a.y + a.height, b.y + b.height) > Math.max(a.y, b.y);
    shown.forEach((item, i) =>
      shown.forEach((other, k) => {
        // Of one rank, the later one is drawn over the earlier.
        const above = other.rank > item.rank || (other.rank === item.rank && k > i);
        if (k === i || !above) return;
        for (const c of item.controls) expect(hit(c, other), `${JSON.stringify(c)} under ${JSON.stringify(other)}`).toBe(false);
      }),
    );
  });
});

describe("inserts land where the teacher is looking", () => {
  const formulaAt = (id: string, x: number, y: number): BeautifiedItem => ({
    id, x, y, width: 334, height: 54, text: "x^2", latex: "x^2", isFormula: true, fontStyle: "print", fontSize: 26,
    color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
  });
  const note = (id: string): TextBox => ({ id, x: 1000, y: 96, width: 260, text: "Ghi chú lề…", color: "#1d4ed8", fontSize: 16 });
  type Insert = (d: LessonDocument, n: number) => LessonDocument;
  const ORDER: Insert[] = [
    (d, n) => addElement(d, "graphs", graphAt(`gr_${n}`, 120, 120)),
    (d, n) => addElement(d, "calculators", calculatorAt(`ca_${n}`, 680, 120)),
    (d, n) => addElement(d, "beautifiedItems", formulaAt(`bf_${n}`, 120, 120)),
    (d, n) => addElement(d, "texts", note(`tx_${n}`)),
    (d, n) => addElement(d, "images", picture(`im_${n}`, 120, 120, 300, 200)),
    // The name picker shown as the ribbon shows it: at its own spot where the lesson has none.
    (d) => ({ ...d, classroomPicker: { ...(d.classroomPicker ?? { x: 40, y: 160 }), visible: true } }),
  ];
  const inside = (b: Box, view: Box) => b.x >= view.x && b.y >= view.y && b.x + b.width <= view.x + view.width && b.y + b.height <= view.y + view.height;

  /** Inserts in turn while the view has room for them, each placed as the board places it; the boxes they took. */
  function insertInView(doc: LessonDocument, view: Box, count: number, order = ORDER): { doc: LessonDocument; boxes: Box[] } {
    const boxes: Box[] = [];
    for (let n = 0; n < count; n++) {
      const placed = placeInsert(doc, order[n % order.length](doc, n), view, insertRoom(doc, view));
      if (placed.box) boxes.push(placed.box);
      doc = placed.doc;
    }
    return { doc, boxes };
  }

  it("on the infinite board far from the origin, with work near the origin, every insert the view has room for lands in it", () => {
    let doc: LessonDocument = { ...lesson(), mode: "infinite" };
    doc = addElement(doc, "images", picture("im_old", 0, 0, 600, 400));
    const view = { x: 6000, y: 3000, width: 1600, height: 900 };
    const { boxes } = insertInView(doc, view, 7);
    expect(boxes.filter((b) => !inside(b, view))).toEqual([]);
  });

  it("on a page zoomed in on its lower half, a formula, a margin note and the name picker land in the part in view", () => {
    const doc = addElement(lesson(), "images", picture("im_top", 0, 0, 1280, 300));
    const view = { x: 320, y: 460, width: 640, height: 360 };
    const { boxes } = insertInView(doc, view, 3, [ORDER[2], ORDER[3], ORDER[5]]);
    expect(boxes.filter((b) => !inside(b, view))).toEqual([]);
  });

  it.each([
    ["a page", "paged", { x: 640, y: 400, width: 640, height: 420 }],
    ["the infinite board", "infinite", { x: 5000, y: 3000, width: 640, height: 420 }],
  ] as const)("on %s whose view is full, an insert lands on the free ground nearest the view", (_, mode, view) => {
    let doc: LessonDocument = { ...lesson(), mode };
    doc = addElement(doc, "images", picture("im_view", view.x, view.y, view.width, view.height));
    // Free ground far from the view, toward the origin, and right beside it.
    doc = addElement(doc, "images", picture("im_far", 700, 0, 300, 300));
    const placed = placeInsert(doc, addElement(doc, "beautifiedItems", formulaAt("bf_1", 120, 120)), view, insertRoom(doc, view));
    const box = placed.box!;
    expect(placed.covers).toBe(false);
    for (const other of activePage(placed.doc).images) expect(intersection(box, other), other.id).toBe(0);
    // It touches the view's edge: the nearest free ground lies just beside it.
    const gap = Math.max(view.x - (box.x + box.width), box.x - (view.x + view.width), view.y - (box.y + box.height), box.y - (view.y + view.height));
    expect(gap).toBeLessThanOrEqual(1);
  });
});

describe("controls weighed where an insert must graze or cover", () => {
  // A graph's zoom and close buttons, one row of a field and buttons per function (27), and the "Thêm hàm" button are
  // pressed; its title and plot may be covered.
  const graphControls = (g: GraphFrame): Box[] => [
    { x: g.x + g.width - 107, y: g.y + 3, width: 102, height: 27 },
    { x: g.x + 48, y: g.y + 32, width: g.width - 53, height: 27 * g.functions.length },
    { x: g.x + 5, y: g.y + 32 + 27 * g.functions.length, width: 110, height: 27 },
  ];
  const formulaBand = (id: string, x: number, y: number, width: number): BeautifiedItem => ({
    id, x, y, width, height: 30, text: "y = x^2", latex: "y = x^2", isFormula: true, fontStyle: "print", fontSize: 20,
    color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
  });

  it("keeps a formula, drawn above graphs, off a new graph's function rows as well as its header", () => {
    // The formula crosses every spot the graph could take; only its plot may lie under it.
    const graph = { ...graphAt("gr_1", 0, 100), height: 300 };
    graph.functions = ["x^2", "2x + 1", "sin(x)"].map((expr, k) => ({ id: `fn_${k}`, expr, color: "#2563eb" }));
    const doc = addElement(lesson(), "beautifiedItems", formulaBand("bf_1", 0, 200, 520));
    const placed = placeNewItems(doc, addElement(doc, "graphs", graph), { x: 0, y: 0, width: 520, height: 650 });
    expect(placed.covers).toBe(true);
    const landed = activePage(placed.doc).graphs[0];
    for (const c of graphControls(landed)) expect(intersection(c, { x: 0, y: 200, width: 520, height: 30 }), `graph at ${landed.y}`).toBe(0);
  });

  it("takes a spot grazing a picture rather than one grazing a calculator's keys, though that one is nearer", () => {
    // No spot is untouched: between the first calculator and the picture the gap is 4 short.
    const fill = addElement(addElement(lesson(), "calculators", calculatorAt("ca_1", 0, 0)), "images", picture("im_1", 556, -200, 400, 600));
    const placed = placeNewItems(fill, addElement(fill, "calculators", calculatorAt("ca_2", 268, 0)), { x: 0, y: 0, width: 700, height: 330 });
    const [first, second] = activePage(placed.doc).calculators;
    const keys = (c: Calculator) => ({ x: c.x, y: c.y, width: 280, height: 316 });
    expect(placed.covers).toBe(false);
    expect(intersection(keys(first), keys(second)), `new calculator at ${second.x}`).toBe(0);
    expect(overlapShare(keys(second), activePage(placed.doc).images[0])).toBeLessThanOrEqual(MAX_OVERLAP);
  });
});

describe("inserts in any order hide the fewest controls the page allows", () => {
  const page = activePage(lesson());
  const formula = (id: string): BeautifiedItem => ({
    id, x: 389, y: 262, width: 503, height: 57, text: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", latex: "\\frac{-b \\pm \\sqrt{\\Delta}}{2a}",
    isFormula: true, fontStyle: "print", fontSize: 26, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
  });
  const show = (key: "classroomTimer" | "classroomPicker") => (d: LessonDocument) => ({ ...d, [key]: { ...d[key], visible: true } });
  // The ribbon's sixteen inserts, each at the spot the ribbon gives it.
  const ribbon: [string, (d: LessonDocument, n: number) => LessonDocument][] = [
    ...[1, 2, 3, 4].map((k): [string, (d: LessonDocument, n: number) => LessonDocument] => [`picture ${k}`, (d, n) => addElement(d, "images", picture(`im_${n}`, 120, 120, 300, 200))]),
    ...[1, 2].flatMap((k): [string, (d: LessonDocument, n: number) => LessonDocument][] => [
      [`graph ${k}`, (d, n) => addElement(d, "graphs", graphAt(`gr_${n}`, 120, 120))],
      [`calculator ${k}`, (d, n) => addElement(d, "calculators", calculatorAt(`ca_${n}`, 120, 120))],
      [`pyramid ${k}`, (d, n) => addElement(d, "threeDItems", frame3d(`td_${n}`, 440, 250, 420, 320))],
      [`formula ${k}`, (d, n) => addElement(d, "beautifiedItems", formula(`bf_${n}`))],
      [`margin note ${k}`, (d, n) => addElement(d, "texts", { id: `tx_${n}`, x: page.width - 300, y: 96, width: 260, text: "Ghi chú lề…", color: "#1d4ed8", fontSize: 16 })],
    ]),
    ["timer", show("classroomTimer")],
    ["name picker", show("classroomPicker")],
  ];
  const order = (seed: number) => {
    let s = seed;
    const next = () => (s = (s * 48271) % 2147483647) / 2147483647;
    const inserts = [...ribbon];
    for (let i = inserts.length - 1; i > 0; i--) {
      const k = Math.floor(next() * (i + 1));
      [inserts[i], inserts[k]] = [inserts[k], inserts[i]];
    }
    return inserts;
  };
  const moved = (b: Box, dx: number, dy: number) => ({ x: b.x + dx, y: b.y + dy, width: b.width, height: b.height });
  /**
   * The area of the middles of controls `item` hides, or has hidden, among
   * `others` at (x, y), then of the controls whole: of one rank, the item
   * placed last lies on top.
   */
  const hiddenAt = (item: ReturnType<typeof occupiedBoxes>[number], others: ReturnType<typeof occupiedBoxes>, x: number, y: number): [number, number] => {
    const at = { x, y, width: item.width, height: item.height };
    const hidden: [number, number] = [0, 0];
    for (const o of others) {
      if (intersection(o, at) === 0) continue;
      if (o.rank > item.rank) {
        for (const c of item.cores) hidden[0] += intersection(o, moved(c, x - item.x, y - item.y)) * perArea(c);
        for (const c of item.controls) hidden[1] += intersection(o, moved(c, x - item.x, y - item.y));
      } else {
        for (const c of o.cores) hidden[0] += intersection(c, at) * perArea(c);
        for (const c of o.controls) hidden[1] += intersection(c, at);
      }
    }
    return hidden;
  };
  const fewer = (a: [number, number], b: [number, number]) => a[0] < b[0] - 1e-6 || (Math.abs(a[0] - b[0]) <= 1e-6 && a[1] < b[1] - 1e-6);

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("seed %i: each insert hides no control where some spot hides none, and no more than any spot of the grid", (seed) => {
    let doc = lesson();
    order(seed).forEach(([what, insert], n) => {
      const others = occupiedBoxes(doc);
      doc = placeNewItems(doc, insert(doc, n), PAGE).doc;
      const item = occupiedBoxes(doc).find((b) => !others.some((o) => o.x === b.x && o.y === b.y && o.width === b.width && o.height === b.height && o.rank === b.rank));
      if (!item) return;
      const hidden = hiddenAt(item, others, item.x, item.y);
      let fewest: [number, number] = [Infinity, Infinity];
      for (let y = 0; y + item.height <= PAGE.height; y += 4) {
        for (let x = 0; x + item.width <= PAGE.width; x += 4) {
          const h = hiddenAt(item, others, x, y);
          // The search's own grid holds every 32 units; a finer one only tells whether a spot hides no middle.
          if ((h[0] === 0 || (x % 32 === 0 && y % 32 === 0)) && fewer(h, fewest)) fewest = h;
        }
      }
      expect(fewer(fewest, hidden), `insert ${n + 1} (${what}) at ${item.x},${item.y} hides ${hidden}, a spot hides ${fewest}`).toBe(false);
    });
  });
});
