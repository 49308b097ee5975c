// Files named like pictures that are none, brought in on every road against
// the real core: picked (`vellora-cli serve --pick`), pasted, dropped from
// the browser and from a file manager. Each is refused with a toast that
// names it, and nothing is stored or placed.
import assert from "node:assert/strict";
import { existsSync, readdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pasteFiles, png } from "./pictures.mjs";

const refusal = (...names) => `Tệp ${names.map((n) => `“${n}”`).join(", ")} không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.`;

describeWithCore("files named like pictures against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-misnamed-", { "giả.png": Buffer.from("chỉ là chữ\n") }, ["giả.png", "x.png"]);
    // A link under a picture's name to a file of the system.
    symlinkSync("/etc/passwd", join(session.dir, "x.png"));
  });
  after(async () => {
    await session?.close();
  });

  it("refuses each by name on every road and stores nothing", async () => {
    const { browser, core, dir } = session;
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    const id = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.id);
    const toast = (text) => page.locator(".toast-error", { hasText: text }).first().waitFor();

    // Picked.
    await page.getByRole("tab", { name: "Chèn" }).click();
    for (const name of ["giả.png", "x.png"]) {
      await page.getByRole("button", { name: "Ảnh", exact: true }).click();
      await toast(refusal(name));
    }

    // Pasted.
    const pasted = [
      { name: "bài.png", type: "image/png", bytes: Buffer.from("not a picture\n") },
      { name: "mật khẩu.jpg", type: "image/jpeg", bytes: Buffer.from("root:x:0:0:root:/root:/bin/bash\n") },
      { name: "trống.gif", type: "image/gif", bytes: Buffer.alloc(0) },
      { name: "chữ ký.png", type: "image/png", bytes: png(4, 4).subarray(0, 8) },
      { name: "âm thanh.webp", type: "image/webp", bytes: Buffer.from("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", "latin1") },
    ];
    for (const file of pasted) {
      assert.equal(await pasteFiles(page, [file]), true, file.name);
      await toast(refusal(file.name));
    }

    // Dropped from the browser: a text file alone, and one named as a picture.
    const dropBrowser = (files) =>
      page.evaluate((files) => {
        const viewport = document.querySelector('[data-testid="board-viewport"]');
        const r = viewport.getBoundingClientRect();
        const data = new DataTransfer();
        for (const f of files) data.items.add(new File([f.text], f.name, { type: f.type }));
        const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 200, clientY: r.top + 150 });
        viewport.dispatchEvent(drop);
        return drop.defaultPrevented;
      }, files);
    assert.equal(await dropBrowser([{ name: "ghi chú.txt", type: "text/plain", text: "ghi chú" }]), true);
    await toast(refusal("ghi chú.txt"));
    assert.equal(await dropBrowser([{ name: "giả.webp", type: "image/webp", text: "chữ" }]), true);
    await toast(refusal("giả.webp"));

    // Dropped from a file manager: the window hands the page only the
    // addresses, and the core's answer names the files it refused.
    await page.evaluate(() => {
      const { services } = window.__VELLORA_PREVIEW__;
      services.io.droppedPictures = async () => ({ files: [], refused: 2, refusedNames: ["ghi chú.txt", "giả.png"] });
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const data = new DataTransfer();
      data.setData("text/uri-list", "file:///tmp/ghi%20ch%C3%BA.txt");
      viewport.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: 300, clientY: 300 }));
    });
    await toast(refusal("ghi chú.txt", "giả.png"));

    // The core holds bytes sent as a picture to the same test, whatever the page checked.
    const stored = await page.evaluate(async (id) => {
      const { services } = window.__VELLORA_PREVIEW__;
      return services.io.putAsset(id, new TextEncoder().encode("not a picture"), "png").then(
        () => "stored",
        (e) => `${e.code} ${e.message}`,
      );
    }, id);
    assert.equal(stored, "E_INPUT Nội dung này không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.");

    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.length), 0);
    const assets = join(dir, "data", "lessons", id, "assets");
    assert.deepEqual(existsSync(assets) ? readdirSync(assets) : [], []);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
