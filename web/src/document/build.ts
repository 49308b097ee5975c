import { newId, type IdMaker } from "./ids";
import {
  PAGE_HEIGHT,
  PAGE_WIDTH,
  PLACEHOLDER_ID,
  type ClassroomPicker,
  type ClassroomTimer,
  type LessonDocument,
  type Page,
  type StemTools,
} from "./types";

export const FIRST_PAGE_NAME = "Trang 1";
export const INFINITE_BOARD_NAME = "Bảng vô hạn";
export const INFINITE_BOARD_PAPER = "dots_5mm";

export function buildPage(
  name: string,
  paper = "white",
  prefix = "pg",
  makeId: IdMaker = newId,
): Page {
  return {
    id: makeId(prefix),
    name,
    width: PAGE_WIDTH,
    height: PAGE_HEIGHT,
    paper,
    backgroundAsset: null,
    strokes: [],
    shapes: [],
    texts: [],
    beautifiedItems: [],
    images: [],
    threeDItems: [],
    webVideos: [],
    geometry: [],
    graphs: [],
    varTables: [],
    calculators: [],
  };
}

export function emptyStemTools(): StemTools {
  return { ruler: null, protractor: null, compass: null, axes2d: null };
}

export function defaultClassroomTimer(): ClassroomTimer {
  return { visible: false, x: 40, y: 40, initialSec: 300, remainingSec: 300, endsAtMs: null };
}

export function defaultClassroomPicker(): ClassroomPicker {
  return { visible: false, x: 40, y: 160 };
}

export function buildInfiniteBoard(makeId: IdMaker = newId): Page {
  return buildPage(INFINITE_BOARD_NAME, INFINITE_BOARD_PAPER, "pg", makeId);
}

export function buildLesson(
  id: string,
  title: string,
  paper: string,
  nowMs: number,
  coverId?: string,
  makeId: IdMaker = newId,
): LessonDocument {
  const lesson: LessonDocument = {
    schemaVersion: 2,
    id,
    title,
    mode: "paged",
    activePageIndex: 0,
    updatedAtMs: nowMs,
    pages: [buildPage(FIRST_PAGE_NAME, paper, "pg", makeId)],
    infiniteBoard: buildInfiniteBoard(makeId),
    stemTools: emptyStemTools(),
    classroomTimer: defaultClassroomTimer(),
    classroomPicker: defaultClassroomPicker(),
  };
  if (coverId !== undefined) lesson.coverId = coverId;
  return lesson;
}

/** A demo notebook becomes the user's own this way; pages and elements keep their ids. */
export function copyLessonWithId(doc: LessonDocument, id: string, nowMs: number): LessonDocument {
  return { ...doc, id, updatedAtMs: nowMs };
}

/** The stand-by document of the board while no notebook is open; never saved. */
export function buildPlaceholderLesson(): LessonDocument {
  return buildLesson(PLACEHOLDER_ID, "Vellora", "white", 0);
}
