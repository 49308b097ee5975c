// A PDF put together from page pictures and the few texts laid over them.
// It runs wherever it is asked to: in the export's worker (pdfWriter.ts), so
// the page's thread never holds the window for the file's assembly, or on
// the page's thread where there is no worker. Both give the same bytes for
// the same steps in the same order.
import type * as PdfLibModule from "pdf-lib";

export type PdfLib = typeof PdfLibModule;

/** A text laid over a page picture, in PDF units (from the page's lower left). */
export interface PdfText {
  text: string;
  x: number;
  y: number;
  size: number;
  opacity?: number;
  /** Red, green and blue between 0 and 1; black when left out. */
  color?: [number, number, number];
}

/** What the file says about itself. */
export interface PdfInfo {
  title: string;
  producer: string;
  subject: string | null;
}

interface PngLayout {
  width: number;
  height: number;
  colors: 1 | 3;
  data: Uint8Array;
}

/**
 * The image data of an 8-bit, non-interlaced grey or RGB PNG, which a PDF takes
 * as it is (Flate with PNG predictors); null for any other PNG.
 */
export function passThroughPng(png: Uint8Array): PngLayout | null {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  if (png.length < 33 || view.getUint32(0) !== 0x89504e47 || view.getUint32(12) !== 0x49484452) return null;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  const [depth, colorType, , , interlace] = png.subarray(24, 29);
  if (depth !== 8 || interlace !== 0 || (colorType !== 0 && colorType !== 2)) return null;
  const parts: Uint8Array[] = [];
  for (let at = 8; at + 8 <= png.length; ) {
    const length = view.getUint32(at);
    const type = view.getUint32(at + 4);
    if (at + 12 + length > png.length) return null;
    if (type === 0x49444154) parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  if (parts.length === 0) return null;
  const data = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (data.set(p, at), at + p.length), 0);
  return { width, height, colors: colorType === 2 ? 3 : 1, data };
}

const STREAM_OPEN = new TextEncoder().encode("\nstream\n");
const STREAM_CLOSE = new TextEncoder().encode("\nendstream");

/**
 * A raw stream of pdf-lib, written out in one copy: its own copies a stream's
 * data a byte at a time, over a second for a long notebook's pictures,
 * inside the one task that puts the file together.
 */
function wholeStream(lib: PdfLib, dict: PdfLibModule.PDFDict, data: Uint8Array): PdfLibModule.PDFRawStream {
  const stream = lib.PDFRawStream.of(dict, data);
  stream.copyBytesInto = (buffer: Uint8Array, offset: number): number => {
    const start = offset;
    stream.updateDict();
    offset += stream.dict.copyBytesInto(buffer, offset);
    for (const part of [STREAM_OPEN, stream.contents, STREAM_CLOSE]) {
      buffer.set(part, offset);
      offset += part.length;
    }
    return offset - start;
  };
  return stream;
}

/** The file being put together, a page at a time, in order. */
export class PdfAssembly {
  private constructor(
    private readonly lib: PdfLib,
    private readonly pdf: PdfLibModule.PDFDocument,
    private readonly font: PdfLibModule.PDFFont,
  ) {}

  static async start(lib: PdfLib, info: PdfInfo): Promise<PdfAssembly> {
    const pdf = await lib.PDFDocument.create({ updateMetadata: false });
    pdf.setTitle(info.title);
    pdf.setProducer(info.producer);
    if (info.subject !== null) pdf.setSubject(info.subject);
    const font = await pdf.embedFont(lib.StandardFonts.Helvetica);
    return new PdfAssembly(lib, pdf, font);
  }

  /** A new last page of this size: its picture over the whole page, then the texts over it. */
  async addPage(width: number, height: number, png: Uint8Array, texts: readonly PdfText[]): Promise<void> {
    const out = this.pdf.addPage([width, height]);
    await this.drawPicture(out, png, width, height);
    for (const t of texts) {
      out.drawText(t.text, {
        x: t.x,
        y: t.y,
        size: t.size,
        font: this.font,
        ...(t.opacity !== undefined ? { opacity: t.opacity } : {}),
        ...(t.color ? { color: this.lib.rgb(...t.color) } : {}),
      });
    }
  }

  /**
   * The whole file. With every picture's data taken as it is, writing it is
   * mostly copying, done in one go: pdf-lib's own pauses are zero timeouts,
   * which a window not in front stretches to a second each.
   */
  save(): Promise<Uint8Array> {
    return this.pdf.save({ objectsPerTick: Infinity });
  }

  // Decoding and re-compressing every page picture is most of an export's time;
  // the page pictures are opaque RGB PNGs, whose data goes into the PDF unchanged.
  private async drawPicture(out: PdfLibModule.PDFPage, png: Uint8Array, w: number, h: number): Promise<void> {
    const raw = passThroughPng(png);
    if (!raw) {
      out.drawImage(await this.pdf.embedPng(png), { x: 0, y: 0, width: w, height: h });
      return;
    }
    const { lib, pdf } = this;
    const dict = pdf.context.obj({
      Type: "XObject",
      Subtype: "Image",
      Width: raw.width,
      Height: raw.height,
      ColorSpace: raw.colors === 3 ? "DeviceRGB" : "DeviceGray",
      BitsPerComponent: 8,
      Filter: "FlateDecode",
      DecodeParms: { Predictor: 15, Colors: raw.colors, BitsPerComponent: 8, Columns: raw.width },
    });
    const name = out.node.newXObject("Image", pdf.context.register(wholeStream(lib, dict, raw.data)));
    out.pushOperators(lib.pushGraphicsState(), lib.concatTransformationMatrix(w, 0, 0, h, 0, 0), lib.drawObject(name), lib.popGraphicsState());
  }
}
