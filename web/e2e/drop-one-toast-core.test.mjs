// Files dropped onto the board from the browser against the real core: one
// drop, one toast, naming every file that was not placed, whether the page's
// look at the file refused it or the core's full reading did; the pictures
// among them are placed. A picture deleted or changed on disk between the
// drop and its upload is named as a file that cannot be read.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { dropFiles, png } from "./pictures.mjs";

const refusal = (...names) => `Tệp ${names.map((n) => `“${n}”`).join(", ")} không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.`;

// A PNG's signature, a header that claims 40 by 30 pixels, and its end: 45 bytes, no pixels.
function headerOnly() {
  const whole = Buffer.from(png(40, 30));
  const header = whole.subarray(0, 33);
  const end = Buffer.from([0, 0, 0, 0, ...Buffer.from("IEND", "ascii"), 0, 0, 0, 0]);
  end.writeUInt32BE(crc32(Buffer.from("IEND", "ascii")), 8);
  return Buffer.concat([header, end]);
}
const UNREADABLE = "Không đọc hoặc ghi được tệp. Hãy thử lại.";
const pdf = Buffer.from("%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");

const DROPS = [
  {
    name: "a picture, a text, a PDF named as a picture and a picture's header alone",
    files: [
      { name: "hình.png", type: "image/png", bytes: png(40, 30) },
      { name: "ghi chú.txt", type: "text/plain", bytes: Buffer.from("ghi chú") },
      { name: "đề thi.png", type: "image/png", bytes: pdf },
      { name: "đầu.png", type: "image/png", bytes: headerOnly() },
    ],
    toasts: [refusal("ghi chú.txt", "đề thi.png", "đầu.png")],
    placed: ["hình.png"],
  },
  {
    name: "three files the core refuses",
    files: ["một.png", "hai.png", "ba.png"].map((name) => ({ name, type: "image/png", bytes: headerOnly() })),
    toasts: [refusal("một.png", "hai.png", "ba.png")],
    placed: [],
  },
];

describeWithCore("a drop's refused files against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-drop-one-toast-");
  });
  after(async () => {
    await session?.close();
  });

  it("names every file of one drop that was not placed in one toast", async () => {
    const { browser, core } = session;
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    for (const drop of DROPS) {
      await page.evaluate(() => {
        const { app, services } = window.__VELLORA_PREVIEW__;
        app.setState({ toasts: [] });
        services.engine.load({ ...services.engine.doc, pages: [{ ...services.engine.doc.pages[0], images: [] }] });
      });
      const prevented = await dropFiles(page, drop.files, { x: 300, y: 200 });
      assert.equal(prevented, true, drop.name);
      // The drop is under way from the event on, until its last file is placed or refused.
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.placing.getState().count === 0);
      const { toasts, placed } = await page.evaluate(() => {
        const { app, services } = window.__VELLORA_PREVIEW__;
        return { toasts: app.getState().toasts.map((t) => [t.kind, t.text]), placed: services.engine.doc.pages[0].images.map((i) => i.label) };
      });
      assert.deepEqual({ toasts, placed }, { toasts: drop.toasts.map((t) => ["error", t]), placed: drop.placed }, drop.name);
      await page.locator(".toast-error").first().waitFor();
      assert.equal(await page.locator(".toast-error").count(), 1, `${drop.name}: one toast on the screen`);
    }
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  for (const row of [
    { what: "deleted", after: (file) => rmSync(file) },
    { what: "changed", after: (file) => writeFileSync(file, png(50, 20, [200, 30, 30])) },
  ]) {
    it(`names a dropped picture ${row.what} on disk before its upload as unreadable, and places the rest`, async () => {
      const { dir, browser, core } = session;
      const { page, pageErrors } = await openPage(browser.context, core.url);
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      const [gone, kept] = [`lát nữa ${row.what}.png`, `giữ ${row.what}.png`];
      for (const name of [gone, kept]) writeFileSync(join(dir, name), png(40, 30));
      // Files from the disk, as a file manager drags them; the first is touched right before its upload leaves.
      await page.exposeFunction("touchDropped", () => row.after(join(dir, gone)));
      await page.evaluate(() => {
        const input = Object.assign(document.createElement("input"), { type: "file", multiple: true, id: "disk-files" });
        document.body.append(input);
        const real = window.fetch;
        window.fetch = async (url, init) => {
          if (String(url).endsWith("/asset_put") && init?.body instanceof File && init.body.name.startsWith("lát nữa")) await window.touchDropped();
          return real(url, init);
        };
      });
      await page.setInputFiles("#disk-files", [gone, kept].map((name) => join(dir, name)));
      const prevented = await page.evaluate(() => {
        const viewport = document.querySelector('[data-testid="board-viewport"]');
        const r = viewport.getBoundingClientRect();
        const data = new DataTransfer();
        for (const file of document.querySelector("#disk-files").files) data.items.add(file);
        const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 300, clientY: r.top + 200 });
        viewport.dispatchEvent(drop);
        return drop.defaultPrevented;
      });
      assert.equal(prevented, true);
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.placing.getState().count === 0);
      const { toasts, placed } = await page.evaluate(() => {
        const { app, services } = window.__VELLORA_PREVIEW__;
        return { toasts: app.getState().toasts.map((t) => [t.kind, t.text]), placed: services.engine.doc.pages[0].images.map((i) => i.label) };
      });
      assert.deepEqual({ toasts, placed }, { toasts: [["error", `Tệp “${gone}”: ${UNREADABLE}`]], placed: [kept] });
      assert.deepEqual(pageErrors, []);
      await page.close();
    });
  }
});
