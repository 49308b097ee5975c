// Injected by the desktop test host for close-window.sh, after
// page-helpers.js: reports on the console what the teacher would see, each
// time it changes, so the test can point the real pointer at it: where the
// buttons it presses are, the backup's progress line, the page's question
// and the toasts. Shared by close-window.sh and export-close-window.sh.
(() => {
  const { sayer, changeSayer, centre } = window.velloraPage;
  const say = sayer("vellora-close");
  const sayChanged = changeSayer(say);
  const named = (scope, name) =>
    [...scope.querySelectorAll("button")].find(
      (b) => b.getAttribute("aria-label") === name || b.title === name || b.textContent.trim() === name,
    );
  const look = () => {
    const blank = document.querySelector(".blank-card");
    sayChanged("button blank at", blank ? centre(blank) : "");
    const exportPdf = named(document, "Xuất PDF");
    sayChanged("button export at", exportPdf && exportPdf.getBoundingClientRect().width > 0 ? centre(exportPdf) : "");
    const settings = named(document, "Cài đặt");
    sayChanged("button settings at", settings ? centre(settings) : "");
    const backup = named(document, "Sao lưu (.vellorabackup)");
    if (backup && !sayChanged.last("button backup at")) backup.scrollIntoView({ block: "center" });
    sayChanged("button backup at", backup && !backup.disabled ? centre(backup) : "");
    sayChanged("progress", document.querySelector(".backup-progress p")?.textContent ?? "");
    const question = document.querySelector(".question-form");
    sayChanged("question", question?.querySelector("p")?.textContent ?? "");
    const accept = question && named(question, "Đồng ý");
    sayChanged("button accept at", accept ? centre(accept) : "");
    const cancel = question && named(question, "Huỷ");
    sayChanged("button cancel at", cancel ? centre(cancel) : "");
    const toasts = [...document.querySelectorAll(".toast-text")].map((t) => t.textContent).join(" | ");
    sayChanged("toasts", toasts);
  };
  window.addEventListener("load", () => {
    say("ready");
    setInterval(look, 100);
  });
  window.addEventListener("vellora-home-settled", look);
})();
