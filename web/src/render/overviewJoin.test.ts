import { describe, expect, it } from "vitest";
import { OverviewJoin, type OverviewShare } from "./overviewJoin";
import type { OverviewPlan } from "./tilePaint";

const plan = { width: 100, height: 50 } as OverviewPlan;
const columns: [number, number][] = [
  [0, 40],
  [40, 100],
];

/** A stand-in for a worker's picture that notes whether it was closed. */
const picture = (name: string) => ({
  name,
  closed: false,
  close() {
    this.closed = true;
  },
});
type Picture = ReturnType<typeof picture>;

function joiner() {
  const wholes: { gen: number; ask: number; names: string[] }[] = [];
  const join = new OverviewJoin(
    (gen, ask, whole) => wholes.push({ gen, ask, names: (whole as unknown as { names: string[] }).names }),
    (_, cols, shares) => {
      expect(cols).toEqual(columns);
      return { names: shares.map((s) => (s as unknown as Picture).name), close() {} } as unknown as ImageBitmap;
    },
  );
  const share = (gen: number, ask: number, k: number, name: string) => {
    const bitmap = picture(name);
    return { share: { type: "share", gen, ask, k, bitmap: bitmap as unknown as ImageBitmap } as OverviewShare, bitmap };
  };
  return { join, wholes, share };
}

describe("the overview put together from the tile workers' shares", () => {
  type Step = ["ask", number, number] | ["share", number, number, number, string] | ["drop"];
  it.each([
    ["both shares of the request, in either order", [["ask", 1, 1], ["share", 1, 1, 1, "b"], ["share", 1, 1, 0, "a"]], [{ gen: 1, ask: 1, names: ["a", "b"] }], []],
    ["a share come before its request", [["share", 1, 2, 1, "b"], ["ask", 1, 2], ["share", 1, 2, 0, "a"]], [{ gen: 1, ask: 2, names: ["a", "b"] }], []],
    ["a share of an earlier request", [["ask", 1, 1], ["ask", 1, 2], ["share", 1, 1, 1, "old"], ["share", 1, 2, 0, "a"], ["share", 1, 2, 1, "b"]], [{ gen: 1, ask: 2, names: ["a", "b"] }], ["old"]],
    ["a share held when another request comes", [["ask", 1, 1], ["share", 1, 1, 0, "old"], ["ask", 1, 2], ["share", 1, 2, 1, "b"]], [], ["old"]],
    ["a share held when the page goes", [["ask", 1, 1], ["share", 1, 1, 1, "old"], ["drop"], ["share", 1, 1, 0, "a"]], [], ["old", "a"]],
    ["a share of another page", [["ask", 2, 1], ["share", 1, 1, 1, "old"], ["share", 2, 1, 0, "a"]], [], ["old"]],
    ["a share sent twice", [["ask", 1, 1], ["share", 1, 1, 0, "a"], ["share", 1, 1, 0, "again"], ["share", 1, 1, 1, "b"]], [{ gen: 1, ask: 1, names: ["a", "b"] }], ["again"]],
  ] as [string, Step[], unknown[], string[]][])("hands on the whole once every share of the latest request is in, and closes the rest: %s", (_, steps, whole, closed) => {
    const { join, wholes, share } = joiner();
    const pictures: Picture[] = [];
    for (const step of steps) {
      if (step[0] === "ask") join.request(step[1], step[2], plan, columns);
      else if (step[0] === "drop") join.drop();
      else {
        const s = share(step[1], step[2], step[3], step[4]);
        pictures.push(s.bitmap);
        join.take(s.share);
      }
    }
    expect(wholes).toEqual(whole);
    // Shares put into the whole are closed once it is made.
    const joined = new Set(wholes.flatMap((w) => w.names));
    expect(pictures.filter((p) => p.closed && !joined.has(p.name)).map((p) => p.name)).toEqual(closed);
    expect(pictures.filter((p) => joined.has(p.name)).every((p) => p.closed)).toBe(true);
  });

  it("takes a single worker's overview as the whole", () => {
    const wholes: ImageBitmap[] = [];
    const join = new OverviewJoin((_, __, whole) => wholes.push(whole as ImageBitmap));
    const bitmap = picture("all");
    join.request(1, 1, plan, [[0, 100]]);
    join.take({ type: "share", gen: 1, ask: 1, k: 0, bitmap: bitmap as unknown as ImageBitmap });
    expect(wholes).toEqual([bitmap]);
    expect(bitmap.closed).toBe(false);
  });
});
