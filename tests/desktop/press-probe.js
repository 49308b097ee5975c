// Injected by the desktop test host for press-window.sh, after
// page-helpers.js, drop-probe.js and held-input-probe.js: sets up the
// window script's cases one after another, each once the zigzag of the one
// before is stored (a stroke at least 200 px wide), and says where to press
// and where to start the zigzag, "case NAME at X Y zigzag X Y" in the page's
// pixels, then "case none". A case's setup
// picks its tool and shows what the press goes to; the zigzag that follows
// is drawn with the highlighter, which keeps every move as one point. It
// says, for each stored zigzag, "zigzag N points P"; for each press the
// page has, "down at EPOCH_MS on ELEMENT"; for each release, "up after M moves" (the
// moves with the main button held since the press, coalesced ones counted);
// the embedded frame shows window.velloraFrameAddress, set by a script after
// it, which may also name the cases to run, window.velloraPressCases;
// "busy armed" before the busy case, which holds the page 4 s at the first
// move without a button after it; and, for the last case, "keys busy armed"
// once its text box is open, which holds the page 9 s at the first key
// typed into it ("keys busy over" after), and "typed TEXT" for each change
// of the box's text.
(() => {
  const { sayer, centre, until } = window.velloraPage;
  const say = sayer("vellora-press");
  const preview = () => window.__VELLORA_PREVIEW__;
  const engine = () => preview()?.services.engine;
  const shownPage = () => {
    const doc = preview()?.board.getState().doc;
    return doc?.pages?.[doc.activePageIndex ?? 0];
  };
  const zigzags = () => (shownPage()?.strokes ?? []).filter((s) => s.bbox[2] - s.bbox[0] >= 200);
  const board = () => document.querySelector(".board-canvas-wet")?.getBoundingClientRect();
  // A point of the board's upper part, apart for each case.
  const boardPoint = (n) => {
    const r = board();
    return `${Math.round(r.left + 120 + (n % 6) * 90)} ${Math.round(r.top + 90 + Math.floor(n / 6) * 60)}`;
  };
  const highlighter = () => engine().setTool("highlighter");
  const textarea = () => (document.activeElement instanceof HTMLTextAreaElement ? document.activeElement : null);
  // Each case's name and setup, which gives the point to press.
  const cases = [
    ["board-double", async (n) => (highlighter(), boardPoint(n))],
    ["board-triple", async (n) => (highlighter(), boardPoint(n))],
    ["arrow-head", async (n) => (highlighter(), boardPoint(n))],
    [
      "text-box",
      async (n) => {
        engine().setTool("text");
        // The window script clicks here, types, and double-clicks the box
        // once it says where the box is.
        const at = boardPoint(n);
        void until(textarea).then((box) => {
          highlighter();
          say("text box at " + centre(box));
        });
        return at;
      },
    ],
    ["title", async () => (highlighter(), centre(document.querySelector(".title-field")))],
    ["ribbon-tab", async () => (highlighter(), centre(document.querySelector(".ribbon-tab.selected")))],
    [
      "frame",
      async () => {
        highlighter();
        const { io } = preview().services;
        // The window script's address, which never answers: the frame's page never loads.
        engine().commit(io.addWeb(engine().doc, window.velloraFrameAddress, { x: 60, y: 40 }));
        const frame = await until(() => document.querySelector("iframe.frame-page"));
        await new Promise((ok) => setTimeout(ok, 1500));
        return centre(frame);
      },
    ],
    ["zoom-box", async () => (highlighter(), centre(document.querySelector(".zoom-presets")))],
    ["menu-key", async () => (highlighter(), centre(document.querySelector(".title-field")))],
    [
      "busy",
      async (n) => {
        highlighter();
        setTimeout(() => {
          busy = true;
          say("busy armed");
        }, 500);
        return boardPoint(n);
      },
    ],
    [
      "busy-keys",
      async (n) => {
        engine().setTool("text");
        // Right of the frame case's frame, where the text tool opens a box.
        const [x, y] = boardPoint(n).split(" ").map(Number);
        const frame = document.querySelector("iframe.frame-page")?.getBoundingClientRect();
        const at = frame && x >= frame.left - 40 && x <= frame.right ? `${Math.round(frame.right + 60)} ${y}` : `${x} ${y}`;
        void until(textarea).then((box) => {
          highlighter();
          box.addEventListener("input", () => say(`typed ${box.value}`));
          keysBusy = true;
          say("keys busy armed");
        });
        return at;
      },
    ],
  ];
  // Only the cases the window script names, when it names any (read once
  // the scripts after this one have run).
  const chosen = () => (window.velloraPressCases ? cases.filter(([name]) => window.velloraPressCases.includes(name)) : cases);
  let busy = false;
  window.addEventListener(
    "pointermove",
    (e) => {
      if (!busy || !e.isTrusted || e.buttons !== 0) return;
      busy = false;
      const end = performance.now() + 4000;
      while (performance.now() < end);
    },
    true,
  );
  let keysBusy = false;
  window.addEventListener(
    "keydown",
    (e) => {
      if (!keysBusy || !e.isTrusted) return;
      keysBusy = false;
      const end = performance.now() + 9000;
      while (performance.now() < end);
      say("keys busy over");
    },
    true,
  );
  let moves = 0;
  window.addEventListener(
    "pointerdown",
    (e) => {
      if (!e.isTrusted) return;
      moves = 0;
      const on = e.target instanceof Element ? e.target.tagName.toLowerCase() + "." + [...e.target.classList].join(".") : "?";
      say(`down at ${Math.round(performance.timeOrigin + performance.now())} on ${on}`);
    },
    true,
  );
  window.addEventListener("pointermove", (e) => e.buttons & 1 && (moves += Math.max(1, e.getCoalescedEvents?.().length ?? 0)), true);
  window.addEventListener("pointerup", (e) => e.isTrusted && say(`up after ${moves} moves`), true);

  let started = -1;
  let stored = 0;
  const next = async () => {
    const doc = preview()?.board.getState().doc;
    if (!board() || !doc || doc.id === "placeholder" || !engine()) return;
    const now = zigzags();
    if (now.length > stored) {
      stored = now.length;
      say(`zigzag ${stored} points ${now[now.length - 1].points.length / 3}`);
    }
    if (started >= stored || started >= chosen().length) return;
    started = stored;
    const [name, setup] = chosen()[started] ?? ["none"];
    if (!setup) {
      say("case none");
      return;
    }
    const at = await setup(started);
    const r = board();
    say(`case ${name} at ${at} zigzag ${Math.round(r.left + 100)} ${Math.round(r.top + r.height * 0.55 + (started % 4) * 40)}`);
  };
  setInterval(() => void next(), 100);
})();
