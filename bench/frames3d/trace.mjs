// What made the window's longest gaps, for VELLORA_BENCH_TRACE=1: an init
// script (self-contained, it runs from its source text) that times display
// frame, timer and message-port callbacks, every WebGL call and canvas resize, and a 5 ms
// timer's gaps, in window.__trace; and the lines that show each long gap
// with the slow steps that began inside it. WebKit reports no long tasks, so
// this is how a stall there is taken apart.
export function traceSlowSteps() {
  const steps = [];
  const gaps = [];
  window.__trace = { steps, gaps };
  const now = () => performance.now();
  const timed = (kind, label, run, over = 10) => {
    const start = now();
    try {
      return run();
    } finally {
      const ms = now() - start;
      if (ms > over) steps.push({ kind, label, start: Math.round(start), ms: Math.round(ms) });
    }
  };
  const label = (fn) => (fn.name || String(fn).slice(0, 50)).replace(/\s+/g, " ");
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => timed("frame", label(cb), () => cb(t), 25));
  const later = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => (typeof cb === "function" ? later(() => timed("timer", label(cb), () => cb(...rest), 25), ms) : later(cb, ms, ...rest));
  for (const name of ["IntersectionObserver", "ResizeObserver", "MutationObserver"]) {
    const Real = window[name];
    window[name] = class extends Real {
      constructor(callback, ...rest) {
        super((...args) => timed("observer", `${name} ${label(callback)}`, () => callback(...args), 25), ...rest);
      }
    };
  }
  // React's scheduler and the app's own turns run their work in message-port tasks.
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage");
  Object.defineProperty(MessagePort.prototype, "onmessage", {
    ...onmessage,
    set(handler) {
      onmessage.set.call(this, typeof handler === "function" ? (event) => timed("task", label(handler), () => handler(event), 25) : handler);
    },
  });
  for (const kind of [window.WebGL2RenderingContext, window.WebGLRenderingContext]) {
    for (const name of Object.getOwnPropertyNames(kind?.prototype ?? {})) {
      const call = Object.getOwnPropertyDescriptor(kind.prototype, name).value;
      if (typeof call === "function" && name !== "constructor") {
        kind.prototype[name] = function (...args) {
          return timed("gl", name, () => call.apply(this, args));
        };
      }
    }
  }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...args) {
    return timed("getContext", args[0], () => getContext.apply(this, args));
  };
  for (const side of ["width", "height"]) {
    const property = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side);
    Object.defineProperty(HTMLCanvasElement.prototype, side, {
      ...property,
      set(value) {
        timed("canvas", `${side} = ${value}`, () => property.set.call(this, value));
      },
    });
  }
  let last = now();
  setInterval(() => {
    const at = now();
    if (at - last > 50) gaps.push({ start: Math.round(last), ms: Math.round(at - last) });
    last = at;
  }, 5);
}

/** The gaps over `overMs`, longest first, each with the slow steps that began inside it. */
export function describeTrace({ steps, gaps }, overMs = 100) {
  return gaps
    .filter((g) => g.ms > overMs)
    .sort((a, b) => b.ms - a.ms)
    .map((g) => {
      const inside = steps.filter((s) => s.start >= g.start && s.start < g.start + g.ms);
      return `  gap ${g.ms} ms: ${inside.map((s) => `${s.kind} ${s.label} ${s.ms} ms`).join("; ") || "no slow step timed (script evaluation, layout, painting)"}`;
    });
}
