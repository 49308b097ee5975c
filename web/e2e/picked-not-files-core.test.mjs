// What is not a picture file, brought in against the real core, is named:
// picked (`vellora-cli serve --pick`), a folder, a FIFO or a device under a
// picture's name, or a real picture under another kind's name, is refused
// by its name; a drop that mixes pictures with files that are none names
// all of those in one toast and places the pictures.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png } from "./pictures.mjs";

const notAFile = (name) => `Không mở được “${name}” vì đó không phải là một tệp`;
const notPictures = (...names) => `Tệp ${names.map((n) => `“${n}”`).join(", ")} không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.`;

describeWithCore("picked things that are no picture file against the real core", () => {
  let session;
  const picks = ["ảnh.txt", "thư mục.png", "ống.png", "không.png"];
  before(async () => {
    session = await startCoreSession("vellora-e2e-not-files-", { "ảnh.txt": png(4, 4) }, picks);
    const { dir } = session;
    mkdirSync(join(dir, "thư mục.png"));
    execFileSync("mkfifo", [join(dir, "ống.png")], { timeout: 30_000 });
    symlinkSync("/dev/zero", join(dir, "không.png"));
  });
  after(async () => {
    await session?.close();
  });

  // A lesson open on a fresh page, with every error toast kept in order,
  // however long each stays on the screen.
  async function lessonPage() {
    const { browser, core } = session;
    const opened = await openPage(browser.context, core.url);
    const { page } = opened;
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    await page.evaluate(() => {
      window.__errorToasts = [];
      window.__VELLORA_PREVIEW__.app.subscribe((state, before) => {
        for (const toast of state.toasts)
          if (toast.kind === "error" && !before.toasts.some((t) => t.id === toast.id)) window.__errorToasts.push(toast.text);
      });
    });
    return { ...opened, errorToasts: () => page.evaluate(() => window.__errorToasts) };
  }

  it("names each on the pick road", async () => {
    const { page, pageErrors, offsite, errorToasts } = await lessonPage();
    await page.getByRole("tab", { name: "Chèn" }).click();
    const expected = ["Đuôi tệp “ảnh.txt” không khớp loại đã chọn", notAFile("thư mục.png"), notAFile("ống.png"), notAFile("không.png")];
    for (const k of expected.keys()) {
      await page.getByRole("button", { name: "Ảnh", exact: true }).click();
      await page.waitForFunction((n) => window.__errorToasts.length > n, k);
    }
    assert.deepEqual(await errorToasts(), expected);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("names every file of a mixed drop that is no picture in one toast, and places the picture", async () => {
    const { page, pageErrors, offsite, errorToasts } = await lessonPage();
    // Dropped from the browser: a text file, a text named as a picture and a real picture.
    const dropped = await page.evaluate((real) => {
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const r = viewport.getBoundingClientRect();
      const data = new DataTransfer();
      data.items.add(new File(["ghi chú"], "ghi chú.txt", { type: "text/plain" }));
      data.items.add(new File(["chữ"], "giả.png", { type: "image/png" }));
      data.items.add(new File([new Uint8Array(real)], "thật.png", { type: "image/png" }));
      const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 200, clientY: r.top + 150 });
      viewport.dispatchEvent(drop);
      return drop.defaultPrevented;
    }, [...png(6, 6)]);
    assert.equal(dropped, true);
    // The refusal comes before any picture is placed: once the picture is
    // there, every toast of the drop has been given.
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.length === 1);
    await page.waitForFunction(() => window.__errorToasts.length > 0);
    assert.deepEqual(await errorToasts(), [notPictures("ghi chú.txt", "giả.png")]);
    assert.equal(await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images[0].label), "thật.png");
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
