import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

// The countdown lives in the store; reading it there keeps the timing checks
// free of React's render lag on a loaded machine.
const texts = (page) =>
  page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => t.text));
const shown = (page, expected) =>
  page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll(".toast .toast-text")].map((e) => e.textContent)) === want,
    JSON.stringify(expected),
  );
const raise = (page, kind, text) =>
  page.evaluate(([k, t]) => window.__VELLORA_PREVIEW__.app.getState().toast(k, t), [kind, text]);

describe("toasts", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("keep the three newest, shown newest first, and count down only the oldest", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    // Let start-up settle so its own work raises nothing.
    await page.clock.runFor(10);
    for (const n of [1, 2, 3, 4, 5]) await raise(page, "info", `t${n}`);
    assert.deepEqual(await texts(page), ["t3", "t4", "t5"]);
    await shown(page, ["t5", "t4", "t3"]);
    assert.equal(await page.locator(".toast.toast-info").count(), 3);

    await page.clock.runFor(3_990);
    assert.deepEqual(await texts(page), ["t3", "t4", "t5"]);
    await page.clock.runFor(20);
    assert.deepEqual(await texts(page), ["t4", "t5"]);

    // Closing the oldest by hand starts the next countdown at once.
    await shown(page, ["t5", "t4"]);
    await page.locator(".toast", { hasText: "t4" }).getByRole("button", { name: "Đóng thông báo" }).click();
    assert.deepEqual(await texts(page), ["t5"]);
    await page.clock.runFor(4_010);
    assert.deepEqual(await texts(page), []);
    await page.close();
  });

  it("give an error 8 s, and a new toast restarts the oldest one's countdown", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.clock.runFor(10);
    await raise(page, "error", "lỗi");
    await shown(page, ["lỗi"]);
    assert.equal(await page.locator(".toast.toast-error").count(), 1);
    await page.clock.runFor(7_990);
    assert.deepEqual(await texts(page), ["lỗi"]);
    await page.clock.runFor(20);
    assert.deepEqual(await texts(page), []);

    await raise(page, "ok", "một");
    await page.clock.runFor(3_000);
    await raise(page, "info", "hai");
    await page.clock.runFor(3_990); // 6.99 s after the first
    assert.deepEqual(await texts(page), ["một", "hai"]);
    await page.clock.runFor(20); // first gone after about 7 s in all
    assert.deepEqual(await texts(page), ["hai"]);
    await page.clock.runFor(3_980);
    assert.deepEqual(await texts(page), ["hai"]);
    await page.clock.runFor(40);
    assert.deepEqual(await texts(page), []);
    await page.close();
  });
});

describe("questions and the modal frame", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("answer by button, Enter and Escape, and return focus to the opener", async () => {
    const { page } = await openPage(browser.context, URL_);
    await page.evaluate(() => {
      const b = document.createElement("button");
      b.id = "opener";
      b.textContent = "mở";
      document.body.append(b);
      b.focus();
      window.__answers = [];
      window.__VELLORA_PREVIEW__.askConfirm("Xoá sổ này?").then((a) => window.__answers.push(a));
    });
    const dialog = page.getByRole("dialog", { name: "Xác nhận" });
    await dialog.waitFor();
    assert.equal(await dialog.locator("p").textContent(), "Xoá sổ này?");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.id), "opener");

    await page.evaluate(() => {
      window.__VELLORA_PREVIEW__.askConfirm("Tiếp tục?").then((a) => window.__answers.push(a));
    });
    await page.getByRole("button", { name: "Đồng ý" }).click();

    await page.evaluate(() => {
      window.__VELLORA_PREVIEW__.askText("Tên thư mục", "Toán").then((a) => window.__answers.push(a));
    });
    const field = page.getByRole("textbox", { name: "Tên thư mục" });
    assert.equal(await field.inputValue(), "Toán");
    await field.fill("");
    await field.pressSequentially("x".repeat(130));
    assert.equal((await field.inputValue()).length, 120);
    await field.press("Enter");

    await page.evaluate(() => {
      window.__VELLORA_PREVIEW__.askText("Đổi tên").then((a) => window.__answers.push(a));
    });
    await page.getByRole("button", { name: "Huỷ" }).click();
    assert.deepEqual(await page.evaluate(() => window.__answers), [false, true, "x".repeat(120), null]);
    await page.close();
  });

  it("takes typing into a prompt at once and Enter as yes in a confirmation", async () => {
    const { page } = await openPage(browser.context, URL_);
    const chips = page.locator(".folder-chips");
    await chips.waitFor();

    // Typed straight after the prompt opens, a blank included.
    await chips.getByRole("button", { name: "Thư mục mới" }).click();
    await page.getByRole("dialog", { name: "Tên thư mục mới" }).waitFor();
    await page.keyboard.type("Lớp 10A");
    await page.keyboard.press("Enter");
    await chips.getByRole("button", { name: "Lớp 10A", exact: true }).waitFor();

    // A rename goes on from the end of the current name.
    await chips.getByRole("button", { name: "Lớp 10A", exact: true }).click();
    await chips.getByRole("button", { name: "Đổi tên thư mục" }).click();
    await page.getByRole("dialog", { name: "Tên mới của thư mục" }).waitFor();
    await page.keyboard.type(" chuyên");
    await page.keyboard.press("Enter");
    await chips.getByRole("button", { name: "Lớp 10A chuyên", exact: true }).waitFor();
    assert.deepEqual(
      await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().folders.map((f) => f.name)),
      ["Lớp 10A chuyên"],
    );

    await page.evaluate(() => {
      window.__answers = [];
      window.__VELLORA_PREVIEW__.askConfirm("Tiếp tục?").then((a) => window.__answers.push(a));
    });
    await page.getByRole("dialog", { name: "Xác nhận" }).waitFor();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__answers.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__answers), [true]);
    await page.close();
  });

  it("answers a replaced question with no and keeps the newer one open", async () => {
    const { page } = await openPage(browser.context, URL_);
    await page.evaluate(() => {
      window.__answers = [];
      const p = window.__VELLORA_PREVIEW__;
      p.askConfirm("Câu một?").then((a) => window.__answers.push(["một", a]));
      p.askConfirm("Câu hai?").then((a) => window.__answers.push(["hai", a]));
    });
    await page.waitForFunction(() => window.__answers.length === 1);
    assert.equal(await page.locator(".modal-box p").textContent(), "Câu hai?");
    await page.getByRole("button", { name: "Đồng ý" }).click();
    assert.deepEqual(await page.evaluate(() => window.__answers), [["một", false], ["hai", true]]);
    assert.equal(await page.locator(".modal-backdrop").count(), 0);
    await page.close();
  });

  it("closes on a backdrop press but not on a press inside the box", async () => {
    const { page } = await openPage(browser.context, URL_);
    await page.evaluate(() => {
      window.__answers = [];
      window.__VELLORA_PREVIEW__.askConfirm("Đóng?").then((a) => window.__answers.push(a));
    });
    await page.locator(".modal-box p").click();
    assert.equal(await page.locator(".modal-box").count(), 1);
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => window.__answers.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__answers), [false]);
    await page.close();
  });
});
