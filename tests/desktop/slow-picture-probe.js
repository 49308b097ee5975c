// Injected by the desktop test host for close-soon-window.sh, after
// drop-probe.js: a stored picture comes in slowly, as from a slow disk.
// Every read of one, the first part that placing it reads for its size
// included, waits until the page's question has been shown and answered, so
// that on a machine of any speed the picture is still coming in when the
// teacher answers.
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
    if (String(input).endsWith("/asset_read")) await answer;
    return fetched(input, init);
  };
})();
