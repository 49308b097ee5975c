// Stored and picked files of the sizes where a reader of parts meets the end
// of a file (none, a byte, one part less or more a byte, whole parts), read
// in Chromium from the real core: every reply ends, with the file's bytes,
// and no part past the end is asked for.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pngOfSize } from "./pictures.mjs";

// The page reads a stored file through serve in parts of 8 MiB; a picked
// picture's head is the window's part, 1 MiB.
const PART = 8 << 20;
const HEAD = 1 << 20;
const SIZES = [0, 1, PART - 1, PART, PART + 1, 2 * PART];
// Only catches a reply that never ends; a slow machine takes a fraction of it.
const REPLY_LIMIT_MS = 30_000;

/** The bytes of a test file of `size` bytes, as the page makes them too. */
const fileBytes = (size) => Buffer.from(Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 12)) & 0xff));

describeWithCore("files read whole and in parts through the served core", () => {
  let session;
  const picked = SIZES.map((size) => [`tệp ${size}.pdf`, fileBytes(size)]);
  const picture = pngOfSize(64, 48, HEAD);
  before(async () => {
    const files = Object.fromEntries([...picked, ["ảnh 1 MiB.png", picture]]);
    session = await startCoreSession("vellora-e2e-reads-", files, Object.keys(files));
  });
  after(async () => {
    await session?.close();
  });

  it("ends every reply with the file's bytes, asking for nothing past the end", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    const asked = [];
    page.on("request", (req) => {
      if (req.url().endsWith("/asset_read")) asked.push(JSON.parse(req.postData() ?? "{}"));
    });
    const results = await page.evaluate(
      async ({ sizes, limit }) => {
        const within = (what, promise) =>
          Promise.race([promise, new Promise((_, no) => setTimeout(() => no(new Error(`${what}: no end within ${limit} ms`)), limit))]);
        const { url, key } = window.__VELLORA_IPC__;
        const call = async (command, args) => {
          const res = await fetch(url + command, {
            method: "POST",
            headers: { "content-type": "application/json", "x-vellora-key": key },
            body: JSON.stringify(args),
          });
          if (!res.ok) throw new Error(`${command}: ${res.status} ${await res.text()}`);
          return res;
        };
        const made = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 12)) & 0xff);
        const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
        const { services } = window.__VELLORA_PREVIEW__;
        const lessonId = services.engine.doc.id;
        const out = [];
        for (const size of sizes) {
          const bytes = made(size);
          const ref = await services.io.putAsset(lessonId, bytes, "bin");
          const args = { lessonId, hash: ref.assetHash, ext: ref.ext };
          const whole = new Uint8Array(await within(`asset_read of ${size}`, call("asset_read", args).then((r) => r.arrayBuffer())));
          const parts = await within(`asset_read of ${size} in parts`, services.readAsset(ref));
          const token = (await (await call("file_pick_open", { kind: "pdf" })).json()).token;
          const pickedBack = new Uint8Array(await within(`file_read_picked of ${size}`, call("file_read_picked", { token }).then((r) => r.arrayBuffer())));
          out.push({ size, hash: ref.assetHash, whole: same(whole, bytes), parts: same(parts, bytes), picked: same(pickedBack, bytes) });
        }
        return out;
      },
      { sizes: SIZES, limit: REPLY_LIMIT_MS },
    );
    for (const { size, hash, whole, parts, picked: pickedRead } of results) {
      assert.deepEqual({ size, whole, parts, picked: pickedRead }, { size, whole: true, parts: true, picked: true });
      // Each part once, none from the file's end on (an empty file's one read asks from 0).
      const offsets = asked.filter((a) => a.hash === hash && a.offset !== undefined).map((a) => a.offset);
      const expected = Array.from({ length: Math.max(1, Math.ceil(size / PART)) }, (_, k) => k * PART);
      assert.deepEqual([...offsets].sort((a, b) => a - b), expected, `the parts asked of a file of ${size} bytes`);
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows a picked picture of exactly its head's size on the board, having read it once", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    const asked = [];
    page.on("request", (req) => {
      if (req.url().endsWith("/asset_read")) asked.push(JSON.parse(req.postData() ?? "{}"));
    });
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    await page.getByRole("tab", { name: "Chèn" }).click();
    // The earlier test took the picks of the other files.
    await page.getByRole("button", { name: "Ảnh", exact: true }).click();
    await page.waitForFunction(
      () => {
        const img = document.querySelector(".image-node img");
        return img instanceof HTMLImageElement && img.complete && img.naturalWidth === 64;
      },
      null,
      { timeout: REPLY_LIMIT_MS },
    );
    const image = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images[0].asset);
    assert.equal(image.bytes, HEAD);
    // Its head for its size as it is placed, then the picture for the board.
    assert.deepEqual(
      asked.filter((a) => a.hash === image.assetHash).map((a) => [a.offset, a.length]),
      [
        [0, HEAD],
        [0, PART],
      ],
    );
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
