// Files dropped onto the board from the browser against the real core: one
// drop, one toast, naming every file that was not placed, whether the page's
// look at the file refused it or the core's full reading did; the pictures
// among them are placed.
import assert from "node:assert/strict";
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
});
