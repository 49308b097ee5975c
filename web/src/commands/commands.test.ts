import { beforeEach, describe, expect, it, vi } from "vitest";
import { afterFrame } from "../base/nextTask";
import { register_3d_snapshot } from "../base/snapshots3d";
import { createHarness, testLesson } from "../board/harness";
import { buildPage, buildPlaceholderLesson } from "../document/build";
import { MAX_OVERLAP, overlapShare } from "../document/placement";
import { makeAppError } from "../errors/appError";
import type { ImportPatch, LessonDocument, Stroke } from "../document/types";
import type { Services } from "../services/types";
import { initialAppState, useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { previewMeta } from "../preview/storagePort";
import { defaultReviewState } from "../stores/review";
import { useSettingsStore } from "../stores/settings";
import { foldText } from "../text/fold";
import { searchCommands, rankCommands, QUICK_COMMANDS } from "./catalogue";
import { useJobStore } from "../stores/jobs";
import { createDispatcher, pageBucket, EXPORT_BUSY_TEXT, EXPORT_JOB_LABEL, NO_LESSON_TEXT, NO_SNAPSHOT_TEXT } from "./dispatcher";
import { insertPages } from "../services/pageImport";
import { applyImportResult, SWITCHED_LESSON_TEXT } from "./imports";
import { classifyKey, type KeyFacts } from "./keymap";
import { runQuickCommand } from "./quick";
import {
  journeyContext,
  ringArc,
  ringReduce,
  selectJourney,
  wedgePath,
  wedgeSpans,
  JOURNEYS,
  type RingState,
  type JourneyContext,
} from "./ring";

const facts = (over: Partial<KeyFacts>): KeyFacts => ({
  key: "p",
  isComposing: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  targetEditable: false,
  ...over,
});

describe("key map", () => {
  it.each([
    ["p in a text field types", { targetEditable: true }, false, false, null],
    ["Ctrl+K in a text field opens search", { key: "k", ctrlKey: true, targetEditable: true }, false, false, { kind: "command-search" }],
    ["Ctrl+Z in a text field is the field's", { key: "z", ctrlKey: true, targetEditable: true }, false, false, null],
    ["Ctrl+Z under a dialog undoes", { key: "z", ctrlKey: true }, false, true, { kind: "undo" }],
    ["Cmd+Shift+Z redoes", { key: "Z", metaKey: true, shiftKey: true }, false, false, { kind: "redo" }],
    ["Ctrl+Y redoes", { key: "y", ctrlKey: true }, false, false, { kind: "redo" }],
    ["Ctrl+J opens the assistant even in a field", { key: "j", ctrlKey: true, targetEditable: true }, false, false, { kind: "assistant" }],
    ["Ctrl+Shift+K is nothing", { key: "K", ctrlKey: true, shiftKey: true }, false, false, null],
    ["Alt+/ opens search", { key: "/", altKey: true }, false, false, { kind: "command-search" }],
    ["p under a dialog does nothing", {}, false, true, null],
    ["q under a dialog does nothing", { key: "q" }, false, true, null],
    ["Escape", { key: "Escape" }, false, false, { kind: "escape" }],
    ["composing swallows everything", { key: "k", ctrlKey: true, isComposing: true }, false, false, null],
    ["Process key", { key: "Process" }, false, false, null],
    ["p with the ring open goes to the ring", {}, true, false, { kind: "radial-key", key: "p" }],
    ["Q with the ring open toggles it", { key: "Q" }, true, false, { kind: "radial-toggle" }],
    ["Delete", { key: "Delete" }, false, false, { kind: "delete" }],
    ["Backspace", { key: "Backspace" }, false, false, { kind: "delete" }],
    ["P picks the pen", { key: "P" }, false, false, { kind: "command", command: "pen" }],
    ["v picks select", { key: "v" }, false, false, { kind: "command", command: "select" }],
    ["Alt+p is nothing", { altKey: true }, false, false, null],
    ["x is nothing", { key: "x" }, false, false, null],
  ] as const)("%s", (_name, over, ring, modal, action) => {
    expect(classifyKey(facts(over), ring, modal)).toEqual(action);
  });
});

describe("command search", () => {
  it.each([
    ["bút", true, ["tool-pen", "tool-smart-pen", "tool-highlighter", "tool-laser"]],
    ["sang toi", true, ["view-theme"]],
    ["PDF", false, []],
    [
      "",
      false,
      ["new-lesson", "go-home", "backup-pack", "view-theme", "view-locale", "check-update", "send-feedback", "open-settings"],
    ],
  ] as const)("%j (lesson shown: %s)", (query, shown, ids) => {
    expect(searchCommands(query, shown).map((c) => c.id)).toEqual(ids);
  });

  it("gives the four pens 65 points each", () => {
    expect(rankCommands("bút").map((r) => r.score)).toEqual([65, 65, 65, 65]);
  });

  it("shows the first ten entries for an empty query with a lesson", () => {
    const ids = searchCommands("", true).map((c) => c.id);
    expect([ids.length, ids[0], ids[9]]).toEqual([10, "new-lesson", "tool-highlighter"]);
  });

  it("ranks titles beginning with the letter first for a one-letter query", () => {
    const ranked = rankCommands("a");
    const all = QUICK_COMMANDS.filter((c) => `${foldText(c.title)} ${foldText(c.category)} ${c.keywords}`.includes("a"));
    expect(all.length).toBeGreaterThan(12);
    expect(ranked.length).toBe(12);
    expect(ranked.slice(0, 2).map((r) => [r.entry.id, r.score])).toEqual([
      ["view-outline", 65],
      ["view-ruler", 65],
    ]);
    const rest = ranked.slice(2);
    expect(rest.every((r) => r.score === 50)).toBe(true);
    const order = rest.map((r) => QUICK_COMMANDS.indexOf(r.entry));
    expect(order).toEqual([...order].sort((a, b) => a - b));
  });

  it("finds the same commands for words typed composed or pasted with separate marks", () => {
    for (const [query, id] of [
      ["Xuất PDF", "export-study"],
      ["bút dạ", "tool-highlighter"],
      ["thước đo góc", "stem-protractor"],
    ]) {
      expect(rankCommands(query.normalize("NFD"))).toEqual(rankCommands(query));
      expect(searchCommands(query)).toContainEqual(expect.objectContaining({ id }));
    }
  });

  it("holds 54 entries with unique ids", () => {
    expect(new Set(QUICK_COMMANDS.map((c) => c.id)).size).toBe(54);
  });
});

describe("command ring", () => {
  const at: RingState = { kind: "ring1", x: 10, y: 20 };
  const note1 = JOURNEYS.note.steps[0].ring3;
  const key = (k: string) => ({ type: "key" as const, key: k, suggestions: note1 });

  it.each([
    ["Q then 1 opens the pens", at, [key("1")], { kind: "ring2", x: 10, y: 20, parentId: "pen-group" }, null],
    ["1 then 3 gives red ink", at, [key("1"), key("3")], { kind: "closed" }, "color-red"],
    ["5 then 0 goes back", at, [key("5"), key("0")], at, null],
    ["0 on the first ring closes", at, [key("0")], { kind: "closed" }, null],
    ["5 in the pen group does nothing", at, [key("1"), key("5")], { kind: "ring2", x: 10, y: 20, parentId: "pen-group" }, null],
    ["a suggestion letter runs it, even in a group", at, [key("1"), key("a")], { kind: "closed" }, "beautify"],
    ["Escape closes", at, [key("Escape")], { kind: "closed" }, null],
    ["keys are ignored while closed", { kind: "closed" }, [key("2")], { kind: "closed" }, null],
    ["an unknown pick changes nothing", at, [{ type: "pick" as const, id: "nope" }], at, null],
    ["a leaf pick closes with its command", at, [{ type: "pick" as const, id: "eraser" }], { kind: "closed" }, "eraser"],
    ["toggle closes an open ring", at, [{ type: "toggle" as const, x: 0, y: 0 }], { kind: "closed" }, null],
  ] as const)("%s", (_n, start, events, state, command) => {
    let result = { state: start as RingState, command: null as string | null };
    for (const e of events) result = ringReduce(result.state, e);
    expect(result).toEqual({ state, command });
  });

  const ctx = (over: Partial<JourneyContext>): JourneyContext => ({
    hasPdfBackground: false,
    hasThreeD: false,
    darkPaper: false,
    hasSelection: false,
    activeTool: "pen",
    lastCommand: null,
    isLastPage: false,
    drawThroughActive: false,
    ...over,
  });

  it.each([
    ["plain page", {}, "note-1"],
    ["selection", { hasSelection: true }, "note-2"],
    ["after beautify, even with a selection", { hasSelection: true, lastCommand: "beautify" }, "note-3"],
    ["blackboard", { darkPaper: true }, "stem-1"],
    ["after open-3d", { darkPaper: true, hasThreeD: true, lastCommand: "open-3d" }, "stem-2"],
    ["drawing over 3-D", { hasThreeD: true, drawThroughActive: true }, "stem-3"],
    ["fresh PDF", { hasPdfBackground: true }, "pdf-1"],
    ["highlighting a PDF", { hasPdfBackground: true, activeTool: "highlighter" }, "pdf-2"],
    ["after a PDF export", { hasPdfBackground: true, lastCommand: "export-pdf" }, "pdf-3"],
  ])("%s is step %s", (_n, over, id) => {
    expect(selectJourney(ctx(over)).step.id).toBe(id);
  });

  it("derives the context from the document", () => {
    const doc = testLesson("blackboard", {});
    const twoPages = { ...doc, pages: [doc.pages[0], buildPage("Trang 2")], activePageIndex: 1 };
    expect(journeyContext(twoPages, { selectionCount: 2, tool: "lasso" }, "x")).toMatchObject({
      darkPaper: false,
      hasSelection: true,
      activeTool: "lasso",
      isLastPage: true,
    });
    expect(journeyContext(doc, null, null)).toMatchObject({ darkPaper: true, activeTool: "pen", isLastPage: false });
  });

  it("lays six wedges of 30 degrees over the right half for a left edge tab", () => {
    const spans = wedgeSpans(6, ringArc("C", "left"));
    expect(spans.map((s) => [s.from, s.to])).toEqual([
      [0, 30], [30, 60], [60, 90], [90, 120], [120, 150], [150, 180],
    ]);
    expect(ringArc("C", "right")).toEqual({ start: 180, sweep: 180 });
  });

  it("draws a wedge with two-decimal coordinates and a gap at each end", () => {
    expect(wedgePath(0, 0, 52, 132, { from: 0, to: 90, mid: 45 })).toBe(
      "M 2.76 -131.97 A 132.00 132.00 0 0 1 131.97 -2.76 L 51.99 -1.09 A 52.00 52.00 0 0 0 1.09 -51.99 Z",
    );
  });
});

// ---- dispatcher ----

function stroke(id: string, color = "#111111"): Stroke {
  return { id, tool: "pen", color, width: 2, layer: "base", bbox: [0, 0, 10, 10], points: [0, 0, 0.5, 10, 10, 0.5] };
}

function setup(doc: LessonDocument = testLesson("lined_wide")) {
  const h = createHarness(doc);
  const io = { exportPdf: vi.fn(), importImage: vi.fn(), exportPagePng: vi.fn(), putAsset: vi.fn() };
  const handwriting = { beautify: vi.fn() };
  const services = {
    engine: h.engine,
    lessons: { flush: vi.fn(async () => undefined), whole: vi.fn(async (doc: LessonDocument) => doc) },
    io,
    handwriting,
    account: { exportBackup: vi.fn(), rosterList: vi.fn(async () => []) },
    telemetry: { track: vi.fn(async () => true) },
    updater: { check: vi.fn() },
  } as unknown as Services;
  const dispatch = createDispatcher(services, () => Date.UTC(2026, 2, 9, 23, 0));
  return { h, engine: h.engine, services, dispatch, io, handwriting };
}

const toasts = () => useAppStore.getState().toasts.map((t) => [t.kind, t.text]);
const flushPromises = () => new Promise<void>((ok) => setTimeout(ok, 0));

// The frame an export waits for before its rating question comes in a task
// of its own, in no set order with a test's timers: its waits are watched.
vi.mock("../base/nextTask", async (importOriginal) => {
  const real = await importOriginal<typeof import("../base/nextTask")>();
  return { ...real, afterFrame: vi.fn(real.afterFrame) };
});

/**
 * Waits until the `n`th frame waited for has come and what waited for it
 * has run: the dispatcher's wait began before this one, so it goes on first.
 */
async function afterFrameNumber(n: number) {
  await vi.waitFor(() => expect(afterFrame).toHaveBeenCalledTimes(n));
  await vi.mocked(afterFrame).mock.results[n - 1].value;
}

beforeEach(() => {
  useAppStore.setState(initialAppState());
  useBoardStore.setState({ doc: null, ui: null, lastCommand: null });
});

describe("dispatcher", () => {
  it.each([
    ["eraser", "pen", "#dc2626"],
    ["highlighter", "highlighter", "#dc2626"],
    ["smart-pen", "smart-pen", "#dc2626"],
  ] as const)("color-red while the %s is active leaves the tool %s", (tool, after, color) => {
    const { engine, dispatch } = setup();
    engine.setTool(tool);
    dispatch("color-red");
    expect([engine.snapshot().tool, engine.snapshot().color]).toEqual([after, color]);
  });

  it("adds the page after the shown one, named by the page count", () => {
    const base = testLesson();
    const doc = { ...base, pages: [base.pages[0], buildPage("B"), buildPage("C")], activePageIndex: 0 };
    const { engine, dispatch } = setup(doc);
    dispatch("add-page");
    expect(engine.doc.pages.map((p) => p.name)).toEqual([base.pages[0].name, "Trang 4", "B", "C"]);
    expect(engine.doc.activePageIndex).toBe(1);
    engine.undo();
    expect(engine.doc.pages.length).toBe(3);
  });

  it("records unknown ids and does nothing else", () => {
    const { engine, dispatch } = setup();
    const before = engine.doc;
    dispatch("no-such-command");
    expect([useBoardStore.getState().lastCommand, engine.doc === before]).toEqual(["no-such-command", true]);
  });

  it("asks for a lesson first while the placeholder is shown, except for backups", async () => {
    const { dispatch, services } = setup(buildPlaceholderLesson());
    dispatch("pen");
    expect(useAppStore.getState().drawerOpen).toBe(true);
    expect(toasts()).toEqual([["info", NO_LESSON_TEXT]]);
    vi.mocked(services.account.exportBackup).mockResolvedValue({ lessons: 3, skipped: ["a"], folders: 0, assets: 0, bytes: 0 });
    useAppStore.getState().setLibrary({ lessons: [previewMeta("a", JSON.stringify({ title: "Toán 7" }), null, 0)] });
    dispatch("backup-pack");
    await flushPromises();
    expect(services.account.exportBackup).toHaveBeenCalledWith("Vellora-2026-03-09.vellorabackup");
    // A partial backup reads as the settings screen shows it: an error naming what was left out.
    expect(toasts().at(-1)).toEqual([
      "error",
      "Đã sao lưu 3 sổ, 0 thư mục. Bỏ qua 1 sổ hỏng không đọc được (“Toán 7”): chưa nên xoá dữ liệu.",
    ]);
  });

  it("restores only the newest beautified block", () => {
    const base = testLesson();
    const block = (id: string, s: Stroke) => ({
      id, x: 0, y: 0, width: 1, height: 1, text: id, latex: null, isFormula: false, fontStyle: "print" as const,
      fontSize: 16, color: "#000", candidates: [], engineUsed: "manual" as const, originalStrokes: [s],
    });
    const page = { ...base.pages[0], strokes: [stroke("s0")], beautifiedItems: [block("b1", stroke("s1")), block("b2", stroke("s2"))] };
    const { engine, dispatch } = setup({ ...base, pages: [page] });
    dispatch("restore-ink");
    expect(engine.page.beautifiedItems.map((b) => b.id)).toEqual(["b1"]);
    expect(engine.page.strokes.map((s) => s.id)).toEqual(["s0", "s2"]);
  });

  it.each([
    ["restore-ink", "Trang này chưa có khối chữ đẹp để khôi phục."],
    ["reset-3d", 'Trang này chưa có khung 3D. Chọn "Mở hình 3D" trước.'],
  ])("%s without material leaves the lesson and says why", (command, text) => {
    const { engine, dispatch } = setup();
    const before = engine.doc;
    dispatch(command);
    expect([engine.doc === before, toasts()]).toEqual([true, [["info", text]]]);
  });

  it("turns the first shown 3-D frame's picture into a picture beside it, and says so when none is drawn", async () => {
    const { engine, dispatch, io } = setup();
    dispatch("snap-3d");
    expect(toasts()).toEqual([["info", NO_SNAPSHOT_TEXT]]);
    dispatch("open-3d");
    dispatch("open-3d");
    const [first, second] = engine.page.threeDItems;
    // Only the second frame is on screen: the first has no picture, so nothing is taken.
    const offSecond = register_3d_snapshot(second.id, () => `data:image/png;base64,${btoa("PNG-second")}`);
    dispatch("snap-3d");
    expect(toasts().at(-1)).toEqual(["info", NO_SNAPSHOT_TEXT]);
    const offFirst = register_3d_snapshot(first.id, () => `data:image/png;base64,${btoa("PNG-first")}`);
    const asset = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 12 };
    io.putAsset.mockResolvedValue(asset);
    dispatch("snap-3d");
    await flushPromises();
    offFirst();
    offSecond();
    const [lessonId, bytes, ext] = io.putAsset.mock.calls[0];
    expect([lessonId, new TextDecoder().decode(bytes), ext]).toEqual([engine.doc.id, "PNG-first", "png"]);
    expect(engine.page.images).toEqual([
      { id: expect.stringMatching(/^im/), x: expect.any(Number), y: expect.any(Number), width: 420, height: 320, asset, label: "Góc nhìn Hình chóp S.ABCD" },
    ]);
    // Its own spot, just below and right of the frame, lies under the frame: it lands clear of both frames.
    const [picture] = engine.page.images;
    for (const f of [first, second]) {
      expect(picture.x >= f.x && picture.x < f.x + f.width && picture.y >= f.y && picture.y < f.y + f.height).toBe(false);
    }
  });

  it("opens the pyramid at the insertion point, then toggles drawing over it", () => {
    const { engine, dispatch } = setup();
    dispatch("open-3d");
    const frame = engine.page.threeDItems[0];
    expect([frame.x, frame.y, frame.title, frame.drawThrough]).toEqual([440, 250, "Hình chóp S.ABCD", false]);
    dispatch("draw-over-3d");
    expect(engine.page.threeDItems[0].drawThrough).toBe(true);
  });

  it.each([
    ["ruler", (d: LessonDocument) => d.stemTools.ruler],
    ["protractor", (d: LessonDocument) => d.stemTools.protractor],
    ["timer", (d: LessonDocument) => d.classroomTimer.visible || null],
    ["random-name", (d: LessonDocument) => d.classroomPicker.visible || null],
  ])("%s toggles on and off, one undo step each", async (command, read) => {
    const { engine, dispatch } = setup();
    dispatch(command);
    await flushPromises();
    expect(read(engine.doc)).toBeTruthy();
    dispatch(command);
    await flushPromises();
    expect(read(engine.doc)).toBeNull();
    engine.undo();
    expect(read(engine.doc)).toBeTruthy();
  });

  it.each([
    ["five names", async () => Array.from({ length: 5 }, (_, i) => ({ id: `r${i}` })), 310],
    ["a roster that cannot be read", async () => Promise.reject(makeAppError("E_IO")), 320],
  ])("opens the name picker where it fits as drawn with %s", async (_, roster, height) => {
    // A picture just below the card's own spot: clear of the card with a short list, not with a longer one.
    const base = testLesson();
    const asset = { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1 };
    const picture = { id: "im_1", x: 40, y: 370, width: 300, height: 200, asset };
    const { engine, dispatch, services } = setup({ ...base, pages: [{ ...base.pages[0], images: [picture] }] });
    vi.mocked(services.account.rosterList).mockImplementation(roster as never);
    dispatch("random-name");
    await flushPromises();
    const card = { ...engine.doc.classroomPicker, width: 240, height };
    expect(engine.doc.classroomPicker.visible).toBe(true);
    expect(engine.drawnHeights.get("classroomPicker")).toBe(height);
    expect(overlapShare(card, picture)).toBeLessThanOrEqual(MAX_OVERLAP);
  });

  it("adds the margin note near the right edge", () => {
    const { engine, dispatch } = setup();
    dispatch("margin-note");
    expect(engine.page.texts[0]).toMatchObject({ x: 980, y: 96, width: 260, text: "Ghi chú lề…", color: "#1d4ed8", fontSize: 16 });
  });

  it("beautifies both strokes of a page when nothing is selected", async () => {
    const base = testLesson();
    const { engine, dispatch, handwriting, services } = setup({ ...base, pages: [{ ...base.pages[0], strokes: [stroke("a", "#abcdef"), stroke("b")] }] });
    handwriting.beautify.mockImplementation(async (strokes: Stroke[], options: { stillExists(ids: string[]): boolean }) => {
      expect(options.stillExists(strokes.map((s) => s.id))).toBe(true);
      return { id: "bt_1", originalStrokes: strokes };
    });
    dispatch("beautify");
    await flushPromises();
    expect(handwriting.beautify.mock.calls[0][0].map((s: Stroke) => s.id)).toEqual(["a", "b"]);
    expect(handwriting.beautify.mock.calls[0][1]).toMatchObject({ forceFormula: false, color: "#abcdef" });
    expect([engine.page.strokes.length, engine.page.beautifiedItems.length]).toEqual([0, 1]);
    expect(services.telemetry.track).toHaveBeenCalledWith("first_stroke_aha", { used_pencil: false, used_beautify: true, elapsed_sec: 0 });
  });

  it("reports a handwriting failure as an error toast and keeps the strokes", async () => {
    const { engine, dispatch, handwriting } = setup();
    handwriting.beautify.mockRejectedValue(makeAppError("E_UNSUPPORTED"));
    dispatch("latex");
    await flushPromises();
    expect(toasts().map((t) => t[0])).toEqual(["error"]);
    expect(engine.page.beautifiedItems).toEqual([]);
  });

  it.each([
    [5, "1-5"],
    [6, "6-20"],
    [20, "6-20"],
    [21, "21+"],
  ] as const)("%i exported pages fall in %s", (n, bucket) => expect(pageBucket(n)).toBe(bucket));

  it("exports a notebook whole, its pages still on their way waited for", async () => {
    const { dispatch, io, services, engine } = setup();
    const whole = { ...engine.doc, title: "cả sổ" };
    vi.mocked(services.lessons.whole).mockResolvedValueOnce(whole);
    io.exportPdf.mockResolvedValue({ pages: 1, name: "bai.pdf", studySheet: false });
    dispatch("export-pdf");
    await flushPromises();
    expect(services.lessons.whole).toHaveBeenCalledWith(engine.doc);
    expect(io.exportPdf.mock.calls[0][0]).toBe(whole);
  });

  it("announces a PDF export with its study sheet", async () => {
    const { dispatch, io, services } = setup();
    io.exportPdf.mockResolvedValue({ pages: 21, name: "bai.pdf", studySheet: true });
    dispatch("export-study");
    await flushPromises();
    expect(io.exportPdf.mock.calls[0][2]).toBe(true);
    expect(toasts()).toContainEqual(["ok", "Đã xuất 21 trang kèm phiếu ôn tập ra bai.pdf"]);
    expect(services.telemetry.track).toHaveBeenCalledWith("pdf_export_done", { page_bucket: "21+", with_ai_sheet: true });
  });

  it("shows the export's pages as it runs, refuses a second export meanwhile, and cancels from its card", async () => {
    const { dispatch, io } = setup();
    let finish!: (v: unknown) => void;
    io.exportPdf.mockImplementation((_doc, _shots, _sheet, job) => {
      job.progress(3, 60);
      return new Promise((ok) => (finish = ok));
    });
    dispatch("export-pdf");
    await flushPromises();
    const [card] = useJobStore.getState().jobs;
    expect([card.label, card.done, card.total]).toEqual([EXPORT_JOB_LABEL, 3, 60]);
    dispatch("export-pdf");
    await flushPromises();
    expect(io.exportPdf).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([["info", EXPORT_BUSY_TEXT]]);
    card.cancel!();
    expect(io.exportPdf.mock.calls[0][3].cancelled).toBe(true);
    finish(null);
    await flushPromises();
    await flushPromises();
    expect(useJobStore.getState().jobs).toEqual([]);
    dispatch("export-pdf");
    await flushPromises();
    expect(io.exportPdf).toHaveBeenCalledTimes(2);
    finish(null);
    await flushPromises();
    await flushPromises();
  });

  it("asks for a rating after an export only when no other dialog is open; a cancelled export counts nothing", async () => {
    useSettingsStore.getState().setReviewState(defaultReviewState());
    vi.mocked(afterFrame).mockClear();
    const { dispatch, io, services } = setup();
    const review = () => useSettingsStore.getState().reviewState;

    io.exportPdf.mockResolvedValue(null);
    dispatch("export-pdf");
    // A cancelled export ends with its job, in the same turn.
    await vi.waitFor(() => expect([io.exportPdf.mock.calls.length, useJobStore.getState().jobs]).toEqual([1, []]));
    expect([review().pdfExportCount, useAppStore.getState().modal, toasts()]).toEqual([0, null, []]);
    expect(services.telemetry.track).not.toHaveBeenCalledWith("pdf_export_done", expect.anything());
    expect(afterFrame).not.toHaveBeenCalled();

    io.exportPdf.mockResolvedValue({ pages: 2, name: "a.pdf", studySheet: false });
    useAppStore.getState().openModal("settings");
    dispatch("export-pdf");
    await afterFrameNumber(1);
    expect(useAppStore.getState().modal).toBe("settings");
    expect([review().pdfExportCount, review().status, review().lastPromptedAtMs !== null]).toEqual([1, "idle", true]);

    useAppStore.getState().openModal(null);
    dispatch("export-pdf");
    await afterFrameNumber(2);
    expect([review().pdfExportCount, useAppStore.getState().modal]).toEqual([2, "review"]);
  });
});

describe("one road for buttons, keys, ring and search", () => {
  const threePages = () => {
    const base = testLesson();
    return { ...base, pages: [base.pages[0], buildPage("B"), buildPage("C")], activePageIndex: 1 };
  };

  // Each pair: what a ribbon or bar button sends, and what the key map, ring or search sends for the same action.
  it.each([
    ["tool-highlighter", "highlighter"],
    ["tool-select", "select"],
    ["stem-ruler", "ruler"],
    ["cls-timer", "timer"],
    ["cls-picker", "random-name"],
  ])("%s does what %s does and is recorded as the latter", (row, command) => {
    const a = setup();
    a.dispatch(row);
    const byRow = [a.engine.snapshot().tool, a.engine.doc.stemTools, a.engine.doc.classroomTimer, a.engine.doc.classroomPicker];
    expect(useBoardStore.getState().lastCommand).toBe(command);
    const b = setup();
    b.dispatch(command);
    expect([b.engine.snapshot().tool, b.engine.doc.stemTools, b.engine.doc.classroomTimer, b.engine.doc.classroomPicker]).toEqual(byRow);
  });

  it("delete-page removes the shown page as one undo step, and never the last page", () => {
    const { engine, dispatch } = setup(threePages());
    dispatch("delete-page");
    expect([engine.doc.pages.map((p) => p.name).slice(1), engine.doc.activePageIndex]).toEqual([["C"], 1]);
    engine.undo();
    expect(engine.doc.pages.length).toBe(3);
    const single = setup();
    single.dispatch("delete-page");
    expect([single.engine.doc.pages.length, single.engine.snapshot().canUndo]).toEqual([1, false]);
  });

  it("set-paper changes the shown page's paper as one undo step; the same paper is no step", () => {
    const { engine, dispatch } = setup(testLesson("lined_wide"));
    dispatch("set-paper", "lined_wide");
    expect(engine.snapshot().canUndo).toBe(false);
    dispatch("set-paper", "blackboard");
    expect(engine.page.paper).toBe("blackboard");
    engine.undo();
    expect(engine.page.paper).toBe("lined_wide");
  });

  it("go-page shows the page without an undo step", () => {
    const { engine, dispatch } = setup(threePages());
    dispatch("go-page", "2");
    expect([engine.doc.activePageIndex, engine.snapshot().canUndo]).toEqual([2, false]);
  });

  it.each([
    ["view-library", (_: LessonDocument) => useAppStore.getState().drawerOpen, true],
    ["view-outline", (_: LessonDocument) => useAppStore.getState().outlineOpen, !initialAppState().outlineOpen],
    ["view-infinite", (d: LessonDocument) => d.mode, "infinite"],
  ] as const)("%s runs its catalogue action", (row, read, expected) => {
    const { dispatch, engine } = setup();
    dispatch(row);
    expect(read(engine.doc)).toBe(expected);
  });

  it("without a lesson runs only what its catalogue row allows", () => {
    const { dispatch, services } = setup(buildPlaceholderLesson());
    dispatch("view-theme");
    expect(toasts()).toEqual([]);
    dispatch("ins-image");
    dispatch("delete-page");
    expect(toasts()).toEqual([["info", NO_LESSON_TEXT], ["info", NO_LESSON_TEXT]]);
    expect(services.io.importImage).not.toHaveBeenCalled();
  });
});

describe("import results", () => {
  it("drops a result that arrives after the lesson changed", async () => {
    const { engine } = setup();
    const other = { ...testLesson(), id: "les_other" };
    const applied = await applyImportResult(engine, async () => {
      engine.load(other);
      return { apply: (d) => ({ ...d, title: "changed" }) };
    });
    expect([applied, engine.doc.title, toasts()]).toEqual([false, other.title, [["info", SWITCHED_LESSON_TEXT]]]);
  });

  it("applies a result as one change and shows its notice", async () => {
    const { engine } = setup();
    const applied = await applyImportResult(engine, async (id) => ({
      apply: (d) => ({ ...d, title: `for ${id}` }),
      notice: "Đã chèn.",
    }));
    expect([applied, engine.doc.title, toasts()]).toEqual([true, "for les_t", [["info", "Đã chèn."]]]);
  });

  const deferred = <T,>() => {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((ok, no) => ((resolve = ok), (reject = no)));
    return { promise, resolve, reject };
  };
  const pagesOf = (label: string, n: number) =>
    Array.from({ length: n }, (_, k) => ({
      ...buildPage(`${label} ${k + 1}`, "white", "pg", (p) => `${p}_${label}${k}`),
      backgroundAsset: { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1, pageNumber: k + 1 },
    }));
  const insertion = (label: string, n: number): ImportPatch => ({ apply: (d) => insertPages(d, pagesOf(label, n)) });

  it.each([
    ["the PDF asked first finishes last", "slides-first"],
    ["the PDF asked first finishes first", "pdf-first"],
  ])("overlapping imports keep each one's pages together in the order asked (%s)", async (_name, order) => {
    const { engine } = setup();
    const pdfDone = deferred<ImportPatch>();
    const slidesDone = deferred<ImportPatch>();
    const pdf = applyImportResult(engine, () => pdfDone.promise);
    const slides = applyImportResult(engine, () => slidesDone.promise);
    if (order === "slides-first") {
      slidesDone.resolve(insertion("Slide", 2));
      await Promise.resolve();
      pdfDone.resolve(insertion("PDF", 4));
    } else {
      pdfDone.resolve(insertion("PDF", 4));
      await pdf;
      slidesDone.resolve(insertion("Slide", 2));
    }
    expect(await Promise.all([pdf, slides])).toEqual([true, true]);
    expect(engine.doc.pages.map((p) => p.name)).toEqual(["PDF 1", "PDF 2", "PDF 3", "PDF 4", "Slide 1", "Slide 2"]);
    // Once the imports are done, the next one follows the page shown again.
    engine.replace({ ...engine.doc, activePageIndex: 0 });
    await applyImportResult(engine, async () => insertion("Late", 1));
    expect(engine.doc.pages.map((p) => p.name).slice(0, 3)).toEqual(["PDF 1", "Late 1", "PDF 2"]);
  });

  it("a failed import asked first still lets the next one land", async () => {
    const { engine } = setup();
    const broken = deferred<ImportPatch>();
    const failed = applyImportResult(engine, () => broken.promise);
    const slides = applyImportResult(engine, async () => insertion("Slide", 1));
    broken.reject(makeAppError("E_CORRUPT"));
    await expect(failed).rejects.toMatchObject({ code: "E_CORRUPT" });
    expect([await slides, engine.doc.pages.map((p) => p.name)]).toEqual([true, ["Slide 1"]]);
  });

  it("does nothing when the picker was cancelled", async () => {
    const { engine } = setup();
    expect(await applyImportResult(engine, async () => null)).toBe(false);
    expect(toasts()).toEqual([]);
  });
});

describe("quick commands", () => {
  it("clears the update check whether it succeeds or fails", async () => {
    const { services, dispatch } = setup();
    vi.mocked(services.updater.check).mockRejectedValue(makeAppError("E_NETWORK"));
    const entry = QUICK_COMMANDS.find((c) => c.id === "check-update")!;
    runQuickCommand({ dispatch, seams: { goHome: () => undefined } }, entry);
    expect(useAppStore.getState()).toMatchObject({ updatePopoverOpen: true, updateChecking: true });
    await flushPromises();
    expect(useAppStore.getState().updateChecking).toBe(false);
    expect(toasts().map((t) => t[0])).toEqual(["error"]);
  });

  it("switches the board mode without an undo step", () => {
    const { dispatch, engine } = setup();
    const entry = QUICK_COMMANDS.find((c) => c.id === "view-infinite")!;
    runQuickCommand({ dispatch, seams: { goHome: () => undefined } }, entry);
    expect([engine.doc.mode, engine.snapshot().canUndo]).toEqual(["infinite", false]);
  });
});
