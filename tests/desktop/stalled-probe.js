// Injected by the desktop test host for stalled-input-window.sh, after
// drop-probe.js and held-input-probe.js: says how many points the board's
// strokes hold, each time a stroke is stored, "points N N ...".
(() => {
  const say = window.velloraPage.sayer("vellora-drop");
  const sayChanged = window.velloraPage.changeSayer(say);
  setInterval(() => {
    const doc = window.__VELLORA_PREVIEW__?.board.getState().doc;
    const page = doc?.pages?.[doc.activePageIndex ?? 0];
    if (page) sayChanged("points", page.strokes.map((s) => s.points.length / 3).join(" "));
  }, 100);
})();
