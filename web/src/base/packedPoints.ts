// A lesson's reply may come with its strokes' points in binary (the core's
// "packed" form): about a third of the bytes on the road, and the numbers
// reach the page as moved buffers instead of a million values cloned.
// The frame (little-endian): u32 H and H bytes of JSON text in which each
// points array stands as the marker ["\u0000", run]; zeros up to a multiple
// of 8; u32 runs R, u32 doubles D, R pairs of u32 (length, scale: 0 for
// doubles); D doubles; then the scaled runs' values as zigzag varints of
// each integer's difference from the one three places before (x, y and
// pressure each from its own), every value being that integer / scale.
//
// The worker reads the frame while it streams in, and hands the numbers over
// in pieces of whole runs as they are read: the page puts each piece back in
// a task of its own while the rest is still on the road, instead of all of
// them once the last byte is in. packedFrameReader runs inside the worker,
// given there as its source text: it uses nothing from outside its own body.

/** A frame's text and all its runs' numbers, run r being values[starts[r]] up to values[starts[r + 1]]. */
export interface PackedFrame {
  text: string;
  values: Float64Array;
  starts: Uint32Array;
}

/** The numbers of runs first up to first + starts.length - 1, run first + r being values[starts[r]] up to values[starts[r + 1]]. */
export interface PackedPiece {
  first: number;
  values: Float64Array;
  starts: Uint32Array;
}

/** Takes a frame's bytes as they arrive; `end` says they are all in. */
export interface PackedFrameReader {
  push(bytes: Uint8Array): void;
  end(): void;
}

/**
 * Reads a packed frame chunk by chunk, so reading overlaps the transfer:
 * `onText` gets the text as soon as it is in, and `onPiece` each piece of
 * whole runs of about `perPiece` numbers (in run order) as soon as all its
 * numbers are. Throws, from push or end, on a frame cut short or malformed.
 */
export function packedFrameReader(
  perPiece: number,
  onText: (text: string) => void,
  onPiece: (piece: PackedPiece) => void,
): PackedFrameReader {
  // Before the varints, each part's length is known from the one before:
  // its bytes are gathered in `part` (a view of the chunk when it holds them
  // all) and read once whole. 0: the text's length; 1: the text and its
  // padding; 2: the counts; 3: the table; 4: the doubles; 5: the varints.
  let stage = 0;
  let part: Uint8Array = new Uint8Array(4);
  let have = 0;
  let textLength = 0;
  let runCount = 0;
  let doubleCount = 0;
  let lengths = new Uint32Array(0);
  let scales = new Uint32Array(0);
  // Each run's piece and where its numbers start in that piece's values.
  let pieceOf = new Uint32Array(0);
  let offsetOf = new Uint32Array(0);
  const pieces: PackedPiece[] = [];
  // Per piece, its last run read from varints (-1: none); and the next piece to hand over.
  let lastScaled = new Int32Array(0);
  let posted = 0;
  // The varints' state, kept across chunks: the run read (none yet), where its numbers
  // go, the slot of the next (x, y or pressure), the three last integers,
  // and a varint begun in one chunk and ended in the next.
  let run = -1;
  let out: Float64Array = new Float64Array(0);
  let i = 0;
  let end = 0;
  let scale = 1;
  let slot = 0;
  let a = 0;
  let b = 0;
  let c = 0;
  let z = 0;
  let mul = 1;

  const u32 = (at: number) => (part[at] | (part[at + 1] << 8) | (part[at + 2] << 16) | (part[at + 3] << 24)) >>> 0;
  const expect = (length: number) => {
    part = new Uint8Array(length);
    have = 0;
  };
  const handOver = (doneBefore: number) => {
    while (posted < pieces.length && lastScaled[posted] < doneBefore) onPiece(pieces[posted++]);
  };
  // A whole part read; the next one expected.
  const partRead = () => {
    if (stage === 0) {
      textLength = u32(0);
      expect(((4 + textLength + 7) & ~7) - 4);
    } else if (stage === 1) {
      onText(new TextDecoder("utf-8", { fatal: true }).decode(part.subarray(0, textLength)));
      expect(8);
    } else if (stage === 2) {
      runCount = u32(0);
      doubleCount = u32(4);
      expect(8 * runCount);
    } else if (stage === 3) {
      lengths = new Uint32Array(runCount);
      scales = new Uint32Array(runCount);
      pieceOf = new Uint32Array(runCount);
      offsetOf = new Uint32Array(runCount);
      const lasts: number[] = [];
      let first = 0;
      let size = 0;
      const close = (upTo: number) => {
        const starts = new Uint32Array(upTo - first + 1);
        for (let r = first; r < upTo; r++) starts[r - first + 1] = offsetOf[r] + lengths[r];
        pieces.push({ first, values: new Float64Array(size), starts });
        let last = -1;
        for (let r = first; r < upTo; r++) if (scales[r] !== 0 && lengths[r] !== 0) last = r;
        lasts.push(last);
        first = upTo;
        size = 0;
      };
      for (let r = 0; r < runCount; r++) {
        lengths[r] = u32(8 * r);
        scales[r] = u32(8 * r + 4);
        if (size > 0 && size + lengths[r] > perPiece) close(r);
        pieceOf[r] = pieces.length;
        offsetOf[r] = size;
        size += lengths[r];
      }
      if (first < runCount) close(runCount);
      lastScaled = Int32Array.from(lasts);
      expect(8 * doubleCount);
    } else if (stage === 4) {
      const view = new DataView(part.buffer, part.byteOffset, part.byteLength);
      let at = 0;
      for (let r = 0; r < runCount; r++) {
        if (scales[r] !== 0) continue;
        const values = pieces[pieceOf[r]].values;
        const from = offsetOf[r];
        if (at + 8 * lengths[r] > part.byteLength) throw new RangeError("packed frame of another length");
        for (let k = 0; k < lengths[r]; k++, at += 8) values[from + k] = view.getFloat64(at, true);
      }
      if (at !== part.byteLength) throw new RangeError("packed frame of another length");
    }
    stage++;
  };

  // The hot loop works on locals, written back when the chunk is done, and
  // calls nothing: the code compiled for it serves every reader after the
  // first (a call to one reader's own helper would be thrown away at the next).
  // Pieces whose runs it has finished are handed over once it is done.
  const varints = (bytes: Uint8Array, from: number) => {
    const length = bytes.length;
    let pos = from;
    let r = run;
    let at = i;
    let upTo = end;
    let into = out;
    let k = scale;
    let s = slot;
    let x = a;
    let y = b;
    let p = c;
    let zz = z;
    let m = mul;
    for (;;) {
      if (at === upTo && r < runCount) {
        // The next run of varints.
        r++;
        while (r < runCount && (scales[r] === 0 || lengths[r] === 0)) r++;
        if (r < runCount) {
          into = pieces[pieceOf[r]].values;
          at = offsetOf[r];
          upTo = at + lengths[r];
          k = scales[r];
        }
        s = x = y = p = 0;
      }
      if (pos === length) break;
      if (r === runCount) throw new RangeError("packed frame of another length");
      while (at < upTo && pos < length) {
        const byte = bytes[pos++];
        if (byte & 128) {
          zz += (byte - 128) * m;
          m *= 128;
          continue;
        }
        zz += byte * m;
        // Unzigzagged without a branch (`& 1` keeps the parity of any integer it is given).
        const delta = (zz - (zz & 1) * (2 * zz + 1)) / 2;
        zz = 0;
        m = 1;
        // The integers, three places apart: x, y and pressure each from its own.
        let n: number;
        if (s === 0) n = x += delta;
        else if (s === 1) n = y += delta;
        else n = p += delta;
        s = s === 2 ? 0 : s + 1;
        into[at++] = n / k;
      }
    }
    run = r;
    i = at;
    end = upTo;
    out = into;
    scale = k;
    slot = s;
    a = x;
    b = y;
    c = p;
    z = zz;
    mul = m;
  };

  return {
    push(bytes) {
      let pos = 0;
      while (stage < 5) {
        const take = Math.min(part.length - have, bytes.length - pos);
        if (have === 0 && take === part.length) part = bytes.subarray(pos, pos + take);
        else part.set(bytes.subarray(pos, pos + take), have);
        have += take;
        pos += take;
        if (have < part.length) return;
        partRead();
      }
      varints(bytes, pos);
      handOver(run);
    },
    end() {
      if (stage < 5 || run < runCount) throw new RangeError("packed frame cut short");
    },
  };
}

/**
 * Runs `reader` (packedFrameReader, given so this too can run from its
 * source text) over a made-up frame of `runs` runs of 360 numbers, pushed
 * in small chunks: a fresh worker does this while it waits for a lesson, so
 * the code that reads its numbers is compiled before they arrive instead of
 * interpreted through the first of them.
 */
export function warmPackedReader(reader: typeof packedFrameReader, runs: number): void {
  const length = 360;
  // Most numbers one byte, every fifth two; odd and even alike.
  const varints: number[] = [];
  for (let k = 0; k < length; k++) varints.push(...(k % 5 === 0 ? [0x81, k & 127] : [k & 127]));
  const frame = new Uint8Array(16 + 8 * runs + varints.length * runs);
  const view = new DataView(frame.buffer);
  view.setUint32(0, 2, true);
  frame.set([0x5b, 0x5d], 4);
  view.setUint32(8, runs, true);
  for (let r = 0; r < runs; r++) {
    view.setUint32(16 + 8 * r, length, true);
    view.setUint32(20 + 8 * r, 100, true);
    frame.set(varints, 16 + 8 * runs + varints.length * r);
  }
  const read = reader(16 * 1024, () => {}, () => {});
  for (let at = 0; at < frame.length; at += 1024) read.push(frame.subarray(at, at + 1024));
  read.end();
}

/** Reads a packed frame whole; throws on one that is cut short or malformed. */
export function readPackedFrame(buffer: ArrayBuffer): PackedFrame {
  let text = "";
  let piece: PackedPiece = { first: 0, values: new Float64Array(0), starts: new Uint32Array(1) };
  const reader = packedFrameReader(Infinity, (t) => (text = t), (p) => (piece = p));
  reader.push(new Uint8Array(buffer));
  reader.end();
  return { text, values: piece.values, starts: piece.starts };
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

export interface PackedFiller {
  /** Finds the value's markers now (else at the first piece): once the value is whole. */
  find(): void;
  piece(piece: PackedPiece): void;
  end(): unknown;
}

/**
 * Puts a frame's numbers back into its text's value (each marker replaced by
 * its run's numbers, as a plain array) piece by piece as they come: the
 * value's markers are found by `find` or at the first piece, so the value
 * may still be filling in until then. `end` gives the value and throws if a marker names
 * a run that never came.
 */
export function packedFiller(value: unknown): PackedFiller {
  // A marker as the whole value is a member of this box.
  const box = { value };
  let markers: [Record<string | number, unknown>, string | number, number][] | null = null;
  let next = 0;
  const found = () => {
    if (markers) return markers;
    markers = markersIn(box);
    for (const [, , r] of markers) if (!(Number.isInteger(r) && r >= 0)) throw new RangeError("packed frame names a run it lacks");
    // Pieces come in run order; a marker's place in the text need not be its run's.
    return markers.sort((m, n) => m[2] - n[2]);
  };
  return {
    find() {
      found();
    },
    piece({ first, values, starts }) {
      const all = found();
      const upTo = first + starts.length - 1;
      for (; next < all.length && all[next][2] < upTo; next++) {
        const [holder, key, r] = all[next];
        holder[key] = runOf(values, starts, r - first);
      }
    },
    end() {
      if (next < found().length) throw new RangeError("packed frame names a run it lacks");
      return box.value;
    },
  };
}

/** The value with each marker replaced by its run's numbers, as a plain array. */
export function fillPackedPoints(value: unknown, values: Float64Array, starts: Uint32Array): unknown {
  const filler = packedFiller(value);
  filler.piece({ first: 0, values, starts });
  return filler.end();
}
