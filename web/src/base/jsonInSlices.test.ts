import { afterEach, describe, expect, it, vi } from "vitest";
import { parseJsonInSlices } from "./jsonInSlices";
import { stringifyInSlices } from "./stringifyInSlices";
import { TextPieces } from "./textPieces";

// A small seeded generator, so that a failing case can be replayed by its seed.
function random(seed: number) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 0x100000000;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof random>;

const SPACES = ["", "", "", " ", "\n", "\t", "\r\n  "];
const NUMBERS = ["0", "-0", "1", "-12", "3.25", "1e3", "2E-7", "1e400", "-1e-400", "123456789012345678901234", "0.1", "17.5e+2"];
const KEYS = ["a", "b", "id", "__proto__", "0", "7", "10", "constructor", "toString", "ä", "", "x y", "0x", "-1"];
const STRING_PARTS = [
  "abc",
  "Trang 1",
  "\\n",
  '\\"',
  "\\\\",
  "\\\\\\\\",
  "\\/",
  "\\u00e9",
  "\\ud83d\\ude00",
  "\\ud800",
  "\\udc00x",
  "\u{1F600}",
  "\ud800",
  "\udfff",
  "ghi chú",
  "\\t\\b\\f\\r",
  "\\u0000",
];

function genString(rng: Random, maxParts: number): string {
  let s = '"';
  const parts = rng.int(maxParts);
  for (let i = 0; i < parts; i++) s += rng.pick(STRING_PARTS);
  return s + '"';
}

// JSON text, not a value: duplicate keys and number spellings survive into it.
function genText(rng: Random, depth: number): string {
  const ws = () => rng.pick(SPACES);
  const roll = depth <= 0 ? rng.int(4) : rng.int(9);
  switch (roll) {
    case 0:
      return rng.pick(NUMBERS);
    case 1:
      return genString(rng, 12);
    case 2:
      return rng.pick(["true", "false", "null"]);
    case 3:
      return genString(rng, rng.next() < 0.1 ? 400 : 6);
    case 4:
    case 5:
    case 6: {
      const n = rng.int(rng.next() < 0.1 ? 60 : 6);
      const items = Array.from({ length: n }, () => ws() + genText(rng, depth - 1) + ws());
      return "[" + ws() + items.join(",") + "]";
    }
    default: {
      const n = rng.int(rng.next() < 0.1 ? 40 : 6);
      const members = Array.from(
        { length: n },
        () => ws() + JSON.stringify(rng.pick(KEYS)) + ws() + ":" + ws() + genText(rng, depth - 1) + ws(),
      );
      return "{" + ws() + members.join(",") + "}";
    }
  }
}

const MUTATION_CHARS = ['"', "\\", ",", ":", "[", "]", "{", "}", " ", "0", "e", "-", "u", "\u0001", "\ufeff", "x"];

function mutate(rng: Random, text: string): string {
  let out = text;
  const count = 1 + rng.int(3);
  for (let i = 0; i < count; i++) {
    const at = rng.int(out.length + 1);
    switch (rng.int(5)) {
      case 0:
        out = out.slice(0, at) + out.slice(at + 1);
        break;
      case 1:
        out = out.slice(0, at) + rng.pick(MUTATION_CHARS) + out.slice(at);
        break;
      case 2:
        out = out.slice(0, at) + rng.pick(MUTATION_CHARS) + out.slice(at + 1);
        break;
      case 3:
        out = out.slice(0, at);
        break;
      default:
        out = out.slice(0, at) + out.slice(Math.max(0, at - 20), at) + out.slice(at);
    }
  }
  return out;
}

// Same value down to -0, key order, own "__proto__" keys and prototypes.
// Walked without recursion: the deep texts nest thousands of levels.
function difference(first: unknown, second: unknown): string | null {
  const stack: [unknown, unknown, string][] = [[first, second, "$"]];
  while (stack.length > 0) {
    const [a, b, path] = stack.pop()!;
    if (typeof a !== "object" || a === null || typeof b !== "object" || b === null) {
      if (!Object.is(a, b)) return `${path}: ${String(a)} != ${String(b)}`;
      continue;
    }
    if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return `${path}: prototypes differ`;
    if (Array.isArray(a) !== Array.isArray(b)) return `${path}: array and object`;
    const keysA = Reflect.ownKeys(a);
    const keysB = Reflect.ownKeys(b);
    if (keysA.join("\u0000") !== keysB.join("\u0000")) return `${path}: keys ${keysA.join()} != ${keysB.join()}`;
    for (const key of keysA) {
      const da = Object.getOwnPropertyDescriptor(a, key)!;
      const db = Object.getOwnPropertyDescriptor(b, key)!;
      if (da.enumerable !== db.enumerable || da.writable !== db.writable || da.configurable !== db.configurable) {
        return `${path}.${String(key)}: attributes differ`;
      }
      stack.push([da.value, db.value, `${path}.${String(key)}`]);
    }
  }
  return null;
}

const now = () => Promise.resolve();

// Either both give the same value, or both fail with the same error.
async function expectSameAsJsonParse(text: string, spanChars: number, taskChars: number, bounded = true) {
  let expected: unknown;
  let expectedError: unknown = null;
  try {
    expected = JSON.parse(text);
  } catch (error) {
    expectedError = error;
  }
  let got: unknown;
  let gotError: unknown = null;
  const parse = vi.spyOn(JSON, "parse");
  try {
    got = await parseJsonInSlices(text, { spanChars, taskChars, yieldTask: now });
  } catch (error) {
    gotError = error;
  }
  const pieces = parse.mock.calls.map(([piece]) => piece);
  parse.mockRestore();
  if (expectedError) {
    expect(gotError, `accepted: ${JSON.stringify(text.slice(0, 200))}`).toBeInstanceOf(SyntaxError);
    expect((gotError as Error).message).toBe((expectedError as Error).message);
  } else {
    expect(gotError, `refused: ${JSON.stringify(text.slice(0, 200))}`).toBeNull();
    expect(difference(got, expected)).toBeNull();
    // A sound text is never handed over whole: a run of small members ends
    // at the first comma past the span, and a small member is shorter than
    // the span but for its key and the space around it.
    if (bounded) expect(Math.max(0, ...pieces.map((p) => p.length))).toBeLessThan(2 * spanChars + 64);
  }
}

describe("parseJsonInSlices", () => {
  afterEach(() => vi.restoreAllMocks());

  it("gives JSON.parse's value for generated texts at random cut sizes", async () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const rng = random(seed);
      const text = rng.pick(SPACES) + genText(rng, 1 + rng.int(5)) + rng.pick(SPACES);
      await expectSameAsJsonParse(text, 16 + rng.int(300), 1 + rng.int(2000));
    }
  });

  it("fails as JSON.parse fails, or gives its value, for mutated texts", async () => {
    for (let seed = 1; seed <= 5000; seed++) {
      const rng = random(seed * 7919);
      const text = mutate(rng, genText(rng, 1 + rng.int(5)));
      await expectSameAsJsonParse(text, 16 + rng.int(120), 1 + rng.int(1000));
    }
  });

  it.each([
    ["deep arrays", "[".repeat(20000) + "]".repeat(20000)],
    ["arrays as deep as rebuilt in slices", "[".repeat(250) + "1,".repeat(100) + "2" + "]".repeat(250)],
    ["arrays one level deeper", "[".repeat(257) + "1,".repeat(100) + "2" + "]".repeat(257)],
    ["deep objects", '{"a":'.repeat(5000) + "1" + "}".repeat(5000)],
    ["deep mixed with long strings", '[{"k":"'.repeat(300) + "x".repeat(40) + '"}]'.repeat(300)],
    ["deep arrays left open", "[".repeat(20000) + "]".repeat(19999)],
    ["deep arrays closed once too often", "[".repeat(3000) + "]".repeat(3001)],
    ["deep objects with a missing value", '{"a":'.repeat(3000) + "}".repeat(3000)],
    ["an unclosed string", '["' + "ab".repeat(500)],
    ["a string ending in an escaping backslash", '["' + "\\".repeat(301) + '"]'],
    ["a raw control character in a long string", '["' + "a".repeat(300) + "\u0001" + "b".repeat(300) + '"]'],
    ["a bad escape in a long string", '["' + "a".repeat(300) + "\\x" + "b".repeat(300) + '"]'],
    ["a short \\u escape", '["' + "a".repeat(300) + "\\u12" + '"]'],
    ["a leading byte-order mark", "\ufeff[" + "1,".repeat(300) + "1]"],
    ["a trailing comma", "[" + "1,".repeat(300) + "]"],
    ["two roots", "[" + "1,".repeat(300) + "1] 2"],
    ["non-JSON space", "[" + "1,\u00a0".repeat(300) + "1]"],
    ["an empty text", ""],
    ["only space", "   \n"],
  ])("matches JSON.parse on %s", async (_name, text) => {
    // Past the depth rebuilt in slices the text is parsed whole.
    for (const span of [16, 17, 64, 1000]) await expectSameAsJsonParse(text, span, 64, false);
  });

  it("unescapes a long string cut at every point between and inside escapes", async () => {
    const body = '\\"\\\\\\u00e9\\ud83d\\ude00\u{1F600}\\n\\\\\\\\x\\u20ac'.repeat(8);
    for (let span = 16; span < 60; span++) {
      await expectSameAsJsonParse('"' + body + '"', span, 1);
      await expectSameAsJsonParse('{"json":"' + body + '","migratedFrom":1}', span, 1);
      await expectSameAsJsonParse('["' + "\\\\".repeat(span) + body + '"]', span, 1);
    }
  });

  it("hands JSON.parse only bounded pieces of a large lesson and of its reply, a few per task", async () => {
    const page = (n: number) => ({
      id: `pg_${n}`,
      name: `Trang ${n + 1}`,
      strokes: Array.from({ length: 40 }, (_, s) => ({
        id: `st_${n}_${s}`,
        color: "#1d4ed8",
        points: Array.from({ length: 90 }, (_, i) => Math.round(((n * 7 + s * 13 + i * 31) % 1280) * 100) / 100),
      })),
      texts: [{ id: "tx_1", text: `Ghi chú "trang" ${n}\n` }],
    });
    const doc = JSON.stringify({ schemaVersion: 2, id: "les_1", title: "Bài 5", pages: Array.from({ length: 40 }, (_, n) => page(n)) });
    const reply = JSON.stringify({ json: doc, migratedFrom: null, recoveredFromBackup: false });
    for (const text of [doc, reply]) {
      const expected: unknown = JSON.parse(text);
      const parse = vi.spyOn(JSON, "parse");
      let turns = 0;
      const span = 16 * 1024;
      const taskChars = 64 * 1024;
      const got = await parseJsonInSlices(text, {
        spanChars: span,
        taskChars,
        yieldTask: () => {
          turns++;
          return Promise.resolve();
        },
      });
      const longest = Math.max(...parse.mock.calls.map(([piece]) => piece.length));
      parse.mockRestore();
      expect(difference(got, expected)).toBeNull();
      // A run of small members ends at the first comma past the span.
      expect(longest).toBeLessThan(2 * span + 2);
      // Walking alone takes a turn per task's worth of text; parsing as many again.
      expect(turns).toBeGreaterThanOrEqual(Math.floor((2 * text.length) / taskChars) - 2);
    }
  });
});

describe("stringifyInSlices", () => {
  // Values JSON.stringify writes in its own way: left out, null in arrays, toJSON.
  const odd = () => [undefined, () => 1, Symbol("s"), NaN, -0, Infinity, new Date(Date.UTC(2026, 0, 2)), { toJSON: () => "own" }];

  function withOdd(rng: Random, value: unknown, depth: number): unknown {
    if (depth <= 0 || typeof value !== "object" || value === null) return value;
    if (Array.isArray(value)) {
      const out: unknown[] = value.map((v) => withOdd(rng, v, depth - 1));
      if (rng.int(3) === 0) out.splice(rng.int(out.length + 1), 0, rng.pick(odd()));
      if (rng.int(6) === 0) out.length += 2; // holes
      return out;
    }
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = withOdd(rng, v, depth - 1);
    if (rng.int(3) === 0) out[`odd${rng.int(3)}`] = rng.pick(odd());
    if (rng.int(4) === 0) out.held = inPieces(rng, JSON.stringify(value));
    return out;
  }

  // A text cut at random points (between the halves of pairs, too) and held in pieces, empty ones among them.
  function inPieces(rng: Random, text: string): TextPieces {
    const pieces: string[] = [];
    for (let at = 0; at < text.length; ) {
      const end = Math.min(text.length, at + rng.int(12));
      pieces.push(text.slice(at, end));
      at = end;
    }
    return new TextPieces(pieces);
  }

  // What JSON.stringify writes, as text (undefined where it writes nothing).
  const written = async (...args: Parameters<typeof stringifyInSlices>) => (await stringifyInSlices(...args))?.toString();

  it("writes JSON.stringify's very text for generated values at random slice sizes and depths", async () => {
    for (let seed = 1; seed <= 2000; seed++) {
      const rng = random(seed);
      const value = withOdd(rng, JSON.parse(genText(rng, 1 + rng.int(5))), 6);
      const sliced = await written(value, { taskChars: 1 + rng.int(200), depth: rng.int(7), yieldTask: () => Promise.resolve() });
      expect(sliced, `seed ${seed}`).toBe(JSON.stringify(value));
    }
  });

  it.each([
    ["undefined", undefined],
    ["a function", () => 1],
    ["a date", new Date(0)],
    ["a number", -0],
    ["an object with toJSON", { toJSON: () => ({ a: [1, undefined] }) }],
    ["an object without a prototype", Object.assign(Object.create(null) as object, { b: 1, a: [undefined] })],
  ])("writes %s as JSON.stringify does", async (_name, value) => {
    expect(await written(value, { taskChars: 1 })).toBe(JSON.stringify(value));
  });

  it.each([
    ["a pair parted by the pieces", ["Bài 😀".slice(0, 5), "Bài 😀".slice(5)]],
    ["a pair parted with empty pieces between", ["x\ud83d", "", "", "\ude00y"]],
    ["lone halves at the ends of pieces", ["\udc00", "a\ud800", "b", "\ud83d"]],
    ["a high half before a parted pair", ["\ud800\ud83d", "\ude00"]],
    ["quotes, escapes and controls", ['{"a":"\\"', "\n\u0001\u2028", '"}']],
    ["no pieces", []],
  ])("writes text held in pieces (%s) as the string it holds", async (_name, pieces) => {
    const text = new TextPieces(pieces);
    const value = { id: "les_1", json: text, list: [text] };
    const whole = JSON.stringify({ id: "les_1", json: pieces.join(""), list: [pieces.join("")] });
    expect(JSON.stringify(value)).toBe(whole);
    for (let taskChars = 1; taskChars <= 4; taskChars++) expect(await written(value, { taskChars }), `taskChars ${taskChars}`).toBe(whole);
    expect(await written(text, { taskChars: 2 })).toBe(JSON.stringify(pieces.join("")));
  });

  it("fails as JSON.stringify fails", async () => {
    const loop: Record<string, unknown> = { pages: [] };
    (loop.pages as unknown[]).push({ strokes: [{ back: loop }] });
    await expect(stringifyInSlices({ big: 1n })).rejects.toThrow(TypeError);
    await expect(stringifyInSlices(loop)).rejects.toThrow(TypeError);
  });

  it("gives the window turns while it writes a large lesson, never much text between two", async () => {
    const stroke = (i: number) => ({ id: `st_${i}`, points: Array.from({ length: 60 }, (_, k) => (i * 7 + k) / 3) });
    const page = (n: number) => ({ id: `pg_${n}`, strokes: Array.from({ length: 400 }, (_, i) => stroke(i)), texts: [] });
    const lesson = { schemaVersion: 2, id: "les_x", pages: Array.from({ length: 30 }, (_, n) => page(n)), title: "Bài" };
    const whole = JSON.stringify(lesson);
    let turns = 0;
    const sliced = await stringifyInSlices(lesson, { taskChars: 64 * 1024, yieldTask: () => (turns++, Promise.resolve()) });
    expect(sliced?.toString()).toBe(whole);
    // Each turn follows at most one slice and one stroke past it.
    const step = 64 * 1024 + JSON.stringify(stroke(0)).length * 2;
    expect(turns).toBeGreaterThanOrEqual(Math.floor(whole.length / step));
    // The text comes in pieces of about a step, never joined whole.
    expect(Math.max(...sliced!.pieces.map((p) => p.length))).toBeLessThanOrEqual(step);

    // Quoted into a command's arguments, it stays in pieces of about a step too.
    const args = await stringifyInSlices({ id: "les_x", json: sliced, folderId: null }, { taskChars: 64 * 1024 });
    expect(args?.toString()).toBe(JSON.stringify({ id: "les_x", json: whole, folderId: null }));
    expect(Math.max(...args!.pieces.map((p) => p.length))).toBeLessThanOrEqual(2 * step);
  });
});
