// Injected by the desktop test host for close-prompt-window.sh, after
// page-helpers.js and held-input-probe.js: stays on the home screen and
// says where its "Thư mục mới" button is, what the shown prompt holds, the
// question a close asks, and the library's folders, each when it changes.
(() => {
  const { sayer, changeSayer, centre } = window.velloraPage;
  const say = sayer("vellora-drop");
  const sayChanged = changeSayer(say);
  setInterval(() => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Thư mục mới");
    sayChanged("new folder at", button ? centre(button) : "");
    const prompt = document.querySelector(".question-form input");
    sayChanged("prompt", prompt ? JSON.stringify(prompt.value) : "none");
    sayChanged("question", document.querySelector(".question-form p")?.textContent ?? "");
    const folders = window.__VELLORA_PREVIEW__?.app.getState().folders;
    if (folders) sayChanged("folders", folders.map((f) => JSON.stringify(f.name)).join(" ") || "none");
  }, 100);
})();
