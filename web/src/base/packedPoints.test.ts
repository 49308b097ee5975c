import { describe, expect, it } from "vitest";
import { packFrame } from "./fixtures/packedFrame";
import { fillPackedPoints, fillPackedPointsInTurns, readPackedFrame } from "./packedPoints";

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

const lesson = (page: string) => `{"json":"","migratedFrom":null,"droppedAssets":0,"document":{"id":"les_1","pages":[${page}]}}`;

describe("packed points", () => {
  it.each([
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
  ])("reads %s back as the value form gives it", (_what, text) => {
    expectSame(readBack(packFrame(text)), JSON.parse(text));
  });

  it("puts a large lesson's numbers back over several turns, the same as in one go", async () => {
    const strokes = Array.from({ length: 2000 }, (_, s) => ({ id: `st_${s}`, points: Array.from({ length: 300 }, (_, i) => (s * 300 + i) / 100) }));
    const text = lesson(JSON.stringify({ strokes }));
    const { text: header, values, starts } = readPackedFrame(packFrame(text).slice().buffer);
    let turns = 0;
    const value = await fillPackedPointsInTurns(JSON.parse(header), values, starts, async () => void turns++);
    expectSame(value, JSON.parse(text));
    expect(turns).toBeGreaterThanOrEqual(3);
  });

  it("puts no number back in the turn it is called in", async () => {
    const text = lesson(`{"strokes":[{"id":"a","points":[1.5,2.5,0.5]},{"id":"b","points":[3.5,4.5,0.5]}]}`);
    const { text: header, values, starts } = readPackedFrame(packFrame(text).slice().buffer);
    const value = JSON.parse(header) as { document: { pages: { strokes: { points: unknown }[] }[] } };
    const seen: unknown[] = [];
    const filling = fillPackedPointsInTurns(value, values, starts, async () => void seen.push(value.document.pages[0].strokes[0].points));
    expect(seen).toEqual([["\u0000", 0]]);
    expectSame(await filling, JSON.parse(text));
  });

  it("refuses a frame cut short or naming a run it lacks", () => {
    const frame = packFrame(lesson(`{"strokes":[{"points":[10.25,20.5,0.375]}]}`));
    expect(() => readBack(frame.subarray(0, frame.byteLength - 1))).toThrow(RangeError);
    const { text, values, starts } = readPackedFrame(frame.slice().buffer);
    expect(() => fillPackedPoints(JSON.parse(text.replace(`"\\u0000",0`, `"\\u0000",1`)), values, starts)).toThrow(RangeError);
  });
});
