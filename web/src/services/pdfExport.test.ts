import { inflateSync } from "node:zlib";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRawStream, type PDFPage } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { buildLesson, buildPage } from "../document/build";
import type { AssetRef, BeautifiedItem, LessonDocument, Page, ThreeDItem } from "../document/types";
import { png } from "../../e2e/pictures.mjs";
import { opaquePng } from "../pdf/opaquePng";
import type { FilesPort } from "../ports/types";
import { foldAscii } from "../text/fold";
import { passThroughPng } from "../pdf/pdfAssembly";
import { buildExportInput, cleanFileTitle, createPageExport, exportLesson, SIMREADY_CREDIT, type Rasteriser } from "./pdfExport";

let ids = 0;
const makeId = (p: string) => `${p}_${++ids}`;
const page = (over: Partial<Page> = {}): Page => ({ ...buildPage("Trang", "white", "pg", makeId), ...over });
const lesson = (title: string, pages: Page[]): LessonDocument => ({ ...buildLesson("les_1", title, "white", 0, undefined, makeId), pages });

const formula = (latex: string): BeautifiedItem => ({
  id: "bi", x: 100, y: 200, width: 200, height: 40, text: "x2", latex, isFormula: true, fontStyle: "print",
  fontSize: 30, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
});
const frame = (sciencePreset?: ThreeDItem["sciencePreset"]): ThreeDItem => ({
  id: "td", x: 10, y: 10, width: 300, height: 200, showDashedHiddenEdges: false,
  camera: { position: [1, 1, 1], target: [0, 0, 0] }, drawThrough: false, kind: "science-model", title: "M", sciencePreset,
});

// Stands in for the canvas rasteriser (which needs a browser): a small real PNG per page.
const rasteriser = (drawn: string[] = []): Rasteriser => ({
  rasterisePage: async (p) => {
    drawn.push(p.id);
    return { png: png(4, 4), width: p.width, height: p.height };
  },
  studySheetPages: async () => [{ png: png(4, 4), width: 1240, height: 1754 }],
  options: () => ({}),
});

function pageText(pdfPage: PDFPage): string {
  const contents = pdfPage.node.lookup(PDFName.of("Contents"));
  const streams = contents instanceof PDFArray ? contents.asArray().map((r) => pdfPage.doc.context.lookup(r)) : [contents];
  return streams
    .map((s) => {
      const raw = (s as PDFRawStream).getContents();
      const filtered = (s as PDFRawStream).dict.get(PDFName.of("Filter"));
      return Buffer.from(filtered ? inflateSync(raw) : raw).toString("latin1");
    })
    .join("\n");
}

describe("file names and PDF texts", () => {
  it.each([
    ["Bài 1: Hàm số?", "Bài 1  Hàm số"],
    [':*?"<>|', "Vellora"],
    ["a/b\\c", "a b c"],
  ])("%j is saved as %j", (title, name) => expect(cleanFileTitle(title)).toBe(name));

  it.each([
    ["Đạo hàm", "Dao ham"],
    ["π ≈ 3.14", "? ? 3.14"],
    ["Tiếng Việt 🙂", "Tieng Viet ?"],
  ])("%j is written as %j", (text, ascii) => expect(foldAscii(text)).toBe(ascii));
});

describe("exportLesson", () => {
  it("writes one page per page at its size, the folded title, producer, and the credit only where a catalogue model is", async () => {
    const doc = lesson("Đạo hàm", [page(), page({ width: 900, height: 600, threeDItems: [frame("nvidia-simready")], beautifiedItems: [formula("\\frac{a}{b}")] })]);
    const built = await buildExportInput(doc, new Map(), false, async () => new Uint8Array());
    expect(built.credits).toEqual([SIMREADY_CREDIT]);
    const pdf = await PDFDocument.load(await exportLesson(built, rasteriser()), { updateMetadata: false });
    expect(pdf.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([[1280, 820], [900, 600]]);
    expect(pdf.getTitle()).toBe("Dao ham");
    expect(pdf.getProducer()).toBe("Vellora");
    expect(pdf.getSubject()).toBe("3D models: NVIDIA SimReady Assets - licensed CC-BY-4.0");
    const [first, second] = pdf.getPages().map(pageText);
    expect(first).not.toContain("SimReady");
    expect(first).not.toContain("Tj");
    // The formula's plain reading "(a)/(b)", hex-encoded by the writer, at (x, page height − y − font size).
    const plain = Buffer.from("(a)/(b)").toString("hex").toUpperCase();
    expect(second).toMatch(new RegExp(`/Helvetica-\\d+ 18 Tf\n24 TL\n1 0 0 1 100 370 Tm\n<${plain}> Tj`));
    expect(second).toContain(`<${Buffer.from("3D models: NVIDIA SimReady Assets - licensed CC-BY-4.0").toString("hex").toUpperCase()}> Tj`);
  });

  it("prints the credit only on the pages that hold a catalogue model, not on every page with a 3-D frame", async () => {
    const doc = lesson("Bài", [page({ threeDItems: [frame("dna")] }), page({ threeDItems: [frame("nvidia-simready")] }), page({ threeDItems: [frame("custom-obj")] })]);
    const built = await buildExportInput(doc, new Map(), false, async () => new Uint8Array());
    const pdf = await PDFDocument.load(await exportLesson(built, rasteriser()), { updateMetadata: false });
    const credit = `<${Buffer.from("3D models: NVIDIA SimReady Assets - licensed CC-BY-4.0").toString("hex").toUpperCase()}> Tj`;
    expect(pdf.getPages().map((p) => pageText(p).includes(credit))).toEqual([false, true, false]);
  });

  it("without a catalogue model sets no subject; a study sheet follows the pages", async () => {
    const doc = lesson("Bài", [page({ threeDItems: [frame("dna")] })]);
    const built = await buildExportInput(doc, new Map(), true, async () => new Uint8Array());
    const pdf = await PDFDocument.load(await exportLesson(built, rasteriser()), { updateMetadata: false });
    expect(built.credits).toEqual([]);
    expect(pdf.getSubject()).toBeUndefined();
    expect(pdf.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([[1280, 820], [1240, 1754]]);
  });
});

describe("page pictures in the PDF", () => {
  it("takes an opaque RGB picture's data as it is, and it inflates to the picture's rows", async () => {
    const picture = png(3, 2, [200, 10, 20]);
    const doc = lesson("P", [page({ width: 3, height: 2 })]);
    const raster: Rasteriser = { ...rasteriser(), rasterisePage: async () => ({ png: picture, width: 3, height: 2 }) };
    const built = await buildExportInput(doc, new Map(), false, async () => new Uint8Array());
    const pdf = await PDFDocument.load(await exportLesson(built, raster));
    const xobjects = pdf.getPage(0).node.Resources()!.lookup(PDFName.of("XObject"), PDFDict);
    const image = pdf.context.lookup(xobjects.values()[0]) as PDFRawStream;
    expect(image.dict.get(PDFName.of("Width"))!.toString()).toBe("3");
    expect(image.dict.get(PDFName.of("ColorSpace"))!.toString()).toBe("/DeviceRGB");
    expect(image.dict.lookup(PDFName.of("DecodeParms"), PDFDict).get(PDFName.of("Predictor"))!.toString()).toBe("15");
    const row = [0, 200, 10, 20, 200, 10, 20, 200, 10, 20];
    expect([...inflateSync(image.getContents())]).toEqual([...row, ...row]);
  });

  it.each([
    ["RGBA", 25, 6],
    ["16-bit", 24, 16],
    ["interlaced", 28, 1],
  ])("leaves a %s picture to the general embedding", (_name, offset, value) => {
    const picture = png(3, 2).slice();
    picture[offset] = value;
    expect(passThroughPng(picture)).toBeNull();
  });

  it("takes the encoder's pictures of drawn pages as they are", async () => {
    const rgba = new Uint8Array(5 * 4 * 4).map((_, i) => (i * 37) % 256);
    const raw = passThroughPng(await opaquePng(rgba, 5, 4));
    expect(raw).toMatchObject({ width: 5, height: 4, colors: 3 });
  });

  it("refuses bytes that are not a PNG or cut short", () => {
    expect(passThroughPng(new Uint8Array(40))).toBeNull();
    expect(passThroughPng(png(3, 2).slice(0, 40))).toBeNull();
  });

  it("never throws on damaged pictures: every cut and seeded byte flips of a real one", () => {
    const good = png(5, 3);
    let seed = 11;
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    for (let cut = 0; cut <= good.length; cut++) expect(() => passThroughPng(good.slice(0, cut))).not.toThrow();
    for (let i = 0; i < 500; i++) {
      const bad = good.slice();
      for (let k = 0; k < 3; k++) bad[Math.floor(rnd() * bad.length)] = Math.floor(rnd() * 256);
      expect(() => passThroughPng(bad)).not.toThrow();
    }
  });
});

describe("buildExportInput", () => {
  it("reads every picture once, however many pages use it", async () => {
    const ref = (h: string): AssetRef => ({ assetHash: h, ext: "png", mime: "image/png", bytes: 1 });
    const img = (h: string) => ({ id: "im", x: 0, y: 0, width: 1, height: 1, asset: ref(h) });
    const doc = lesson("B", [
      page({ backgroundAsset: ref("a"), images: [img("b"), img("a")] }),
      page({ images: [img("b")] }),
    ]);
    const reads: string[] = [];
    const built = await buildExportInput(doc, new Map(), false, async (r) => {
      reads.push(r.assetHash);
      return new Uint8Array([1]);
    });
    expect(reads).toEqual(["a", "b"]);
    expect([...built.assets.keys()]).toEqual(["a", "b"]);
  });
});

describe("createPageExport", () => {
  function files(answer: string | null) {
    const written: { token: string; bytes: Uint8Array }[] = [];
    const asked: [string, string][] = [];
    const port: FilesPort = {
      pickOpen: async () => null,
      pickSave: async (kind, name) => {
        asked.push([kind, name]);
        return answer ? { token: "tok", name: answer, ext: "", size: 0 } : null;
      },
      readPicked: async () => new Uint8Array(),
      writePicked: async (token, bytes) => void written.push({ token, bytes }),
      importPickedAsset: async () => ({ assetHash: "", ext: "", mime: "", bytes: 0 }),
      takeDropped: async () => ({ files: [], refused: 0, refusedNames: [] }),
    };
    return { port, written, asked };
  }
  const assets = { put: async () => ({ assetHash: "", ext: "", mime: "", bytes: 0 }), read: async () => new Uint8Array(), readHead: async () => new Uint8Array() };

  it("asks where to save before drawing a page: a cancelled dialog draws and writes nothing and answers null", async () => {
    const f = files(null);
    const drawn: string[] = [];
    const out = await createPageExport(f.port, assets, rasteriser(drawn)).exportPdf(lesson("Bài 1: Hàm số?", [page()]), new Map());
    expect(out).toBeNull();
    expect(drawn).toEqual([]);
    expect(f.written).toEqual([]);
    expect(f.asked).toEqual([["pdf", "Bài 1  Hàm số.pdf"]]);
  });

  it("an infinite board exports as one page of its size, its PNG named after the board", async () => {
    const doc = { ...lesson("Lớp 10", [page(), page()]), mode: "infinite" as const };
    doc.infiniteBoard = { ...doc.infiniteBoard, width: 3000, height: 2000 };
    const f = files("out.pdf");
    const summary = await createPageExport(f.port, assets, rasteriser()).exportPdf(doc, new Map(), true);
    expect(summary).toEqual({ pages: 1, studySheet: true, name: "out.pdf" });
    const pdf = await PDFDocument.load(f.written[0].bytes, { updateMetadata: false });
    expect(pdf.getPage(0).getSize()).toEqual({ width: 3000, height: 2000 });

    const drawn: string[] = [];
    const g = files("b.png");
    const shot = await createPageExport(g.port, assets, rasteriser(drawn)).exportPagePng(doc, new Map());
    expect(g.asked).toEqual([["png", "Lớp 10-bang.png"]]);
    expect(drawn).toEqual([doc.infiniteBoard.id]);
    expect(shot).toEqual({ pageName: doc.infiniteBoard.name, name: "b.png" });
  });

  it("reports page k of n after each page, and a cancelled export writes nothing and answers null", async () => {
    const doc = lesson("Dài", [page(), page(), page(), page()]);
    const steps: string[] = [];
    const job = { cancelled: false, progress: (done: number, total: number) => void steps.push(`${done}/${total}`), commit: () => true };
    const f = files("dai.pdf");
    expect(await createPageExport(f.port, assets, rasteriser()).exportPdf(doc, new Map(), false, job)).toEqual({ pages: 4, studySheet: false, name: "dai.pdf" });
    expect(steps).toEqual(["0/4", "1/4", "2/4", "3/4", "4/4"]);

    const drawn: string[] = [];
    const stopping = { cancelled: false, progress: (done: number) => void (stopping.cancelled = done === 2), commit: () => !stopping.cancelled };
    const g = files("dai.pdf");
    expect(await createPageExport(g.port, assets, rasteriser(drawn)).exportPdf(doc, new Map(), false, stopping)).toBeNull();
    expect([drawn.length, g.written]).toEqual([2, []]);
  });

  it("the shown page's PNG is named by its 1-based number", async () => {
    const doc = { ...lesson("T", [page(), page({ name: "Hai" })]), activePageIndex: 1 };
    const g = files("x.png");
    const shot = await createPageExport(g.port, assets, rasteriser()).exportPagePng(doc, new Map());
    expect(g.asked).toEqual([["png", "T-trang-2.png"]]);
    expect(shot).toEqual({ pageName: "Hai", name: "x.png" });
    expect([...g.written[0].bytes.slice(1, 4)]).toEqual([80, 78, 71]);
  });
});
