import { describe, expect, it, vi } from "vitest";
import { buildLesson, buildPage } from "../document/build";
import type { AssetRef, LessonDocument } from "../document/types";
import { rasterScale } from "../pdf/scale";
import type { OnPdfPage, PdfRaster } from "../pdf/render";
import { makeAppError } from "../errors/appError";
import type { AssetsPort, FilesPort, PresentationImport, PresentationPort } from "../ports/types";
import { createPageImport, insertPages, PICTURES_AHEAD, PUTS_IN_FLIGHT, rasterToPages } from "./pageImport";

const ref = (n: number): AssetRef => ({ assetHash: String(n).repeat(64).slice(0, 64), ext: "png", mime: "image/png", bytes: n });
let counter = 0;
const makeId = (prefix: string) => `${prefix}_${++counter}`;
const pageNamed = (name: string) => buildPage(name, "white", "pg", makeId);

function raster(total: number, shown = total): PdfRaster {
  return {
    totalPages: total,
    pages: Array.from({ length: shown }, () => ({ png: new Uint8Array([1]), width: 714, height: 1010 })),
  };
}

describe("PDF page sizes", () => {
  it.each([
    [595.28, 841.89, 1.5, [893, 1263]],
    [5000, 5000, 0.8, [4000, 4000]],
    [4000, 1000, 1.024, [4096, 1024]],
  ])("a page of %f by %f points is drawn at %f", (w, h, scale, px) => {
    const s = rasterScale(w, h);
    expect(s).toBeCloseTo(scale, 6);
    expect([Math.round(w * s), Math.round(h * s)]).toEqual(px);
  });
});

describe("inserting pages", () => {
  const withStroke = (doc: LessonDocument): LessonDocument => ({
    ...doc,
    pages: doc.pages.map((p, i) =>
      i === doc.activePageIndex ? { ...p, strokes: [{ id: "st_1" } as LessonDocument["pages"][0]["strokes"][0]] } : p,
    ),
  });

  it("replaces a blank shown page, follows a written one, and leaves the infinite board for pages", () => {
    const fresh = buildLesson("les_1", "T", "white", 0);
    const added = [pageNamed("A"), pageNamed("B")];
    const replaced = insertPages(fresh, added);
    expect(replaced.pages.map((p) => p.name)).toEqual(["A", "B"]);
    expect(replaced.activePageIndex).toBe(0);

    const written = withStroke(fresh);
    const after = insertPages(written, added);
    expect(after.pages.map((p) => p.name)).toEqual([fresh.pages[0].name, "A", "B"]);
    expect(after.activePageIndex).toBe(1);

    const infinite = { ...fresh, mode: "infinite" as const };
    const switched = insertPages(infinite, added);
    expect(switched.mode).toBe("paged");
    expect(switched.pages).toHaveLength(3);
    expect(insertPages(fresh, [])).toBe(fresh);
  });
});

describe("PDF import", () => {
  it("stores each page's picture in order, names the pages and says when pages were left out", async () => {
    const put = vi.fn(async (_l: string, _b: Uint8Array, _e: string) => ref(put.mock.calls.length));
    const renderPdf = vi.fn(async () => raster(75, 60));
    const { pages, notice } = await rasterToPages("les_1", new Uint8Array([1]), "Đề thi", {
      renderPdf,
      assets: { put },
      makeId,
    });
    expect(renderPdf).toHaveBeenCalledWith(expect.any(Uint8Array), 60, expect.any(Function));
    expect(pages).toHaveLength(60);
    expect(pages[1]).toMatchObject({ name: "Đề thi — trang 2", width: 714, height: 1010, paper: "white" });
    expect(pages[1].backgroundAsset).toEqual({ ...ref(2), pageNumber: 2 });
    expect(notice).toBe("PDF có 75 trang; đã nhập 60 trang đầu. Hãy tách tệp để nhập phần còn lại.");
    const short = await rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: async () => raster(2), assets: { put }, makeId });
    expect(short.notice).toBeNull();
    await expect(
      rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: async () => raster(0), assets: { put }, makeId }),
    ).rejects.toMatchObject({ code: "E_CORRUPT", message: "Tệp PDF không có trang nào đọc được." });
  });

  // A renderer that draws `count` pages, telling of each one and waiting on its answer as the real one does, with a turn of the event loop per page as pdf.js takes.
  const tellingRenderer = (count: number, log: string[]) => async (_b: Uint8Array, _cap: number, onPage?: OnPdfPage) => {
    const pages = [];
    for (let n = 1; n <= count; n++) {
      await new Promise<void>((ok) => setImmediate(ok));
      log.push(`draw ${n}`);
      const page = { png: new Uint8Array([n]), width: 714, height: 1010 };
      pages.push(page);
      await onPage?.(page, n, count);
    }
    return { pages, totalPages: count };
  };

  it("stores each picture while the next page is drawn, in page order, and reports page k of n", async () => {
    const log: string[] = [];
    const put = vi.fn(async (_l: string, png: Uint8Array) => {
      log.push(`put ${png[0]}`);
      return ref(png[0]);
    });
    const job = { progress: (done: number, total: number) => void log.push(`${done}/${total}`), finish: () => {} };
    const { pages } = await rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: tellingRenderer(3, log), assets: { put }, makeId, job });
    expect(pages.map((p) => p.backgroundAsset?.pageNumber)).toEqual([1, 2, 3]);
    expect(pages.map((p) => p.backgroundAsset?.bytes)).toEqual([1, 2, 3]);
    expect(log).toEqual(["draw 1", "put 1", "1/3", "draw 2", "put 2", "2/3", "draw 3", "put 3", "3/3"]);
  });

  it("a failed store stops the drawing and fails the import with its error", async () => {
    const log: string[] = [];
    const put = vi.fn(async (_l: string, png: Uint8Array) => {
      if (png[0] === 2) throw makeAppError("E_FULL");
      return ref(png[0]);
    });
    await expect(rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: tellingRenderer(10, log), assets: { put }, makeId })).rejects.toMatchObject({
      code: "E_FULL",
    });
    expect(log.length).toBeLessThan(10);
  });

  // A store whose puts each wait until the test ends them, in whatever order it likes; page n's picture is [n].
  // Before and after ending one, the renderer gets turns of the event loop enough to draw all it may (it takes one a page).
  const turns = async () => {
    for (let turn = 0; turn < 40; turn++) await new Promise<void>((ok) => setImmediate(ok));
  };
  function heldStore(failing: number[]) {
    const held = new Map<number, () => void>();
    const seen = { running: 0, most: 0, started: 0, ended: 0, order: [] as number[] };
    const put = async (_l: string, png: Uint8Array) => {
      seen.started++;
      seen.order.push(png[0]);
      seen.most = Math.max(seen.most, ++seen.running);
      await new Promise<void>((ok) => held.set(png[0], ok));
      seen.running--;
      seen.ended++;
      if (failing.includes(png[0])) throw makeAppError("E_FULL", `trang ${png[0]}`);
      return ref(png[0]);
    };
    const end = async (page: number) => {
      await turns();
      held.get(page)!();
      await turns();
    };
    return { put, end, seen };
  }

  it("keeps three stores in flight, begun in page order, and places each picture at its page, whatever order they end in", async () => {
    const store = heldStore([]);
    const progress: string[] = [];
    const job = { progress: (done: number, total: number) => void progress.push(`${done}/${total}`), finish: () => {} };
    const run = rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: tellingRenderer(6, []), assets: store, makeId, job });
    for (const page of [3, 2, 1, 6, 5, 4]) await store.end(page);
    const { pages } = await run;
    expect(store.seen.most).toBe(PUTS_IN_FLIGHT);
    expect(store.seen.order).toEqual([1, 2, 3, 4, 5, 6]);
    expect(pages.map((p) => [p.name, p.backgroundAsset?.bytes, p.backgroundAsset?.pageNumber])).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => [`x — trang ${n}`, n, n]),
    );
    // Page k of n counts the pages stored from the first on.
    expect(progress).toEqual(["3/6", "6/6"]);
  });

  // Pages drawn before the drawing waits for the stores: three stored and eight waiting.
  const ahead = PUTS_IN_FLIGHT + PICTURES_AHEAD;
  it.each([
    { name: "a later page fails first, an earlier one after", failing: [2, 3], endOrder: [3, 2, 1], error: "trang 2", drawn: ahead },
    { name: "the first page fails after later ones were stored", failing: [1], endOrder: [2, 3, 1, 4, 5], error: "trang 1", drawn: ahead + 2 },
    { name: "the last page fails after the drawing ended", failing: [20], endOrder: Array.from({ length: 20 }, (_, k) => k + 1), error: "trang 20", drawn: 20 },
  ])("$name: the import fails with the first page's error, draws no further and leaves no store running", async ({ failing, endOrder, error, drawn }) => {
    const store = heldStore(failing);
    const log: string[] = [];
    const progress: string[] = [];
    const job = { progress: (done: number, total: number) => void progress.push(`${done}/${total}`), finish: () => {} };
    const run = rasterToPages("les_1", new Uint8Array([1]), "x", { renderPdf: tellingRenderer(20, log), assets: store, makeId, job }).then(
      () => null,
      (e: unknown) => e,
    );
    for (const page of endOrder) await store.end(page);
    expect(await run).toMatchObject({ code: "E_FULL", message: error });
    expect(log).toEqual(Array.from({ length: drawn }, (_, k) => `draw ${k + 1}`));
    expect(store.seen).toMatchObject({ started: endOrder.length, ended: endOrder.length, running: 0 });
    expect(progress).not.toContain("20/20");
  });

  it("shows its progress card for the time of the import", async () => {
    const files = {
      pickOpen: async () => ({ token: "t", name: "a.pdf", ext: "pdf", size: 1 }),
      readPicked: async () => new Uint8Array([37]),
    } as unknown as FilesPort;
    const events: string[] = [];
    const startJob = (label: string) => {
      events.push(label);
      return { progress: (d: number, t: number) => void events.push(`${d}/${t}`), finish: () => void events.push("done") };
    };
    const io = createPageImport(files, { put: async () => ref(1) } as unknown as AssetsPort, {} as PresentationPort, tellingRenderer(2, []), makeId, startJob);
    await io.importPdf("les_1");
    expect(events).toEqual(["Đang nhập PDF", "1/2", "2/2", "done"]);
  });

  it("reads the picked PDF and names pages after the file less its extension", async () => {
    const files = {
      pickOpen: vi.fn(async () => ({ token: "t", name: "Bài 3.PDF", ext: "pdf", size: 1 })),
      readPicked: vi.fn(async () => new Uint8Array([37])),
    } as unknown as FilesPort;
    const assets = { put: async () => ref(1) } as unknown as AssetsPort;
    const io = createPageImport(files, assets, {} as PresentationPort, async () => raster(1), makeId);
    const patch = await io.importPdf("les_1");
    expect(files.pickOpen).toHaveBeenCalledWith("pdf");
    expect(files.readPicked).toHaveBeenCalledWith("t");
    const doc = patch!.apply(buildLesson("les_1", "T", "white", 0));
    expect(doc.pages.map((p) => p.name)).toEqual(["Bài 3 — trang 1"]);
    const cancelled = createPageImport({ pickOpen: async () => null } as unknown as FilesPort, assets, {} as PresentationPort, vi.fn(), makeId);
    expect(await cancelled.importPdf("les_1")).toBeNull();
  });
});

describe("presentation import", () => {
  const picked = { pickOpen: async () => ({ token: "t", name: "Chương 1.pptx", ext: "pptx", size: 1 }) } as unknown as FilesPort;
  const port = (result: PresentationImport) =>
    ({ importPresentation: vi.fn(async () => result) }) as unknown as PresentationPort;

  it("makes one page per slide with its text and at most six pictures", async () => {
    const slides = [
      { index: 1, title: "", paragraphs: ["a"], images: Array.from({ length: 8 }, (_, k) => ref(k + 1)) },
      { index: 2, title: "Kết luận", paragraphs: [], images: [] },
    ];
    const io = createPageImport(picked, {} as AssetsPort, port({ kind: "slides", slides }), vi.fn(), makeId);
    const patch = await io.importPresentation("les_1");
    expect(patch!.notice).toBeUndefined();
    const doc = patch!.apply(buildLesson("les_1", "T", "white", 0));
    expect(doc.pages.map((p) => p.name)).toEqual(["Slide 1", "Kết luận"]);
    expect(doc.pages[0]).toMatchObject({ width: 1280, height: 820, slideContent: { title: "", paragraphs: ["a"] } });
    expect(doc.pages[0].images).toHaveLength(6);
    expect(doc.pages[0].images[5]).toMatchObject({ x: 760, y: 670, width: 440, height: 100, asset: ref(6) });
    await expect(
      createPageImport(picked, {} as AssetsPort, port({ kind: "slides", slides: [] }), vi.fn(), makeId).importPresentation("les_1"),
    ).rejects.toMatchObject({ code: "E_CORRUPT", message: "Tệp trình chiếu không có slide nào." });
  });

  it.each([
    [undefined, undefined],
    [0, undefined],
    [3, "3 ảnh hỏng không đọc được nên đã bỏ qua."],
  ])("tells of %j slide pictures the core left out: %j", async (droppedPictures, notice) => {
    const slides = [{ index: 1, title: "Mở đầu", paragraphs: [], images: [ref(1)] }];
    const io = createPageImport(picked, {} as AssetsPort, port({ kind: "slides", slides, droppedPictures }), vi.fn(), makeId);
    const patch = await io.importPresentation("les_1");
    expect(patch!.notice).toBe(notice);
    expect(patch!.apply(buildLesson("les_1", "T", "white", 0)).pages[0].images).toHaveLength(1);
  });

  it("draws a package's preview PDF, named after the whole file name", async () => {
    const read = vi.fn(async () => new Uint8Array([37]));
    const assets = { read, put: async () => ref(9) } as unknown as AssetsPort;
    const io = createPageImport(picked, assets, port({ kind: "previewPdf", asset: ref(4) }), async () => raster(1), makeId);
    const doc = (await io.importPresentation("les_1"))!.apply(buildLesson("les_1", "T", "white", 0));
    expect(read).toHaveBeenCalledWith("les_1", ref(4));
    expect(doc.pages[0].name).toBe("Chương 1.pptx — trang 1");
  });
});
