import { describe, expect, it } from "vitest";
import { textBoxOverflow } from "../text/textBox";
import { buildLesson } from "./build";
import { addElement } from "./edit";
import { grownTextSpot } from "./growingText";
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

  it("marks the text past the page's bottom where it found no room", () => {
    const end = typeLines(lessonWith(box(200, 780), [], [picture(0, 0, 1280, 760)]), 6).at(-1)!;
    expect(textBoxOverflow(end.y, end.height, PAGE.height)).toBe(56);
  });
});
