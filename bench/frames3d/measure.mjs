// The in-page half of the 3-D frames benchmark, shared by the Chromium road
// (run.mjs, through page.evaluate) and the desktop window's (window.mjs, as
// part of the test host's page script): it must stay self-contained, as it
// runs from its source text.
//
// It opens a board of `count` frames on the shown lesson and waits, a display
// frame at a time, until every frame in view shows its picture (or, for the
// floor, `floorFrames` display frames). Stalls are read two ways: the
// engine's long tasks where it reports them (window.__long, filled by an
// observer the caller installs; WebKit has none), and the longest gap of a
// 5 ms timer, which every engine has.
export async function measureFrames({ count, frames, floorFrames, timeoutMs = 120_000, id }) {
  const { services, board } = window.__VELLORA_PREVIEW__;
  const base = services.engine.doc;
  // The preview opens a lesson of its own id; the window shows the lesson it opened.
  const doc = {
    ...base,
    id: id ?? base.id,
    title: "Khung 3D",
    pages: [{ ...base.pages[0], width: 2240, height: 40 + Math.ceil(count / 5) * 340, threeDItems: frames }],
  };
  await new Promise((ok) => setTimeout(ok, 300));
  window.__long = window.__long ?? [];
  window.__long.length = 0;
  const gaps = [];
  let last = performance.now();
  const beat = setInterval(() => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
  }, 5);
  const t0 = performance.now();
  services.engine.load(doc);
  board.getState().setDoc(doc);
  services.engine.setZoom(1);
  services.engine.panToPagePoint(1120, 400);
  // A frame shows its picture when its canvas is no longer blank; an old frame's WebGL canvas counts once it exists.
  // In view as the page itself sees it: intersecting the window once the board's own clipping is applied.
  const seen = new Map();
  const watcher = new IntersectionObserver((records) => records.forEach((r) => seen.set(r.target, r.isIntersecting)));
  const watched = new Set();
  const inView = (el) => {
    if (!watched.has(el)) {
      watched.add(el);
      watcher.observe(el);
    }
    return seen.get(el) === true;
  };
  const drawn = (canvas) => {
    const ctx = canvas.getContext("2d");
    if (!ctx) return canvas.__counted === true && canvas.width > 0;
    return ctx.getImageData(2, 2, 1, 1).data[3] > 0;
  };
  const report = async (ms, inView, displayFrames) => {
    // Stalls just after the last picture (a late compile, a late copy) count too.
    await new Promise((ok) => setTimeout(ok, 500));
    clearInterval(beat);
    watcher.disconnect();
    const long = window.__long;
    const stalls = gaps.filter((g) => g > 50);
    return {
      ms,
      inView,
      displayFrames,
      longTasks: long.length,
      longList: long.map((d) => Math.round(d)),
      longMax: Math.max(0, ...long),
      longTotal: long.reduce((a, b) => a + b, 0),
      gapMax: Math.max(0, ...gaps),
      gapList: stalls.map((g) => Math.round(g)),
      contexts: window.__glContexts,
      blankMessages: [...document.querySelectorAll(".three-d-message")].filter((m) => m.textContent.trim() === "").length,
    };
  };
  for (let displayFrames = 1; ; displayFrames++) {
    await new Promise((ok) => requestAnimationFrame(() => ok()));
    if (count === 0 && displayFrames >= floorFrames) return report(performance.now() - t0, 0, displayFrames);
    // Watched through their canvases, as the renderer watches them: WebKit finds a
    // frame's box in view past the board's edge, where its canvas is clipped.
    const canvases = [...document.querySelectorAll(".three-d-frame .three-d-host canvas")].filter(inView);
    const shown = canvases;
    if (shown.length > 0 && canvases.every((c) => drawn(c))) return report(performance.now() - t0, shown.length, displayFrames);
    if (performance.now() - t0 > timeoutMs) {
      clearInterval(beat);
      const messages = [...document.querySelectorAll(".three-d-message")].map((m) => m.textContent);
      const sizes = canvases.map((c) => (c ? `${c.width}x${c.height}` : "none"));
      return { ms: NaN, inView: shown.length, timedOut: true, contexts: window.__glContexts, messages, sizes };
    }
  }
}

/** One line of figures, the same for both engines. */
export function describeRun(count, result, lost) {
  if (result.timedOut) return `${count} frames: timed out with ${result.inView} in view (${JSON.stringify([result.messages, result.sizes])})`;
  const gaps = `longest 5 ms timer gap ${result.gapMax.toFixed(0)} ms`;
  if (count === 0) {
    return `floor, no 3-D frames, over ${result.displayFrames} display frames: long tasks ${result.longTasks}, longest ${result.longMax.toFixed(0)} ms, total ${result.longTotal.toFixed(0)} ms; ${gaps}`;
  }
  return (
    `${count} frames: frames in view (${result.inView}) drawn after ${result.ms.toFixed(0)} ms; long tasks ${result.longTasks}, ` +
    `longest ${result.longMax.toFixed(0)} ms, total ${result.longTotal.toFixed(0)} ms; ${gaps}; WebGL contexts ${result.contexts}; lost ${lost}`
  );
}
