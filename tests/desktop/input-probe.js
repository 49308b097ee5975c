// Injected by the desktop test host for input-window.sh, after
// page-helpers.js: opens a blank notebook and reports on the console what
// the board stores, in the page's own pixels: each new stroke (its points,
// where its first point and its box sit on screen, and where every stroke's
// first point sits then) and the number of pictures, and the page's size;
// and how much input the page and the window's close request count.
(() => {
  const { sayer, changeSayer, openBlankNotebook } = window.velloraPage;
  const say = sayer("vellora-input");
  // Once the notebook opens, the library's answers wait for the first
  // stroke to end, as on a slow disk: the title row's late buttons come in
  // under a stroke already drawn, and whatever they do to the layout shows.
  let held = null;
  let release = () => {};
  const fetched = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const answer = fetched(input, init);
    if (held && String(input).endsWith("/library_list")) await held;
    return answer;
  };
  window.addEventListener("load", async () => {
    const wet = await openBlankNotebook(say, () => (held = new Promise((ok) => (release = ok))));
    if (!wet) return;
    const { board, services } = window.__VELLORA_PREVIEW__;
    let strokes = 0;
    let pictures = 0;
    const report = (doc) => {
      const page = doc?.pages?.[doc.activePageIndex ?? 0];
      if (!page) return;
      if (page.images.length !== pictures) say("pictures " + (pictures = page.images.length));
      while (page.strokes.length > strokes) {
        const s = page.strokes[strokes++];
        const r = wet.getBoundingClientRect();
        const screen = (x, y) => {
          const p = services.engine.camera.toScreen(x, y);
          return [Math.round(p.x + r.left), Math.round(p.y + r.top)];
        };
        const [x0, y0, x1, y1] = s.bbox;
        const a = screen(x0, y0);
        const b = screen(x1, y1);
        say(`stroke ${strokes} points ${s.points.length / 3} first ${screen(s.points[0], s.points[1]).join(" ")} box ${b[0] - a[0]} ${b[1] - a[1]}`);
        // Every stroke's first point where the board shows it now: one that
        // moved after it was drawn no longer sits under the pen.
        say(`firsts ${page.strokes.slice(0, strokes).map((t) => screen(t.points[0], t.points[1]).join(" ")).join(" ")}`);
      }
    };
    // What reached the page, to compare with what was stored.
    let moves = 0;
    let samples = 0;
    let down = null;
    wet.addEventListener("pointerdown", (e) => {
      down = [Math.round(e.clientX), Math.round(e.clientY)];
      moves = samples = 0;
    }, true);
    wet.addEventListener("pointermove", (e) => {
      moves++;
      samples += Math.max(1, e.getCoalescedEvents?.().length ?? 0);
    }, true);
    wet.addEventListener("pointerup", () => {
      say(`up after ${moves} moves ${samples} samples; down at ${down?.join(" ")}`);
      held = null;
      setTimeout(release, 0);
    }, true);
    // A right-click, once every handler has had it: whether the page kept
    // the web view's own menu from opening.
    window.addEventListener("contextmenu", (e) => setTimeout(() => say(`contextmenu prevented ${e.defaultPrevented}`)), true);
    // The releases and key presses the page has had, as the window's own
    // script counts them, once every handler has had each; what the
    // window's close request names; and the page's question, when it asks.
    const count = () => setTimeout(() => say(`input ${window.__VELLORA_INPUT_EVENTS__}`));
    window.addEventListener("pointerup", count, true);
    window.addEventListener("keydown", count, true);
    window.addEventListener("vellora:close-request", (e) =>
      say(`close request names ${e.detail?.inputEvents} had ${window.__VELLORA_INPUT_EVENTS__}`),
    );
    const sayChanged = changeSayer(say);
    setInterval(() => sayChanged("question", document.querySelector(".question-form p")?.textContent ?? ""), 100);
    board.subscribe((s) => report(s.doc));
    report(board.getState().doc);
    say(`view ${window.innerWidth} ${window.innerHeight}`);
    say("board ready");
  });
})();
