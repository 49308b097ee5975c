// Page script of bench/lesson_open/window.sh, injected by the desktop test
// host: once the home screen shows the lesson's card, it opens the lesson
// from it and times, from the click, its first page drawn (the dry canvas
// dark on the first page's line) and the whole notebook in the board (every
// page holding its ink), read each display frame, with the longest gap of a
// 5 ms timer meanwhile (WebKit records no long tasks). Then it asks the core
// for the same lesson four times in the value form, so that the core's own
// lesson_open of the file is in its command log beside the window's.
// One console line:
//   vellora-open: first_ms=F whole_ms=W stall_ms=S pages=N
(() => {
  window.__VELLORA_TEST_PROBE__ = true;
  const params = window.__VELLORA_BENCH__;
  const say = (text) => console.log("vellora-open: " + text);
  const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  window.addEventListener("load", async () => {
    try {
      let open = null;
      for (const until = performance.now() + 60000; !open && performance.now() < until; await pause(50)) {
        open = document.querySelector(`.doc-card[data-lesson-id="${params.lesson}"] .doc-open`);
      }
      if (!open) return say("failed no_card");
      // The home screen's own work once shown settles first.
      await pause(1500);
      let last = performance.now();
      let stall = 0;
      const beat = setInterval(() => {
        const now = performance.now();
        stall = Math.max(stall, now - last);
        last = now;
      }, 5);
      const t0 = performance.now();
      open.click();
      let first = null;
      let whole = null;
      // The first page's thick line (LINE of web/e2e/largeLesson.mjs, y 410 from x 200 to 1080).
      const inked = (engine) => {
        const dry = document.querySelector(".board-stack:not(.hidden) .board-canvas:not(.board-canvas-wet)");
        if (!dry) return false;
        const at = engine.camera.toScreen(640, 410);
        const d = engine.camera.view.dpr;
        const px = dry.getContext("2d").getImageData(Math.floor(at.x * d), Math.floor(at.y * d), 1, 1).data;
        return px[0] + px[1] + px[2] < 200;
      };
      for (const until = t0 + 120000; (first === null || whole === null) && performance.now() < until; await frame()) {
        const now = performance.now();
        const engine = window.__VELLORA_PREVIEW__?.services.engine;
        if (!engine || engine.doc?.id !== params.lesson) continue;
        if (first === null && inked(engine)) first = now - t0;
        const pages = engine.doc.pages;
        if (whole === null && pages.length === params.pages && pages.every((p) => p.strokes.length > 0)) whole = now - t0;
      }
      clearInterval(beat);
      const pages = window.__VELLORA_PREVIEW__?.services.engine.doc.pages.length ?? 0;
      if (first === null || whole === null) return say(`failed first_ms=${first} whole_ms=${whole} pages=${pages}`);
      await pause(300);
      const ipc = window.__VELLORA_IPC__;
      for (let i = 0; i < 4; i++) {
        const res = await fetch(ipc.url + "lesson_open", {
          method: "POST",
          headers: { "x-vellora-key": ipc.key, "content-type": "application/json", "x-lesson-form": "value" },
          body: JSON.stringify({ id: params.lesson }),
        });
        await res.arrayBuffer();
      }
      say(`first_ms=${first.toFixed(0)} whole_ms=${whole.toFixed(0)} stall_ms=${stall.toFixed(0)} pages=${pages}`);
    } catch (error) {
      say("failed " + String(error).replace(/\s+/g, "_"));
    } finally {
      say("done");
    }
  });
})();
