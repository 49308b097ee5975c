// Injected by the desktop test host for typed-menu-window.sh, after
// drop-probe.js and held-input-probe.js: once the board holds N strokes it
// shows typed field N, where the web view's own menu shows on a
// right-click, and says where it is, "field NAME at X Y": the notebook's
// title field, the prompt for a new folder's name, the formula dialog's
// field; then "field none". It also says where the text tool's button is.
(() => {
  const { sayer, centre, until } = window.velloraPage;
  const say = sayer("vellora-drop");
  const preview = () => window.__VELLORA_PREVIEW__;
  const strokes = () => {
    const doc = preview()?.board.getState().doc;
    return doc?.pages?.[doc.activePageIndex ?? 0]?.strokes.length;
  };
  // Each field's name, what shows it, and where it is then.
  const fields = [
    ["title", () => {}, ".title-field"],
    ["prompt", () => void preview().askText("Tên thư mục mới"), ".question-form input"],
    ["formula", () => preview().app.getState().openModal("formula"), ".formula-source"],
  ];
  let shown = 0;
  const next = async () => {
    if (shown > fields.length || strokes() !== shown + 1) return;
    const [name, show, selector] = fields[shown] ?? ["none", () => {}, "body"];
    shown += 1;
    show();
    const field = await until(() => document.querySelector(selector));
    say(name === "none" ? "field none" : `field ${name} at ${centre(field)}`);
  };
  setInterval(() => void next(), 100);
})();
