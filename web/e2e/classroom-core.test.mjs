// The name picker against the real core: `vellora-cli serve` keeps the class
// list and its pick counts in its own database, so a page opened afterwards
// reads back what the first one recorded.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const rows = (card) =>
  card.locator(".picker-list li").evaluateAll((li) => li.map((l) => `${l.querySelector(".picker-name").textContent} ${l.querySelector(".picker-count").textContent}`));

async function openPicker(browser, url) {
  const opened = await openPage(browser.context, url);
  await opened.page.locator(".blank-card").click();
  await opened.page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  await opened.page.getByRole("tab", { name: "Chèn" }).click();
  await opened.page.getByRole("button", { name: "Gọi tên", exact: true }).click();
  return { ...opened, card: opened.page.locator(".classroom-picker") };
}

describeWithCore("name picker against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-picker-");
  });
  after(async () => {
    await session?.close();
  });

  it("adds names to the core's roster and records each pick there, among the least-picked", async () => {
    const { page, pageErrors, offsite, card } = await openPicker(session.browser, session.core.url);
    await card.getByText("Chưa có tên học sinh").waitFor();
    for (const name of [" Lan ", "Minh"]) {
      await card.getByRole("textbox", { name: "Tên học sinh" }).fill(name);
      await card.getByRole("button", { name: "Thêm" }).click();
      await card.getByText(name.trim(), { exact: true }).waitFor();
    }
    await page.evaluate(() => {
      Math.random = () => 0.7;
    });
    await card.getByRole("button", { name: "Gọi tên", exact: true }).click();
    assert.equal(await card.locator(".picker-line").textContent(), "Minh");
    await card.getByText("1 lần").waitFor();
    // Minh has been called once; Lan is now the only least-picked name.
    await card.getByRole("button", { name: "Gọi tên", exact: true }).click();
    assert.equal(await card.locator(".picker-line").textContent(), "Lan");
    await page.waitForFunction(() => [...document.querySelectorAll(".picker-count")].every((c) => c.textContent === "1 lần"));
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();

    const again = await openPicker(session.browser, session.core.url);
    await again.card.locator(".picker-list li").nth(1).waitFor();
    assert.deepEqual(await rows(again.card), ["Lan 1 lần", "Minh 1 lần"]);
    assert.equal(await again.card.locator(".picker-line").textContent(), 'Bấm "Gọi tên"');
    await again.card.getByRole("button", { name: "Xoá Lan" }).click();
    await again.page.waitForFunction(() => document.querySelectorAll(".picker-list li").length === 1);
    assert.deepEqual(again.pageErrors, []);
    await again.page.close();
  });

  it("empties an open picker the moment the class list is erased, with no reload", async () => {
    const { page, pageErrors, card } = await openPicker(session.browser, session.core.url);
    for (const name of ["Hoa", "Nam"]) {
      await card.getByRole("textbox", { name: "Tên học sinh" }).fill(name);
      await card.getByRole("button", { name: "Thêm" }).click();
      await card.getByText(name, { exact: true }).waitFor();
    }
    await card.getByRole("button", { name: "Gọi tên", exact: true }).click();
    await page.waitForFunction(() => ["Hoa", "Nam"].includes(document.querySelector(".classroom-picker .picker-line").textContent));
    const loads = await page.evaluate(() => performance.getEntriesByType("navigation").length);

    await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
    await page.getByRole("dialog", { name: "Cài đặt" }).getByRole("button", { name: "Xoá dữ liệu…" }).click();
    const dialog = page.getByRole("dialog", { name: "Xoá dữ liệu" });
    await dialog.getByRole("button", { name: "Xoá danh sách học sinh" }).click();
    await dialog.getByText("Đã xoá xong và kiểm lại: không còn dấu vết.").waitFor();

    // Still behind the dialog, the card already shows no name, not even the one just called.
    await card.getByText("Chưa có tên học sinh").waitFor();
    assert.equal(await card.locator(".picker-list li").count(), 0);
    assert.equal(await card.getByRole("button", { name: "Gọi tên", exact: true }).isDisabled(), true);
    assert.equal(await page.evaluate(() => performance.getEntriesByType("navigation").length), loads);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
