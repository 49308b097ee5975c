// Where a point of a 3-D frame's scene lands on its canvas, for pixel probes
// of frame pictures: the frame's perspective camera (42° high) looking from
// `eye` at `target`, y up.
const sub = (a, b) => a.map((v, i) => v - b[i]);
const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const unit = (a) => a.map((v) => v / Math.hypot(...a));

export function projector({ eye, target = [0, 0, 0], width, height }) {
  const f = unit(sub(target, eye));
  const r = unit(cross(f, [0, 1, 0]));
  const u = cross(r, f);
  const t = Math.tan((21 * Math.PI) / 180);
  return (p) => {
    const d = sub(p, eye);
    const x = dot(d, r) / (dot(d, f) * t * (width / height));
    const y = dot(d, u) / (dot(d, f) * t);
    return [((x + 1) / 2) * width, ((1 - y) / 2) * height];
  };
}

/** The pixels of PNG bytes, decoded by the page: {width, height, data} with RGBA rows. */
export function decodePng(page, bytes) {
  return page.evaluate(async (list) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(list)], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: [...ctx.getImageData(0, 0, bitmap.width, bitmap.height).data] };
  }, [...bytes]);
}

export const rgbAt = (img, x, y) => {
  const i = (Math.round(y) * img.width + Math.round(x)) * 4;
  return img.data.slice(i, i + 3);
};

/** The darkest pixel within `radius` of a point: a thin antialiased line shows there if it passes by. */
export function darkestNear(img, x, y, radius = 1) {
  let best = null;
  for (let dy = -radius; dy <= radius; dy++) {
    for (let dx = -radius; dx <= radius; dx++) {
      const rgb = rgbAt(img, x + dx, y + dy);
      if (!best || rgb[0] + rgb[1] + rgb[2] < best[0] + best[1] + best[2]) best = rgb;
    }
  }
  return best;
}

/** What lies along the segment from a to b (scene points), between the fractions `from` and `to`. */
export function along(img, project, a, b, { from = 0.25, to = 0.75, steps = 40 } = {}) {
  const out = [];
  for (let k = 0; k <= steps; k++) {
    const s = from + ((to - from) * k) / steps;
    const [x, y] = project(a.map((v, i) => v + (b[i] - v) * s));
    out.push(darkestNear(img, x, y));
  }
  return out;
}

// A board of `count` 3-D frames, five to a row, the four kinds of scene taking
// turns: what the many-frames test and the 3-D frames benchmark both open.
export function framesOfBoard(count) {
  const kinds = [
    { kind: "geometry", geometryPreset: "pyramid" },
    { kind: "science-model", sciencePreset: "dna" },
    { kind: "geometry", geometryPreset: "cube" },
    { kind: "science-model", sciencePreset: "atom" },
  ];
  return Array.from({ length: count }, (_, i) => ({
    id: `td_${i}`, x: 20 + (i % 5) * 440, y: 20 + Math.floor(i / 5) * 340, width: 420, height: 320,
    showDashedHiddenEdges: true, drawThrough: false, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
    title: `Khung ${i}`, ...kinds[i % 4],
  }));
}

// An init script: every WebGL context the page makes is counted in
// window.__glContexts, so a board of many frames can be seen to make one.
export function countWebGl() {
  window.__glContexts = 0;
  const real = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const context = real.call(this, type, ...rest);
    if (context && /webgl/.test(type) && !this.__counted) {
      this.__counted = true;
      window.__glContexts += 1;
    }
    return context;
  };
}

// The browser's warnings that it dropped a WebGL context.
export const LOST_CONTEXT = /Too many active WebGL contexts|context lost|CONTEXT_LOST/i;

/**
 * A real binary glTF file: a box 2 units across of one colour (RGB from 0 to 1),
 * without normals (the loader shades it flat), seen from both sides.
 */
export function glbBox(rgb) {
  const corners = [0, 1].flatMap((x) => [0, 1].flatMap((y) => [0, 1].flatMap((z) => [2 * x - 1, 2 * y - 1, 2 * z - 1])));
  const faces = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]];
  const indices = faces.flatMap(([a, b, c, d]) => [a, b, c, a, c, d]);
  const positions = Buffer.from(new Float32Array(corners).buffer);
  const bin = Buffer.concat([positions, Buffer.from(new Uint16Array(indices).buffer)]);
  const padded = (buf, fill) => Buffer.concat([buf, Buffer.alloc((4 - (buf.length % 4)) % 4, fill)]);
  const json = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1, material: 0 }] }],
    materials: [{ doubleSided: true, pbrMetallicRoughness: { baseColorFactor: [...rgb, 1], metallicFactor: 0, roughnessFactor: 1 } }],
    buffers: [{ byteLength: padded(bin, 0).length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.length },
      { buffer: 0, byteOffset: positions.length, byteLength: indices.length * 2 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 8, type: "VEC3", min: [-1, -1, -1], max: [1, 1, 1] },
      { bufferView: 1, componentType: 5123, count: indices.length, type: "SCALAR" },
    ],
  };
  const jsonChunk = padded(Buffer.from(JSON.stringify(json)), 0x20);
  const binChunk = padded(bin, 0);
  const head = (length, type) => {
    const out = Buffer.alloc(8);
    out.writeUInt32LE(length, 0);
    out.write(type, 4, "latin1");
    return out;
  };
  const total = 12 + 8 + jsonChunk.length + 8 + binChunk.length;
  const header = Buffer.alloc(12);
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  return Buffer.concat([header, head(jsonChunk.length, "JSON"), jsonChunk, head(binChunk.length, "BIN\0"), binChunk]);
}
