import { describe, expect, it } from "vitest";
import { AppError } from "../errors/appError";
import { buildLesson, buildPage, copyLessonWithId } from "./build";
import { createHarness, testLesson } from "../board/harness";
import { createIdMaker } from "./ids";
import { parseLesson } from "./parse";

const minimal = (over: Record<string, unknown> = {}) =>
  JSON.stringify({ schemaVersion: 2, id: "les_a", pages: [{ id: "pg_1", strokes: [] }], ...over });

function failure(text: string): AppError {
  try {
    parseLesson(text);
  } catch (e) {
    return e as AppError;
  }
  throw new Error("parseLesson accepted " + text);
}

describe("ids", () => {
  it("joins prefix, base-36 time, a wrapping counter and a random part", () => {
    const rnd = [0, 0.9999999];
    const make = createIdMaker({ now: () => 1_700_000_000_000, random: () => rnd.shift() ?? 0.5 });
    const a = make("st");
    const b = make("st");
    expect(a).toBe(`st_${(1_700_000_000_000).toString(36)}10`);
    expect(b).toBe(`st_${(1_700_000_000_000).toString(36)}2zz`);
    expect(make("st", 12.5)).toMatch(/^st_c\.i/);
  });

  it("stamps the engine's ink with its clock as it is, fraction and all", () => {
    const h = createHarness(testLesson(), { now: () => 1234.5 });
    h.drag([[100, 100], [140, 120], [180, 100]]);
    const [stroke] = h.engine.page.strokes;
    expect(stroke.id.startsWith(`st_${(1234.5).toString(36)}`)).toBe(true);
    expect(stroke.id).toContain(".");
  });

  it("wraps the counter at one million", () => {
    const make = createIdMaker({ now: () => 0, random: () => 0 });
    let last = "";
    for (let i = 0; i < 1_000_000; i++) last = make("x");
    expect(last).toBe("x_000");
    expect(make("x")).toBe("x_010");
  });
});

describe("builders", () => {
  it("builds a new lesson with the documented defaults and field order", () => {
    const doc = buildLesson("les_1", "Toán", "grid_5mm", 42, "cover_cobalt_classic");
    expect(Object.keys(doc)).toEqual([
      "schemaVersion", "id", "title", "mode", "activePageIndex", "updatedAtMs", "pages",
      "infiniteBoard", "stemTools", "classroomTimer", "classroomPicker", "coverId",
    ]);
    expect(doc.pages).toHaveLength(1);
    expect(doc.pages[0]).toMatchObject({ name: "Trang 1", paper: "grid_5mm", width: 1280, height: 820, backgroundAsset: null });
    expect(doc.infiniteBoard).toMatchObject({ name: "Bảng vô hạn", paper: "dots_5mm" });
    expect(doc.classroomTimer).toEqual({ visible: false, x: 40, y: 40, initialSec: 300, remainingSec: 300, endsAtMs: null });
    expect(doc.classroomPicker).toEqual({ visible: false, x: 40, y: 160 });
    expect(buildLesson("les_1", "T", "white", 1)).not.toHaveProperty("coverId");
  });

  it("gives a page eleven empty element arrays in order", () => {
    const page = buildPage("Trang 2", undefined, "pg");
    expect(Object.keys(page)).toEqual([
      "id", "name", "width", "height", "paper", "backgroundAsset", "strokes", "shapes", "texts",
      "beautifiedItems", "images", "threeDItems", "webVideos", "geometry", "graphs", "varTables", "calculators",
    ]);
    expect(page.paper).toBe("white");
    expect(page.id).toMatch(/^pg_/);
  });

  it("copies a lesson under a new id keeping page ids", () => {
    const doc = buildLesson("demo", "Mẫu", "white", 1);
    const copy = copyLessonWithId(doc, "les_2", 99);
    expect(copy).toMatchObject({ id: "les_2", updatedAtMs: 99 });
    expect(copy.pages[0].id).toBe(doc.pages[0].id);
    expect(doc.id).toBe("demo");
  });
});

describe("parseLesson", () => {
  it.each([
    ["not JSON", "{", "E_CORRUPT"],
    ["an array", "[]", "E_CORRUPT"],
    ["schema 3", minimal({ schemaVersion: 3 }), "E_VERSION"],
    ["schema 1", minimal({ schemaVersion: 1 }), "E_CORRUPT"],
    ["no schema", minimal({ schemaVersion: undefined }), "E_CORRUPT"],
    ["schema as text", minimal({ schemaVersion: "2" }), "E_CORRUPT"],
    ["empty id", minimal({ id: "" }), "E_CORRUPT"],
    ["no pages", minimal({ pages: [] }), "E_CORRUPT"],
    ["pages not an array", minimal({ pages: {} }), "E_CORRUPT"],
    ["strokes stored as an object", minimal({ pages: [{ id: "p", strokes: { a: 1 } }] }), "E_CORRUPT"],
  ])("refuses %s", (_name, text, code) => {
    const error = failure(text);
    expect(error).toBeInstanceOf(AppError);
    expect(error.code).toBe(code);
  });

  it("uses the default texts for its failures", () => {
    expect(failure("nope").message).toBe("Tệp sổ bị hỏng. Có thể khôi phục bản lưu trước.");
    expect(failure(minimal({ schemaVersion: 3 })).message).toBe(
      "Sổ được tạo bởi phiên bản Vellora mới hơn. Hãy cập nhật ứng dụng.",
    );
  });

  it.each([
    [7, 2],
    [-2, 0],
    [1, 1],
    [undefined, 0],
  ])("clamps activePageIndex %s to %s with three pages", (stored, expected) => {
    const pages = [{ id: "a", strokes: [] }, { id: "b", strokes: [] }, { id: "c", strokes: [] }];
    expect(parseLesson(minimal({ pages, activePageIndex: stored })).activePageIndex).toBe(expected);
  });

  it("completes pages and keeps fields it does not know", () => {
    const doc = parseLesson(
      minimal({ extraTop: { a: 1 }, pages: [{ id: "p", strokes: [], geometry: {}, shapes: null, extra: 5, paper: null }] }),
    );
    const page = doc.pages[0] as unknown as Record<string, unknown>;
    expect(page).toMatchObject({ shapes: [], geometry: [], texts: [], calculators: [], extra: 5, name: "Trang", width: 1280 });
    expect(page.paper).toBeNull();
    expect((doc as unknown as Record<string, unknown>).extraTop).toEqual({ a: 1 });
  });

  it("fills the absent top-level records with the new-lesson defaults", () => {
    const doc = parseLesson(minimal({ stemTools: { ruler: { x: 1, y: 2, angle: 0, length: 300 } } }));
    expect(doc.title).toBe("Sổ chưa đặt tên");
    expect(doc.mode).toBe("paged");
    expect(doc.updatedAtMs).toBe(0);
    expect(doc.classroomPicker).toEqual({ visible: false, x: 40, y: 160 });
    expect(doc.stemTools).toEqual({ ruler: { x: 1, y: 2, angle: 0, length: 300 }, protractor: null, compass: null, axes2d: null });
  });

  it("makes a fresh infinite board each time one is missing", () => {
    const a = parseLesson(minimal());
    const b = parseLesson(minimal());
    expect(a.infiniteBoard).toMatchObject({ name: "Bảng vô hạn", paper: "dots_5mm" });
    expect(a.infiniteBoard.id).toMatch(/^pg_/);
    expect(a.infiniteBoard.id).not.toBe(b.infiniteBoard.id);
  });

  it("reads a version-1 upgrade with a bare background and float numbers", () => {
    const text =
      '{"id":"les_v1","pages":[{"backgroundAsset":{"assetHash":"' + "a".repeat(64) +
      '","bytes":3,"ext":"png","mime":"image/png"},"height":820.0,"id":"pg_x","name":"Trang 1","paper":"lined_wide","shapes":[],"strokes":[],"texts":[],"width":1280.0}],"schemaVersion":2,"title":"Cũ"}';
    const doc = parseLesson(text);
    expect(doc.pages[0].backgroundAsset).toEqual({ assetHash: "a".repeat(64), bytes: 3, ext: "png", mime: "image/png" });
    expect(doc.pages[0].graphs).toEqual([]);
    expect(doc.title).toBe("Cũ");
  });
});
