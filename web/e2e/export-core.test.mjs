// Exports in Chromium against the real core: 3-D frames of pages not shown
// since the notebook was opened are drawn into the PDF, "Huỷ" pressed late in
// an export leaves nothing behind, and the export's card keeps clear of the
// top bar. The export is held at one of its steps by holding a browser
// primitive it waits on (a canvas encode, the write request).
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pdfPagePicture, picturePixels } from "./pictures.mjs";
import { glbBox, projector } from "./scene3d.mjs";

const hook = (page, fn, arg) => page.evaluate(fn, arg);
const engineDoc = (page) => hook(page, () => window.__VELLORA_PREVIEW__.services.engine.doc);
const toastTexts = (page) => hook(page, () => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => t.text));
const CANCELLED = "Đã huỷ xuất PDF, không ghi tệp nào.";

async function newNotebook(page) {
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
}

/**
 * Holds what the page hands to `kind` from now on until `releaseHeld`:
 * "sheet" the encoding of study-sheet pictures (1240 wide), "canvas" every
 * canvas encoding, by toBlob or by the encoder workers that take a page's
 * pixels or its bitmap.
 */
function holdInPage(page, kind) {
  return hook(page, (kind) => {
    const hold = (window.__held = { on: true, queue: [] });
    const later = (run) => (hold.on ? (hold.queue.push(run), true) : false);
    const realBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...args) {
      if ((kind === "canvas" || this.width === 1240) && later(() => realBlob.apply(this, args))) return;
      realBlob.apply(this, args);
    };
    const realPost = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      // A picture goes to an encoder as its pixels or as a bitmap.
      const picture = message?.pixels instanceof ArrayBuffer ? message : message?.bitmap instanceof ImageBitmap ? message.bitmap : null;
      if (picture && (kind === "canvas" || picture.width === 1240) && later(() => realPost.call(this, message, ...rest))) return;
      realPost.call(this, message, ...rest);
    };
  }, kind);
}

const heldCount = (page) => hook(page, () => window.__held.queue.length);
const releaseHeld = (page) =>
  hook(page, () => {
    window.__held.on = false;
    for (const run of window.__held.queue.splice(0)) run();
  });

async function runCommand(page, query, id) {
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox", { name: "Tìm công cụ và lệnh nhanh" }).fill(query);
  await page.locator(`#${id}`).click();
}

describeWithCore("exports against the real core", () => {
  let session;
  before(async () => {
    // The dialogs are answered in the order the tests below ask them.
    const picks = ["Khối đỏ.glb", "hinh.pdf", "huy-1.pdf", "huy-2.pdf", "ghi.pdf", "the-1.pdf", "the-2.pdf"];
    session = await startCoreSession("vellora-e2e-export-", { "Khối đỏ.glb": glbBox([0.9, 0.1, 0.1]) }, picks);
  });
  after(async () => {
    await session?.close();
  });

  it("draws every 3-D frame into the PDF, also on a page not shown since the notebook was opened", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await newNotebook(page);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Hình chóp 3D" }).click();
    await page.getByRole("button", { name: "Tệp 3D (GLB/USD)" }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.page.threeDItems.length === 2);
    // Apart, so that each frame's picture can be probed whole.
    await hook(page, () => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const page = engine.page;
      const spots = [[40, 40], [700, 420]];
      const threeDItems = page.threeDItems.map((f, i) => ({ ...f, x: spots[i][0], y: spots[i][1] }));
      engine.commit({ ...engine.doc, pages: [{ ...page, threeDItems }] });
    });
    await page.getByRole("button", { name: "Thêm trang" }).first().click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.activePageIndex === 1);
    const { id } = await engineDoc(page);
    await hook(page, () => window.__VELLORA_PREVIEW__.services.lessons.flush());

    await page.reload();
    const card = page.locator(`.doc-card[data-lesson-id="${id}"]`);
    await card.locator(".doc-open").click();
    await page.waitForFunction((id) => window.__VELLORA_PREVIEW__.services.engine.doc.id === id, id);
    const opened = await engineDoc(page);
    assert.equal(opened.activePageIndex, 1);
    assert.equal(await page.locator(".three-d-frame").count(), 0);
    const [pyramid, model] = opened.pages[0].threeDItems;
    assert.deepEqual([pyramid.geometryPreset ?? "pyramid", model.sciencePreset], ["pyramid", "custom-glb"]);

    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText("Đã xuất 2 trang ra hinh.pdf").waitFor({ timeout: 60_000 });

    // A frame's picture (the canvas under its header) is laid over its whole box, at twice the page's scale.
    const onPage = (frame, [x, y]) => [2 * frame.x + 2 * x, 2 * frame.y + (2 * y * frame.height) / (frame.height - 32)];
    const project = projector({ eye: pyramid.camera.position, width: pyramid.width, height: pyramid.height - 32 });
    // The pyramid's light ground where the placeholder is dark, and the edge SB drawn across it.
    const ground = [[6, 6], [pyramid.width - 6, 6]];
    const edgeSB = [0.3, 0.5, 0.7].flatMap((s) => {
      const [x, y] = project([-1 + 2 * s, 1.4 - 2.2 * s, -1]);
      return [-2, -1, 0, 1, 2].flatMap((dx) => [-2, -1, 0, 1, 2].map((dy) => [x + dx / 2, y + dy / 2]));
    });
    const boxMiddle = [[model.width / 2, (model.height - 32) / 2]];
    const probes = [...ground.map((p) => onPage(pyramid, p)), ...edgeSB.map((p) => onPage(pyramid, p)), ...boxMiddle.map((p) => onPage(model, p))];
    const shot = await picturePixels(page, await pdfPagePicture(readFileSync(join(dir, "hinh.pdf")), 0), probes);
    assert.deepEqual([shot.width, shot.height], [2 * opened.pages[0].width, 2 * opened.pages[0].height]);
    const sum = (rgb) => rgb[0] + rgb[1] + rgb[2];
    const [groundAt, edgeAt, middle] = [shot.at.slice(0, 2), shot.at.slice(2, -1), shot.at.at(-1)];
    assert.ok(groundAt.every((rgb) => sum(rgb) > 700), `ground ${JSON.stringify(groundAt)}`);
    for (let k = 0; k < 3; k++) {
      const near = edgeAt.slice(25 * k, 25 * (k + 1));
      assert.ok(Math.min(...near.map(sum)) < 250, `edge SB, point ${k}: ${JSON.stringify(near)}`);
    }
    // The red box from the file fills the middle of its frame's dark ground.
    assert.ok(middle[0] > 120 && middle[0] > middle[1] + 60 && middle[0] > middle[2] + 60, `model ${middle}`);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  // Each late step of an export, held while "Huỷ" is pressed: nothing is written and the teacher is told.
  for (const row of [
    { step: "while the study sheet is drawn", hold: "sheet", run: (page) => runCommand(page, "phiếu ôn tập", "quick-cmd-export-study") },
    { step: "while the page pictures are encoded", hold: "canvas", run: (page) => page.getByRole("button", { name: "Xuất PDF" }).click() },
  ]) {
    it(`writes nothing and says so when cancelled ${row.step}`, async () => {
      const { dir, browser, core } = session;
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await newNotebook(page);
      for (let k = 0; k < 2; k++) await page.getByRole("button", { name: "Thêm trang" }).first().click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length === 3);
      const before = readdirSync(dir).sort();
      await holdInPage(page, row.hold);
      await row.run(page);
      await page.waitForFunction(() => window.__held.queue.length > 0, null, { timeout: 30_000 });
      await page.locator(".job-card").getByRole("button", { name: "Huỷ" }).click();
      await releaseHeld(page);
      await page.getByText(CANCELLED).waitFor({ timeout: 30_000 });
      await page.locator(".job-card").waitFor({ state: "detached" });
      assert.ok(!(await toastTexts(page)).some((t) => t.startsWith("Đã xuất")));
      // Not the file, nor a temporary one beside it.
      assert.deepEqual(readdirSync(dir).sort(), before);
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }

  it("offers no cancel once the file is being written, which then completes", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await newNotebook(page);
    const writing = new Promise((held) => page.route("**/file_write_picked", held));
    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.waitForFunction(() => document.querySelector(".job-card")?.textContent.includes("ghi tệp"), null, { timeout: 30_000 });
    assert.equal(await page.locator(".job-card").getByRole("button", { name: "Huỷ" }).count(), 0);
    assert.equal(await page.locator(".job-card .job-text").textContent(), "Đang xuất PDF — đang ghi tệp…");
    const write = await writing;
    await write.continue();
    await page.getByText("Đã xuất 1 trang ra ghi.pdf").waitFor({ timeout: 30_000 });
    assert.ok(readdirSync(dir).includes("ghi.pdf"));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    it(`keeps the export's card off every button of the top bar at ${width}×${height}`, async () => {
      const { browser, core } = session;
      const { page } = await openPage(browser.context, core.url);
      await page.setViewportSize({ width, height });
      await newNotebook(page);
      await holdInPage(page, "canvas");
      await page.getByRole("button", { name: "Xuất PDF" }).click();
      const card = page.locator(".job-card", { hasText: "Đang xuất PDF" });
      await card.waitFor({ timeout: 30_000 });
      await page.waitForFunction(() => window.__held.queue.length > 0, null, { timeout: 30_000 });
      const bar = page.getByRole("banner");
      for (const name of ["Trình chiếu", "Xuất PDF", "Gửi góp ý", "Thông báo", "Cài đặt"]) {
        assert.equal(await bar.getByRole("button", { name, exact: false }).count() > 0, true, name);
      }
      // Every point of every button's box shows the button itself.
      const covered = await bar.evaluate((header) =>
        [...header.querySelectorAll("button")].flatMap((b) => {
          const r = b.getBoundingClientRect();
          const out = [];
          for (let x = Math.ceil(r.left); x < r.right; x += 2) {
            for (let y = Math.ceil(r.top); y < r.bottom; y += 2) {
              const hit = document.elementFromPoint(x, y);
              // Outside a rounded corner the point falls to what holds the button, which covers nothing.
              if (!b.contains(hit) && !hit?.contains(b)) out.push(`${b.getAttribute("aria-label") ?? b.textContent} at ${x},${y}: ${hit?.className}`);
            }
          }
          return out.slice(0, 1);
        }),
      );
      assert.deepEqual(covered, []);
      const [cardBox, barBox] = [await card.boundingBox(), await bar.boundingBox()];
      assert.ok(cardBox.y >= barBox.y + barBox.height, JSON.stringify({ cardBox, barBox }));
      await card.getByRole("button", { name: "Huỷ" }).click();
      await releaseHeld(page);
      await page.getByText(CANCELLED).waitFor();
      await page.close();
    });
  }
});
