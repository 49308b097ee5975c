// The start-up benchmark's page script: touches nothing, and only says on
// the console when the home screen shows its library, so a run can check
// the figures were taken with the library on screen. It also reports the
// page's side of the road to the first command, in milliseconds from the
// page's time origin (an epoch time, given as origin=): when each script
// arrived, when the document's scripts had run (DOMContentLoaded), when the
// first command was sent and answered, and when the cards showed. The bare
// window of the same benchmark runs it too, and reports once its one command
// is answered.
(() => {
  const marks = {};
  const at = () => Math.round(performance.now() * 10) / 10;
  const pageFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    const first = url.startsWith("ipc:") && marks.sent === undefined;
    if (first) marks.sent = at();
    const reply = pageFetch(input, init);
    // The benchmark's bare page has no app root and no cards: its marks are
    // reported once its first command is answered.
    const answered = () => {
      marks.answered = at();
      if (!document.getElementById("root")) report();
    };
    if (first) reply.then(answered, () => undefined);
    return reply;
  };
  document.addEventListener("DOMContentLoaded", () => (marks.dcl = at()));
  const report = () => {
    const scripts = performance
      .getEntriesByType("resource")
      .filter((e) => /\.(m?js)$/.test(e.name))
      .map((e) => `fetched:${e.name.replace(/^.*\//, "").replace(/-[\w-]{8}\.m?js$/, "")}=${Math.round(e.responseEnd)}`);
    const fields = Object.entries(marks).map(([name, ms]) => `${name}=${ms}`);
    console.log(`vellora-probe: marks origin=${performance.timeOrigin} ${fields.join(" ")} ${scripts.join(" ")}`);
  };
  const look = new MutationObserver(() => {
    const cards = document.querySelectorAll("[data-lesson-id]").length;
    if (cards === 0) return;
    look.disconnect();
    marks.home = at();
    report();
    console.log("vellora-probe: home " + cards + " cards");
  });
  look.observe(document, { childList: true, subtree: true });
})();
