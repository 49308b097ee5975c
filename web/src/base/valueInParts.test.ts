import { describe, expect, it } from "vitest";
import { cutIntoParts, ValueAssembler, type ValueRun } from "./valueInParts";

// Each part crosses to the page as a message does: cloned on its own.
function roundTrip(value: unknown, budget: number): { value: unknown; parts: unknown[] } {
  const parts = cutIntoParts(value, budget, 64)!.map((p) => structuredClone(p));
  const assembler = new ValueAssembler(parts[0]);
  for (const run of parts.slice(1)) assembler.add(run as ValueRun);
  return { value: assembler.value, parts };
}

const weight = (v: unknown): number =>
  v === null || typeof v !== "object"
    ? 1
    : 1 + (Array.isArray(v) ? v : Object.entries(v).flat()).reduce((sum: number, x) => sum + weight(x), 0);

const lessonLike = {
  schemaVersion: 2,
  id: "les_1",
  pages: Array.from({ length: 30 }, (_, p) => ({
    id: `pg_${p}`,
    strokes: Array.from({ length: 12 }, (_, s) => ({ id: `st_${p}_${s}`, points: [p, s, 0.5, -0, 1e-7] })),
    shapes: [],
    texts: p % 7 === 0 ? [] : [{ id: "tx", text: "Ghi chú" }],
  })),
  infiniteBoard: { id: "pg_inf", strokes: [] },
  title: "Bài 5",
};

describe("cutIntoParts", () => {
  it.each([
    ["a lesson of many pages", lessonLike, 40],
    ["one heavy page among light members, key order kept", { a: 1, big: { k: Array.from({ length: 200 }, (_, i) => i) }, z: [[], {}] }, 30],
    ["heavy arrays nested in heavy arrays", Array.from({ length: 6 }, (_, i) => Array.from({ length: 50 }, (_, j) => [i, j])), 25],
    ["a light value", { a: [1, 2, 3], b: "x" }, 1000],
    ["a primitive", "text", 1],
  ])("rebuilds %s exactly", (_, value, budget) => {
    const { value: back } = roundTrip(value, budget);
    expect(back).toEqual(value);
    expect(JSON.stringify(back)).toBe(JSON.stringify(value));
  });

  it("keeps a __proto__ key an own member, as JSON.parse makes it", () => {
    const text = `{"a":[${Array.from({ length: 40 }, (_, i) => `{"__proto__":{"x":${i}},"n":${i}}`).join(",")}],"__proto__":[${"1,".repeat(60)}1]}`;
    const parsed = JSON.parse(text) as unknown;
    const { value: back } = roundTrip(parsed, 16);
    expect(JSON.stringify(back)).toBe(text);
    expect(Object.getPrototypeOf(back)).toBe(Object.prototype);
    expect(Object.getOwnPropertyNames(back)).toEqual(["a", "__proto__"]);
  });

  it("cuts a heavy value into parts of about the budget", () => {
    const parts = cutIntoParts(lessonLike, 40, 64)!;
    expect(parts.length).toBeGreaterThan(10);
    // A part may pass the budget by one light member at most.
    const page = weight(lessonLike.pages[1]);
    for (const part of parts) expect(weight(part)).toBeLessThan(40 + page + 10);
  });

  it("gives no parts for a value nested deeper than asked, which a structured clone could not post", () => {
    const deep = JSON.parse("[".repeat(5000) + "]".repeat(5000)) as unknown;
    expect(() => structuredClone(deep)).toThrow();
    expect(cutIntoParts(deep, 40, 256)).toBeNull();
    expect(cutIntoParts({ a: [[[1]]] }, 40, 4)).not.toBeNull();
    expect(cutIntoParts({ a: [[[1]]] }, 40, 3)).toBeNull();
  });
});
