// JSON.parse of a text of megabytes holds the window for hundreds of
// milliseconds (a 10 MB lesson: its reply, then the document inside it).
// This reads such a text in bounded steps, each in a task of its own, and
// builds exactly the value JSON.parse gives: one walk finds the containers
// and strings too large to parse at once, then every bounded run of their
// members is handed to JSON.parse itself, so numbers, escapes, duplicate keys
// (the last wins, in the first one's place), "__proto__" keys and key order
// come out as JSON.parse makes them. A text the walk finds malformed, or one
// a piece fails on, is handed to JSON.parse whole, so it fails with the very
// error JSON.parse raises.
import { nextTask } from "./nextTask";

/** Texts from this length on are worth reading in slices. */
export const SLICED_FROM = 1024 * 1024;

export interface SliceOptions {
  /** The longest text handed to JSON.parse at once, in UTF-16 units (at least 16). */
  spanChars?: number;
  /** How much text is walked or parsed before the window gets a turn. */
  taskChars?: number;
  /** Gives the window its turn. */
  yieldTask?: () => Promise<void>;
}

const SPAN_CHARS = 64 * 1024;
// Rebuilding recurses once per level; a text nested deeper than any document
// is handed to JSON.parse whole rather than risk the stack.
const MAX_DEPTH = 256;
const TASK_CHARS = 256 * 1024;

// A container or string too long for one JSON.parse, with what lies inside
// it that is too long as well.
interface Big {
  open: number;
  close: number;
  isObject: boolean;
  parts: Part[];
}

// Inside a large container: a comma where a run of small members is cut, or
// one large member (its value spans start..end; a string when node is null).
type Part =
  | { cut: number }
  | {
      cut?: undefined;
      before: number;
      after: number;
      start: number;
      end: number;
      node: Big | null;
      keyStart: number;
      keyEnd: number;
    };
type Member = Exclude<Part, { cut: number }>;

class Malformed extends Error {}

const enum Expect {
  Value,
  ValueOrClose,
  Key,
  KeyOrClose,
  Colon,
  After,
  Done,
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

// Characters of numbers and of true, false and null; JSON.parse judges them.
function isBare(c: number): boolean {
  return (
    (c >= 0x30 && c <= 0x39) ||
    (c >= 0x61 && c <= 0x7a) ||
    (c >= 0x41 && c <= 0x5a) ||
    c === 0x2d ||
    c === 0x2b ||
    c === 0x2e
  );
}

// One open container on the walk's stack.
interface Frame {
  open: number;
  isObject: boolean;
  lastCut: number;
  separator: number;
  keyStart: number;
  keyEnd: number;
  parts: Part[] | null;
  pending: Member | null;
}

interface Root {
  start: number;
  end: number;
  node: Big | null;
}

/** JSON.parse(text), read in bounded steps with the window given a turn between them. */
export async function parseJsonInSlices(text: string, options: SliceOptions = {}): Promise<unknown> {
  const span = Math.max(16, options.spanChars ?? SPAN_CHARS);
  const budget = Math.max(1, options.taskChars ?? TASK_CHARS);
  const yieldTask = options.yieldTask ?? nextTask;
  let root: Root;
  try {
    root = await walk(text, span, budget, yieldTask);
  } catch (error) {
    if (!(error instanceof Malformed)) throw error;
    return JSON.parse(text);
  }
  try {
    return await new Builder(text, span, budget, yieldTask).value(root.start, root.end, root.node);
  } catch {
    // A piece JSON.parse refused (or nesting too deep to rebuild): the whole
    // text gives the value or the error JSON.parse gives.
    return JSON.parse(text);
  }
}

async function walk(text: string, span: number, budget: number, yieldTask: () => Promise<void>): Promise<Root> {
  const n = text.length;
  const stack: Frame[] = [];
  let top: Frame | null = null;
  let expect = Expect.Value as Expect;
  let root = null as Root | null;
  let stringStart = -1; // inside a string that began here
  let stringIsKey = false;
  let pos = 0;
  let stepEnd = budget;

  const ended = (start: number, end: number, node: Big | null, isString: boolean) => {
    expect = Expect.After;
    if (top === null) {
      root = { start, end, node };
      expect = Expect.Done;
      return;
    }
    if (node === null && !(isString && end - start >= span)) return;
    const member: Member = {
      before: top.separator,
      after: -1,
      start,
      end,
      node,
      keyStart: top.keyStart,
      keyEnd: top.keyEnd,
    };
    (top.parts ??= []).push(member);
    top.pending = member;
  };

  while (pos < n) {
    if (pos >= stepEnd) {
      await yieldTask();
      stepEnd = pos + budget;
    }
    if (stringStart >= 0) {
      const quote = text.indexOf('"', pos);
      if (quote < 0) throw new Malformed();
      let slashes = 0;
      while (text.charCodeAt(quote - 1 - slashes) === BACKSLASH) slashes++;
      pos = quote + 1;
      if (slashes % 2 === 1) continue;
      const start = stringStart;
      stringStart = -1;
      if (stringIsKey) {
        top!.keyStart = start;
        top!.keyEnd = pos;
        expect = Expect.Colon;
      } else {
        ended(start, pos, null, true);
      }
      continue;
    }
    const c = text.charCodeAt(pos);
    if (isSpace(c)) {
      pos++;
      continue;
    }
    switch (expect) {
      case Expect.Value:
      case Expect.ValueOrClose:
        if (c === QUOTE) {
          stringStart = pos;
          stringIsKey = false;
          pos++;
        } else if (c === 0x5b || c === 0x7b) {
          if (top) stack.push(top);
          if (stack.length >= MAX_DEPTH) throw new Malformed();
          const isObject = c === 0x7b;
          top = { open: pos, isObject, lastCut: pos, separator: pos, keyStart: -1, keyEnd: -1, parts: null, pending: null };
          expect = isObject ? Expect.KeyOrClose : Expect.ValueOrClose;
          pos++;
        } else if (c === 0x5d && expect === Expect.ValueOrClose) {
          pos = close(pos);
        } else if (isBare(c)) {
          const start = pos;
          while (pos < n && isBare(text.charCodeAt(pos))) pos++;
          ended(start, pos, null, false);
        } else {
          throw new Malformed();
        }
        break;
      case Expect.Key:
      case Expect.KeyOrClose:
        if (c === QUOTE) {
          stringStart = pos;
          stringIsKey = true;
          pos++;
        } else if (c === 0x7d && expect === Expect.KeyOrClose) {
          pos = close(pos);
        } else {
          throw new Malformed();
        }
        break;
      case Expect.Colon:
        if (c !== 0x3a) throw new Malformed();
        expect = Expect.Value;
        pos++;
        break;
      case Expect.After:
        if (c === 0x2c) {
          const frame = top!;
          if (frame.pending) {
            frame.pending.after = pos;
            frame.pending = null;
            frame.lastCut = pos;
          } else if (pos - frame.lastCut >= span) {
            (frame.parts ??= []).push({ cut: pos });
            frame.lastCut = pos;
          }
          frame.separator = pos;
          expect = frame.isObject ? Expect.Key : Expect.Value;
          pos++;
        } else if (c === (top!.isObject ? 0x7d : 0x5d)) {
          pos = close(pos);
        } else {
          throw new Malformed();
        }
        break;
      default:
        throw new Malformed();
    }
  }
  if (root === null || stringStart >= 0) throw new Malformed();
  return root;

  // The container on top ends at `at`; returns the position after it.
  function close(at: number): number {
    const frame = top!;
    if (frame.pending) frame.pending.after = at;
    top = stack.pop() ?? null;
    const end = at + 1;
    const node: Big | null =
      end - frame.open >= span ? { open: frame.open, close: at, isObject: frame.isObject, parts: frame.parts ?? [] } : null;
    ended(frame.open, end, node, false);
    return end;
  }
}

class Builder {
  private spent = 0;

  constructor(
    private readonly text: string,
    private readonly span: number,
    private readonly budget: number,
    private readonly yieldTask: () => Promise<void>,
  ) {}

  async value(start: number, end: number, node: Big | null): Promise<unknown> {
    if (node) return node.isObject ? this.object(node) : this.array(node);
    if (end - start >= this.span && this.text.charCodeAt(start) === QUOTE) return this.string(start, end);
    return this.parse(this.text.slice(start, end));
  }

  private async parse(piece: string): Promise<unknown> {
    if (this.spent >= this.budget) {
      this.spent = 0;
      await this.yieldTask();
    }
    this.spent += piece.length;
    return JSON.parse(piece) as unknown;
  }

  // Runs of small members lie between the commas the walk cut at and the
  // separators around each large member.
  private async runs(node: Big, run: (from: number, to: number) => Promise<void>, large: (m: Member) => Promise<void>) {
    let cursor = node.open + 1;
    for (const part of node.parts) {
      if (part.cut !== undefined) {
        if (part.cut > cursor) await run(cursor, part.cut);
        cursor = Math.max(cursor, part.cut + 1);
      } else {
        if (part.before > cursor) await run(cursor, part.before);
        await large(part);
        cursor = part.after + 1;
      }
    }
    if (node.close > cursor) await run(cursor, node.close);
  }

  private async array(node: Big): Promise<unknown[]> {
    const out: unknown[] = [];
    await this.runs(
      node,
      async (from, to) => {
        const items = (await this.parse("[" + this.text.slice(from, to) + "]")) as unknown[];
        for (const item of items) out.push(item);
      },
      async (m) => {
        out.push(await this.value(m.start, m.end, m.node));
      },
    );
    return out;
  }

  private async object(node: Big): Promise<Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    const put = (key: string, value: unknown) => {
      // Assigning "__proto__" would set the prototype; JSON.parse makes it an own key.
      if (key === "__proto__") {
        Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
      } else {
        out[key] = value;
      }
    };
    await this.runs(
      node,
      async (from, to) => {
        const members = (await this.parse("{" + this.text.slice(from, to) + "}")) as Record<string, unknown>;
        for (const key of Object.keys(members)) put(key, members[key]);
      },
      async (m) => {
        const key = (await this.value(m.keyStart, m.keyEnd, null)) as string;
        put(key, await this.value(m.start, m.end, m.node));
      },
    );
    return out;
  }

  // A long string is unescaped piece by piece, each cut between escapes;
  // the pieces' UTF-16 units joined are the string's own, surrogate pairs
  // split across a cut included.
  private async string(start: number, end: number): Promise<string> {
    const pieces: string[] = [];
    const stop = end - 1;
    for (let from = start + 1; from < stop; ) {
      const to = from + this.span < stop ? this.safeCut(from, from + this.span, stop) : stop;
      pieces.push((await this.parse('"' + this.text.slice(from, to) + '"')) as string);
      from = to;
    }
    return pieces.join("");
  }

  // The nearest point at or before `at` that is not inside an escape; an
  // escape is at most 6 units long, so only a backslash that close matters.
  private safeCut(from: number, at: number, stop: number): number {
    const text = this.text;
    let slash = -1;
    for (let i = at - 1; i >= at - 6 && i >= from; i--) {
      if (text.charCodeAt(i) === BACKSLASH) {
        slash = i;
        break;
      }
    }
    if (slash < 0) return at;
    // A backslash after a non-backslash begins an escape: cut before the run.
    let runStart = slash;
    while (runStart > from && text.charCodeAt(runStart - 1) === BACKSLASH) runStart--;
    if (runStart > from) return runStart;
    // The piece so far is all backslashes from an escape's start: pairs of them.
    const pairs = Math.floor((slash + 1 - from) / 2);
    return pairs > 0 ? from + 2 * pairs : stop;
  }
}
