import { buildPlaceholderLesson } from "../document/build";
import type { LessonDocument } from "../document/types";
import type { Locale } from "../stores/uiSettings";

/**
 * The board engine's stand-in: it holds the placeholder lesson and takes the
 * desk colour and language the shell passes. The drawing engine replaces it.
 */
export interface BoardEngine {
  readonly doc: LessonDocument;
  readonly deskColor: string;
  readonly locale: Locale;
  setDeskColor(color: string): void;
  setLocale(locale: Locale): void;
  showPlaceholder(): void;
}

export function createStandbyEngine(onDocChange: (doc: LessonDocument | null) => void): BoardEngine {
  let doc = buildPlaceholderLesson();
  let deskColor = "#eef1f5";
  let locale: Locale = "vi";
  return {
    get doc() {
      return doc;
    },
    get deskColor() {
      return deskColor;
    },
    get locale() {
      return locale;
    },
    setDeskColor: (color) => {
      deskColor = color;
    },
    setLocale: (next) => {
      locale = next;
    },
    showPlaceholder: () => {
      doc = buildPlaceholderLesson();
      onDocChange(null);
    },
  };
}
