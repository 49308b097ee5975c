// The construction panel against the real core, at the two window sizes
// teachers use most: wherever it stands, the calculator's close button and
// both ends of the ruler stay the topmost thing under the pointer.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

/** What the pointer would reach at each probe: true when it is the control itself (or inside it). */
const reached = (page, probes) =>
  page.evaluate(
    (probes) =>
      probes.map(({ selector, x, y }) => {
        const hit = document.elementFromPoint(x, y);
        const target = document.querySelector(selector);
        return { selector, x: Math.round(x), y: Math.round(y), reached: Boolean(hit && target?.contains(hit)), hit: hit?.className?.baseVal ?? hit?.className ?? null };
      }),
    probes,
  );

/** The calculator's × and a point just inside each end of the ruler, half-way up its body. */
async function controlProbes(page) {
  const close = await page.getByRole("button", { name: "Xoá máy tính" }).boundingBox();
  const ruler = await page.locator(".stem-ruler").boundingBox();
  const mid = ruler.y + ruler.height / 2;
  return [
    { selector: ".calculator button[aria-label='Xoá máy tính']", x: close.x + close.width / 2, y: close.y + close.height / 2 },
    { selector: ".stem-ruler", x: ruler.x + 3, y: mid },
    { selector: ".stem-ruler", x: ruler.x + ruler.width - 3, y: mid },
  ];
}

async function panelInsideBoard(page) {
  const panel = await page.locator(".geometry-bar").boundingBox();
  const board = await page.locator(".board-area").boundingBox();
  return panel.x >= board.x && panel.y >= board.y && panel.x + panel.width <= board.x + board.width + 0.5 && panel.y + panel.height <= board.y + board.height + 0.5;
}

describeWithCore("the construction panel keeps clear of the board's controls", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-construction-");
  });
  after(async () => {
    await session?.close();
  });

  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    it(`leaves the calculator's × and the ruler's ends within reach at ${width}×${height}, also after the ruler is carried under it`, async () => {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      await page.setViewportSize({ width, height });
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      await page.getByRole("tab", { name: "Toán & 3D" }).click();
      await page.getByRole("button", { name: "Máy tính", exact: true }).click();
      await page.getByRole("button", { name: "Thước kẻ", exact: true }).click();
      await page.getByRole("button", { name: "Dựng hình 2D", exact: true }).click();
      await page.locator(".geometry-bar").waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const shots = process.env.VELLORA_E2E_SHOTS ?? session.dir;
      await page.screenshot({ path: `${shots}/construction-${width}.png` });
      assert.deepEqual((await reached(page, await controlProbes(page))).filter((p) => !p.reached), [], "a control lies under the construction panel");
      assert.ok(await panelInsideBoard(page), "the panel leaves the board");

      // The teacher carries the ruler up to the board's top right, where the panel stood.
      const ruler = await page.locator(".stem-ruler").boundingBox();
      const board = await page.locator(".board-area").boundingBox();
      const grip = { x: ruler.x + 40, y: ruler.y + 8 };
      const to = { x: board.x + board.width - ruler.width - 20 + 40, y: board.y + 60 + 8 };
      await page.mouse.move(grip.x, grip.y);
      await page.mouse.down();
      for (let k = 1; k <= 8; k++) await page.mouse.move(grip.x + ((to.x - grip.x) * k) / 8, grip.y + ((to.y - grip.y) * k) / 8);
      await page.mouse.up();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await page.screenshot({ path: `${shots}/construction-${width}-moved.png` });
      assert.deepEqual((await reached(page, await controlProbes(page))).filter((p) => !p.reached), [], "a control lies under the construction panel after the move");
      assert.ok(await panelInsideBoard(page), "the panel leaves the board after the move");
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
