// Handwritten strokes become a beautified block: the core reads the picture,
// the block keeps the ink so it can be restored. Nothing is placed when the
// strokes changed while the core was reading.
import type { BeautifiedItem, Stroke } from "../document/types";
import { makeAppError } from "../errors/appError";
import { strokesBox } from "../ink/geometry";
import { withoutUnwrittenCarets } from "../ink/scripts";
import type { HandwritingPort, HwCapabilities } from "../ports/types";
import { latexFromPlain, looksLikeFormula } from "../text/formula";
import type { StrokesToPng } from "./ai";

export const NO_STROKES_TEXT = "Chưa chọn nét nào để nhận dạng.";
export const NO_PICTURE_TEXT = "Không dựng được ảnh nét để nhận dạng.";
export const UNREADABLE_TEXT = "Không đọc được chữ trong vùng đã chọn. Hãy viết rõ hơn rồi thử lại.";
const DEFAULT_COLOR = "#0f172a";
const MAX_CANDIDATES = 5;

export interface BeautifyOptions {
  forceFormula?: boolean;
  color?: string;
  /** Whether every given stroke id is still on the shown page. */
  stillExists?: (ids: string[]) => boolean;
}

export interface HandwritingService {
  capabilities(): Promise<HwCapabilities>;
  beautify(strokes: readonly Stroke[], options?: BeautifyOptions): Promise<BeautifiedItem | null>;
}

export function engineUsed(engine: string): BeautifiedItem["engineUsed"] {
  const name = engine.toLowerCase();
  if (name.includes("vision")) return "apple_vision";
  if (name.includes("winrt") || name.includes("windows")) return "winrt_ocr";
  return "manual";
}

export function createHandwritingService(
  port: HandwritingPort,
  strokesToPng: StrokesToPng | null,
  makeId: (prefix: string) => string,
): HandwritingService {
  return {
    capabilities: () => port.capabilities(),
    beautify: async (strokes, options = {}) => {
      if (strokes.length === 0) throw makeAppError("E_INPUT", NO_STROKES_TEXT);
      const png = strokesToPng ? await strokesToPng(strokes) : null;
      if (!png || png.length === 0) throw makeAppError("E_UNSUPPORTED", NO_PICTURE_TEXT);
      const forced = options.forceFormula === true;
      const result = await port.recognize(png, forced);
      if (options.stillExists && !options.stillExists(strokes.map((s) => s.id))) return null;
      const read = (typeof result.text === "string" ? result.text : "").trim();
      if (read === "") throw makeAppError("E_INPUT", UNREADABLE_TEXT);
      // A word of capitals on one line is a word, whatever caret was read into it.
      const text = withoutUnwrittenCarets(read, strokes);
      const isFormula = forced || looksLikeFormula(text);
      const box = strokesBox(strokes);
      return {
        id: makeId("bt"),
        x: box.x,
        y: box.y,
        width: Math.max(120, box.width),
        height: Math.max(36, box.height),
        text,
        latex: isFormula ? latexFromPlain(text) : null,
        isFormula,
        fontStyle: "patrick",
        fontSize: Math.min(56, Math.max(16, Math.round(0.7 * box.height))),
        color: options.color ?? DEFAULT_COLOR,
        candidates: Array.isArray(result.candidates) ? result.candidates.slice(0, MAX_CANDIDATES) : [],
        engineUsed: engineUsed(typeof result.engine === "string" ? result.engine : ""),
        originalStrokes: [...strokes],
      };
    },
  };
}
