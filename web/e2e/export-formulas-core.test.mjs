// Formulas of several rows in the exported PNG and PDF against the real core:
// each formula placed through "Chèn → Công thức" at the dialog's size is
// drawn over the box the board draws it in, its lower rows included.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { exportPictures, inkSpan } from "./pictures.mjs";

const FORMULAS = [
  ["a 4×3 matrix", "\\begin{pmatrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\\\ 10 & 11 & 12 \\end{pmatrix}"],
  ["three cases", "f(x) = \\begin{cases} x^2 & x < 0 \\\\ 0 & x = 0 \\\\ \\sqrt{x} & x > 0 \\end{cases}"],
  ["a system of three equations", "\\left\\{ \\begin{aligned} x + y + z &= 6 \\\\ 2x - y + z &= 3 \\\\ x + 2y - z &= 2 \\end{aligned} \\right."],
  ["a 3×3 determinant", "\\begin{vmatrix} a & b & c \\\\ d & e & f \\\\ g & h & i \\end{vmatrix}"],
  ["the quadratic formula", "x = \\frac{-b \\pm \\sqrt{\\Delta}}{2a}"],
];

/** Up to five page points (at `scale` pixels per unit) of dark ink in a PNG that lie outside every box. */
function inkOutside(page, bytes, scale, boxes) {
  return page.evaluate(
    async ({ b64, scale, boxes }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const { data, width, height } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      const within = (px, py) => boxes.some((b) => px >= b.x && px <= b.x + b.width && py >= b.y && py <= b.y + b.height);
      const out = [];
      for (let y = 0; y < height && out.length < 5; y++) {
        for (let x = 0; x < width && out.length < 5; x++) {
          const i = 4 * (y * width + x);
          if (data[i] > 110 || data[i + 1] > 110 || data[i + 2] > 140) continue;
          if (!within(x / scale, y / scale)) out.push([x / scale, y / scale]);
        }
      }
      return out;
    },
    { b64: Buffer.from(bytes).toString("base64"), scale, boxes: boxes.map(({ x, y, width, height }) => ({ x, y, width, height })) },
  );
}

describeWithCore("formulas in exports against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-formulas-", {}, ["cong-thuc.png", "cong-thuc.pdf"]);
  });
  after(async () => {
    await session?.close();
  });

  it("draws every row of each formula placed at the dialog's size, within the box the board draws it in", async () => {
    const { dir, browser, core } = session;
    // The export waits on the page's timers: time flows here.
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    await page.getByRole("tab", { name: "Chèn" }).click();
    for (const [k, [, latex]] of FORMULAS.entries()) {
      await page.getByRole("button", { name: "Công thức", exact: true }).click();
      await page.getByRole("textbox", { name: "Nội dung công thức LaTeX" }).fill(latex);
      await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
      await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems.length === n, k + 1);
    }
    const items = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.beautifiedItems);
    // The board shows each in its stored box (offsets are whole, the stored box rounds up).
    for (const item of items) {
      const drawn = await page.locator(`.beautified-node[data-id="${item.id}"]`).evaluate((el) => [el.offsetWidth, el.offsetHeight]);
      assert.ok(Math.abs(drawn[0] - item.width) <= 1 && Math.abs(drawn[1] - item.height) <= 1, `${item.latex}: ${drawn} on the board`);
    }

    const pictures = await exportPictures(page, dir, "cong-thuc");
    const cut = [];
    for (const [file, bytes] of Object.entries(pictures)) {
      for (const [k, [what]] of FORMULAS.entries()) {
        const { x, y, width, height } = items[k];
        // The inserts lie side by side: each box alone is looked at.
        const ink = await inkSpan(page, bytes, 2, [x, y, x + width, y + height]);
        // Its top and bottom rows reach into the box's top and bottom fifths.
        if (!(ink.top <= y + 0.2 * height && ink.bottom >= y + 0.8 * height)) cut.push(`${file}, ${what} in ${width}×${height} at (${x}, ${y}): ink ${JSON.stringify(ink)}`);
      }
      const outside = await inkOutside(page, bytes, 2, items);
      if (outside.length > 0) cut.push(`${file}: ink outside every box at ${JSON.stringify(outside)}`);
    }
    assert.deepEqual(cut, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
