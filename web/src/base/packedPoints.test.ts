import { describe, expect, it } from "vitest";
import { packFrame } from "./fixtures/packedFrame";
import { fillPackedPoints, packedFiller, packedFrameReader, readPackedFrame, warmPackedReader, type PackedFiller, type PackedPiece } from "./packedPoints";

// Equal as the page would use them: same keys in the same order, every number Object.is the other.
function expectSame(got: unknown, want: unknown, at = "$"): void {
  if (want === null || typeof want !== "object") {
    if (!Object.is(got, want)) throw new Error(`${at}: ${String(got)} for ${String(want)}`);
    return;
  }
  expect(Array.isArray(got), at).toBe(Array.isArray(want));
  expect(Object.keys(got as object), at).toEqual(Object.keys(want));
  for (const key of Object.keys(want)) {
    expectSame((got as Record<string, unknown>)[key], (want as Record<string, unknown>)[key], `${at}.${key}`);
  }
}

const readBack = (frame: Uint8Array) => {
  const { text, values, starts } = readPackedFrame(frame.slice().buffer);
  return fillPackedPoints(JSON.parse(text), values, starts);
};

// A frame pushed in the chunks between the given offsets, its pieces filled
// in as they come; what was handed over, with how many bytes had been pushed.
const streamBack = (frame: Uint8Array, cuts: number[], perPiece: number) => {
  const seen: (string | number)[][] = [];
  let pushed = 0;
  let filler: PackedFiller | null = null;
  const reader = packedFrameReader(
    perPiece,
    (text) => {
      seen.push(["text", pushed]);
      filler = packedFiller(JSON.parse(text));
    },
    (piece: PackedPiece) => {
      seen.push(["piece", piece.first, pushed]);
      filler!.piece(piece);
    },
  );
  for (let k = 1; k < cuts.length; k++) {
    pushed = cuts[k];
    // Each chunk a buffer of its own, as a stream gives them.
    reader.push(frame.slice(cuts[k - 1], cuts[k]));
  }
  reader.end();
  return { value: (filler as PackedFiller | null)?.end(), seen };
};

const lesson = (page: string) => `{"json":"","migratedFrom":null,"droppedAssets":0,"document":{"id":"les_1","pages":[${page}]}}`;

const LESSONS: [string, string][] = [
    ["an empty lesson", `{"json":"","document":{"id":"les_1","pages":[]}}`],
    ["a page with no strokes", lesson(`{"id":"pg_1","strokes":[],"texts":[{"text":"a","x":1.5}]}`)],
    ["a stroke", lesson(`{"strokes":[{"id":"s","bbox":[1.25,2,3,4],"points":[10.25,20.5,0.375,11,21.75,0.4]}]}`)],
    [
      "huge and tiny numbers",
      lesson(`{"strokes":[{"points":[1e308,-1.7976931348623157e308,5e-324,2.2250738585072014e-308,9007199254740993,2147483647,-2147483648,2147483648]}]}`),
    ],
    ["negative zeros", lesson(`{"strokes":[{"points":[0,-0,-0.0,0.0,0.5,-0.5]}]}`)],
    ["decimals near 1e-7", lesson(`{"strokes":[{"points":[1e-7,1.00000001e-7,0.1,0.2,0.30000000000000004,123.40,4.350,2.675]}]}`)],
    ["wide steps", lesson(`{"strokes":[{"points":[-2147.483648,2147.483647,0.001,2147.483647,-2147.483648,0.999]}]}`)],
    [
      "unicode and look-alikes",
      lesson(`{"name":"Trang \\"points\\": [1,2] \\u00e9 \\ud83d\\ude00 Tiếng Việt","texts":[{"text":"points"}],"strokes":[{"points":[1,2,3],"x":{"points":"[4,5]"}}]}`),
    ],
    ["points that stay as they are", lesson(`{"points":[],"a":{"points":[[1,2],[3,4]]},"b":{"points":[1,"x"]}}`)],
    ["strokes inside items", lesson(`{"beautified":[{"originalStrokes":[{"points":[7.77,8.88,0.999]}]}],"strokes":[]}`)],
];

describe("packed points", () => {
  it.each(LESSONS)("reads %s back as the value form gives it", (_what, text) => {
    expectSame(readBack(packFrame(text)), JSON.parse(text));
  });

  it.each(LESSONS)("reads %s back the same in any chunks and pieces", (_what, text) => {
    const frame = packFrame(text);
    const want = JSON.parse(text) as unknown;
    // Every place for a cut into two chunks, a byte at a time, and the whole
    // frame, each with pieces of one run up to all of them.
    const chunkings: number[][] = [[], Array.from({ length: frame.length - 1 }, (_, i) => i + 1)];
    for (let cut = 1; cut < frame.length; cut++) chunkings.push([cut]);
    for (const cuts of chunkings) {
      for (const perPiece of [1, 4, Infinity]) {
        const got = streamBack(frame, [0, ...cuts, frame.length], perPiece);
        expectSame(got.value, want);
      }
    }
  });

  it("hands each piece over as soon as its numbers are in, after the text", () => {
    const strokes = Array.from({ length: 2000 }, (_, s) => ({ id: `st_${s}`, points: Array.from({ length: 300 }, (_, i) => (s * 300 + i) / 100) }));
    // Some strokes' points go as doubles, among those that go as varints.
    strokes[7].points[1] = Math.PI;
    strokes[1500].points[2] = -0;
    const text = lesson(JSON.stringify({ strokes }));
    const frame = packFrame(text);
    const half = frame.length >> 1;
    const { value, seen } = streamBack(frame, [0, ...Array.from({ length: 64 }, (_, i) => Math.floor(((i + 1) * frame.length) / 65)), frame.length], 128 * 1024);
    expectSame(value, JSON.parse(text));
    expect(seen[0]).toEqual(["text", expect.any(Number)]);
    // Pieces come in run order, and the first is handed over while half the frame is still to come.
    const pieces = seen.slice(1);
    const firsts = pieces.map(([, first]) => first as number);
    expect(firsts).toEqual([...firsts].sort((a, b) => a - b));
    expect(pieces[0][2]).toBeLessThan(half);
    expect(pieces.at(-1)![2]).toBe(frame.length);
  });

  it("fills the value's markers whatever their order in the text, found once the pieces begin", () => {
    const text = lesson(`{"strokes":[{"id":"a","points":[1.5,2.5,0.5]},{"id":"b","points":[3.5,4.5,0.5]},{"id":"c","points":[5.25,6,0.75]}]}`);
    const { text: header, values, starts } = readPackedFrame(packFrame(text).slice().buffer);
    // The runs swapped in the text, and its strokes added after the filler was made.
    const value = JSON.parse(header.replace(`"\\u0000",0`, "@@").replace(`"\\u0000",2`, `"\\u0000",0`).replace("@@", `"\\u0000",2`)) as {
      document: { pages: { strokes: unknown[] }[] };
    };
    const strokes = value.document.pages[0].strokes.splice(0);
    const filler = packedFiller(value);
    value.document.pages[0].strokes.push(...strokes);
    for (let r = 0; r < 3; r++) filler.piece({ first: r, values: values.slice(starts[r], starts[r + 1]), starts: Uint32Array.of(0, starts[r + 1] - starts[r]) });
    const want = JSON.parse(text) as { document: { pages: { strokes: { points: number[] }[] }[] } };
    const ws = want.document.pages[0].strokes;
    [ws[0].points, ws[2].points] = [ws[2].points, ws[0].points];
    expectSame(filler.end(), want);
  });

  it("reads the made-up frame a fresh worker warms up on", () => {
    for (const runs of [0, 1, 200]) expect(() => warmPackedReader(packedFrameReader, runs)).not.toThrow();
  });

  it("refuses a frame cut short or naming a run it lacks", () => {
    const frame = packFrame(lesson(`{"strokes":[{"points":[10.25,20.5,0.375]}]}`));
    expect(() => readBack(frame.subarray(0, frame.byteLength - 1))).toThrow(RangeError);
    // Read as it streams, cut anywhere, with a byte too many, or told of no run.
    for (let length = 0; length < frame.byteLength; length++) {
      expect(() => streamBack(frame.subarray(0, length), [0, length >> 1, length], 1), `cut at ${length}`).toThrow(RangeError);
    }
    expect(() => streamBack(Uint8Array.of(...frame, 0), [0, frame.byteLength, frame.byteLength + 1], 1)).toThrow(RangeError);
    const filler = packedFiller(JSON.parse(readPackedFrame(frame.slice().buffer).text));
    expect(() => filler.end()).toThrow(RangeError);
    const { text, values, starts } = readPackedFrame(frame.slice().buffer);
    expect(() => fillPackedPoints(JSON.parse(text.replace(`"\\u0000",0`, `"\\u0000",1`)), values, starts)).toThrow(RangeError);
  });
});
