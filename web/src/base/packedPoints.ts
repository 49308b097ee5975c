// A lesson's reply may come with its strokes' points in binary (the core's
// "packed" form): about a third of the bytes on the road, and the numbers
// reach the page as one moved buffer instead of a million values cloned.
// The frame (little-endian): u32 H and H bytes of JSON text in which each
// points array stands as the marker ["\u0000", run]; zeros up to a multiple
// of 8; u32 runs R, u32 doubles D, R pairs of u32 (length, scale: 0 for
// doubles); D doubles; then the scaled runs' values as zigzag varints of
// each integer's difference from the one three places before (x, y and
// pressure each from its own), every value being that integer / scale.
//
// readPackedFrame runs inside the worker, given there as its source text:
// it uses nothing from outside its own body.

/** A frame's text and all its runs' numbers, run r being values[starts[r]] up to values[starts[r + 1]]. */
export interface PackedFrame {
  text: string;
  values: Float64Array;
  starts: Uint32Array;
}

/** Reads a packed frame; throws on one that is cut short or malformed. */
export function readPackedFrame(buffer: ArrayBuffer): PackedFrame {
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  const textLength = view.getUint32(0, true);
  const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(4, 4 + textLength));
  const at = (4 + textLength + 7) & ~7;
  const runCount = view.getUint32(at, true);
  const doubleCount = view.getUint32(at + 4, true);
  const table = at + 8;
  const starts = new Uint32Array(runCount + 1);
  for (let r = 0; r < runCount; r++) starts[r + 1] = starts[r] + view.getUint32(table + 8 * r, true);
  const values = new Float64Array(starts[runCount]);
  let double = table + 8 * runCount;
  let varint = double + 8 * doubleCount;
  if (varint > bytes.length) throw new RangeError("packed frame cut short");
  for (let r = 0; r < runCount; r++) {
    const scale = view.getUint32(table + 8 * r + 4, true);
    const end = starts[r + 1];
    if (scale === 0) {
      for (let i = starts[r]; i < end; i++, double += 8) values[i] = view.getFloat64(double, true);
      continue;
    }
    // The integers, three places apart: x, y and pressure each from its own.
    let a = 0;
    let b = 0;
    let c = 0;
    for (let i = starts[r], k = 0; i < end; i++, k++) {
      let byte = bytes[varint++];
      let z = byte & 127;
      for (let mul = 128; byte & 128; mul *= 128) {
        if (varint >= bytes.length) throw new RangeError("packed frame cut short");
        byte = bytes[varint++];
        z += (byte & 127) * mul;
      }
      const delta = z % 2 === 0 ? z / 2 : -(z + 1) / 2;
      const slot = k % 3;
      const n = (slot === 0 ? a : slot === 1 ? b : c) + delta;
      if (slot === 0) a = n;
      else if (slot === 1) b = n;
      else c = n;
      values[i] = n / scale;
    }
  }
  if (varint !== bytes.length) throw new RangeError("packed frame of another length");
  return { text, values, starts };
}

const MARK = "\u0000";

const isMarker = (v: unknown): v is [string, number] =>
  Array.isArray(v) && v.length === 2 && v[0] === MARK && typeof v[1] === "number";

// Made at its length: grown by push, a run of hundreds of numbers leaves
// several discarded stores behind and a third of its own unused, and that
// garbage is what makes the page's collector run long while a lesson opens.
function runOf(values: Float64Array, starts: Uint32Array, r: number): number[] {
  if (!(r >= 0 && r + 1 < starts.length)) throw new RangeError("packed frame names a run it lacks");
  const from = starts[r];
  const out = new Array<number>(starts[r + 1] - from);
  for (let k = 0; k < out.length; k++) out[k] = values[from + k];
  return out;
}

// Where each marker lies: its holder, its key there, and its run.
function markersIn(value: unknown): [Record<string | number, unknown>, string | number, number][] {
  const found: [Record<string | number, unknown>, string | number, number][] = [];
  const walk = (v: unknown): void => {
    if (v === null || typeof v !== "object") return;
    const holder = v as Record<string | number, unknown>;
    for (const key of Array.isArray(v) ? v.keys() : Object.keys(v)) {
      const member = holder[key];
      if (isMarker(member)) found.push([holder, key, member[1]]);
      else walk(member);
    }
  };
  walk(value);
  return found;
}

// About this many numbers are put back per turn of the window: a 10 MB
// lesson's million and a half in one go hold a busy page for hundreds of ms.
// Each turn waits behind the board's frames while a lesson opens, so fewer,
// fuller turns bring its later pages in sooner.
const NUMBERS_PER_TURN = 256 * 1024;

/** The value with each marker replaced by its run's numbers, as a plain array. */
export function fillPackedPoints(value: unknown, values: Float64Array, starts: Uint32Array): unknown {
  if (isMarker(value)) return runOf(values, starts, value[1]);
  for (const [holder, key, r] of markersIn(value)) holder[key] = runOf(values, starts, r);
  return value;
}

/** fillPackedPoints, awaiting `nextTurn` between slices of the numbers. */
export async function fillPackedPointsInTurns(
  value: unknown,
  values: Float64Array,
  starts: Uint32Array,
  nextTurn: () => Promise<void>,
): Promise<unknown> {
  if (isMarker(value)) return runOf(values, starts, value[1]);
  const markers = markersIn(value);
  // The caller's own turn has just taken in the value (a reply's last part):
  // the numbers start in a turn of their own.
  if (markers.length > 0) await nextTurn();
  let filled = 0;
  for (const [holder, key, r] of markers) {
    if (filled >= NUMBERS_PER_TURN) {
      await nextTurn();
      filled = 0;
    }
    const run = runOf(values, starts, r);
    holder[key] = run;
    filled += run.length + 1;
  }
  return value;
}
