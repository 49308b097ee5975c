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
// Then it asks for the notebook once more and says "open-probe: held" once
// the first part has come; the test ends the page's process there.
// Says "open-probe: saved shells=N pages=N pending=B", then "open-probe:
// drawn shells=N", "open-probe: whole pages=N" and "open-probe: held ...",
// then in the page loaded again "open-probe: after restart parts=N whole",
// or "open-probe: failed ...".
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
  // The notebook in parts as the window's road asks for it.
  const asked = () => {
    const ipc = window.__VELLORA_IPC__;
    const headers = { "content-type": "application/json", "x-vellora-key": ipc.key, "x-lesson-form": "parts" };
    return fetch(ipc.url + "lesson_open", { method: "POST", headers, body: JSON.stringify({ id }) });
  };
  // Loaded again after the test ended the page's process: the later pages
  // held for the ended page go to nobody, and the window still answers
  // whole; the page may have asked for its notebook again meanwhile, so
  // every held reply is let go.
  const afterRestart = async () => {
    for (let i = 0; i < 3; i++) await command("test_release_rest", {});
    const bytes = new Uint8Array(await (await asked()).arrayBuffer());
    // Each part: its length (u32, little-endian), then that many bytes.
    let at = 0;
    let parts = 0;
    while (at + 4 <= bytes.length) {
      at += 4 + new DataView(bytes.buffer, at, 4).getUint32(0, true);
      parts++;
    }
    say(`after restart parts=${parts} ${at === bytes.length ? "whole" : "cut"}`);
  };

  window.addEventListener("load", async () => {
    if (window.__VELLORA_VIEW_RESTARTED__ === true) return afterRestart().catch((error) => say("failed " + String(error).replace(/\s+/g, "_")));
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

      // Last, the test ends the page's process while a reply's later pages
      // are held; the page loaded again then asks for the same reply.
      const reply = await asked();
      say(`held first_part=${reply.headers.get("content-type")}`);
      await reply.body.getReader().read();
    } catch (error) {
      say("failed " + String(error).replace(/\s+/g, "_"));
    }
  });
})();
