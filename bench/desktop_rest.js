// The start-up benchmark's page script: touches nothing, and only says on
// the console when the home screen shows its library, so a run can check
// the figures were taken with the library on screen.
(() => {
  window.addEventListener("load", () => {
    const started = performance.now();
    const look = () => {
      const cards = document.querySelectorAll("[data-lesson-id]").length;
      if (cards > 0) console.log("vellora-probe: home " + cards + " cards");
      else if (performance.now() - started < 30000) setTimeout(look, 100);
    };
    look();
  });
})();
