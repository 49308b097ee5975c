// A teacher's walk through every ribbon tab and every dialog, panel and bar,
// at 1280×720 and 1440×900, light and dark, against the real core: no
// visible control lies under another element and no text is cut, judged from
// the laid-out geometry (layoutProbe.mjs). The title row is walked from
// 800×600 up, with a long title and an update offered: the title takes the
// room the row has, and no control lies under another.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { along, mouseDrag, penLine, useTool } from "./boardPage.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { coveredControls, layoutFaults } from "./layoutProbe.mjs";
import { fakeUpdate, updateReport } from "./updateReport.mjs";

const T0 = Date.UTC(2026, 2, 2, 8);
const probe = (page, fn, arg) => page.evaluate(fn, arg);
const app = (page, fn, arg) => page.evaluate(fn, arg);

const UPDATE = updateReport();
const LONG_TITLE = "Bài 5 – Đường thẳng và mặt phẳng trong không gian. Quan hệ song song";

describeWithCore("a walk of every screen", () => {
  let session;
  let release = () => {};
  before(async () => {
    session = await startCoreSession("vellora-e2e-walk-", {}, ["walk-1.pdf", "walk-2.pdf", "walk-3.pdf", "walk-4.pdf"]);
    const { context } = session.browser;
    await fakeUpdate(context, UPDATE);
    // The export's file is held back while the walk looks at its progress card.
    let held = [];
    release = () => {
      for (const route of held) void route.continue();
      held = [];
    };
    await context.route("**/ipc/file_write_picked", (route) => void held.push(route));
  });
  after(async () => {
    release();
    await session?.close();
  });

  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    for (const theme of ["light", "dark"]) {
      it(`shows every control whole and every text uncut at ${width}×${height}, ${theme}`, async () => {
        const { page, pageErrors } = await openPage(session.browser.context, session.core.url, { clockTime: T0 });
        await page.setViewportSize({ width, height });
        await probe(page, (t) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: t }), theme);
        const found = [];
        const look = async (what, root = "body") => {
          await page.clock.runFor(50);
          found.push(...(await layoutFaults(page, `${what} ${width} ${theme}`, root)));
        };
        const tab = (name) => page.getByRole("tab", { name }).click();
        const press = (name) => page.getByRole("toolbar").getByRole("button", { name, exact: true }).click();

        // The home screen, its library drawer and the chip of the update.
        await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
        await page.locator(".update-bell.has-update").waitFor();
        await look("home");
        await page.locator(".update-bell").click();
        await page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" }).waitFor();
        await look("update popover", ".update-popover");
        await page.locator(".update-bell").click();
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(true));
        await page.getByRole("complementary", { name: "Thư viện sổ" }).waitFor();
        await look("library drawer");
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setDrawerOpen(false));

        // A notebook on the board, every ribbon tab and the widest states.
        await page.locator('.template-card[data-paper="lined_wide"]').click();
        await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
        for (const name of ["Trang đầu", "Chèn", "Vẽ", "Toán & 3D", "Xem"]) {
          await tab(name);
          await look(`tab ${name}`);
        }
        await tab("Vẽ");
        await press("Tẩy");
        await look("eraser modes");
        await press("Hình nhanh");
        await look("shape kinds");

        // The lasso bar over two selected strokes.
        await penLine(page, 200, 300, 500, 300);
        await penLine(page, 200, 360, 500, 360);
        await useTool(page, "lasso");
        await mouseDrag(page, [
          ...along(150, 250, 550, 250, 8),
          ...along(550, 250, 550, 420, 6).slice(1),
          ...along(550, 420, 150, 420, 8).slice(1),
          ...along(150, 420, 150, 250, 6).slice(1),
        ]);
        await page.locator(".lasso-action-bar").waitFor();
        await look("lasso bar");
        await useTool(page, "pen");

        // The panels beside the board and the command search.
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setAssistantOpen(true));
        await look("assistant panel");
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setAssistantOpen(false));
        await page.locator(".save-chip").click();
        await page.getByRole("dialog", { name: "Lịch sử lưu và khôi phục" }).waitFor();
        await look("save history", ".save-history");
        await page.locator(".save-chip").click();
        await page.keyboard.press("Control+k");
        await page.keyboard.type("trang");
        await look("command search", ".cmd-search-wrap");
        await page.keyboard.press("Escape");

        // Every dialog, and a question over the board.
        for (const modal of ["settings", "new-lesson", "delete-data", "formula", "web", "ai", "feedback", "review", "nvidia"]) {
          await app(page, (m) => window.__VELLORA_PREVIEW__.app.getState().openModal(m), modal);
          await page.locator(".modal-box").waitFor();
          await look(`dialog ${modal}`, ".modal-backdrop");
          await app(page, () => window.__VELLORA_PREVIEW__.app.getState().openModal(null));
        }
        await app(page, () => void window.__VELLORA_PREVIEW__.askConfirm("Xoá trang này?"));
        await page.locator(".modal-box").waitFor();
        await look("confirmation", ".modal-backdrop");
        await page.keyboard.press("Escape");

        // The export's progress card, held while its file is written.
        await page.getByRole("button", { name: "Xuất PDF" }).click();
        await page.locator(".job-card").waitFor();
        await look("export card");
        release();
        // The export yields to the page between its steps on the page's (stopped) clock.
        for (let i = 0; i < 600 && (await page.locator(".job-card").count()) > 0; i++) {
          await page.clock.runFor(100);
          release();
        }
        assert.equal(await page.locator(".job-card").count(), 0);
        // The export asks for a word on it afterwards, a frame after its toast;
        // that prompt is walked with the dialogs.
        const modal = () => app(page, () => window.__VELLORA_PREVIEW__.app.getState().modal);
        for (let i = 0; i < 50 && (await modal()) !== "review"; i++) await page.clock.runFor(100);
        assert.equal(await modal(), "review");
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().openModal(null));

        // Presenting.
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setPresenting(true));
        await page.locator(".presentation-toolbar").waitFor();
        await look("presenting");
        await app(page, () => window.__VELLORA_PREVIEW__.app.getState().setPresenting(false));

        assert.deepEqual(found, []);
        assert.deepEqual(pageErrors, []);
        await page.close();
      });
    }
  }

  it("gives a long title the room of its row, with no control under another, from 800×600 to 1440×900", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url, { clockTime: T0 });
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
    await page.locator(".blank-card").click();
    await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
    await page.locator(".update-bell.has-update").waitFor();
    await page.getByLabel("Tên sổ").fill(LONG_TITLE);
    await page.getByLabel("Tên sổ").blur();
    const found = [];
    for (const [width, height, whole] of [
      [800, 600, false],
      [1024, 600, false],
      [1440, 900, true],
    ]) {
      for (const theme of ["light", "dark"]) {
        const where = `title row ${width}×${height} ${theme}`;
        await page.setViewportSize({ width, height });
        await probe(page, (t) => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: t }), theme);
        await page.clock.runFor(50);
        // The tabs' labels are cut with an ellipsis by design; the title row's texts are whole.
        found.push(...(await coveredControls(page, ".docs-header")).map((f) => ({ where, ...f })));
        found.push(...(await layoutFaults(page, where, ".title-row")));
        const title = await probe(page, () => {
          const field = document.querySelector(".title-field");
          const left = document.querySelector(".title-left").lastElementChild.getBoundingClientRect();
          const right = document.querySelector(".title-right").getBoundingClientRect();
          return { shows: field.clientWidth, needs: field.scrollWidth, room: Math.round(right.left - left.right) };
        });
        const cut = title.needs > title.shows + 1;
        // Cut only where the row has no more room to give it (its own 8 px gap).
        if (whole ? cut : cut && title.room > 9) found.push({ where, title });
      }
    }
    assert.deepEqual(found, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
