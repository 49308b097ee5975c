// Injected by the desktop test host ahead of a window test's own page
// script: says "vellora-page: home settled" once the home screen shows its
// library (its notebooks, or the word that it has none), the page's fonts
// are in and the page has then gone QUIET frames in a row without changing
// (after the library shows, the board's bars are still put in place
// unseen, one a frame). What a test points at then stays where it is, so
// the test may press it. A page script that reports where things are hears
// "vellora-home-settled" first, so what it says then comes before the line.
(() => {
  const QUIET = 10;
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  window.addEventListener("load", async () => {
    while (!document.querySelector(".home-recent-band :is([data-lesson-id], .empty-card)")) await frame();
    await document.fonts.ready;
    let changed = true;
    const watch = new MutationObserver(() => (changed = true));
    watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    for (let quiet = 0; quiet < QUIET; ) {
      changed = false;
      await frame();
      quiet = changed ? 0 : quiet + 1;
    }
    watch.disconnect();
    window.dispatchEvent(new Event("vellora-home-settled"));
    console.log("vellora-page: home settled");
  });
})();
