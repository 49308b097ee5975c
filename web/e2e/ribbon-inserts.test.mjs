// The ribbon's insert buttons in Chromium against the preview: a double-click
// is one press, so it puts one thing on the page, opens one file dialog, or
// leaves its dialog open (the second click would land on the dialog's
// backdrop and close it).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;

/** The file imports, each counted and answered as a cancelled dialog. */
const IMPORTS = ["importPdf", "importPresentation", "importImage", "importVideo", "import3D"];

/** What each button leaves behind: how many of its items, dialogs or file pickers there are. */
const outcome = (page) =>
  page.evaluate(() => {
    const { services, app } = window.__VELLORA_PREVIEW__;
    const doc = services.engine.doc;
    const p = services.engine.page;
    return {
      graphs: p.graphs.length,
      calculators: p.calculators.length,
      pyramids: p.threeDItems.length,
      notes: p.texts.length,
      timer: doc.classroomTimer.visible ? 1 : 0,
      picker: doc.classroomPicker?.visible ? 1 : 0,
      modal: app.getState().modal,
      imports: window.__imports ?? {},
    };
  });

const nextFrame = (page) => page.evaluate(() => new Promise(requestAnimationFrame));

const ROWS = [
  ["Chèn", "PDF", (o) => o.imports.importPdf],
  ["Chèn", "Slide PPTX / Keynote", (o) => o.imports.importPresentation],
  ["Chèn", "Ảnh", (o) => o.imports.importImage],
  ["Chèn", "Video", (o) => o.imports.importVideo],
  ["Chèn", "Web / YouTube", (o) => (o.modal === "web" ? 1 : 0)],
  ["Chèn", "Công thức", (o) => (o.modal === "formula" ? 1 : 0)],
  ["Chèn", "Ghi chú lề", (o) => o.notes],
  ["Chèn", "Đồng hồ lớp", (o) => o.timer],
  ["Chèn", "Gọi tên", (o) => o.picker],
  ["Toán & 3D", "Gõ công thức", (o) => (o.modal === "formula" ? 1 : 0)],
  ["Toán & 3D", "Đồ thị & BBT", (o) => o.graphs],
  ["Toán & 3D", "Máy tính", (o) => o.calculators],
  ["Toán & 3D", "Hình chóp 3D", (o) => o.pyramids],
  ["Toán & 3D", "Kho 3D NVIDIA", (o) => (o.modal === "nvidia" ? 1 : 0)],
  ["Toán & 3D", "Tệp 3D (GLB/USD)", (o) => o.imports.import3D],
];

describe("ribbon insert buttons", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("inserts one item, opens one dialog or one file picker for a double-click on each insert button", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_);
    const seen = [];
    for (const [tab, name, count] of ROWS) {
      await openLinedNotebook(page);
      await page.evaluate((imports) => {
        const { services, app, board } = window.__VELLORA_PREVIEW__;
        app.getState().openModal(null);
        const doc = services.engine.doc;
        const hidden = { ...doc, classroomTimer: { ...doc.classroomTimer, visible: false }, classroomPicker: doc.classroomPicker && { ...doc.classroomPicker, visible: false } };
        services.engine.load(hidden);
        board.getState().setDoc(hidden);
        window.__imports = {};
        for (const op of imports) {
          services.io[op] = async () => {
            window.__imports[op] = (window.__imports[op] ?? 0) + 1;
            return null;
          };
        }
      }, IMPORTS);
      const tabButton = page.getByRole("tab", { name: tab });
      if ((await tabButton.getAttribute("aria-selected")) !== "true") await tabButton.click();
      await page.locator(".ribbon-strip").getByRole("button", { name, exact: true }).dblclick();
      // The presses have done their work within a few frames (the picker
      // reads its roster first).
      for (let frame = 0; frame < 30 && !((count(await outcome(page)) ?? 0) >= 1); frame++) await nextFrame(page);
      for (let k = 0; k < 2; k++) await nextFrame(page);
      seen.push([name, count(await outcome(page)) ?? 0]);
    }
    assert.deepEqual(seen, ROWS.map(([, name]) => [name, 1]));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
