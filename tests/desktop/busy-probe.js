// Injected by the desktop test host for close-soon-window.sh, after
// drop-probe.js, for a close on a page starved of its thread, as on a
// loaded machine: holds the page's thread for 5 s at the first press on the
// board, and for 5 s more once the window's close request has reached the
// page, so that the input the window had handed it comes in late.
(() => {
  const say = window.velloraPage.sayer("vellora-drop");
  const HOLD_MS = 5000;
  const hold = (why) => {
    say("held " + why);
    const end = performance.now() + HOLD_MS;
    while (performance.now() < end);
  };
  let pressed = false;
  window.addEventListener("pointerdown", () => !pressed && (pressed = true) && hold("at the press"), true);
  window.addEventListener("vellora:close-request", () => setTimeout(() => hold("after the close request")), true);
})();
