// Real picture files for browser tests, built in Node, and the pictures an
// export writes, read back.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { PDFDocument, PDFName, PDFRawStream } from "pdf-lib";

/** One PNG chunk of `type` holding `data`, with its length and CRC. */
export function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(8 + data.length + 4);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

/** A PNG of w by h pixels of `depth` bits of `colour` type around its compressed image data. */
function pngOf(w, h, depth, colour, imageData) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([depth, colour, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", imageData),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** An 8-bit RGB (or grey) PNG of w by h pixels around its compressed image data. */
const rgbPng = (w, h, imageData, grey = false) => pngOf(w, h, 8, grey ? 0 : 2, imageData);

/** A real black PNG of w by h pixels, one bit each: hundreds of millions of pixels in a few hundred kilobytes. */
export function blackPng(w, h) {
  // Each row its filter byte, then a bit for each pixel.
  return pngOf(w, h, 1, 0, deflateSync(Buffer.alloc((1 + Math.ceil(w / 8)) * h), { level: 9 }));
}

/** A real PNG of w by h pixels, all of one colour. */
export function png(w, h, rgb = [30, 120, 200]) {
  const row = Buffer.alloc(1 + 3 * w);
  for (let x = 0; x < w; x++) row.set(rgb, 1 + 3 * x);
  return rgbPng(w, h, deflateSync(Buffer.concat(Array.from({ length: h }, () => row))));
}

/** A real PNG of w by h pixels made exactly `size` bytes long by a comment chunk. */
export function pngOfSize(w, h, size) {
  const plain = png(w, h);
  const filler = size - plain.length - 12;
  if (filler < 8) throw new Error(`a PNG of ${w} by ${h} pixels needs more than ${size} bytes`);
  const comment = Buffer.concat([Buffer.from("Comment\0", "latin1"), Buffer.alloc(filler - 8, "x")]);
  const end = plain.length - 12;
  return Buffer.concat([plain.subarray(0, end), chunk("tEXt", comment), plain.subarray(end)]);
}

/**
 * The picture of a page of an exported PDF as a PNG: the page's one image,
 * read back with pdf-lib. An export lays each page picture in as PNG image
 * data (Flate with PNG predictors), which becomes a PNG file again as it is.
 * `pdf` is the file's bytes or a loaded pdf-lib document.
 */
export async function pdfPagePicture(pdf, index) {
  const doc = pdf instanceof PDFDocument ? pdf : await PDFDocument.load(pdf, { updateMetadata: false });
  const objects = doc.getPage(index).node.Resources().lookup(PDFName.of("XObject"));
  const [name] = objects.keys();
  const stream = objects.lookup(name);
  const number = (key) => stream.dict.lookup(PDFName.of(key)).asNumber();
  const colours = stream.dict.lookup(PDFName.of("ColorSpace"));
  const grey = colours === PDFName.of("DeviceGray");
  if (!(stream instanceof PDFRawStream) || !(grey || colours === PDFName.of("DeviceRGB"))) throw new Error("the page picture is not PNG image data");
  return rgbPng(number("Width"), number("Height"), Buffer.from(stream.contents), grey);
}

/**
 * The colour the page shows at a screen point, as the screen shows it (widgets
 * included): a one-pixel screenshot, decoded by the browser itself.
 */
export async function screenPixel(page, x, y) {
  const shot = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  return page.evaluate(async (b64) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const ctx = new OffscreenCanvas(1, 1).getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, shot.toString("base64"));
}

/** The colours the screen shows at many points, read off one screenshot. */
export async function screenPixels(page, points) {
  const shot = await page.screenshot();
  return page.evaluate(
    async ([b64, points]) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      return points.map((p) => [...ctx.getImageData(Math.round(p.x), Math.round(p.y), 1, 1).data.slice(0, 3)]);
    },
    [shot.toString("base64"), points],
  );
}

/** Pastes picture files onto the page as the clipboard would. */
export function pasteFiles(page, files) {
  return page.evaluate((files) => {
    const data = new DataTransfer();
    for (const f of files) data.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const paste = new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: data });
    document.body.dispatchEvent(paste);
    return paste.defaultPrevented;
  }, files.map((f) => ({ ...f, b64: f.bytes.toString("base64"), bytes: undefined })));
}

/** Drops files onto the board as a drag from the browser would, at (x, y) of the board's viewport; whether the page took the drop. */
export function dropFiles(page, files, at = { x: 200, y: 150 }) {
  return page.evaluate(
    ({ files, at }) => {
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const r = viewport.getBoundingClientRect();
      const data = new DataTransfer();
      for (const f of files) data.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
      const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + at.x, clientY: r.top + at.y });
      viewport.dispatchEvent(drop);
      return drop.defaultPrevented;
    },
    { files: files.map((f) => ({ name: f.name, type: f.type, b64: Buffer.from(f.bytes).toString("base64") })), at },
  );
}

/** RGB at picture points (x, y in pixels) of PNG bytes, decoded by the browser, with the picture's size. */
export function picturePixels(page, bytes, points) {
  return page.evaluate(
    async ({ b64, points }) => {
      const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
      const bitmap = await createImageBitmap(blob);
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      return {
        width: bitmap.width,
        height: bitmap.height,
        at: points.map(([x, y]) => [...ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]),
      };
    },
    { b64: Buffer.from(bytes).toString("base64"), points },
  );
}

/**
 * How many pixels of two PNG pictures differ by more than `tolerance` in any
 * channel, decoded by the browser (-1 when their sizes differ).
 */
export function differingPixels(page, a, b, tolerance = 0) {
  return page.evaluate(
    async ([a, b, tolerance]) => {
      const pixels = async (b64) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
        ctx.drawImage(bitmap, 0, 0);
        return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [x, y] = [await pixels(a), await pixels(b)];
      if (x.width !== y.width || x.height !== y.height) return -1;
      let differ = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        const most = Math.max(...[0, 1, 2].map((c) => Math.abs(x.data[i + c] - y.data[i + c])));
        if (most > tolerance) differ++;
      }
      return differ;
    },
    [Buffer.from(a).toString("base64"), Buffer.from(b).toString("base64"), tolerance],
  );
}

/**
 * The rows of a PNG, in page units (the picture is drawn at `scale`), that hold
 * dark ink between page x0 and x1, and the leftmost and rightmost inked columns.
 */
export function inkSpan(page, bytes, scale, [x0, y0, x1, y1]) {
  return page.evaluate(
    async ({ b64, scale, box }) => {
      const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
      const bitmap = await createImageBitmap(blob);
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      const [x0, y0, x1, y1] = box.map((v) => Math.round(v * scale));
      const data = ctx.getImageData(x0, y0, x1 - x0, y1 - y0).data;
      let top = Infinity, bottom = -Infinity, left = Infinity, right = -Infinity;
      for (let y = 0; y < y1 - y0; y++) {
        for (let x = 0; x < x1 - x0; x++) {
          const i = 4 * (y * (x1 - x0) + x);
          if (data[i] > 110 || data[i + 1] > 110 || data[i + 2] > 140) continue;
          top = Math.min(top, y);
          bottom = Math.max(bottom, y);
          left = Math.min(left, x);
          right = Math.max(right, x);
        }
      }
      const unit = (v, o) => o + v / scale;
      return { top: unit(top, box[1]), bottom: unit(bottom, box[1]), left: unit(left, box[0]), right: unit(right, box[0]) };
    },
    { b64: Buffer.from(bytes).toString("base64"), scale, box: [x0, y0, x1, y1] },
  );
}

/** Exports the page as "NAME.png" and "NAME.pdf" from the "Trang đầu" tab; the two page pictures, the PDF's read back. */
export async function exportPictures(page, dir, name) {
  const escaped = name.replace(/[-.]/g, "\\$&");
  await page.getByRole("tab", { name: "Trang đầu" }).click();
  // A page of large 3-D frames takes long to draw on a loaded machine: the waits leave it room.
  await page.getByRole("button", { name: "Xuất PNG" }).click();
  await page.getByText(new RegExp(`Đã xuất ảnh PNG .* ra ${escaped}\\.png`)).waitFor({ timeout: 120_000 });
  await page.getByRole("button", { name: "Xuất PDF" }).click();
  await page.getByText(new RegExp(`Đã xuất 1 trang ra ${escaped}\\.pdf`)).waitFor({ timeout: 120_000 });
  const pdf = await PDFDocument.load(readFileSync(join(dir, `${name}.pdf`)), { updateMetadata: false });
  return { pdf: await pdfPagePicture(pdf, 0), png: readFileSync(join(dir, `${name}.png`)) };
}
