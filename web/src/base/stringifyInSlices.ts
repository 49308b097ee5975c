// JSON.stringify of a lesson of megabytes holds the window for hundreds of
// milliseconds (a 10 MB lesson: ~0.3 s in Chromium), and an autosave does it
// after every pause in the teacher's writing. This writes the same text in
// bounded steps, a task each: the outer containers are walked here and every
// member small enough is handed to JSON.stringify itself, so numbers, escapes,
// key order and the members JSON.stringify leaves out (undefined, functions)
// come out exactly as it writes them. A long string is quoted in slices too.
// The text comes as pieces of about one step's length: joined, it would be
// copied whole in one step again.
import { nextTask } from "./nextTask";
import { TextPieces } from "./textPieces";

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

/** A string written here in slices: a long one, or one already held in pieces. */
function quotedInSlices(value: unknown, budget: number): value is string | TextPieces {
  return value instanceof TextPieces || (typeof value === "string" && value.length > budget);
}

/**
 * JSON.stringify(value), written in bounded steps with the window given a
 * turn between them, as pieces of about `taskChars` each. A TextPieces
 * anywhere in the value is written as the string it holds.
 */
export async function stringifyInSlices(value: unknown, options: StringifyOptions = {}): Promise<TextPieces | undefined> {
  const budget = Math.max(1, options.taskChars ?? TASK_CHARS);
  const yieldTask = options.yieldTask ?? nextTask;
  const pieces: string[] = [];
  // The current piece's parts, joined once they reach the budget.
  let parts: string[] = [];
  let partChars = 0;
  let written = 0;
  const close = () => {
    if (parts.length > 0) pieces.push(parts.length === 1 ? parts[0] : parts.join(""));
    parts = [];
    partChars = 0;
  };
  const emit = (text: string) => {
    written += text.length;
    if (text.length >= budget) {
      // Already a piece of its own size: not copied again into a join.
      close();
      pieces.push(text);
      return;
    }
    parts.push(text);
    partChars += text.length;
    if (partChars >= budget) close();
  };
  // Members are written without a promise each; the walk waits only where
  // the window gets its turn.
  const turn = async () => {
    if (written < budget) return;
    written = 0;
    await yieldTask();
  };
  // A long string (a lesson's text inside a command's arguments) is quoted a
  // slice at a time; no slice parts a surrogate pair, which JSON.stringify
  // would otherwise write as two escapes.
  const quote = async (text: string | TextPieces) => {
    emit('"');
    const whole = text instanceof TextPieces ? text : new TextPieces([text]);
    for (const slice of whole.slices(budget)) {
      emit(JSON.stringify(slice).slice(1, -1));
      await turn();
    }
    emit('"');
  };
  const member = async (child: unknown, depth: number) => {
    if (depth > 1 && walksInto(child)) await node(child, depth - 1);
    else await quote(child as string | TextPieces);
  };
  const node = async (v: object, depth: number): Promise<void> => {
    if (Array.isArray(v)) {
      emit("[");
      for (let i = 0; i < v.length; i++) {
        if (i > 0) emit(",");
        const child: unknown = v[i];
        if ((depth > 1 && walksInto(child)) || quotedInSlices(child, budget)) await member(child, depth);
        else {
          emit((JSON.stringify(child) as string | undefined) ?? "null");
          if (written >= budget) await turn();
        }
      }
      emit("]");
      return;
    }
    emit("{");
    let first = true;
    const record = v as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const child = record[key];
      const comma = first ? "" : ",";
      if ((depth > 1 && walksInto(child)) || quotedInSlices(child, budget)) {
        emit(`${comma}${JSON.stringify(key)}:`);
        await member(child, depth);
      } else {
        const text = JSON.stringify(child) as string | undefined;
        // Members JSON.stringify leaves out take their key and comma with them.
        if (text === undefined) continue;
        emit(`${comma}${JSON.stringify(key)}:${text}`);
        if (written >= budget) await turn();
      }
      first = false;
    }
    emit("}");
  };
  const depth = Math.max(0, options.depth ?? DEPTH);
  if (quotedInSlices(value, budget)) await quote(value);
  else if (depth > 0 && walksInto(value)) await node(value, depth);
  else {
    const text = JSON.stringify(value) as string | undefined;
    if (text === undefined) return undefined;
    emit(text);
  }
  close();
  return new TextPieces(pieces);
}
