// Injected by the desktop test host for first-stroke-window.sh, after
// drop-probe.js and stalled-probe.js: picks the highlighter, which keeps
// every point of a stroke as the pointer made it, once the blank notebook's
// board shows, and says "tool highlighter"; a second later it says "armed",
// and from then on holds the page busy 300 ms at the first move without a
// button, as a loaded machine does, so that the press that follows waits
// behind that move. It also says how many moves (their coalesced samples
// counted) the page saw between a press and its release, "page saw N moves".
(() => {
  const { sayer, until } = window.velloraPage;
  const say = sayer("vellora-drop");
  let armed = false;
  window.addEventListener("load", async () => {
    const engine = await until(() => {
      const preview = window.__VELLORA_PREVIEW__;
      const lesson = preview?.board.getState().doc?.id;
      return document.querySelector(".board-canvas-wet") && lesson && lesson !== "placeholder" ? preview.services.engine : null;
    }, 1200);
    if (!engine) return;
    engine.setTool("highlighter");
    say("tool " + engine.tool.id);
    setTimeout(() => {
      armed = true;
      say("armed");
    }, 1000);
  });
  window.addEventListener(
    "pointermove",
    (e) => {
      if (!armed || !e.isTrusted || e.buttons !== 0) return;
      armed = false;
      const end = performance.now() + 300;
      while (performance.now() < end);
    },
    true,
  );
  let moves = 0;
  window.addEventListener("pointerdown", () => (moves = 0), true);
  window.addEventListener("pointermove", (e) => e.buttons & 1 && (moves += Math.max(1, e.getCoalescedEvents?.().length ?? 0)), true);
  window.addEventListener("pointerup", () => say(`page saw ${moves} moves`), true);
})();
