// Injected by the desktop test host for drop-window.sh: opens a blank
// notebook and reports on the console when the board is ready, the first
// drag that comes over it (with the kinds of data it carries) and the
// number of pictures on the shown page.
window.__VELLORA_TEST_PROBE__ = true;
(() => {
  const say = (text) => console.log("vellora-drop: " + text);
  window.addEventListener("load", async () => {
    const until = async (find) => {
      for (let i = 0; i < 300; i++) {
        const found = find();
        if (found) return found;
        await new Promise((ok) => setTimeout(ok, 100));
      }
      return null;
    };
    const card = await until(() => document.querySelector(".blank-card"));
    if (!card) return say("no home screen");
    card.click();
    const wet = await until(() => {
      const canvas = document.querySelector(".board-canvas-wet");
      const r = canvas?.getBoundingClientRect();
      const lesson = window.__VELLORA_PREVIEW__?.board.getState().doc?.id;
      const shown = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === canvas;
      return shown && lesson && lesson !== "placeholder" ? canvas : null;
    });
    const board = window.__VELLORA_PREVIEW__?.board;
    if (!wet || !board) return say("no board");
    let pictures = 0;
    board.subscribe((state) => {
      const page = state.doc?.pages?.[state.doc.activePageIndex ?? 0];
      if (page && page.images.length !== pictures) say("pictures " + (pictures = page.images.length));
    });
    let seen = false;
    window.addEventListener("dragover", (e) => {
      if (!seen) say("dragover " + [...(e.dataTransfer?.types ?? [])].join(" "));
      seen = true;
    }, true);
    say("board ready");
  });
})();
