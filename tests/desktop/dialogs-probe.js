// Injected by the desktop test host for dialogs-window.sh, after
// page-helpers.js: keys pressed in the window (the test's xdotool) start
// each step, and each reports on the console. F2 puts a titled button and a
// <select> at fixed places; F3 covers them as a dialog of the page would and
// F4 opens the picture dialog, both a while later, with no key or click of
// the teacher's (which would hide a tooltip anyway); F6 opens the PDF open
// dialog, F7 the PDF save dialog, F8 turns the app's theme dark. Each move
// of the pointer over the page is said too, so the test waits for it.
(() => {
  const { sayer, centre, command: send } = window.velloraPage;
  const say = sayer("vellora-dialogs");
  const command = async (name, body) => {
    try {
      const res = await send(name, body);
      say(name + " answered " + res.status + " " + (await res.text()));
    } catch (e) {
      say(name + " failed " + e);
    }
  };
  // Long enough for the test to point at the button and see its tooltip.
  const later = (step) => {
    say("soon");
    setTimeout(step, 4000);
  };
  const place = (el, left, top) => {
    el.style.cssText = `position:fixed;left:${left}px;top:${top}px;z-index:2147483000;font-size:16px`;
    document.body.appendChild(el);
    return centre(el);
  };
  const steps = {
    F2: () => {
      const button = document.createElement("button");
      button.textContent = "Mẹo";
      button.title = "Mẹo thử của nút";
      button.style.cssText = "width:80px;height:40px";
      // At the right edge, where a file dialog put over the window leaves it
      // uncovered (and the pointer with it).
      say("button at " + place(button, 1340, 820));
      const select = document.createElement("select");
      for (const text of ["Một", "Hai", "Ba", "Bốn"]) select.add(new Option(text));
      say("select at " + place(select, 200, 400));
    },
    F3: () => later(() => {
      const cover = document.createElement("div");
      cover.style.cssText = "position:fixed;inset:0;z-index:2147483600;background:rgba(0,0,0,0.3)";
      document.body.appendChild(cover);
      say("covered");
    }),
    F4: () => later(() => command("file_pick_open", { kind: "image" })),
    F6: () => command("file_pick_open", { kind: "pdf" }),
    F7: () => command("file_pick_save", { kind: "pdf", defaultName: "Sổ Toán.pdf" }),
    F8: () => {
      document.documentElement.setAttribute("data-theme", "dark");
      // Said once the dark page has been drawn: the select's pop-up then
      // takes the dark colours.
      requestAnimationFrame(() => requestAnimationFrame(() => say("dark")));
    },
  };
  window.addEventListener("keydown", (e) => {
    const step = steps[e.key];
    if (!step) return;
    e.preventDefault();
    step();
  }, true);
  window.addEventListener("mousemove", (e) => say(`pointer at ${e.clientX} ${e.clientY}`), true);
  window.addEventListener("load", () => say("ready"));
})();
