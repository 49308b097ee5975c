// Injected by the desktop test host for drop-window.sh, after
// page-helpers.js: opens a blank notebook and reports on the console when
// the board is ready, the first drag that comes over it (with the kinds of
// data it carries), the number of pictures on the shown page, how many
// drops are under way, each error toast, and the question a close asks
// with where its "Huỷ" and "Đồng ý" are.
(() => {
  const { sayer, openBlankNotebook } = window.velloraPage;
  const say = sayer("vellora-drop");
  window.addEventListener("load", async () => {
    if (!(await openBlankNotebook(say))) return;
    const { board } = window.__VELLORA_PREVIEW__;
    let pictures = 0;
    board.subscribe((state) => {
      const page = state.doc?.pages?.[state.doc.activePageIndex ?? 0];
      if (page && page.images.length !== pictures) say("pictures " + (pictures = page.images.length));
    });
    const { app, placing } = window.__VELLORA_PREVIEW__;
    let under = 0;
    placing.subscribe((state) => {
      if (state.count !== under) say("under way " + (under = state.count));
    });
    let lastToast = 0;
    app.subscribe((state) => {
      for (const toast of state.toasts) {
        if (toast.id <= lastToast) continue;
        lastToast = toast.id;
        if (toast.kind === "error") say("error toast " + toast.text);
      }
    });
    let seen = false;
    window.addEventListener("dragover", (e) => {
      if (!seen) say("dragover " + [...(e.dataTransfer?.types ?? [])].join(" "));
      seen = true;
    }, true);
    // The page's question on a close, and where its "Huỷ" is, each time they change.
    const { changeSayer, centre } = window.velloraPage;
    const sayChanged = changeSayer(say);
    setInterval(() => {
      const question = document.querySelector(".question-form");
      sayChanged("question", question?.querySelector("p")?.textContent ?? "");
      const cancel = question && [...question.querySelectorAll("button")].find((b) => b.textContent.trim() === "Huỷ");
      sayChanged("button cancel at", cancel ? centre(cancel) : "");
      const ok = question && [...question.querySelectorAll("button")].find((b) => b.textContent.trim() === "Đồng ý");
      sayChanged("button ok at", ok ? centre(ok) : "");
    }, 100);
    say("board ready");
  });
})();
