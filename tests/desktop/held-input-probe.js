// Injected by the desktop test host for starved-input-window.sh, after
// drop-probe.js: reports what the board holds (its strokes and shapes, and
// the text of its text boxes) and whether a text box has the keyboard. A
// script after it starves the page of its thread as a loaded machine does,
// with velloraHold("keys"): the page is held 5 s at the first key press and
// 5 s more once the window's close request has reached it, so that input
// typed or drawn just before the close comes in after the close's own wait;
// or velloraHold("stroke"): it is held 2 s in the middle of the first
// stroke, longer than a pen's hold, while the hand goes on drawing; or
// velloraHold("press"): it is held 1.5 s at the first press, while the
// hand goes on typing.
(() => {
  const { sayer, changeSayer } = window.velloraPage;
  const say = sayer("vellora-drop");
  const sayChanged = changeSayer(say);
  const hold = (ms, why) => {
    say("held " + why);
    const end = performance.now() + ms;
    while (performance.now() < end);
  };
  window.velloraHold = (what) => {
    if (what === "keys") {
      let typed = false;
      window.addEventListener("keydown", () => !typed && (typed = true) && hold(5000, "at the first key"), true);
      window.addEventListener("vellora:close-request", () => setTimeout(() => hold(5000, "after the close request")), true);
    } else if (what === "press") {
      let pressed = false;
      window.addEventListener("pointerdown", () => !pressed && (pressed = true) && hold(1500, "at the press"), true);
    } else if (what === "stroke") {
      let moves = 0;
      // As the move bubbles up, once the board has had it, so that the pen's
      // wait runs from it; the web view hands the page the next move only
      // after this one, so the wait is over before that comes.
      window.addEventListener("pointermove", (e) => e.buttons === 1 && ++moves === 10 && hold(2000, "in the stroke"));
    }
  };
  // velloraTextFirst(): the text tool until a text box has the keyboard,
  // then the pen, as a teacher picks them from the bar.
  let textFirst = false;
  window.velloraTextFirst = () => (textFirst = true);
  setInterval(() => {
    const engine = window.__VELLORA_PREVIEW__?.services.engine;
    const typing = document.activeElement instanceof HTMLTextAreaElement;
    if (textFirst && engine) {
      if (typing) {
        engine.setTool("pen");
        textFirst = false;
      } else if (engine.tool.id !== "text") engine.setTool("text");
    }
    const board = window.__VELLORA_PREVIEW__?.board.getState().doc;
    const page = board?.pages?.[board.activePageIndex ?? 0];
    if (page) {
      const boxes = page.strokes.map((s) => `${Math.round(s.bbox[2] - s.bbox[0])}x${Math.round(s.bbox[3] - s.bbox[1])}`);
      sayChanged("board", `strokes ${page.strokes.length} shapes ${page.shapes.length} boxes ${boxes.join(" ")}`);
      sayChanged("texts", page.texts.map((t) => JSON.stringify(t.text)).join(" "));
    }
    sayChanged("typing", typing && !textFirst ? "in a text box" : "elsewhere");
  }, 100);
})();
