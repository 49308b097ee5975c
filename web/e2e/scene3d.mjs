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
