import { describe, expect, it } from "vitest";
import { inkStroke } from "../board/harness";
import type { Stroke } from "../document/types";
import type { HandwritingPort, HwRecognizeResult } from "../ports/types";
import { previewHandwritingPort } from "../preview/handwritingPort";
import { createHandwritingService, engineUsed, NO_PICTURE_TEXT, NO_STROKES_TEXT, UNREADABLE_TEXT } from "./handwriting";

const ids = (prefix: string) => `${prefix}_1`;
const png = new Uint8Array([137, 80, 78, 71]);

/** The core's reading of the picture, with what it was asked. */
function reader(answer: Partial<HwRecognizeResult>) {
  const asked: { bytes: number; formula: boolean }[] = [];
  const port: HandwritingPort = {
    capabilities: async () => ({ platform: "linux", localEngine: "tesseract", supportsVietnameseLocal: true, supportsTopCandidates: true, supportsSmartScriptNative: false }),
    recognize: async (bytes, formula) => {
      asked.push({ bytes: bytes.length, formula });
      return { text: "", candidates: [], engine: "tesseract", ...answer };
    },
  };
  return { port, asked };
}

const box = (w: number, h: number): Stroke[] => [inkStroke("s1", [[100, 200], [100 + w, 200 + h]], 0)];

describe("beautify", () => {
  it.each([
    [300, 40, { width: 300, height: 40, fontSize: 28 }],
    [50, 10, { width: 120, height: 36, fontSize: 16 }],
    [200, 120, { width: 200, height: 120, fontSize: 56 }],
  ])("sizes a %i by %i box", async (w, h, size) => {
    const { port } = reader({ text: " Xin chào " });
    const block = await createHandwritingService(port, async () => png, ids).beautify(box(w, h));
    expect(block).toMatchObject({ x: 100, y: 200, ...size, text: "Xin chào", fontStyle: "patrick", color: "#0f172a" });
  });

  it("makes a formula when forced, and plain text for words", async () => {
    const formula = reader({ text: "x^2+1", candidates: ["a", "b", "c", "d", "e", "f"], engine: "Windows.Media.Ocr" });
    const strokes = box(100, 30);
    const block = await createHandwritingService(formula.port, async () => png, ids).beautify(strokes, { forceFormula: true, color: "#dc2626" });
    expect(formula.asked).toEqual([{ bytes: 4, formula: true }]);
    expect(block).toMatchObject({ id: "bt_1", isFormula: true, latex: "x^{2}+1", color: "#dc2626", candidates: ["a", "b", "c", "d", "e"], engineUsed: "winrt_ocr", originalStrokes: strokes });
    const words = reader({ text: "Xin chào thế giới" });
    const plain = await createHandwritingService(words.port, async () => png, ids).beautify(strokes);
    expect(words.asked[0].formula).toBe(false);
    expect(plain).toMatchObject({ isFormula: false, latex: null, engineUsed: "manual" });
  });

  it.each([
    ["Windows.Media.Ocr", "winrt_ocr"],
    ["WINDOWS ocr", "winrt_ocr"],
    ["winrt", "winrt_ocr"],
    ["Apple Vision", "apple_vision"],
    ["tesseract", "manual"],
  ] as const)("maps the engine %s to %s", (name, used) => {
    expect(engineUsed(name)).toBe(used);
  });

  it("places nothing when a stroke went away while the core read", async () => {
    const { port } = reader({ text: "chữ" });
    const service = createHandwritingService(port, async () => png, ids);
    expect(await service.beautify(box(10, 10), { stillExists: () => false })).toBeNull();
    expect(await service.beautify(box(10, 10), { stillExists: (list) => list.join() === "s1" })).not.toBeNull();
  });

  it("fails with the teacher's message for no strokes, no picture, blank text, or no engine", async () => {
    const { port, asked } = reader({ text: "   " });
    const service = createHandwritingService(port, async () => png, ids);
    await expect(service.beautify([])).rejects.toMatchObject({ code: "E_INPUT", message: NO_STROKES_TEXT });
    await expect(service.beautify(box(5, 5))).rejects.toMatchObject({ code: "E_INPUT", message: UNREADABLE_TEXT });
    await expect(createHandwritingService(port, async () => null, ids).beautify(box(5, 5))).rejects.toMatchObject({ code: "E_UNSUPPORTED", message: NO_PICTURE_TEXT });
    expect(asked).toHaveLength(1);
    await expect(createHandwritingService(previewHandwritingPort(), async () => png, ids).beautify(box(5, 5))).rejects.toMatchObject({ code: "E_UNSUPPORTED" });
  });
});

/**
 * One glyph per entry, left to right, 10 units apart: its width, and the page
 * y of its top and bottom. Each is written as one zigzag stroke filling its box.
 */
function written(glyphs: readonly (readonly [number, number, number])[]): Stroke[] {
  let x = 100;
  return glyphs.map(([w, top, bottom], i) => {
    const stroke = inkStroke(`g${i}`, [[x, bottom], [x, top], [x + w, bottom], [x + w, top]], 4);
    x += w + 10;
    return stroke;
  });
}

// Capitals 60 tall standing on the line y = 260; lower case 30 tall on it.
const CAP = (w = 40) => [w, 200, 260] as const;
const LOW = (w = 30) => [w, 230, 260] as const;
const CARET_TICK = [14, 196, 212] as const;
const RAISED = (w = 24) => [w, 196, 226] as const;

describe("beautify reads a caret only where the ink raises what follows it", () => {
  it.each([
    ["capitals on one line, a tick above read as a caret", "TO^AN", [CAP(), CAP(), CARET_TICK, CAP(), CAP()], false, { text: "TOAN", isFormula: false, latex: null }],
    ["capitals on one line, the peak of the A read as a caret", "TO^AN", [CAP(), CAP(), CAP(), CAP()], false, { text: "TOAN", isFormula: false, latex: null }],
    ["capitals on one line, formula asked for", "TO ^ AN", [CAP(), CAP(), CARET_TICK, CAP(), CAP()], true, { text: "TOAN", isFormula: true, latex: "TOAN" }],
    ["mixed case on one line", "To^an", [CAP(), LOW(), CARET_TICK, LOW(), LOW()], false, { text: "Toan", isFormula: false, latex: null }],
    ["x squared, the 2 raised", "x^2", [LOW(), RAISED()], false, { text: "x^2", isFormula: true, latex: "x^{2}" }],
    ["a letter exponent, raised", "e^x", [LOW(), CARET_TICK, RAISED()], false, { text: "e^x", isFormula: true, latex: "e^{x}" }],
    ["capitals with a raised word after the caret", "TO^AN", [CAP(), CAP(), CARET_TICK, RAISED(), RAISED()], false, { text: "TO^AN", isFormula: true, latex: "TO^{AN}" }],
  ] as const)("%s", async (_label, read, glyphs, forceFormula, expected) => {
    const { port } = reader({ text: read, candidates: [read] });
    const block = await createHandwritingService(port, async () => png, ids).beautify(written(glyphs), { forceFormula });
    expect(block).toMatchObject(expected);
  });

  it("leaves a text of several lines as it was read", async () => {
    const { port } = reader({ text: "TO^AN\nTOAN" });
    const block = await createHandwritingService(port, async () => png, ids).beautify(written([CAP(), CAP(), CAP(), CAP()]));
    expect(block).toMatchObject({ text: "TO^AN\nTOAN", isFormula: true });
  });
});
