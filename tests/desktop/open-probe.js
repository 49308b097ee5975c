// Page script of open-window.sh, injected by the desktop test host after
// page-helpers.js: opens the 200-page notebook through the lesson service as
// the window's road brings it (its later pages still on their way when it is
// handed over), draws a stroke on its first page and on a page still to
// come, and saves at once.
// Says "open-probe: saved shells=N pages=N pending=B" or "open-probe: failed ...".
(() => {
  const { until, sayer } = window.velloraPage;
  const say = sayer("open-probe");
  const id = "les_open_window";
  window.addEventListener("load", async () => {
    try {
      // The home screen's own commands first: the library's card shows.
      if (!(await until(() => document.querySelector(`.doc-card[data-lesson-id="${id}"]`), 600))) return say("failed no_card");
      const { lessons } = window.__VELLORA_PREVIEW__.services;
      const { doc } = await lessons.open(id);
      const shells = doc.pages.filter((p) => p.strokes.length === 0).length;
      const stroke = (sid, x) => ({ id: sid, tool: "pen", color: "#dc2626", width: 4, layer: "base", bbox: [x, 100, x + 50, 150], points: [x, 100, 0.5, x + 50, 150, 0.5] });
      const pages = doc.pages.map((p, i) => (i === 0 || i === 150 ? { ...p, strokes: [...p.strokes, stroke(`st_early_${i}`, 100 + i)] } : p));
      lessons.schedule({ ...doc, pages });
      await lessons.flush();
      say(`saved shells=${shells} pages=${doc.pages.length} pending=${lessons.hasPending()}`);
    } catch (error) {
      say("failed " + String(error).replace(/\s+/g, "_"));
    }
  });
})();
