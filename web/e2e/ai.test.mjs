// The ask-AI dialog and the assistant panel in the browser, answered by the
// preview's echo: a command whose request is a JSON answer comes back as the
// model's answer, one turn of the clock later.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { openLinedNotebook } from "./boardPage.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const T0 = new Date("2026-03-02T08:00:00Z").getTime();

const page0 = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page);
const counts = async (page) => {
  const p = await page0(page);
  return { graphs: p.graphs.length, texts: p.texts.length, tables: p.varTables.length, geometry: p.geometry.length };
};

async function readyPage(browser) {
  const opened = await openPage(browser.context, URL_, { clockTime: T0 });
  const { page } = opened;
  await page.clock.runFor(10);
  await page.evaluate(async () => {
    const { ai } = window.__VELLORA_PREVIEW__.services;
    await ai.setConsent(true);
    await ai.setKey("gemini", "khoa-thu");
  });
  await openLinedNotebook(page);
  return opened;
}

async function openPanel(page) {
  await page.getByRole("button", { name: "Trợ lý" }).click();
  const panel = page.getByRole("complementary", { name: "Trợ lý AI" });
  await panel.waitFor();
  return panel;
}

async function send(page, panel, answer) {
  await panel.getByLabel("Yêu cầu cho Trợ lý").fill(JSON.stringify(answer));
  await page.keyboard.press("Enter");
  await panel.getByText("Đang nghĩ…").waitFor();
}

describe("assistant and ask-AI in the browser", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("places a whole turn as one undo step and shows what it did and refused", async () => {
    const { page, pageErrors, offsite } = await readyPage(browser);
    const panel = await openPanel(page);
    await panel.getByText("Mọi thứ AI đặt lên trang đều Hoàn tác được trong 1 bước.", { exact: false }).waitFor();
    await send(page, panel, {
      reply: "Xong <b>đây</b>",
      actions: [
        { tool: "add_graph", functions: ["x^3 - 3x"] },
        { tool: "add_var_table", expr: "x^2 - 4x", xMin: -2, xMax: 5 },
        { tool: "add_geometry", points: [{ label: "A", x: 0, y: 0 }, { label: "B", x: 4, y: 0 }, { label: "C", x: 0, y: 3 }], polygons: [["A", "B", "C"]] },
        { tool: "run_script", code: "alert(1)" },
        { tool: "add_graph", functions: ["2+3"] },
      ],
    });
    await page.clock.runFor(10);
    await panel.getByText("Bỏ qua lệnh run_script").waitFor();
    assert.equal(await panel.getByText("Đang nghĩ…").count(), 0);
    assert.equal(await panel.getByText('"2+3" không chứa biến x').count(), 1);
    // The answer is text: its markup is shown, never made into elements.
    assert.equal(await panel.getByText("Xong <b>đây</b>", { exact: true }).count(), 1);
    assert.equal(await panel.locator(".assistant-text b").count(), 0);
    for (const title of ["Vẽ đồ thị", "Bảng biến thiên", "Dựng hình phẳng"]) {
      assert.equal(await panel.getByText(title, { exact: true }).count(), 1, title);
    }
    assert.deepEqual(await counts(page), { graphs: 1, texts: 0, tables: 1, geometry: 4 });
    const graph = (await page0(page)).graphs[0];
    assert.deepEqual([graph.x, graph.y], [60, 84]);

    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.undo());
    assert.deepEqual(await counts(page), { graphs: 0, texts: 0, tables: 0, geometry: 0 });
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("places nothing on another notebook, and stopping leaves no trace", async () => {
    const { page, pageErrors } = await readyPage(browser);
    const panel = await openPanel(page);
    await send(page, panel, { reply: "", actions: [{ tool: "add_text", text: "Đề bài" }] });
    await page.evaluate(() => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const doc = { ...services.engine.doc, id: "les_khac", title: "Sổ khác" };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    });
    await page.clock.runFor(10);
    await panel.getByText("Ví dụ:", { exact: false }).waitFor();
    assert.equal(await panel.locator(".assistant-bubble").count(), 0);
    assert.deepEqual(await counts(page), { graphs: 0, texts: 0, tables: 0, geometry: 0 });

    await send(page, panel, { reply: "", actions: [{ tool: "add_text", text: "Đề bài" }] });
    await panel.getByRole("button", { name: "Dừng yêu cầu" }).click();
    await panel.getByText("Đang nghĩ…").waitFor({ state: "detached" });
    await page.clock.runFor(10);
    assert.equal(await panel.locator(".assistant-bubble").count(), 1);
    assert.equal(await panel.locator(".assistant-error, .assistant-answer").count(), 0);
    assert.deepEqual(await counts(page), { graphs: 0, texts: 0, tables: 0, geometry: 0 });
    await panel.getByRole("button", { name: "Gửi" }).waitFor();
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("asks about nothing only with a question, and pins an answer on the board", async () => {
    const { page, pageErrors } = await readyPage(browser);
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal("ai"));
    const dialog = page.getByRole("dialog", { name: "Hỏi AI" });
    await dialog.getByText("Chưa khoanh vùng nào: chỉ gửi câu hỏi.").waitFor();
    const pin = dialog.getByRole("button", { name: "Ghim lên bảng" });
    assert.equal(await pin.isDisabled(), true);
    await dialog.getByLabel("Câu hỏi cho AI").fill("   ");
    await dialog.getByRole("button", { name: "Hỏi", exact: true }).click();
    await dialog.getByRole("alert").getByText("Hãy nhập câu hỏi hoặc khoanh vùng cần hỏi.").waitFor();
    const used = () => page.evaluate(() => window.__VELLORA_PREVIEW__.services.ai.quotaStatus().then((q) => q.usedToday));
    assert.equal(await used(), 0);

    await dialog.getByLabel("Câu hỏi cho AI").fill("Đạo hàm của x^2?");
    await dialog.getByRole("button", { name: "Hỏi", exact: true }).click();
    await dialog.getByRole("button", { name: "Huỷ yêu cầu" }).waitFor();
    await page.clock.runFor(10);
    await dialog.getByText("(thử nghiệm) Đạo hàm của x^2?").waitFor();
    await dialog.getByText("gemini · gemini-2.5-flash · 0.0 s").waitFor();
    await pin.click();
    await dialog.waitFor({ state: "detached" });
    const [box] = (await page0(page)).texts;
    assert.deepEqual([box.x, box.y, box.width, box.text, box.color, box.fontSize], [80, 120, 340, "AI (gemini): (thử nghiệm) Đạo hàm của x^2?", "#1d4ed8", 15]);
    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.undo());
    assert.equal((await page0(page)).texts.length, 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("closing Hỏi AI leaves the assistant's running turn alone", async () => {
    const { page, pageErrors } = await readyPage(browser);
    await page.keyboard.press("Control+j");
    const panel = page.getByRole("complementary", { name: "Trợ lý AI" });
    await panel.waitFor();
    await send(page, panel, { reply: "Lượt của trợ lý", actions: [{ tool: "add_text", text: "Đề bài" }] });

    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal("ai"));
    const dialog = page.getByRole("dialog", { name: "Hỏi AI" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // The turn still runs and lands: its answer and its text box, no cancellation.
    await panel.getByText("Đang nghĩ…").waitFor();
    await page.clock.runFor(10);
    await panel.getByText("Lượt của trợ lý", { exact: true }).waitFor();
    assert.equal(await panel.getByText("Đã huỷ yêu cầu AI", { exact: false }).count(), 0);
    assert.deepEqual(await counts(page), { graphs: 0, texts: 1, tables: 0, geometry: 0 });

    // The dialog's own question is still the dialog's to end.
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal("ai"));
    await dialog.getByRole("button", { name: "Hỏi", exact: true }).click();
    await dialog.getByRole("button", { name: "Huỷ yêu cầu" }).click();
    await page.clock.runFor(10);
    await dialog.getByRole("alert").getByText("Đã huỷ yêu cầu AI").waitFor();
    // Cancelling asked nothing anew.
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.ai.busy), false);
    await dialog.getByRole("button", { name: "Hỏi", exact: true }).waitFor();
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("offers the AI settings when consent is missing", async () => {
    const { page } = await openPage(browser.context, URL_, { clockTime: T0 });
    await page.clock.runFor(10);
    await openLinedNotebook(page);
    await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().openModal("ai"));
    const dialog = page.getByRole("dialog", { name: "Hỏi AI" });
    await dialog.getByRole("button", { name: "Hỏi", exact: true }).click();
    await dialog.getByRole("alert").getByText("Bạn chưa bật đồng ý gửi dữ liệu lên AI đám mây.").waitFor();
    await dialog.getByRole("button", { name: "Mở Cài đặt AI" }).click();
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().modal), "settings");
    await page.close();
  });
});
