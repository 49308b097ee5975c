// Injected by the desktop test host ahead of every window test's own page
// script: the steps those scripts take alike, on window.velloraPage. It also
// sets the probe flag before the app starts, so that a script can read the
// board's stores from window.__VELLORA_PREVIEW__.
window.__VELLORA_TEST_PROBE__ = true;
window.velloraPage = (() => {
  // Asks FIND every 100 ms until it gives something, and gives that; null
  // once it has been asked TRIES times.
  const until = async (find, tries = 300) => {
    for (let i = 0; i < tries; i++) {
      const found = find();
      if (found) return found;
      await new Promise((ok) => setTimeout(ok, 100));
    }
    return null;
  };

  // The script's console lines, "PREFIX: TEXT", which its window test reads.
  const sayer = (prefix) => (text) => console.log(prefix + ": " + text);

  // Says "KEY TEXT" through SAY only when TEXT is not what it last said under
  // KEY; an empty TEXT is remembered but not said. Its `last(KEY)` is the
  // TEXT it has under KEY.
  const changeSayer = (say) => {
    const said = new Map();
    const sayChanged = (key, text) => {
      if (said.get(key) === text) return;
      said.set(key, text);
      if (text !== "") say(key + " " + text);
    };
    sayChanged.last = (key) => said.get(key);
    return sayChanged;
  };

  // The middle of an element, "X Y" in the page's pixels.
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
  };

  // A command to the core as the front end sends it, with the window's key.
  const command = (name, body) => {
    const cfg = window.__VELLORA_IPC__;
    return fetch(cfg.url + name, {
      method: "POST",
      headers: { "content-type": "application/json", "x-vellora-key": cfg.key },
      body: JSON.stringify(body),
    });
  };

  // Presses the home screen's blank notebook and waits until its board is
  // ready: a lesson is open and nothing covers the middle of its canvas.
  // Gives the board's canvas; says "no home screen" or "no board" through SAY
  // and gives null when that never comes. BEFORE runs just before the press.
  const openBlankNotebook = async (say, before = () => {}) => {
    const card = await until(() => document.querySelector(".blank-card"));
    if (!card) {
      say("no home screen");
      return null;
    }
    before();
    card.click();
    const wet = await until(() => {
      const canvas = document.querySelector(".board-canvas-wet");
      const r = canvas?.getBoundingClientRect();
      const lesson = window.__VELLORA_PREVIEW__?.board.getState().doc?.id;
      const shown = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === canvas;
      return shown && lesson && lesson !== "placeholder" ? canvas : null;
    });
    if (!wet) say("no board");
    return wet;
  };

  return { until, sayer, changeSayer, centre, command, openBlankNotebook };
})();
