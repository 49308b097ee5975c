import { afterEach, describe, expect, it } from "vitest";
import { createHarness, inkStroke, testLesson } from "../board/harness";
import { activePage, addElement } from "../document/edit";
import type { BeautifiedItem, LessonDocument } from "../document/types";
import { useBoardStore } from "../stores/board";
import { keepBlocksDrawn } from "./drawnBlocks";

/** A formula at the box an older notebook guessed from its length. */
const formula = (id: string, latex: string, y: number): BeautifiedItem => ({
  id,
  x: 60,
  y,
  width: Math.round(latex.length * 32 * 0.55 + 60),
  height: 70,
  text: latex,
  latex,
  isFormula: true,
  fontStyle: "print",
  fontSize: 32,
  color: "#0f172a",
  candidates: [latex],
  engineUsed: "manual",
  originalStrokes: [],
});

const MATRIX = "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\end{pmatrix}";
const FRACTION = "\\frac{1}{2}";

// What the board's layout gives each formula, before the formula fonts have
// arrived (drawn in a fallback face) and after.
const DRAWN: Record<string, Record<string, { width: number; height: number }>> = {
  fallback: { [MATRIX]: { width: 150, height: 120 }, [FRACTION]: { width: 90, height: 60 } },
  formula: { [MATRIX]: { width: 131, height: 158 }, [FRACTION]: { width: 90, height: 75 } },
};

/** A board engine publishing to the board store as the app's does, with fonts that can arrive. */
function openedNotebook(mode: LessonDocument["mode"], blocks: BeautifiedItem[]) {
  const base = testLesson("white");
  const doc: LessonDocument =
    mode === "infinite"
      ? { ...base, mode, infiniteBoard: { ...base.infiniteBoard, beautifiedItems: blocks } }
      : { ...base, mode, pages: [{ ...base.pages[0], beautifiedItems: blocks }] };
  const reports: { doc: LessonDocument; edit: boolean }[] = [];
  const h = createHarness(doc, {
    onDocChange: (changed, edit) => {
      useBoardStore.getState().setDoc(changed);
      reports.push({ doc: changed, edit });
    },
  });
  useBoardStore.getState().setDoc(doc);
  const fonts = new EventTarget();
  const state = { face: "fallback", measured: 0 };
  const stop = keepBlocksDrawn(h.engine, useBoardStore, fonts, (block) => {
    state.measured += 1;
    return DRAWN[state.face][block.latex ?? ""] ?? null;
  });
  const fontsArrive = () => {
    state.face = "formula";
    fonts.dispatchEvent(new Event("loadingdone"));
  };
  const boxes = (d: LessonDocument = h.engine.doc) =>
    Object.fromEntries(activePage(d).beautifiedItems.map((b) => [b.id, [b.x, b.y, b.width, b.height]]));
  return { ...h, reports, stop, fontsArrive, boxes, state, edits: () => reports.filter((r) => r.edit) };
}

/** Lets the measures queued behind a change run. */
const settle = () => new Promise<void>((ok) => setTimeout(ok, 0));

let stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  useBoardStore.getState().setDoc(null);
});

const open = (mode: LessonDocument["mode"], blocks = [formula("bf_m", MATRIX, 300), formula("bf_f", FRACTION, 60)]) => {
  const n = openedNotebook(mode, blocks);
  stops.push(n.stop);
  return n;
};

describe("blocks of an older notebook kept at the size they are drawn at", () => {
  it.each(["paged", "infinite"] as const)("measures the shown %s board's formulas without an edit or an undo step", async (mode) => {
    const n = open(mode);
    await settle();
    expect(n.boxes()).toEqual({ bf_m: [60, 300, 150, 120], bf_f: [60, 60, 90, 60] });
    expect(n.reports.length).toBeGreaterThan(0);
    expect(n.edits()).toEqual([]);
    expect(n.engine.history.canUndo).toBe(false);
  });

  it("measures again once the fonts arrive, still without an edit", async () => {
    const n = open("paged");
    await settle();
    n.fontsArrive();
    await settle();
    expect(n.boxes()).toEqual({ bf_m: [60, 300, 131, 158], bf_f: [60, 60, 90, 75] });
    expect(n.edits()).toEqual([]);
  });

  it("keeps what was found in the undo steps, so that an undo saves no old box", async () => {
    const n = open("paged");
    await settle();
    n.engine.commit(addElement(n.engine.doc, "strokes", inkStroke("s1", [[500, 500], [600, 520]])));
    n.fontsArrive();
    n.engine.undo();
    // The undone state, as reported to be saved, holds the boxes found since.
    const undone = n.edits().at(-1)?.doc as LessonDocument;
    expect(activePage(undone).strokes).toEqual([]);
    expect(n.boxes(undone)).toEqual({ bf_m: [60, 300, 131, 158], bf_f: [60, 60, 90, 75] });
    n.engine.redo();
    expect(n.boxes(n.edits().at(-1)?.doc)).toEqual({ bf_m: [60, 300, 131, 158], bf_f: [60, 60, 90, 75] });
  });

  it.each([
    ["a block added at a guessed box", (n: ReturnType<typeof open>) => n.engine.commit(addElement(n.engine.doc, "beautifiedItems", formula("bf_new", MATRIX, 500)))],
    ["a previous save brought back", (n: ReturnType<typeof open>) => {
      const previous = testLesson("white");
      const doc = { ...previous, pages: [{ ...previous.pages[0], beautifiedItems: [formula("bf_new", MATRIX, 500)] }] };
      n.engine.load(doc);
      useBoardStore.getState().setDoc(doc);
    }],
  ])("measures the shown page's blocks again after %s", async (_, change) => {
    const n = open("paged");
    await settle();
    change(n);
    await settle();
    expect(n.boxes().bf_new).toEqual([60, 500, 150, 120]);
  });

  it("measures nothing once stopped", async () => {
    const n = open("paged");
    n.stop();
    await settle();
    n.fontsArrive();
    expect(n.state.measured).toBe(0);
    expect(n.reports).toEqual([]);
  });
});
