// Injected by the desktop test host for handover-window.sh, after
// page-helpers.js: opens a blank notebook, and when the window says that
// Vellora v9.0.0 is installed, in exactly the words the teacher is told,
// asks for the restart.
(() => {
  const { until, sayer, openBlankNotebook } = window.velloraPage;
  const say = sayer("vellora-handover");
  window.addEventListener("load", async () => {
    if (!(await openBlankNotebook(say))) return;
    say("board ready");
    const notice = await until(() => document.querySelector(".installed-update"), 1_000_000);
    const text = notice.querySelector("span").textContent;
    say("notice " + text);
    if (text !== "Đã cài Vellora v9.0.0 — đóng và mở lại để dùng bản mới") return;
    [...notice.querySelectorAll("button")].find((b) => b.textContent === "Khởi động lại").click();
  });
})();
