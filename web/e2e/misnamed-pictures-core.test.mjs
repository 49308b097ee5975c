// Files named like pictures that are none, brought in on every road against
// the real core: picked (`vellora-cli serve --pick`), pasted, dropped from
// the browser and from a file manager. Each is refused with a toast that
// names it, and nothing is stored or placed. So are pictures whose header
// decodes but whose data is not there, or whose size the board cannot draw;
// a picture as large as the board draws is taken.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { blackPng, chunk, dropFiles, pasteFiles, png } from "./pictures.mjs";

const refusal = (...names) => `Tệp ${names.map((n) => `“${n}”`).join(", ")} không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.`;

const losslessWebp = Buffer.from("524946461e000000574542505650384c110000002f010000000750b3ce94b9ff8188e87f0000", "hex");
function riffSized(size) {
  const riff = Buffer.from(losslessWebp);
  riff.writeUInt32LE(size, 4);
  return riff;
}
// A PNG's signature, a header that claims w by h pixels, and its end: 45 bytes.
function headerAndEnd(w, h) {
  const png = Buffer.from(blackPng(1, 1));
  png.writeUInt32BE(w, 16);
  png.writeUInt32BE(h, 20);
  png.writeUInt32BE(crc32(png.subarray(12, 29)), 29);
  return Buffer.concat([png.subarray(0, 33), png.subarray(-12)]);
}
const largerPng = blackPng(1000, 1000);
// A 4 × 4 RGB PNG whose one IDAT holds `data`; its chunks' CRCs are right.
function pngWithData(data) {
  const header = Buffer.from("00000004000000040802000000", "hex");
  const signature = Buffer.from("89504e470d0a1a0a", "hex");
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", data), chunk("IEND", Buffer.alloc(0))]);
}
// Rows of that PNG, the first with filter type 7.
const filter7 = deflateSync(Buffer.concat([0, 1, 2, 3].map((y) => Buffer.concat([Buffer.from([y === 0 ? 7 : 0]), Buffer.alloc(12, 0x40)]))));
// Broken pictures, each brought in on every road under its name with the road's word before it.
const broken = [
  { name: "trăm nghìn.png", type: "image/png", bytes: headerAndEnd(100_000, 100_000) },
  ...[30, 60, 120].map((cut) => ({ name: `cắt ${cut}.png`, type: "image/png", bytes: largerPng.subarray(0, cut) })),
  { name: "màn 1x1.gif", type: "image/gif", bytes: Buffer.from("GIF87a\x01\x00\x01\x00\x00\x00\x00", "latin1") },
  { name: "riff FFFFFFFF.webp", type: "image/webp", bytes: riffSized(0xffffffff) },
  { name: "riff 4.webp", type: "image/webp", bytes: riffSized(4) },
  { name: "chỉ chữ ký.webp", type: "image/webp", bytes: Buffer.from("RIFF\x11\0\0\0WEBPVP8L\x05\0\0\0\x2f\x01\0\0\0", "latin1") },
  { name: "ba mươi nghìn.png", type: "image/png", bytes: blackPng(30_000, 30_000) },
  { name: "quá một hàng.png", type: "image/png", bytes: blackPng(16_384, 16_385) },
  // Headers that read over data their decoders do not read.
  { name: "idat rỗng.png", type: "image/png", bytes: pngWithData(Buffer.alloc(0)) },
  { name: "lọc 7.png", type: "image/png", bytes: pngWithData(filter7) },
  { name: "27 byte.jpg", type: "image/jpeg", bytes: Buffer.from("ffd8ffc0000b080001000101011100ffda0008010100003f00ffd9", "hex") },
  { name: "lzw rỗng.gif", type: "image/gif", bytes: Buffer.from("47494638396101000100800000000000ffffff2c00000000010001000002003b", "hex") },
  { name: "vp8l một byte.webp", type: "image/webp", bytes: Buffer.from("5249464612000000574542505650384c060000002f03c0000000", "hex") },
];
const named = (road) => broken.map((file) => ({ ...file, name: `${road} ${file.name}` }));
const atTheLimit = blackPng(16_384, 16_384);

describeWithCore("files named like pictures against the real core", () => {
  let session;
  before(async () => {
    const picked = named("chọn");
    session = await startCoreSession(
      "vellora-e2e-misnamed-",
      { "giả.png": Buffer.from("chỉ là chữ\n"), ...Object.fromEntries(picked.map((f) => [f.name, f.bytes])), "vừa đủ.png": atTheLimit },
      ["giả.png", "x.png", ...picked.map((f) => f.name), "vừa đủ.png"],
    );
    // A link under a picture's name to a file of the system.
    symlinkSync("/etc/passwd", join(session.dir, "x.png"));
  });
  after(async () => {
    await session?.close();
  });

  it("refuses each by name on every road, stores none of them, and takes a picture as large as the board draws", async () => {
    const { browser, core, dir } = session;
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    const id = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.id);
    const toast = (text) => page.locator(".toast-error", { hasText: text }).first().waitFor();

    // Picked.
    await page.getByRole("tab", { name: "Chèn" }).click();
    for (const name of ["giả.png", "x.png", ...named("chọn").map((f) => f.name)]) {
      await page.getByRole("button", { name: "Ảnh", exact: true }).click();
      await toast(refusal(name));
    }
    const images = () => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.map((image) => image.label));
    await page.getByRole("button", { name: "Ảnh", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages[0].images.length > 0);

    // Pasted.
    const pasted = [
      { name: "bài.png", type: "image/png", bytes: Buffer.from("not a picture\n") },
      { name: "mật khẩu.jpg", type: "image/jpeg", bytes: Buffer.from("root:x:0:0:root:/root:/bin/bash\n") },
      { name: "trống.gif", type: "image/gif", bytes: Buffer.alloc(0) },
      { name: "chữ ký.png", type: "image/png", bytes: png(4, 4).subarray(0, 8) },
      { name: "âm thanh.webp", type: "image/webp", bytes: Buffer.from("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", "latin1") },
      ...named("dán"),
    ];
    for (const file of pasted) {
      assert.equal(await pasteFiles(page, [file]), true, file.name);
      await toast(refusal(file.name));
    }

    // Dropped from the browser: a text file alone, and one named as a picture.
    assert.equal(await dropFiles(page, [{ name: "ghi chú.txt", type: "text/plain", bytes: Buffer.from("ghi chú") }]), true);
    await toast(refusal("ghi chú.txt"));
    assert.equal(await dropFiles(page, [{ name: "giả.webp", type: "image/webp", bytes: Buffer.from("chữ") }]), true);
    await toast(refusal("giả.webp"));
    for (const file of named("thả")) {
      assert.equal(await dropFiles(page, [file]), true);
      await toast(refusal(file.name));
    }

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

    assert.deepEqual(await images(), ["vừa đủ.png"]);
    const assets = join(dir, "data", "lessons", id, "assets");
    const sha256 = createHash("sha256").update(atTheLimit).digest("hex");
    assert.deepEqual(existsSync(assets) ? readdirSync(assets) : [], [`${sha256}.png`]);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
