// Injected by the desktop test host for close-soon-window.sh, after
// drop-probe.js: a picture read in parts comes in slowly, as from a slow
// disk. Every part after a picture's first waits until the page's question
// has been shown and answered, so that on a machine of any speed the
// picture is still coming in when the teacher answers.
(() => {
  let asked = false;
  let answered = () => {};
  const answer = new Promise((ok) => (answered = ok));
  setInterval(() => {
    const shown = document.querySelector(".question-form") !== null;
    if (shown) asked = true;
    else if (asked) answered();
  }, 50);
  const fetched = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    if (String(input).endsWith("/asset_read") && typeof init?.body === "string" && (JSON.parse(init.body).offset ?? 0) > 0)
      await answer;
    return fetched(input, init);
  };
})();
