// A lesson handed over with its later pages still on the way: the board has
// its first pages at once, and no save ever writes it without the others.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildLesson } from "../document/build";
import { addElement, deletePage, goToPage } from "../document/edit";
import { UndoHistory } from "../document/history";
import { hasLaterPages, putArrivedPages } from "../document/laterPages";
import type { LessonDocument, Page, Stroke } from "../document/types";
import type { LessonSaveResult, StoragePort } from "../ports/types";
import type { SaveStatus } from "../stores/app";
import { windowClock } from "../base/clock";
import type { TextPieces } from "../base/textPieces";
import { createLessonService } from "./lessons";

const PAGES = 200;
const FIRST = 8;

const stroke = (id: string, x = 1): Stroke =>
  ({ id, tool: "pen", color: "#000000", width: 2, opacity: 1, points: [x, 2, 0.5, x + 1, 3, 0.5] }) as unknown as Stroke;

// A stored lesson of PAGES pages, each with ink of its own.
function storedLesson(): LessonDocument {
  const doc = buildLesson("les_big", "Sổ lớn", "white", 1);
  const pages: Page[] = [];
  for (let i = 0; i < PAGES; i++) {
    pages.push({ ...doc.pages[0], id: `pg_${i}`, name: `Trang ${i + 1}`, strokes: [stroke(`s${i}a`, i), stroke(`s${i}b`, i + 0.5)] });
  }
  return JSON.parse(JSON.stringify({ ...doc, pages })) as LessonDocument;
}

// The core's reply in parts: the leading pages whole, the others as shells
// (every array empty) and sent after, when the test lets them go.
function storageInParts(stored: LessonDocument) {
  const saves: LessonDocument[] = [];
  let send!: (shape?: (pages: unknown[]) => unknown[]) => void;
  let lose!: (error: unknown) => void;
  const later = stored.pages.map((_, i) => i).filter((i) => i >= FIRST);
  const shell = (p: Page) =>
    Object.fromEntries(Object.entries(p).map(([k, v]) => [k, Array.isArray(v) ? [] : v])) as unknown as Page;
  const storage = {
    open: async () => {
      const document = JSON.parse(JSON.stringify(stored)) as LessonDocument;
      document.pages = document.pages.map((p, i) => (i >= FIRST ? shell(p) : p));
      const pagesLater = new Promise<unknown>((ok, no) => {
        send = (shape = (pages) => pages) => ok(shape(JSON.parse(JSON.stringify(later.map((i) => stored.pages[i])))));
        lose = no;
      });
      return { json: "", document, pagesToCome: later, pagesLater, migratedFrom: null, recoveredFrom: null, droppedAssets: 0 };
    },
    save: async (_id: string, json: string | TextPieces): Promise<LessonSaveResult> => {
      saves.push(JSON.parse(String(json)));
      return { checksumSha256: "sum", savedAtMs: 1, strokeCount: 0 } as LessonSaveResult;
    },
  };
  return {
    port: storage as unknown as StoragePort,
    saves,
    send: (shape?: (pages: unknown[]) => unknown[]) => send(shape),
    lose: (e: unknown) => lose(e),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("a lesson opened before all its pages arrived", () => {
  let stored: LessonDocument;
  let store: ReturnType<typeof storageInParts>;
  let last: SaveStatus;
  let service: ReturnType<typeof createLessonService>;

  beforeEach(() => {
    vi.useFakeTimers({ now: 50_000 });
    stored = storedLesson();
    store = storageInParts(stored);
    service = createLessonService(store.port, windowClock, (s) => (last = s));
  });
  afterEach(() => vi.useRealTimers());

  it("shows its first pages whole and the rest as shells", async () => {
    const { doc, arriving } = await service.open("les_big");
    expect(arriving).toBeDefined();
    expect(doc.pages).toHaveLength(PAGES);
    expect(doc.pages.slice(0, FIRST)).toEqual(stored.pages.slice(0, FIRST));
    expect(doc.pages.slice(FIRST).every((p) => p.strokes.length === 0)).toBe(true);
    expect(doc.pages.map((p) => p.id)).toEqual(stored.pages.map((p) => p.id));
    expect(hasLaterPages(doc)).toBe(true);
  });

  it("a save made before the rest arrived waits for it and writes every page whole", async () => {
    const { doc } = await service.open("les_big");
    const drawn = addElement(doc, "strokes", stroke("new", 9));
    service.schedule(drawn);
    const flushed = service.flush();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store.saves).toHaveLength(0);
    expect(last.kind).toBe("saving");
    store.send();
    await flushed;
    expect(store.saves).toHaveLength(1);
    const written = store.saves[0];
    expect(written.pages).toHaveLength(PAGES);
    expect(written.pages[0].strokes.map((s) => s.id)).toEqual(["s0a", "s0b", "new"]);
    expect(written.pages.slice(1)).toEqual(stored.pages.slice(1));
    expect(last.kind).toBe("saved");
  });

  it("keeps what the teacher did to the pages before they arrived", async () => {
    const { doc } = await service.open("les_big");
    // Ink on a page still on its way goes on top of its own ink; a page
    // deleted stays deleted, and the page shown is the one chosen.
    let edited = addElement(goToPage(doc, 150), "strokes", stroke("on-a-shell", 4));
    edited = deletePage(edited, 120);
    edited = { ...edited, pages: [edited.pages[199 - 1], ...edited.pages.slice(0, 199 - 1)] };
    service.schedule(edited);
    const flushed = service.flush();
    store.send();
    await flushed;
    const written = store.saves[0];
    const expected = stored.pages.filter((_, i) => i !== 120);
    expected.unshift(expected.pop()!);
    expect(written.pages.map((p) => p.id)).toEqual(expected.map((p) => p.id));
    const page150 = written.pages.find((p) => p.id === "pg_150")!;
    expect(page150.strokes.map((s) => s.id)).toEqual(["s150a", "s150b", "on-a-shell"]);
    for (const p of written.pages.filter((p) => p.id !== "pg_150")) expect(p).toEqual(stored.pages.find((s) => s.id === p.id));
  });

  it("writes nothing when the rest never comes: the change stays pending and the teacher is told", async () => {
    const { doc, arriving } = await service.open("les_big");
    arriving!.catch(() => undefined);
    service.schedule(addElement(doc, "strokes", stroke("new")));
    const flushed = service.flush();
    store.lose(new TypeError("connection reset"));
    await flushed;
    expect(store.saves).toHaveLength(0);
    expect(service.hasPending()).toBe(true);
    expect(last.kind).toBe("error");
    await expect(service.flushOrThrow()).rejects.toBeTruthy();
    expect(store.saves).toHaveLength(0);
  });

  // Pages are put back over their shells by their order: a rest of another
  // count than was announced cannot be matched to them, so none of it is
  // taken and nothing is written over the stored lesson.
  it.each([
    ["one page fewer", (pages: unknown[]) => pages.slice(1)],
    ["one page more", (pages: unknown[]) => [...pages, pages[0]]],
  ])("refuses a rest with %s than announced and writes nothing", async (_, shape) => {
    const { doc, arriving } = await service.open("les_big");
    const refused = expect(arriving).rejects.toMatchObject({ code: "E_IO" });
    service.schedule(addElement(doc, "strokes", stroke("new")));
    const flushed = service.flush();
    store.send(shape);
    await refused;
    await flushed;
    expect(store.saves).toHaveLength(0);
    expect(service.hasPending()).toBe(true);
    expect(last.kind).toBe("error");
  });

  it("a save after the rest arrived writes the pages as they came, and no undo step brings a shell back", async () => {
    const { doc, arriving } = await service.open("les_big");
    const history = new UndoHistory(doc);
    history.commit(addElement(doc, "strokes", stroke("before")));
    store.send();
    await arriving;
    history.mapAll(putArrivedPages);
    expect(hasLaterPages(history.current)).toBe(false);
    const undone = history.undo()!;
    expect(hasLaterPages(undone)).toBe(false);
    expect(undone.pages).toEqual(stored.pages);
    service.schedule(undone);
    await service.flush();
    await settle();
    expect(store.saves[0].pages).toEqual(stored.pages);
  });
});
