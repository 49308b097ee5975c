// JSON.stringify of a lesson of megabytes holds the window for hundreds of
// milliseconds (a 10 MB lesson: ~0.3 s in Chromium), and an autosave does it
// after every pause in the teacher's writing. This writes the same text in
// bounded steps, a task each: the outer containers are walked here and every
// member small enough is handed to JSON.stringify itself, so numbers, escapes,
// key order and the members JSON.stringify leaves out (undefined, functions)
// come out exactly as it writes them. A long string is quoted in slices too.
import { nextTask } from "./nextTask";

export interface StringifyOptions {
  /** How much text is written before the window gets a turn, in UTF-16 units. */
  taskChars?: number;
  /** Containers this many levels down (and anything below) go to JSON.stringify whole. */
  depth?: number;
  /** Gives the window its turn. */
  yieldTask?: () => Promise<void>;
}

const TASK_CHARS = 256 * 1024;
// A lesson, its pages, a page, an element array: each stroke goes whole.
const DEPTH = 4;

function walksInto(value: unknown): value is object {
  if (typeof value !== "object" || value === null) return false;
  // Whatever writes itself (dates, boxed values, anything with toJSON) is
  // left to JSON.stringify.
  if (typeof (value as { toJSON?: unknown }).toJSON === "function") return false;
  if (Array.isArray(value)) return true;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/** JSON.stringify(value), written in bounded steps with the window given a turn between them. */
export async function stringifyInSlices(value: unknown, options: StringifyOptions = {}): Promise<string | undefined> {
  const budget = Math.max(1, options.taskChars ?? TASK_CHARS);
  const yieldTask = options.yieldTask ?? nextTask;
  let written = 0;
  const write = (v: unknown): string | undefined => {
    const text = JSON.stringify(v) as string | undefined;
    written += text?.length ?? 0;
    return text;
  };
  // Members are written without a promise each; the walk waits only where
  // the window gets its turn.
  const turn = async () => {
    if (written < budget) return;
    written = 0;
    await yieldTask();
  };
  // A long string (a lesson's text inside a command's arguments) is quoted a
  // slice at a time; a cut never parts a surrogate pair, which JSON.stringify
  // would otherwise write as two escapes.
  const quote = async (text: string): Promise<string> => {
    const pieces: string[] = [];
    for (let at = 0; at < text.length; ) {
      let end = Math.min(text.length, at + budget);
      const high = text.charCodeAt(end - 1);
      const low = text.charCodeAt(end);
      if (high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) end += 1;
      pieces.push(JSON.stringify(text.slice(at, end)).slice(1, -1));
      at = end;
      written = budget;
      await turn();
    }
    return `"${pieces.join("")}"`;
  };
  const node = async (v: object, depth: number): Promise<string> => {
    const parts: string[] = [];
    const text = async (child: unknown) => {
      if (depth > 1 && walksInto(child)) return node(child, depth - 1);
      if (typeof child === "string" && child.length > budget) return quote(child);
      const out = write(child);
      if (written >= budget) await turn();
      return out;
    };
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const child: unknown = v[i];
        let out: string | undefined;
        if ((depth > 1 && walksInto(child)) || (typeof child === "string" && child.length > budget)) out = await text(child);
        else {
          out = write(child);
          if (written >= budget) await turn();
        }
        parts.push(out ?? "null");
      }
      return `[${parts.join(",")}]`;
    }
    const record = v as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const out = await text(record[key]);
      if (out !== undefined) parts.push(`${JSON.stringify(key)}:${out}`);
    }
    return `{${parts.join(",")}}`;
  };
  const depth = Math.max(0, options.depth ?? DEPTH);
  if (typeof value === "string" && value.length > budget) return quote(value);
  return depth > 0 && walksInto(value) ? node(value, depth) : write(value);
}
