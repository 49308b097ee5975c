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
