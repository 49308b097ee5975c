// Injected by the desktop test host for handover-window.sh: opens a blank
// notebook, and when the window says that Vellora v9.0.0 is installed, in
// exactly the words the teacher is told, asks for the restart.
window.__VELLORA_TEST_PROBE__ = true;
(() => {
  const say = (text) => console.log("vellora-handover: " + text);
  window.addEventListener("load", async () => {
    const until = async (find, tries = 300) => {
      for (let i = 0; i < tries; i++) {
        const found = find();
        if (found) return found;
        await new Promise((ok) => setTimeout(ok, 100));
      }
      return null;
    };
    const card = await until(() => document.querySelector(".blank-card"));
    if (!card) return say("no home screen");
    card.click();
    const board = await until(() => {
      const lesson = window.__VELLORA_PREVIEW__?.board.getState().doc?.id;
      return lesson && lesson !== "placeholder" ? lesson : null;
    });
    if (!board) return say("no board");
    say("board ready");
    const notice = await until(() => document.querySelector(".installed-update"), 1_000_000);
    const text = notice.querySelector("span").textContent;
    say("notice " + text);
    if (text !== "Đã cài Vellora v9.0.0 — đóng và mở lại để dùng bản mới") return;
    [...notice.querySelectorAll("button")].find((b) => b.textContent === "Khởi động lại").click();
  });
})();
