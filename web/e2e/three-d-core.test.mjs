// The 3-D model library against the real core when the dataset hub cannot be
// reached: the models cached on this machine are listed and placed from the
// cache, and the frame shows the converted OBJ.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { decodePng, rgbAt } from "./scene3d.mjs";

/** A box 500 units across, far from the origin, as a converted model might be. */
const BOX_OBJ = [
  "# cached model",
  ...[0, 1].flatMap((x) => [0, 1].flatMap((y) => [0, 1].map((z) => `v ${1000 + 500 * x} ${2000 + 500 * y} ${-300 + 500 * z}`))),
  "f 1 3 4 2",
  "f 5 6 8 7",
  "f 1 2 6 5",
  "f 3 7 8 4",
  "f 1 5 7 3",
  "f 2 4 8 6",
].join("\n");

describeWithCore("3-D model library offline, against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-3d-");
    const cache = join(session.dir, "data", "nvidia-3d-cache");
    mkdirSync(cache, { recursive: true });
    for (const id of ["IV_pole_a01", "bottle_laboratory_a01"]) writeFileSync(join(cache, `${id}.obj`), BOX_OBJ);
  });
  after(async () => {
    await session?.close();
  });

  it("falls back to the cached models with a notice and places one as a frame that shows it", async () => {
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    let listings = 0;
    await page.route(/^https:\/\//, (route) => {
      if (route.request().url().includes("/api/datasets/nvidia/simready-assets/tree/main")) listings += 1;
      return route.abort("internetdisconnected");
    });
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));

    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Kho 3D NVIDIA" }).click();
    const dialog = page.getByRole("dialog", { name: "Thư viện 3D NVIDIA SimReady" });
    await dialog.locator(".nvidia-card").first().waitFor();
    assert.equal(
      await dialog.locator(".nvidia-notice").textContent(),
      "Không tải được danh mục (Không tải được danh mục NVIDIA SimReady. Hãy kiểm tra mạng.). Đang hiện 2 mô hình đã có trên máy.",
    );
    assert.equal(listings, 1);
    const cards = await dialog.locator(".nvidia-card").evaluateAll((list) =>
      list.map((c) => [c.dataset.modelId, c.querySelector(".nvidia-card-status").textContent]).sort(),
    );
    assert.deepEqual(cards, [
      ["IV_pole_a01", "Có sẵn trên máy"],
      ["bottle_laboratory_a01", "Có sẵn trên máy"],
    ]);

    await dialog.locator('.nvidia-card[data-model-id="bottle_laboratory_a01"]').click();
    await dialog.waitFor({ state: "detached" });
    const [frame] = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.threeDItems);
    const pageWidth = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.width);
    assert.deepEqual(
      [frame.kind, frame.sciencePreset, frame.nvidiaAssetId, frame.title, frame.modelAsset.ext, frame.x, frame.y],
      ["science-model", "nvidia-simready", "bottle_laboratory_a01", "NVIDIA · bottle laboratory", "obj", Math.round(pageWidth / 2 - 220), 120],
    );
    assert.equal(frame.modelAsset.bytes, Buffer.byteLength(BOX_OBJ));

    // Loaded and fitted: the message goes and the box fills the middle of the dark view.
    await page.locator(".three-d-frame canvas").waitFor();
    await page.waitForFunction(() => document.querySelector(".three-d-frame") && !document.querySelector(".three-d-message"));
    const shot = await page.evaluate((id) => [...window.__VELLORA_PREVIEW__.collect3dSnapshots().get(id)], frame.id);
    const img = await decodePng(page, shot);
    assert.deepEqual([...rgbAt(img, 3, 3)], [15, 23, 42]);
    const middle = rgbAt(img, img.width / 2, img.height / 2);
    assert.ok(middle[0] + middle[1] + middle[2] > 300, JSON.stringify(middle));
    assert.deepEqual(pageErrors, []);
    assert.ok(offsite.every((u) => u.startsWith("https://huggingface.co/")), JSON.stringify(offsite));
  });
});
