// Injected by the desktop test host for view-restart-window.sh, after
// page-helpers.js, into every load of the page. The first load makes a
// notebook "Bài khác", goes home and makes a second one in a tab beside it,
// renames that and waits until the core has acknowledged the save; it then
// holds every later save back (they never reach the core) and renames it
// again, so that the page holds work the core never saw when the test ends
// its process. Every load reports what the teacher sees: the open notebook's
// title, the tabs (and where the first one is), the save chip and the toasts.
(() => {
  const { until, sayer, changeSayer, centre, openBlankNotebook } = window.velloraPage;
  const say = sayer("vellora-restart");
  let holding = false;
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) =>
    holding && String(input).endsWith("/lesson_save") ? new Promise(() => undefined) : realFetch(input, init);

  const sayChanged = changeSayer(say);
  const tabLabels = () => [...document.querySelectorAll(".tab-row .doc-tab-label")];
  const chip = () => document.querySelector(".save-chip [role=status]")?.textContent ?? "";
  const look = () => {
    sayChanged("title", document.querySelector(".title-field")?.value ?? "(none)");
    sayChanged("address", location.hash);
    sayChanged("tabs", tabLabels().map((t) => t.textContent).join(" | "));
    const first = tabLabels()[0];
    sayChanged("first tab at", first ? centre(first) : "");
    sayChanged("question", document.querySelector(".question-form p")?.textContent ?? "");
    sayChanged("toasts", [...document.querySelectorAll(".toast-text")].map((t) => t.textContent).join(" | "));
  };
  const rename = (field, title) => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(field, title);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };

  // Opens a new notebook and names it TITLE; true once the core has saved that name.
  const notebookNamed = async (title) => {
    if (!(await openBlankNotebook(say))) return false;
    const field = await until(() => document.querySelector(".title-field"));
    if (!field) return say("no notebook opened"), false;
    rename(field, title);
    const saved = (await until(() => chip() === "Chưa lưu…" || chip() === "Đang lưu…")) && (await until(() => chip() === "Đã lưu"));
    if (!saved) say("save failed: " + chip());
    return saved;
  };

  window.addEventListener("load", async () => {
    const restarted = window.__VELLORA_VIEW_RESTARTED__ === true;
    say(restarted ? "ready restarted" : "ready");
    setInterval(look, 100);
    if (restarted) return;
    if (!(await notebookNamed("Bài khác"))) return;
    document.querySelector(".home-tab")?.click();
    if (!(await notebookNamed("Bài đã lưu"))) return;
    const field = document.querySelector(".title-field");
    say("acknowledged Bài đã lưu");
    holding = true;
    rename(field, "Bài chưa lưu");
    const held = await until(() => chip() === "Đang lưu…" && location.hash.includes("unsaved=1"));
    say(held ? "holding Bài chưa lưu" : "not held: " + chip() + " " + location.hash);
  });
})();
