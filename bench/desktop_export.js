// Page script of bench/desktop_export.sh, injected by the desktop test host:
// once the app has settled, it exports the pages benchmark's 60-page notebook
// (bench/pages/page.ts: 300 short pen strokes a page on four papers, a note
// on each) to PDF as the ribbon does, with the window in front, then asks
// the script to hide the window and exports it again. The file dialog and
// the write are answered in the page (the write's own cost is
// bench/desktop_ipc.sh's put-parts). Each run is one console line:
//   vellora-bench: ROUND front|hidden total_ms=T stall_ms=S bytes=B hidden=H file=F
// F is a hash of the file's bytes (FNV-1a), taken after the clock stops:
// two builds that write the same file print the same.
// stall_ms is the longest gap of a 5 ms timer (WebKit reports no long tasks);
// in a hidden window timers are stretched, so there it tells little.
(() => {
  window.__VELLORA_TEST_PROBE__ = true;
  const say = (text) => console.log("vellora-bench: " + text);
  const params = window.__VELLORA_BENCH__ ?? { rounds: 2, pages: 60, strokes: 300 };
  const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

  // web/src/ink/seededStrokes.ts's randomStrokes, seed for seed.
  function randomStrokes(count, seed, pointsPerStroke) {
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    return Array.from({ length: count }, (_, i) => {
      let x = rnd() * 1240 + 20;
      let y = rnd() * 780 + 20;
      let a = rnd() * Math.PI * 2;
      const points = [];
      for (let k = 0; k < pointsPerStroke; k++) {
        points.push(x, y, 0.5);
        a += (rnd() - 0.5) * 0.8;
        x += Math.cos(a) * 3;
        y += Math.sin(a) * 3;
      }
      const xs = points.filter((_, j) => j % 3 === 0);
      const ys = points.filter((_, j) => j % 3 === 1);
      const bbox = [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
      return { id: `st_${i}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox, points };
    });
  }
  const papers = ["lined_wide", "grid_5mm", "cornell", "stem_axes"];
  const notebook = (base) =>
    Array.from({ length: params.pages }, (_, i) => ({
      ...base,
      id: `pg_${i + 1}`,
      name: `Trang ${i + 1}`,
      width: 1280,
      height: 820,
      paper: papers[i % papers.length],
      backgroundAsset: null,
      strokes: randomStrokes(params.strokes, i + 7, 24),
      shapes: [],
      texts: [{ id: `tx_${i}`, x: 80, y: 60, width: 600, text: `Ghi chú trang ${i + 1}`, color: "#0f172a", fontSize: 22 }],
      beautifiedItems: [],
      images: [],
      threeDItems: [],
      webVideos: [],
    }));

  // The save dialog and the write, answered here; `written` counts the file's bytes, `parts` keeps them.
  let written = 0;
  let parts = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    const json = (value) => new Response(JSON.stringify(value), { status: 200, headers: { "content-type": "application/json" } });
    if (url.endsWith("file_pick_save")) return Promise.resolve(json({ token: "bench", name: "bench.pdf" }));
    if (url.endsWith("file_write_picked")) {
      // A large body comes in parts, one request each.
      written += init?.body?.byteLength ?? 0;
      if (init?.body) parts.push(new Uint8Array(init.body.buffer ?? init.body, init.body.byteOffset ?? 0, init.body.byteLength).slice());
      return Promise.resolve(json(null));
    }
    return realFetch(input, init);
  };

  async function exportOnce(round, where) {
    const { services } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const doc = { ...base, title: "Bài đo tốc độ", mode: "paged", pages: notebook(base.pages[0]), activePageIndex: 0 };
    await pause(300);
    let last = performance.now();
    let worst = 0;
    const beat = setInterval(() => {
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
    }, 5);
    written = 0;
    parts = [];
    const start = performance.now();
    let note = "";
    try {
      await services.io.exportPdf(doc, new Map(), false, { cancelled: false, progress() {}, commit: () => true });
    } catch (error) {
      note = " failed " + String(error).replace(/\s+/g, "_");
    }
    const total = performance.now() - start;
    clearInterval(beat);
    let hash = 0x811c9dc5;
    for (const part of parts) for (let i = 0; i < part.length; i++) hash = Math.imul(hash ^ part[i], 0x01000193);
    parts = [];
    const file = (hash >>> 0).toString(16).padStart(8, "0");
    say(`${round} ${where} total_ms=${total.toFixed(0)} stall_ms=${worst.toFixed(0)} bytes=${written} hidden=${document.hidden} file=${file}${note}`);
  }

  async function run() {
    for (let t = 0; !window.__VELLORA_PREVIEW__?.services.engine.doc && t < 600; t++) await pause(100);
    await pause(3000);
    for (let round = 1; round <= params.rounds; round++) await exportOnce(round, "front");
    say("hide");
    for (let t = 0; !document.hidden && t < 100; t++) await pause(100);
    for (let round = 1; round <= params.rounds; round++) await exportOnce(round, "hidden");
    say("done");
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();
