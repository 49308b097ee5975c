// The calculator's results on the board and in the PDF against the real
// core: after 1, 8, 9 and 20 sums the result just computed shows, no row
// shows in part, and the handout's card draws the very rows the board shows.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { loadPageItems } from "./boardPage.mjs";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { differingPixels, pdfPagePicture } from "./pictures.mjs";

const COUNTS = [1, 8, 9, 20];

/** The rows of the history list the board shows, each whole or not at all, read against the list's own box. */
function boardRows(page) {
  return page.evaluate(() => {
    const list = document.querySelector(".calc-history").getBoundingClientRect();
    return [...document.querySelectorAll(".calc-history li")].flatMap((li) => {
      const row = li.getBoundingClientRect();
      const seen = Math.min(row.bottom, list.bottom) - Math.max(row.top, list.top);
      if (seen <= 0) return [];
      const expr = li.querySelector("button").textContent;
      const result = li.querySelector(".calc-result").textContent.replace(/^= /, "");
      return [{ expr, result, whole: seen >= row.height - 0.5 }];
    });
  });
}

const exportPdf = (page, doc) => page.evaluate((d) => window.__VELLORA_PREVIEW__.services.io.exportPdf(d, new Map(), false), doc);

describeWithCore("the calculator's newest results on the board and in the PDF, against the real core", () => {
  let session;
  const picks = COUNTS.flatMap((n) => [`may-tinh-${n}.pdf`, `hang-tren-bang-${n}.pdf`]);
  before(async () => {
    session = await startCoreSession("vellora-e2e-calculator-rows-", {}, picks);
  });
  after(async () => {
    await session?.close();
  });

  it("shows the newest result after 1, 8, 9 and 20 sums, and the PDF's card holds the board's rows", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    await loadPageItems(page, { calculators: [{ id: "mt_1", x: 120, y: 80, degrees: false, history: [] }] });
    const input = page.getByRole("textbox", { name: "Biểu thức cần tính" });
    let done = 0;
    for (const count of COUNTS) {
      for (; done < count; done++) {
        await input.fill(`${done + 1}+${done + 1}`);
        await input.press("Enter");
        await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].calculators[0].history.at(-1)?.expr === `${n}+${n}`, done + 1);
      }
      const rows = await boardRows(page);
      assert.deepEqual(rows.filter((r) => !r.whole), [], `${count} sums: no row shows in part`);
      assert.deepEqual(rows.at(-1), { expr: `${count}+${count}`, result: String(2 * count), whole: true }, `${count} sums: the newest result shows`);
      // The handout of this board, and of a calculator holding only the rows the board shows.
      const doc = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc);
      const shown = rows.map(({ expr, result }) => ({ expr, result }));
      const only = { ...doc, pages: [{ ...doc.pages[0], calculators: [{ ...doc.pages[0].calculators[0], history: shown }] }] };
      assert.equal((await exportPdf(page, doc)).name, `may-tinh-${count}.pdf`);
      assert.equal((await exportPdf(page, only)).name, `hang-tren-bang-${count}.pdf`);
      const [board, rowsOnly] = [`may-tinh-${count}.pdf`, `hang-tren-bang-${count}.pdf`].map((name) => readFileSync(join(dir, name)));
      assert.equal(
        await differingPixels(page, await pdfPagePicture(board, 0), await pdfPagePicture(rowsOnly, 0)),
        0,
        `${count} sums: the PDF's card draws the rows the board shows`,
      );
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
