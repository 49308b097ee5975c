// Page script of bench/desktop_export.sh, injected by the desktop test host
// after tests/desktop/page-helpers.js. Once the app has settled it exports
// the pages benchmark's 60-page notebook (bench/pages/page.ts: 300 short pen
// strokes a page on four papers, a note on each) to PDF on two roads.
//  - ribbon: as the teacher does it. The notebook is opened (a blank one
//    filled with the pages and saved), then its "Xuất PDF" button is
//    pressed: the command, the real save dialog (answered by the script,
//    which types the file's path), the pages, the write through the core and
//    the toast. The clock runs from the press to the toast; the gaps are
//    told apart by what the page was waiting for meanwhile.
//  - direct: `services.io.exportPdf` called by itself, with the file dialog
//    and the write answered in the page (the write's own cost is
//    bench/desktop_ipc.sh's put-parts), in front, then with the window
//    hidden.
// Each run is one console line:
//   vellora-bench: ROUND ribbon total_ms=T after_pick_ms=A stall_ms=S over_100=N gaps=PHASE:MS,... bytes=B
//   vellora-bench: ROUND ribbon failed stuck_in=PHASE after_ms=T (no toast came)
//   vellora-bench: ROUND front|hidden total_ms=T stall_ms=S bytes=B hidden=H file=F
// F is a hash of the file's bytes (FNV-1a), taken after the clock stops:
// two builds that write the same file print the same (the ribbon's file is
// hashed by the script). stall_ms is the longest gap of a 5 ms timer (WebKit
// reports no long tasks); in a hidden window timers are stretched, so there
// it tells little. gaps lists each gap over 50 ms with the phase it ended in:
// dialog (the save dialog is open), pages (drawing and assembling), write
// (the bytes going to the core), after (the write answered, till the toast).
(() => {
  const say = (text) => console.log("vellora-bench: " + text);
  const params = window.__VELLORA_BENCH__ ?? { rounds: 2, pages: 60, strokes: 300, roads: ["ribbon", "direct"] };
  const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
  // A round's export ends well within this, even on a loaded machine.
  const STUCK_MS = 180000;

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

  // On the direct road the save dialog and the write are answered here;
  // `written` counts the file's bytes, `parts` keeps them. On the ribbon
  // road they go to the core, and `marks` notes when the dialog answered and
  // when the write began and ended.
  let written = 0;
  let parts = [];
  let answerInPage = false;
  let marks = {};
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    const json = (value) => new Response(JSON.stringify(value), { status: 200, headers: { "content-type": "application/json" } });
    if (!answerInPage) {
      const reply = realFetch(input, init);
      if (url.endsWith("file_pick_save")) reply.finally(() => (marks.picked = performance.now()));
      if (url.endsWith("file_write_picked")) {
        marks.writeFrom ??= performance.now();
        written += init?.body?.byteLength ?? init?.body?.size ?? 0;
        reply.finally(() => (marks.written = performance.now()));
      }
      return reply;
    }
    if (url.endsWith("file_pick_save")) return Promise.resolve(json({ token: "bench", name: "bench.pdf" }));
    if (url.endsWith("file_write_picked")) {
      // A large body comes in parts, one request each.
      written += init?.body?.byteLength ?? 0;
      if (init?.body) parts.push(new Uint8Array(init.body.buffer ?? init.body, init.body.byteOffset ?? 0, init.body.byteLength).slice());
      return Promise.resolve(json(null));
    }
    return realFetch(input, init);
  };

  // A 5 ms timer's gaps: the longest, and each over 50 ms with when it ended.
  function startBeat() {
    let last = performance.now();
    const beat = { worst: 0, gaps: [] };
    const timer = setInterval(() => {
      const now = performance.now();
      const gap = now - last;
      beat.worst = Math.max(beat.worst, gap);
      if (gap > 50) beat.gaps.push([now, gap]);
      last = now;
    }, 5);
    beat.stop = () => clearInterval(timer);
    return beat;
  }

  async function exportOnce(round, where) {
    const { services } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const doc = { ...base, title: "Bài đo tốc độ", mode: "paged", pages: notebook(base.pages[0]), activePageIndex: 0 };
    answerInPage = true;
    await pause(300);
    const beat = startBeat();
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
    beat.stop();
    const worst = beat.worst;
    let hash = 0x811c9dc5;
    for (const part of parts) for (let i = 0; i < part.length; i++) hash = Math.imul(hash ^ part[i], 0x01000193);
    parts = [];
    const file = (hash >>> 0).toString(16).padStart(8, "0");
    say(`${round} ${where} total_ms=${total.toFixed(0)} stall_ms=${worst.toFixed(0)} bytes=${written} hidden=${document.hidden} file=${file}${note}`);
  }

  // The ribbon's button, once it can be pressed.
  const exportButton = () =>
    [...document.querySelectorAll("button")].find((b) => (b.title === "Xuất PDF" || b.getAttribute("aria-label") === "Xuất PDF" || b.textContent.trim() === "Xuất PDF") && b.getBoundingClientRect().width > 0);

  // Opens a blank notebook and fills it with the pages, saved, as a notebook the teacher has open.
  async function openNotebook() {
    const { services } = window.__VELLORA_PREVIEW__;
    if (!(await window.velloraPage.openBlankNotebook(say))) return false;
    const base = services.engine.doc;
    services.engine.commit({ ...base, title: "Bài đo tốc độ", mode: "paged", pages: notebook(base.pages[0]), activePageIndex: 0 });
    await services.lessons.flush();
    return (await window.velloraPage.until(exportButton)) !== null;
  }

  async function ribbonOnce(round) {
    const { app } = window.__VELLORA_PREVIEW__;
    answerInPage = false;
    await pause(1000);
    // Toasts time out and leave, so the new one is told by its id, not by the count.
    const seen = new Set(app.getState().toasts.map((t) => t.id));
    const toasted = new Promise((ok) => {
      const stop = app.subscribe((state) => {
        const fresh = state.toasts.find((t) => !seen.has(t.id) && (t.text.startsWith("Đã xuất") || t.kind === "error"));
        if (!fresh) return;
        stop();
        ok(fresh);
      });
    });
    marks = {};
    written = 0;
    const beat = startBeat();
    const start = performance.now();
    exportButton().click();
    say(`dialog ${round}`);
    // A round that never ends says where it stopped rather than holding the bench.
    const stuck = pause(STUCK_MS).then(() => null);
    const toast = await Promise.race([toasted, stuck]);
    if (!toast) {
      beat.stop();
      const at = marks.picked === undefined ? "dialog" : marks.writeFrom === undefined ? "pages" : marks.written === undefined ? "write" : "toast";
      return say(`${round} ribbon failed stuck_in=${at} after_ms=${STUCK_MS}`);
    }
    const end = performance.now();
    // What the window does right after the toast counts too.
    await pause(500);
    beat.stop();
    const phase = (at) =>
      marks.picked === undefined || at <= marks.picked ? "dialog" : at <= (marks.writeFrom ?? end) ? "pages" : at <= (marks.written ?? end) ? "write" : at <= end ? "after" : "toast";
    const after = (from) => Math.max(0, ...beat.gaps.filter(([at, gap]) => at - gap >= from).map(([, gap]) => gap));
    const gaps = beat.gaps.map(([at, gap]) => `${phase(at)}:${gap.toFixed(0)}`).join(",") || "none";
    const over = beat.gaps.filter(([, gap]) => gap > 100).length;
    const note = toast.kind === "error" ? " failed " + toast.text.replace(/\s+/g, "_") : "";
    say(
      `${round} ribbon total_ms=${(end - start).toFixed(0)} after_pick_ms=${(end - (marks.picked ?? start)).toFixed(0)} ` +
        `stall_ms=${beat.worst.toFixed(0)} after_pick_stall_ms=${after(marks.picked ?? start).toFixed(0)} over_100=${over} gaps=${gaps} bytes=${written}${note}`,
    );
  }

  async function run() {
    for (let t = 0; !window.__VELLORA_PREVIEW__?.services.engine.doc && t < 600; t++) await pause(100);
    await pause(3000);
    if (params.roads.includes("ribbon")) {
      if (await openNotebook()) for (let round = 1; round <= params.rounds; round++) await ribbonOnce(round);
      else say("ribbon failed no_notebook");
    }
    if (!params.roads.includes("direct")) return say("done");
    for (let round = 1; round <= params.rounds; round++) await exportOnce(round, "front");
    say("hide");
    for (let t = 0; !document.hidden && t < 100; t++) await pause(100);
    for (let round = 1; round <= params.rounds; round++) await exportOnce(round, "hidden");
    say("done");
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();
