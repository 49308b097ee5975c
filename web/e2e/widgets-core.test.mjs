// Pictures, videos and models on the board against the real core:
// `vellora-cli serve` stores the bytes, `--pick` answers the open dialogs.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pasteFiles, png } from "./pictures.mjs";

const doc = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc);

describeWithCore("board widgets against the real core", () => {
  let session;
  let browser;
  let core;
  let dir;
  const picture = png(4000, 3000);
  before(async () => {
    const files = {
      "Bài giảng.mp4": Buffer.from("\0\0\0\x18ftypmp42 not really a film"),
      "Cảnh.gltf": JSON.stringify({ asset: { version: "2.0" }, buffers: [{ uri: "canh.bin", byteLength: 4 }] }),
    };
    session = await startCoreSession("vellora-e2e-widgets-", files, Object.keys(files));
    ({ browser, core, dir } = session);
  });
  after(async () => {
    await session?.close();
  });

  it("stores a picture pasted twice once under its hash and shows both; plays a picked video; refuses a glTF with outside files", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));

    for (let k = 0; k < 2; k++) {
      assert.equal(await pasteFiles(page, [{ name: "Bảng.png", type: "image/png", bytes: picture }]), true);
      await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.length === n, k + 1);
    }
    const { id, pages } = await doc(page);
    const hash = createHash("sha256").update(picture).digest("hex");
    assert.deepEqual(
      pages[0].images.map((i) => [i.width, i.height, i.asset.assetHash, i.asset.ext, i.label]),
      [[480, 360, hash, "png", "Bảng.png"], [480, 360, hash, "png", "Bảng.png"]],
    );
    assert.deepEqual(readdirSync(join(dir, "data", "lessons", id, "assets")), [`${hash}.png`]);
    await page.waitForFunction(() => [...document.querySelectorAll(".image-node img")].filter((i) => i.complete && i.naturalWidth === 4000).length === 2);

    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Video", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].webVideos.length === 1);
    const [film] = (await doc(page)).pages[0].webVideos;
    assert.deepEqual([film.kind, film.title, film.src, film.asset.ext, film.asset.mime], ["video", "Bài giảng.mp4", "", "mp4", "video/mp4"]);
    await page.waitForFunction(() => document.querySelector(".web-video-frame video")?.getAttribute("src")?.startsWith("blob:"));
    assert.equal(await page.locator(".web-video-frame .widget-header").textContent().then((t) => t.startsWith("Video · Bài giảng.mp4")), true);

    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Tệp 3D (GLB/USD)" }).click();
    await page.locator(".toast-error").waitFor();
    assert.match(await page.locator(".toast-error").textContent(), /dùng tệp kèm \(\.bin, ảnh\) bên ngoài/);
    assert.equal((await doc(page)).pages[0].threeDItems.length, 0);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
