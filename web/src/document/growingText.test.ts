import { describe, expect, it } from "vitest";
import { textBoxOverflow } from "../text/textBox";
import { buildLesson } from "./build";
import { addElement } from "./edit";
import { grownTextSpot, hiddenLines, startedTextSpot } from "./growingText";
import { createIdMaker } from "./ids";
import { intersection, type Box } from "./placement";
import type { ImageItem, LessonDocument, TextBox, ThreeDItem } from "./types";

const makeId = createIdMaker({ now: () => 0, random: () => 0 });
const PAGE: Box = { x: 0, y: 0, width: 1280, height: 820 };
/** One line of a 20-unit text, and each line after it. */
const FIRST_LINE = 31;
const LINE = 25;

const frame = (x: number, y: number, width: number, height: number): ThreeDItem => ({
  id: `td_${x}_${y}`, x, y, width, height, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] },
  drawThrough: false, kind: "geometry", geometryPreset: "pyramid", title: "Hình chóp S.ABCD",
});
const picture = (x: number, y: number, width: number, height: number): ImageItem => ({
  id: `im_${x}_${y}`, x, y, width, height, asset: { assetHash: "a".repeat(64), ext: "png", mime: "image/png", bytes: 1 },
});
const box = (x: number, y: number): TextBox => ({ id: "tx_1", x, y, width: 320, text: "", color: "#111827", fontSize: 20, height: FIRST_LINE });

function lessonWith(text: TextBox, frames: ThreeDItem[], pictures: ImageItem[] = []): LessonDocument {
  let doc = buildLesson("les_a", "A", "white", 0, undefined, makeId);
  for (const f of frames) doc = addElement(doc, "threeDItems", f);
  for (const p of pictures) doc = addElement(doc, "images", p);
  return addElement(doc, "texts", text);
}

/** Types line after line: each step the box is stored where the last one left it, `lines` lines tall in the end. */
function typeLines(doc: LessonDocument, lines: number): { x: number; y: number; height: number }[] {
  const steps = [];
  for (let n = 1; n <= lines; n++) {
    const height = FIRST_LINE + (n - 1) * LINE;
    const spot = grownTextSpot(doc, "tx_1", height, PAGE);
    steps.push({ ...spot, height });
    doc = { ...doc, pages: doc.pages.map((p) => ({ ...p, texts: p.texts.map((t) => ({ ...t, ...spot, height })) })) };
  }
  return steps;
}

describe("a growing text box", () => {
  const underFrame = frame(120, 490, 440, 240);
  const besideEdge = frame(800, 200, 420, 320);

  it.each([
    // [name, box, frames, pictures, lines typed, where it stands at the end]
    ["on an empty page it moves up at the bottom as far as needed", box(200, 780), [], [], 15, { x: 200, y: 439 }],
    ["pressed below a frame, it grows up past the frame into the free ground above it", box(200, 780), [underFrame], [], 15, { x: 200, y: 109 }],
    ["put flush above a frame, it grows upwards rather than into it", box(880, 169), [besideEdge], [], 3, { x: 880, y: 119 }],
    ["put onto a picture, it stays where the teacher put it", box(150, 150), [], [picture(100, 100, 500, 400)], 6, { x: 150, y: 150 }],
    ["with no free ground left, it stays where it last had room and runs past the bottom", box(200, 780), [], [picture(0, 0, 1280, 760)], 6, { x: 200, y: 764 }],
    ["started partly under a frame's left side, it moves clear of the frame at the first letter", box(770, 300), [besideEdge], [], 7, { x: 770, y: 19 }],
    ["started partly under a frame's right side, it moves clear of it too", box(790, 300), [frame(400, 200, 420, 320)], [], 7, { x: 820, y: 300 }],
    ["started on a picture and partly under a frame, it leaves the frame and may stay on the picture", box(770, 300), [besideEdge], [picture(0, 0, 1280, 820)], 5, { x: 770, y: 69 }],
  ])("%s", (_name, text, frames, pictures, lines, end) => {
    const doc = lessonWith(text, frames, pictures);
    const steps = typeLines(doc, lines);
    expect(steps.at(-1)).toMatchObject(end);
    for (const step of steps) {
      const at = { x: step.x, y: step.y, width: 320, height: step.height };
      // No line ever slips under a frame beside it.
      for (const f of frames) expect(intersection(f, at), JSON.stringify(step)).toBe(0);
      if (pictures.length === 0) expect(textBoxOverflow(step.y, step.height, PAGE.height), JSON.stringify(step)).toBeNull();
    }
  });

  it("grown past the view at a high zoom, finds the room the whole page has, as when the page is shown whole", () => {
    // At 150 % the view shows 318 units of the page's height, less than the 15 lines.
    const views = [PAGE, { x: 0, y: 600, width: 853, height: 318 }, { x: 100, y: 700, width: 300, height: 120 }];
    const ends = views.map((view) => {
      let doc = lessonWith(box(200, 780), [frame(120, 490, 440, 240)]);
      for (let n = 1; n <= 15; n++) {
        const height = FIRST_LINE + (n - 1) * LINE;
        const spot = grownTextSpot(doc, "tx_1", height, view);
        doc = { ...doc, pages: doc.pages.map((p) => ({ ...p, texts: p.texts.map((t) => ({ ...t, ...spot, height })) })) };
      }
      return doc.pages[0].texts[0];
    });
    for (const end of ends) expect(end).toMatchObject({ x: 200, y: 109, height: FIRST_LINE + 14 * LINE });
    expect(hiddenLines(lessonWith(ends[1], [frame(120, 490, 440, 240)])).size).toBe(0);
  });

  it("started on free ground beside a note, grows clear of the note, however much text arrives at once", () => {
    const note: TextBox = { id: "tx_note", x: 640, y: 436, width: 420, text: "Ghi chú", color: "#111827", fontSize: 20, height: FIRST_LINE + 5 * LINE };
    const typed = (lines: number[]) => lines.map((n) => FIRST_LINE + (n - 1) * LINE);
    // Pasted at once, or typed line after line.
    for (const heights of [typed([7]), typed([1, 2, 3, 4, 5, 6, 7])]) {
      let doc = addElement(lessonWith({ ...box(610, 402), height: undefined }, []), "texts", note);
      for (const height of heights) {
        const spot = grownTextSpot(doc, "tx_1", height, PAGE);
        doc = { ...doc, pages: doc.pages.map((p) => ({ ...p, texts: p.texts.map((t) => (t.id === "tx_1" ? { ...t, ...spot, height } : t)) })) };
      }
      const grown = doc.pages[0].texts.find((t) => t.id === "tx_1")!;
      expect(intersection(note as Box & TextBox, grown as Box & TextBox), JSON.stringify(grown)).toBe(0);
    }
  });

  // A strip of free ground 340 × 200 at (180, 100), the rest of the page
  // taken by pictures or by frames, and a note of three lines in the strip
  // under the box: six lines run into the note.
  const around = <T,>(item: (x: number, y: number, width: number, height: number) => T): T[] => [
    item(0, 0, 180, 820),
    item(520, 0, 760, 820),
    item(180, 0, 340, 100),
    item(180, 300, 340, 520),
  ];
  const stripNote: TextBox = { id: "tx_note", x: 190, y: 200, width: 320, text: "Ghi chú\nlề\nba dòng", color: "#111827", fontSize: 20, height: FIRST_LINE + 2 * LINE };
  it.each([
    { name: "over pictures, it leaves the note for a spot clear of text on a picture", frames: [], pictures: around(picture), marked: [] },
    { name: "among frames, it has no spot clear of text: both boxes are marked from where their lines meet", frames: around(frame), pictures: [], marked: [["tx_1", 93], ["tx_note", 0]] },
  ])("pressed on a crowded page's free ground above a note, $name", ({ frames, pictures, marked }) => {
    const doc = addElement(lessonWith(box(190, 110), frames, pictures), "texts", stripNote);
    let grown = doc;
    for (let n = 1; n <= 6; n++) {
      const height = FIRST_LINE + (n - 1) * LINE;
      const spot = grownTextSpot(grown, "tx_1", height, PAGE);
      grown = { ...grown, pages: grown.pages.map((p) => ({ ...p, texts: p.texts.map((t) => (t.id === "tx_1" ? { ...t, ...spot, height } : t)) })) };
    }
    const typed = grown.pages[0].texts.find((t) => t.id === "tx_1")!;
    const hidden = [...hiddenLines(grown)].map(([id, h]) => [id, h.cut, h.by]);
    expect(hidden).toEqual(marked.map(([id, cut]) => [id, cut, "item"]));
    if (marked.length === 0) {
      expect(intersection(stripNote as Box & TextBox, typed as Box & TextBox), JSON.stringify(typed)).toBe(0);
      for (const f of frames) expect(intersection(f, typed as Box & TextBox)).toBe(0);
    }
  });

  it("grown taller than the whole page, stays where it is rather than leave the page", () => {
    const doc = lessonWith(box(500, 100), [frame(700, 400, 580, 420)]);
    expect(grownTextSpot(doc, "tx_1", PAGE.height + 80, PAGE)).toEqual({ x: 500, y: 100 });
  });

  it("typed beside the name picker between two notes, never moves to where more of its text runs off the page than staying", () => {
    // The name picker down the page's left side, a picture over its right
    // part, a note above the box and a small one below it: the box grows
    // into the small note, climbs to the upper one, and the free ground
    // left for it is the strip under the picker, too short for 15 lines.
    let doc = lessonWith(box(300, 300), [], [picture(760, 0, 520, 820)]);
    doc = { ...doc, classroomPicker: { visible: true, x: 40, y: 160 } };
    doc = addElement(doc, "texts", { id: "tx_above", x: 300, y: 100, width: 320, text: "Đề bài\nCâu 1", color: "#111827", fontSize: 20, height: FIRST_LINE + LINE });
    doc = addElement(doc, "texts", { id: "tx_small", x: 560, y: 470, width: 180, text: "Ghi chú", color: "#111827", fontSize: 20, height: FIRST_LINE });
    const picker = { x: 40, y: 160, width: 240, height: 320 };
    const found: string[] = [];
    for (let n = 1; n <= 15; n++) {
      const height = FIRST_LINE + (n - 1) * LINE;
      const spot = grownTextSpot(doc, "tx_1", height, PAGE);
      doc = { ...doc, pages: doc.pages.map((p) => ({ ...p, texts: p.texts.map((t) => (t.id === "tx_1" ? { ...t, ...spot, height } : t)) })) };
      const at = { ...spot, width: 320, height };
      // Staying where it was pressed, every line of the 15 is on the page.
      if (textBoxOverflow(at.y, height, PAGE.height) !== null) found.push(`line ${n}: at ${spot.x},${spot.y} it runs off the page`);
      if (intersection(picker, at) > 0) found.push(`line ${n}: at ${spot.x},${spot.y} the picker hides it`);
    }
    expect(found).toEqual([]);
  });

  it("marks the text past the page's bottom where it found no room", () => {
    const end = typeLines(lessonWith(box(200, 780), [], [picture(0, 0, 1280, 760)]), 6).at(-1)!;
    expect(textBoxOverflow(end.y, end.height, PAGE.height)).toBe(56);
  });
});

describe("where a text box is started", () => {
  const LINE_SIZE = { width: 320, height: FIRST_LINE };
  const started = (at: { x: number; y: number }, frames: ThreeDItem[], pictures: ImageItem[] = []) => {
    let doc = buildLesson("les_a", "A", "white", 0, undefined, makeId);
    for (const f of frames) doc = addElement(doc, "threeDItems", f);
    for (const p of pictures) doc = addElement(doc, "images", p);
    return startedTextSpot(doc, at, LINE_SIZE, PAGE, false);
  };
  const side = frame(800, 200, 420, 320);

  it.each([
    // [name, press, frames, pictures, where it starts]
    ["on free ground clear of everything, where pressed", { x: 100, y: 100 }, [side], [], { x: 100, y: 100, covers: false }],
    ["30 units left of a frame, at the nearest spot clear of it", { x: 770, y: 300 }, [side], [], { x: 770, y: 169, covers: false }],
    ["30 units into a frame's right side, flush beside it", { x: 790, y: 300 }, [frame(400, 200, 420, 300)], [], { x: 820, y: 300, covers: false }],
    ["10 units above a frame, flush above it", { x: 880, y: 190 }, [side], [], { x: 880, y: 169, covers: false }],
    ["onto a picture, where pressed: the picture is drawn below the box", { x: 150, y: 150 }, [], [picture(100, 100, 500, 400)], { x: 150, y: 150, covers: false }],
    ["in a gap just taller than its first line, where pressed", { x: 200, y: 305 }, [frame(0, 0, 1280, 300), frame(0, 340, 1280, 480)], [], { x: 200, y: 305, covers: false }],
  ])("%s", (_name, at, frames, pictures, spot) => {
    const placed = started(at, frames, pictures);
    expect(placed).toEqual(spot);
    for (const f of frames) expect(intersection(f, { ...placed, ...LINE_SIZE })).toBe(0);
  });

  it.each([
    ["30 units left of a note, where its line touches nothing", { x: 610, y: 470 }, { x: 610, y: 405, covers: false }],
    ["on free ground below a note, where pressed", { x: 610, y: 700 }, { x: 610, y: 700, covers: false }],
  ])("pressed on free ground %s", (_name, at, spot) => {
    const note: TextBox = { id: "tx_note", x: 640, y: 436, width: 420, text: "Ghi chú", color: "#111827", fontSize: 20, height: 156 };
    const doc = addElement(buildLesson("les_a", "A", "white", 0, undefined, makeId), "texts", note);
    const placed = startedTextSpot(doc, at, LINE_SIZE, PAGE, false);
    expect(placed).toEqual(spot);
    expect(intersection(note as Box & TextBox, { ...placed, ...LINE_SIZE })).toBe(0);
  });

  // A graze that an insert would take still moves a new text box's line:
  // pressed on free ground, its line touches nothing where there is room.
  it.each([
    ["grazing a note's left side by 10 units, flush beside it", { x: 330, y: 470 }, { x: 320, y: 470, covers: false }],
    ["grazing a note's top by 5 units, flush above it", { x: 700, y: 410 }, { x: 700, y: 405, covers: false }],
  ])("pressed on free ground, its line %s", (_name, at, spot) => {
    const note: TextBox = { id: "tx_note", x: 640, y: 436, width: 420, text: "Ghi chú", color: "#111827", fontSize: 20, height: 156 };
    const doc = addElement(buildLesson("les_a", "A", "white", 0, undefined, makeId), "texts", note);
    const placed = startedTextSpot(doc, at, LINE_SIZE, PAGE, false);
    expect(placed).toEqual(spot);
    expect(intersection(note as Box & TextBox, { ...placed, ...LINE_SIZE })).toBe(0);
  });

  it("says the page is full where a gap is narrower than the box, and leaves it as little hidden as the page allows", () => {
    const frames = [frame(0, 0, 1280, 300), frame(0, 300, 590, 520), frame(690, 300, 590, 520)];
    const placed = started({ x: 600, y: 700 }, frames);
    expect(placed.covers).toBe(true);
    const line = { ...placed, ...LINE_SIZE };
    expect(frames.reduce((sum, f) => sum + intersection(f, line), 0)).toBe(220 * FIRST_LINE);
  });
});

describe("where a text box's lines are hidden", () => {
  const stored = (doc: LessonDocument, text: TextBox) => ({ ...doc, pages: doc.pages.map((p) => ({ ...p, texts: [text] })) });

  it.each([
    ["every line shows", box(100, 100), [frame(800, 200, 420, 320)], null],
    ["under the frame below a gap, from its top", { ...box(200, 305), height: 356 }, [frame(0, 0, 1280, 300), frame(0, 340, 1280, 480)], { cut: 35, by: "item" }],
    ["past the page's bottom", { ...box(200, 700), height: 156 }, [], { cut: 120, by: "page" }],
    ["under a frame above the page's bottom: the higher one", { ...box(200, 600), height: 256 }, [frame(0, 700, 1280, 120)], { cut: 100, by: "item" }],
    ["under a frame lying on its first line", { ...box(600, 700), height: 106 }, [frame(690, 300, 590, 520)], { cut: 0, by: "item" }],
  ])("%s", (_name, text, frames, hidden) => {
    const doc = stored(lessonWith(box(0, 0), frames), text);
    expect(hiddenLines(doc).get("tx_1") ?? null).toEqual(hidden);
  });

  it("a picture under the box hides nothing", () => {
    const doc = stored(lessonWith(box(0, 0), [], [picture(0, 0, 1280, 600)]), { ...box(100, 100), height: 200 });
    expect(hiddenLines(doc).size).toBe(0);
  });
});
