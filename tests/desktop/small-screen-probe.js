// Injected by the desktop test host for small-screen-window.sh, after
// page-helpers.js: reports on the console, each time it changes, where the
// controls a teacher needs are, so the test can check them against the
// screen and press them with the real pointer. "controls" lists every control shown on the page (a name
// and its box in the page), clipped only by the boxes it scrolls in, never
// by the window: what lies past the window's edge is reported as it lies.
(() => {
  const { sayer, changeSayer, centre } = window.velloraPage;
  const say = sayer("vellora-small");
  const sayChanged = changeSayer(say);
  const nameOf = (el) =>
    (el.getAttribute("aria-label") || el.title || el.textContent || el.tagName).trim().replace(/\s+/g, " ");
  // The part of the box that its scrolling or clipping ancestors show, or null.
  const shownBox = (el) => {
    const r = el.getBoundingClientRect();
    let { left, top, right, bottom } = r;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      // A box that the window cuts is the window's matter, not a clip.
      if (c.bottom > innerHeight + 1 || c.right > innerWidth + 1) continue;
      left = Math.max(left, c.left);
      top = Math.max(top, c.top);
      right = Math.min(right, c.right);
      bottom = Math.min(bottom, c.bottom);
    }
    return right - left >= 2 && bottom - top >= 2 ? [left, top, right, bottom].map(Math.round) : null;
  };
  const drawn = (el) => {
    if (el.closest("[hidden], [aria-hidden=true], .hidden")) return false;
    const s = getComputedStyle(el);
    if (s.visibility !== "visible" || s.display === "none") return false;
    for (let a = el; a; a = a.parentElement) if (Number(getComputedStyle(a).opacity) === 0) return false;
    return true;
  };
  const look = () => {
    const byTitle = (title) => [...document.querySelectorAll("button")].find((b) => b.title === title && drawn(b));
    const blank = document.querySelector(".blank-card");
    sayChanged("blank at", blank && drawn(blank) ? centre(blank) : "");
    const present = byTitle("Trình chiếu toàn màn hình (Esc để thoát)");
    sayChanged("present at", present ? centre(present) : "");
    const bar = document.querySelector(".presentation-toolbar");
    sayChanged("presenting", bar ? "yes" : "no");
    const exit = bar && [...bar.querySelectorAll("button")].find((b) => b.textContent.trim() === "Thoát trình chiếu (Esc)");
    sayChanged("exit at", exit ? centre(exit) : "");
    const board = document.querySelector(".board-stack:not(.hidden) .board-canvas-wet");
    const controls = [];
    for (const el of document.querySelectorAll("button, input:not([type=hidden]), select, [role=tab]")) {
      if (!drawn(el)) continue;
      const box = shownBox(el);
      if (box) controls.push({ name: nameOf(el).slice(0, 40), box });
    }
    sayChanged("view", `${innerWidth} ${innerHeight}`);
    sayChanged("controls", board ? JSON.stringify(controls) : "");
  };
  window.addEventListener("load", () => {
    say("ready");
    setInterval(look, 100);
  });
})();
