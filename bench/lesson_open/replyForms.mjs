// Smaller forms of lesson_open's reply, for the road benchmark only: the
// same value as the value form, with every `points` array of numbers taken
// out of the JSON and carried as one binary block, and the page handed the
// document by turns. Each form is measured from a trivial server into a
// worker and on to the page, beside today's value form.
//
// A binary frame: u32 LE length of the header's UTF-8 JSON, the header
// ({ reply, runs, f64Count }: the reply with each points array emptied, and
// per array in walk order its length and scale, 0 for doubles), padding to
// 8, the doubles (Float64 LE) of the arrays that no scale carries exactly,
// then the scaled integers (int32 LE, or zigzag varints of the difference
// from the value three places before: x, y and pressure each from its own).

// Every points array of numbers in the value, in the order of its keys.
// Runs in the page and the worker too, given as its text.
export function eachPoints(value, visit) {
  const walk = (v) => {
    if (v === null || typeof v !== "object") return;
    if (Array.isArray(v)) {
      for (const item of v) walk(item);
      return;
    }
    for (const key of Object.keys(v)) {
      const member = v[key];
      if (key === "points" && Array.isArray(member) && member.every((n) => typeof n === "number")) visit(v, member);
      else walk(member);
    }
  };
  walk(value);
}

const SCALES = [1, 10, 100, 1000, 10000, 100000, 1000000];

// The smallest scale at which every value of the array comes back exactly as
// an int32 divided by it, or 0.
function scaleOf(points) {
  for (const k of SCALES) {
    let ok = true;
    for (const v of points) {
      const n = Math.round(v * k);
      if (!(n >= -2147483648 && n <= 2147483647) || !Object.is(n / k, v)) {
        ok = false;
        break;
      }
    }
    if (ok) return k;
  }
  return 0;
}

/** The value reply's bytes as a binary frame: `ints` "i32" or "varint". */
export function encodeFrame(valueBytes, ints) {
  const reply = JSON.parse(Buffer.from(valueBytes).toString("utf8"));
  const runs = [];
  const doubles = [];
  const scaled = [];
  eachPoints(reply, (holder, points) => {
    const k = ints === "f64" ? 0 : scaleOf(points);
    runs.push(points.length, k);
    if (k === 0) doubles.push(...points);
    else scaled.push(points.map((v) => Math.round(v * k)));
    holder.points = [];
  });
  const header = Buffer.from(JSON.stringify({ reply, runs, f64Count: doubles.length }));
  const at = (4 + header.length + 7) & ~7;
  let intBytes;
  if (ints === "varint") {
    const out = [];
    for (const arr of scaled) {
      for (let i = 0; i < arr.length; i++) {
        const d = arr[i] - (i >= 3 ? arr[i - 3] : 0);
        let z = d >= 0 ? d * 2 : -d * 2 - 1;
        while (z >= 128) {
          out.push((z % 128) | 128);
          z = Math.floor(z / 128);
        }
        out.push(z);
      }
    }
    intBytes = Buffer.from(out);
  } else {
    const all = scaled.flat();
    intBytes = Buffer.from(new Int32Array(all).buffer);
  }
  const frame = Buffer.alloc(at + doubles.length * 8 + intBytes.length);
  frame.writeUInt32LE(header.length, 0);
  header.copy(frame, 4);
  Buffer.from(new Float64Array(doubles).buffer).copy(frame, at);
  intBytes.copy(frame, at + doubles.length * 8);
  return frame;
}

/** The value reply's bytes as each page's JSON text in turn: u32 count, u32 lengths, the shell's text then each page's. */
export function encodePages(valueBytes) {
  const reply = JSON.parse(Buffer.from(valueBytes).toString("utf8"));
  const pages = reply.document.pages;
  reply.document.pages = [];
  const texts = [JSON.stringify(reply), ...pages.map((p) => JSON.stringify(p))].map((t) => Buffer.from(t));
  const head = Buffer.alloc(4 + 4 * texts.length);
  head.writeUInt32LE(texts.length, 0);
  texts.forEach((t, i) => head.writeUInt32LE(t.length, 4 + 4 * i));
  return Buffer.concat([head, ...texts]);
}

// In the worker: a frame's numbers as one Float64Array, and the header.
export function decodeFrameInWorker(buffer, ints) {
  const view = new DataView(buffer);
  const headerLength = view.getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, headerLength)));
  const at = (4 + headerLength + 7) & ~7;
  const { runs, f64Count } = header;
  let total = 0;
  for (let r = 0; r < runs.length; r += 2) total += runs[r];
  const values = new Float64Array(total);
  const doubles = new Float64Array(buffer.slice(at, at + f64Count * 8));
  let d = 0;
  let out = 0;
  let p = at + f64Count * 8;
  const bytes = new Uint8Array(buffer);
  const int32 = ints === "i32" ? new Int32Array(buffer.slice(p)) : null;
  let q = 0;
  for (let r = 0; r < runs.length; r += 2) {
    const n = runs[r];
    const k = runs[r + 1];
    if (k === 0) {
      values.set(doubles.subarray(d, d + n), out);
      d += n;
      out += n;
    } else if (int32) {
      for (let i = 0; i < n; i++) values[out++] = int32[q++] / k;
    } else {
      const start = out;
      const last = [0, 0, 0];
      for (let i = 0; i < n; i++) {
        let z = 0;
        let mul = 1;
        let b;
        do {
          b = bytes[p++];
          z += (b & 127) * mul;
          mul *= 128;
        } while (b & 128);
        const delta = z % 2 === 0 ? z / 2 : -(z + 1) / 2;
        const v = (i >= 3 ? last[i % 3] : 0) + delta;
        last[i % 3] = v;
        values[out++] = v / k;
      }
      void start;
    }
  }
  return { reply: header.reply, runs, values };
}

// On the page (or in the worker): the points arrays filled back from the values.
export function fillPoints(reply, runs, values) {
  let r = 0;
  let at = 0;
  eachPoints(reply, (holder) => {
    const n = runs[r];
    const points = new Array(n);
    for (let i = 0; i < n; i++) points[i] = values[at + i];
    holder.points = points;
    at += n;
    r += 2;
  });
  return reply;
}
