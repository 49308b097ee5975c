// Page script of open-window.sh, injected by the desktop test host after
// page-helpers.js. The host (--hold-rest) makes a reply's later pages only
// once the page asks for "test_release_rest", so whatever the page has
// before asking came with the first part alone. It opens the 200-page
// notebook through the lesson service as the window's road brings it (its
// later pages still on their way when it is handed over), draws a stroke on
// its first page and on a page still to come, saves, lets the later pages
// come and waits for the save. Then it opens the notebook from its card and
// waits for the board to draw its first page, still without the later
// pages, and lets them come.
// Says "open-probe: saved shells=N pages=N pending=B", then "open-probe:
// drawn shells=N" and "open-probe: whole pages=N", or "open-probe: failed ...".
(() => {
  const { until, sayer, command } = window.velloraPage;
  const say = sayer("open-probe");
  const id = "les_open_window";
  const shells = (doc) => doc.pages.filter((p) => p.strokes.length === 0).length;
  // The first page's thick line (LINE of web/e2e/largeLesson.mjs) dark on the board's dry canvas.
  const inked = (engine) => {
    const dry = document.querySelector(".board-stack:not(.hidden) .board-canvas:not(.board-canvas-wet)");
    if (!dry) return false;
    const at = engine.camera.toScreen(640, 410);
    const d = engine.camera.view.dpr;
    const px = dry.getContext("2d").getImageData(Math.floor(at.x * d), Math.floor(at.y * d), 1, 1).data;
    return px[0] + px[1] + px[2] < 200;
  };
  window.addEventListener("load", async () => {
    try {
      // The home screen's own commands first: the library's card shows.
      if (!(await until(() => document.querySelector(`.doc-card[data-lesson-id="${id}"]`), 600))) return say("failed no_card");
      const { lessons, engine } = window.__VELLORA_PREVIEW__.services;
      const { doc } = await lessons.open(id);
      const stroke = (sid, x) => ({ id: sid, tool: "pen", color: "#dc2626", width: 4, layer: "base", bbox: [x, 100, x + 50, 150], points: [x, 100, 0.5, x + 50, 150, 0.5] });
      const pages = doc.pages.map((p, i) => (i === 0 || i === 150 ? { ...p, strokes: [...p.strokes, stroke(`st_early_${i}`, 100 + i)] } : p));
      lessons.schedule({ ...doc, pages });
      const saved = lessons.flush();
      await command("test_release_rest", {});
      await saved;
      say(`saved shells=${shells(doc)} pages=${doc.pages.length} pending=${lessons.hasPending()}`);

      document.querySelector(`.doc-card[data-lesson-id="${id}"] .doc-open`).click();
      if (!(await until(() => engine.doc?.id === id && inked(engine), 600))) return say("failed never_drawn");
      say(`drawn shells=${shells(engine.doc)}`);
      await command("test_release_rest", {});
      if (!(await until(() => shells(engine.doc) === 0, 600))) return say(`failed shells_left=${shells(engine.doc)}`);
      say(`whole pages=${engine.doc.pages.length}`);
    } catch (error) {
      say("failed " + String(error).replace(/\s+/g, "_"));
    }
  });
})();
