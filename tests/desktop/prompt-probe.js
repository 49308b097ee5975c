// Injected by the desktop test host for close-prompt-window.sh, after
// page-helpers.js and held-input-probe.js, with the field of the run set
// before it as window.velloraCloseField: "prompt" stays on the home screen
// and says where its "Thư mục mới" button is and what the shown prompt
// holds; "title", "formula" and "search" open a blank notebook and say
// where the notebook's title field, the formula dialog's field or the
// command search's field is, "field NAME at X Y". Each says the question a
// close asks, the library's folders, the tool, and what its field holds,
// each when it changes: at once after every key, as the window may end
// right after the last one.
(() => {
  const { sayer, changeSayer, centre, openBlankNotebook, until } = window.velloraPage;
  const say = sayer("vellora-drop");
  const sayChanged = changeSayer(say);
  const preview = () => window.__VELLORA_PREVIEW__;
  const field = window.velloraCloseField ?? "prompt";
  // Each field: what shows it once the notebook is open, and where it is then.
  const fields = {
    title: [() => {}, ".title-field"],
    formula: [() => preview().app.getState().openModal("formula"), ".formula-source"],
    search: [() => {}, ".cmd-search-box input"],
  };
  const report = () => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Thư mục mới");
    sayChanged("new folder at", button ? centre(button) : "");
    const prompt = document.querySelector(".question-form input");
    sayChanged("prompt", prompt ? JSON.stringify(prompt.value) : "none");
    sayChanged("question", document.querySelector(".question-form p")?.textContent ?? "");
    const folders = preview()?.app.getState().folders;
    if (folders) sayChanged("folders", folders.map((f) => JSON.stringify(f.name)).join(" ") || "none");
    const shown = fields[field] && document.querySelector(fields[field][1]);
    if (shown) sayChanged(field, JSON.stringify(shown.value));
    const tool = preview()?.services.engine.tool.id;
    if (tool) sayChanged("tool", tool);
  };
  setInterval(report, 100);
  // After the key's own handlers, and what they changed.
  window.addEventListener("keydown", () => setTimeout(report), true);
  window.addEventListener("input", report, true);
  if (!fields[field]) return;
  void (async () => {
    if (!(await openBlankNotebook(say))) return;
    const [show, selector] = fields[field];
    show();
    const shown = await until(() => document.querySelector(selector));
    say(shown ? `field ${field} at ${centre(shown)}` : `no ${field} field`);
  })();
})();
