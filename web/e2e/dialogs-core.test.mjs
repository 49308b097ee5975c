// Dialogs in Chromium against the real core (`vellora-cli serve`): the focus
// stays inside an open dialog, notifications keep clear of what a teacher
// reads in it, the feedback form gives its field the dialog's width, and the
// update chip keeps to one line beside the settings gear.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { coveredControls, cutTexts, textsUnder } from "./layoutProbe.mjs";
import { fakeUpdate, updateReport } from "./updateReport.mjs";

const T0 = Date.UTC(2026, 2, 2, 8);
const probe = (page, fn, arg) => page.evaluate(fn, arg);
const openModal = (page, name) => probe(page, (m) => window.__VELLORA_PREVIEW__.app.getState().openModal(m), name);

/** Starts a notebook from the gallery and waits for the board. */
async function startNotebook(page) {
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
  await page.locator('.template-card[data-paper="lined_wide"]').click();
  await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");
}

const UPDATE = updateReport();

/** Answers the page's update check with `result` instead of the closed release port. */
/** The name of the focused element and whether it lies inside `box`. */
const focused = (page, box) =>
  probe(
    page,
    (box) => {
      const el = document.activeElement;
      const inside = !!el && !!document.querySelector(box)?.contains(el);
      const name = el ? (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 40) : "none";
      // The head's own close button, told apart from a "Đóng" button at the foot.
      return { inside, name, close: !!el?.closest(".modal-head") && el.tagName === "BUTTON" };
    },
    box,
  );

/** How many Tab stops `box` has, by the same rule a teacher's keyboard meets. */
const stopCount = (page, box) =>
  probe(
    page,
    (box) =>
      [...document.querySelector(box).querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")].filter(
        (el) =>
          el.tabIndex >= 0 &&
          !el.disabled &&
          el.getClientRects().length > 0 &&
          !el.closest("details:not([open]) > :not(summary)") &&
          !(el.type === "radio" && !el.checked),
      ).length,
    box,
  );

describeWithCore("dialogs against the core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-dialogs-");
  });
  after(async () => {
    await session?.close();
  });

  it("keeps Tab and Shift+Tab going round every dialog's controls, its close button included", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await page.setViewportSize({ width: 1280, height: 720 });
    await startNotebook(page);
    const opens = [
      ...["settings", "feedback", "new-lesson", "delete-data", "formula", "web", "ai", "review", "nvidia"].map((m) => [
        m,
        () => openModal(page, m),
      ]),
      ["confirmation", () => probe(page, () => void window.__VELLORA_PREVIEW__.askConfirm("Xoá trang này?"))],
    ];
    const escaped = [];
    for (const [what, open] of opens) {
      await open();
      const box = ".modal-box";
      await page.locator(box).waitFor();
      // Settings shows some of its controls once it has read the core.
      if (what === "settings") await page.getByTestId("telemetry-summary").getByText("Đo lường cục bộ:", { exact: false }).waitFor();
      const stops = await stopCount(page, box);
      for (const key of ["Tab", "Shift+Tab"]) {
        let closeReached = false;
        for (let i = 0; i < stops + 2; i++) {
          await page.keyboard.press(key);
          const at = await focused(page, box);
          if (!at.inside) escaped.push(`${what} ${key} ${i + 1}: ${at.name}`);
          closeReached ||= at.close;
        }
        if (!closeReached) escaped.push(`${what} ${key}: the × was never reached`);
      }
      await page.keyboard.press("Escape");
      await page.locator(".modal-backdrop").waitFor({ state: "detached" });
    }
    assert.deepEqual(escaped, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("keeps notifications off the headings, labels and buttons of Settings wherever it is scrolled", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url, { clockTime: T0 });
    await page.setViewportSize({ width: 1280, height: 720 });
    await startNotebook(page);
    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Cài đặt" });
    await dialog.getByTestId("telemetry-summary").getByText("Đo lường cục bộ:", { exact: false }).waitFor();
    await probe(page, () => {
      const { toast } = window.__VELLORA_PREVIEW__.app.getState();
      toast("ok", "Đã lưu cài đặt.");
      toast("info", "Đã khôi phục 3 sổ.");
      toast("error", "Không đọc được tệp sao lưu.");
    });
    const scroller = ".modal-box";
    const height = await probe(page, (s) => document.querySelector(s).scrollHeight, scroller);
    const faults = [];
    for (let top = 0; top < height; top += 120) {
      // The browser tells of a scroll on its next real frame, whatever the
      // page's clock says; the stack is placed on the frame after that.
      await probe(
        page,
        ([s, top]) =>
          new Promise((told) => {
            const box = document.querySelector(s);
            const before = box.scrollTop;
            box.scrollTop = top;
            if (box.scrollTop === before) told();
            else box.addEventListener("scroll", () => told(), { once: true });
          }),
        [scroller, top],
      );
      await page.clock.runFor(40);
      assert.equal(await page.locator(".toast").count(), 3, `scrolled to ${top}`);
      for (const text of await textsUnder(page, ".toast", "[role=dialog]")) faults.push(`${top}: ${text}`);
      const covered = await coveredControls(page, "[role=dialog]");
      for (const c of covered) faults.push(`${top}: ${c.control} under ${c.under}`);
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    it(`gives the feedback form's field the dialog's width and its labels room at ${width}×${height}`, async () => {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      await page.setViewportSize({ width, height });
      await page.getByRole("button", { name: "Gửi góp ý và báo lỗi" }).click();
      const dialog = page.getByRole("dialog", { name: "Gửi góp ý & Báo lỗi (Beta)" });
      await dialog.waitFor();
      const fit = await probe(page, () => {
        const form = document.querySelector(".feedback-form").getBoundingClientRect();
        const area = document.querySelector(".feedback-form textarea").getBoundingClientRect();
        const label = (text) => {
          const span = [...document.querySelectorAll(".feedback-form span")].find((s) => s.textContent === text);
          const range = document.createRange();
          range.selectNodeContents(span);
          return range.getBoundingClientRect();
        };
        /** Pixels between two boxes (0 when they touch or overlap). */
        const gap = (a, b) =>
          Math.max(0, Math.max(a.left, b.left) - Math.min(a.right, b.right), Math.max(a.top, b.top) - Math.min(a.bottom, b.bottom));
        const categories = document.querySelector(".feedback-form .segmented").getBoundingClientRect();
        return {
          areaShare: Math.round((area.width / form.width) * 100),
          // The focus ring takes 4 px around the field.
          labelToArea: Math.round(gap(label("Nội dung chi tiết"), area)) >= 5,
          kindToButtons: Math.round(gap(label("Loại phản hồi"), categories)) >= 4,
        };
      });
      assert.deepEqual(fit, { areaShare: 100, labelToArea: true, kindToButtons: true });
      assert.deepEqual(await cutTexts(page, "[role=dialog]"), []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("keeps the update chip on one line, clear of the settings gear, at 1280 and 1440 px", async () => {
    const { context } = session.browser;
    await fakeUpdate(context, UPDATE);
    try {
      const faults = [];
      for (const [width, height] of [
        [1280, 720],
        [1440, 900],
      ]) {
        const { page, pageErrors } = await openPage(context, session.core.url);
        await page.setViewportSize({ width, height });
        const chip = page.locator(".update-bell.has-update");
        await chip.waitFor();
        for (const screen of ["home", "board"]) {
          if (screen === "board") await startNotebook(page);
          const where = `${width} ${screen}`;
          const look = await probe(page, () => {
            const badge = document.querySelector(".update-badge");
            const range = document.createRange();
            range.selectNodeContents(badge);
            const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            const bell = document.querySelector(".update-bell").getBoundingClientRect();
            const gear = document.querySelector(".title-right [aria-label='Cài đặt']").getBoundingClientRect();
            return {
              text: badge.textContent,
              lines: tops.size,
              apart: bell.right <= gear.left,
            };
          });
          assert.deepEqual(look, { text: "Bản mới v2.1.0", lines: 1, apart: true }, where);
          for (const f of await coveredControls(page, ".docs-header")) faults.push(`${where}: ${f.control} under ${f.under}`);
          for (const f of await cutTexts(page, ".docs-header")) faults.push(`${where}: ${f.text} ${f.cut}`);
        }
        assert.deepEqual(pageErrors, []);
        await page.close();
      }
      assert.deepEqual(faults, []);
    } finally {
      await context.unroute("**/ipc/update_check");
    }
  });

  it("keeps Tab inside the forced-update dialog", async () => {
    const { context } = session.browser;
    await fakeUpdate(context, { ...UPDATE, forceUpdate: true, minSupportedVersion: "2.1.0" });
    try {
      const { page, pageErrors } = await openPage(context, session.core.url);
      const box = ".forced-update";
      await page.locator(box).waitFor();
      const stops = await stopCount(page, box);
      const escaped = [];
      for (const key of ["Tab", "Shift+Tab"]) {
        for (let i = 0; i < stops + 2; i++) {
          await page.keyboard.press(key);
          const at = await focused(page, box);
          if (!at.inside) escaped.push(`${key} ${i + 1}: ${at.name}`);
        }
      }
      assert.deepEqual(escaped, []);
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await context.unroute("**/ipc/update_check");
    }
  });
});
