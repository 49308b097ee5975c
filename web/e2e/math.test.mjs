// The mathematics widgets in Chromium against the preview: the default graph
// frame with its marked points, and the calculator feeding a result back as Ans.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { loadPageItems, openLinedNotebook } from "./boardPage.mjs";
import { screenPixel } from "./pictures.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const BLUE = [0x25, 0x63, 0xeb];
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);

async function openWith(context, items) {
  const { page } = await openPage(context, URL_);
  await openLinedNotebook(page);
  await loadPageItems(page, items);
  return page;
}

describe("mathematics widgets", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("shows the default graph frame with its four marked points and the origin", async () => {
    const frame = {
      id: "gr_1", x: 60, y: 60, width: 520, height: 360,
      view: { xMin: -6.5, xMax: 6.5, yMin: -4.5, yMax: 4.5 },
      functions: [{ id: "fn_1", expr: "x^2 - 2x - 3", color: "#2563eb" }],
    };
    const page = await openWith(browser.context, { graphs: [frame] });
    const plot = page.getByRole("img", { name: "Đồ thị y = x^2 - 2x - 3" });
    await plot.waitFor();
    const dots = plot.locator("circle.math-dot");
    assert.deepEqual(await dots.locator("title").allTextContents(), ["(−1; 0)", "(3; 0)", "(0; −3)", "CT (1; −4)"]);
    assert.deepEqual(await plot.locator("text.m-label").allTextContents(), ["x", "y", "O"]);
    // Each dot is painted in the curve's colour where it stands.
    for (const dot of await dots.all()) {
      const box = await dot.boundingBox();
      assert.ok(near(await screenPixel(page, box.x + box.width / 2, box.y + box.height / 2), BLUE));
    }
    await page.close();
  });

  it("gives 0,3333333333 for 1/3 and evaluates it again through Ans", async () => {
    const page = await openWith(browser.context, { calculators: [{ id: "mt_1", x: 80, y: 60, degrees: false, history: [] }] });
    const input = page.getByRole("textbox", { name: "Biểu thức cần tính" });
    await input.fill("1/3");
    await page.locator(".calc-eq").click();
    const results = page.locator(".calc-history .calc-result");
    await results.first().waitFor();
    assert.deepEqual(await results.allTextContents(), ["= 0,3333333333"]);
    await page.getByRole("button", { name: "Ans" }).click();
    assert.equal(await input.inputValue(), "0,3333333333");
    await page.locator(".calc-eq").click();
    await results.nth(1).waitFor();
    assert.deepEqual(await results.allTextContents(), ["= 0,3333333333", "= 0,3333333333"]);
    const stored = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.calculators[0].history);
    assert.deepEqual(stored, [{ expr: "1/3", result: "0,3333333333" }, { expr: "0,3333333333", result: "0,3333333333" }]);
    await page.close();
  });
});
