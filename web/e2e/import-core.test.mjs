// Pictures and PDF files brought into a notebook in Chromium against the real
// core: `vellora-cli serve --pick …` answers the open dialogs in order.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png } from "./pictures.mjs";


/** A one-page PDF of 200 by 100 points with a filled rectangle. */
function pdf() {
  const content = "0 0 1 rg 20 20 160 60 re f";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let text = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, "latin1");
}

const hook = (page, fn, arg) => page.evaluate(fn, arg);

describeWithCore("imports against the real core", () => {
  let session;
  let browser;
  let core;
  let dir;
  const picture = png(960, 480);
  before(async () => {
    const files = { "Ảnh lớp.PNG": picture, "Đề kiểm tra.pdf": pdf() };
    session = await startCoreSession("vellora-e2e-import-", files, Object.keys(files));
    ({ browser, core, dir } = session);
  });
  after(async () => {
    await session?.close();
  });

  it("places a picked picture once under its hash, then a PDF's page after it; a dialog with no pick left does nothing", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    await page.getByRole("tab", { name: "Chèn" }).click();

    await page.getByRole("button", { name: "Ảnh", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.length === 1);
    const { id, image } = await hook(page, () => {
      const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
      return { id: doc.id, image: doc.pages[0].images[0] };
    });
    const hash = createHash("sha256").update(picture).digest("hex");
    assert.deepEqual(image.asset, { assetHash: hash, ext: "png", mime: "image/png", bytes: picture.length });
    assert.deepEqual([image.x, image.y, image.width, image.height, image.label], [120, 120, 480, 240, "Ảnh lớp.PNG"]);
    assert.ok(existsSync(join(dir, "data", "lessons", id, "assets", `${hash}.png`)));

    await page.getByRole("button", { name: "PDF", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length === 2, null, { timeout: 20_000 });
    const added = await hook(page, () => {
      const doc = window.__VELLORA_PREVIEW__.services.engine.doc;
      const p = doc.pages[1];
      return { active: doc.activePageIndex, name: p.name, width: p.width, height: p.height, bg: p.backgroundAsset };
    });
    assert.deepEqual(
      { active: added.active, name: added.name, width: added.width, height: added.height, page: added.bg.pageNumber, ext: added.bg.ext },
      { active: 1, name: "Đề kiểm tra — trang 1", width: 240, height: 120, page: 1, ext: "png" },
    );
    assert.ok(existsSync(join(dir, "data", "lessons", id, "assets", `${added.bg.assetHash}.png`)));

    // The picks are used up: the dialog counts as cancelled and nothing changes.
    for (const name of ["Ảnh", "PDF"]) {
      const answered = page.waitForResponse((r) => r.url().endsWith("/file_pick_open"));
      await page.getByRole("button", { name, exact: true }).click();
      assert.equal(await (await answered).text(), "null");
    }
    assert.equal(await hook(page, () => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length), 2);
    assert.equal(await page.locator(".toast-error").count(), 0);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
