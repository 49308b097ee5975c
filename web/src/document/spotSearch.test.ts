import { describe, expect, it } from "vitest";
import { readTextPart, shownCard, shownItem, type Box, type Placeable, type PlaceableItem, type Shown } from "./shownBoxes";
import { placeBox, untouchedSpot } from "./spotSearch";
import { placeBox as straightPlaceBox, untouchedSpot as straightUntouchedSpot } from "./spotSearch.reference";

const asset = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1 };

/** A seeded stream of numbers in [0, 1). */
function stream(seed: number): () => number {
  let s = seed;
  return () => (s = (s * 48271) % 2147483647) / 2147483647;
}

/** One item of a kind picked by `next`, at (x, y), with sizes drawn from `next` too. */
function randomItem(next: () => number, n: number, x: number, y: number): Shown {
  const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)];
  const id = `it_${n}`;
  const w = (lo: number, hi: number) => Math.round(lo + next() * (hi - lo));
  const items: [Placeable, PlaceableItem][] = [
    ["images", { id, x, y, width: w(60, 500), height: w(40, 400), asset }],
    ["texts", { id, x, y, width: w(80, 400), text: "Ghi chú\nbài 2", color: "#111827", fontSize: 20, height: pick([36, 64, 92, undefined]) }],
    [
      "graphs",
      {
        id, x, y, width: w(300, 600), height: w(200, 420), view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
        functions: Array.from({ length: 1 + Math.floor(next() * 3) }, (_, k) => ({ id: `fn_${id}_${k}`, expr: "x^2", color: "#2563eb" })),
      },
    ],
    ["calculators", { id, x, y, degrees: false, history: Array.from({ length: Math.floor(next() * 5) }, () => ({ expr: "1+1", result: "2" })) }],
    [
      "threeDItems",
      {
        id, x, y, width: w(280, 520), height: w(200, 400), showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
        drawThrough: false, kind: pick(["geometry", "science-model"] as const), geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
      },
    ],
    ["webVideos", { id, x, y, width: w(280, 640), height: w(180, 400), kind: pick(["web", "video"] as const), url: "http://127.0.0.1/" }],
    ["varTables", { id, x, y, width: w(300, 600) }],
    [
      "beautifiedItems",
      {
        id, x, y, width: w(60, 400), height: w(30, 120), text: "x^2", latex: "x^2", isFormula: true, fontStyle: "print", fontSize: 26,
        color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
      },
    ],
  ] as unknown as [Placeable, PlaceableItem][];
  const [kind, item] = pick(items);
  return shownItem(kind, item);
}

/**
 * A page of `count` items seeded by `seed`: on whole units, on half units or
 * anywhere, so that both equal sums and the rounding of uneven ones are met,
 * with the classroom cards shown on some.
 */
function randomPage(seed: number, count: number, page: Box): Shown[] {
  const next = stream(seed);
  const grain = [1, 0.5, 0][seed % 3];
  const at = (v: number) => (grain === 0 ? v : Math.round(v / grain) * grain);
  const boxes: Shown[] = [];
  for (let n = 0; n < count; n++) boxes.push(randomItem(next, n, at(next() * (page.width - 100)), at(next() * (page.height - 80))));
  if (seed % 4 === 0) boxes.push(shownCard("classroomTimer", { visible: true, x: at(next() * 1000), y: at(next() * 600), durationSec: 60 } as never, new Map()));
  if (seed % 5 === 0) boxes.push(shownCard("classroomPicker", { visible: true, x: at(next() * 1000), y: at(next() * 600) } as never, new Map([["classroomPicker", 250]])));
  return boxes;
}

describe("the bounded spot search finds what weighing every row finds", () => {
  const PAGE: Box = { x: 0, y: 0, width: 1280, height: 820 };
  // A whole page, a part of it as a zoomed view shows, and a board's view off the page's corner.
  const AREAS: Box[] = [PAGE, { x: 200, y: 150, width: 853, height: 547 }, { x: -300, y: -120, width: 1600, height: 900 }];

  it.each(Array.from({ length: 60 }, (_, k) => k + 1))("seeded page %i: every insert kind lands on the same spot, and says the same", (seed) => {
    const next = stream(seed * 7919);
    const area = AREAS[seed % AREAS.length];
    const occupied = randomPage(seed, 6 + Math.floor(next() * 60), PAGE);
    const start = { x: Math.round(next() * 400), y: Math.round(next() * 300) };
    const inserts = [randomItem(next, 1000, start.x, start.y), randomItem(next, 1001, start.x, start.y), readTextPart({ ...start, width: 320, height: 36 })];
    inserts.forEach((part, n) => {
      const size = { width: part.width, height: part.height };
      // Without parts every spot hides as few controls as any, and the search ranks them all: a few pages are enough.
      const asked = n === 0 && seed % 6 === 0 ? [[part], []] : [[part]];
      for (const parts of asked) expect(placeBox(occupied, start, size, area, parts), `${part.width}×${part.height}, rank ${part.rank}`).toEqual(straightPlaceBox(occupied, start, size, area, parts));
      // A growing text box asks for untouched ground alone, from spots on the area's edge or off it too.
      for (const from of [start, { x: area.x + area.width - 1, y: start.y }, { x: area.x - 500, y: area.y + area.height + 200 }]) {
        expect(untouchedSpot(occupied, from, size, area), `untouched, ${part.width}×${part.height} from ${from.x},${from.y}`).toEqual(straightUntouchedSpot(occupied, from, size, area));
      }
    });
  });

  // A worksheet of small one-line labels, with a formula or a picture here
  // and there: a large insert hides a label whole at nearly every spot.
  it.each(Array.from({ length: 8 }, (_, k) => k + 1))("seeded worksheet %i: an insert lands where weighing every row lands it, and says the same", (seed) => {
    const next = stream(seed * 104729);
    const area = AREAS[seed % AREAS.length];
    const occupied: Shown[] = [];
    const count = 40 + Math.floor(next() * 50);
    for (let n = 0; n < count; n++) {
      const width = Math.round(80 + next() * 180);
      const x = Math.round(next() * (PAGE.width - width));
      const y = Math.round(next() * (PAGE.height - 36));
      occupied.push(n % 10 === 9 ? randomItem(next, n, x, y) : shownItem("texts", { id: `tx_${n}`, x, y, width, text: `Câu ${n}`, color: "#111827", fontSize: 20, height: 36 }));
    }
    const start = { x: 120, y: 120 };
    for (const part of [randomItem(next, 1000, start.x, start.y), randomItem(next, 1001, start.x, start.y), readTextPart({ ...start, width: 320, height: 36 })]) {
      const size = { width: part.width, height: part.height };
      expect(placeBox(occupied, start, size, area, [part]), `${part.width}×${part.height}, rank ${part.rank}`).toEqual(straightPlaceBox(occupied, start, size, area, [part]));
    }
  });
});
