import { parseJsonInSlices, SLICED_FROM } from "../base/jsonInSlices";
import { makeAppError } from "../errors/appError";
import { newId, type IdMaker } from "./ids";
import { buildInfiniteBoard, buildLesson } from "./build";
import { normalise_stem_tools } from "./stemTools";
import { PAGE_HEIGHT, PAGE_WIDTH, type LessonDocument, type Page } from "./types";

export const UNTITLED_LESSON = "Sổ chưa đặt tên";

type Json = Record<string, unknown>;

function isPlainObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Element arrays that older or hand-edited files may lack. A missing or null
// one is simply empty.
export const CORE_ARRAYS = [
  "strokes",
  "shapes",
  "texts",
  "beautifiedItems",
  "images",
  "threeDItems",
  "webVideos",
] as const;

// Arrays that version-1 upgrades never write; any stray value is replaced.
export const LATER_ARRAYS = ["geometry", "graphs", "varTables", "calculators"] as const;

function corrupt(): never {
  throw makeAppError("E_CORRUPT");
}

/**
 * Completes one stored page. Unknown fields stay so that they are saved again.
 * An element array stored as something other than an array cannot be used
 * without losing what it holds, so such a page is refused as damaged and the
 * caller can offer the previous save instead.
 */
export function normalisePage(page: unknown): Page {
  const stored = isPlainObject(page) ? page : {};
  const result: Json = {
    name: "Trang",
    width: PAGE_WIDTH,
    height: PAGE_HEIGHT,
    paper: "white",
    backgroundAsset: null,
    ...stored,
  };
  for (const key of CORE_ARRAYS) {
    const value = result[key];
    if (value === undefined || value === null) result[key] = [];
    else if (!Array.isArray(value)) corrupt();
  }
  for (const key of LATER_ARRAYS) {
    if (!Array.isArray(result[key])) result[key] = [];
  }
  return result as unknown as Page;
}

export function parseLesson(text: string, makeId: IdMaker = newId): LessonDocument {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    corrupt();
  }
  return lessonOf(value, makeId);
}

/** parseLesson, with a large text read in slices so that the window never waits on it. */
export async function readLesson(text: string, makeId: IdMaker = newId): Promise<LessonDocument> {
  let value: unknown;
  try {
    value = text.length >= SLICED_FROM ? await parseJsonInSlices(text) : JSON.parse(text);
  } catch {
    corrupt();
  }
  return lessonOf(value, makeId);
}

/** parseLesson of a text already read by JSON.parse (or read as it reads it). */
export function lessonFromValue(value: unknown, makeId: IdMaker = newId): LessonDocument {
  return lessonOf(value, makeId);
}

function lessonOf(value: unknown, makeId: IdMaker): LessonDocument {
  if (!isPlainObject(value)) corrupt();
  const version = value.schemaVersion;
  if (typeof version === "number" && version > 2) throw makeAppError("E_VERSION");
  if (version !== 2) corrupt();
  if (typeof value.id !== "string" || value.id === "") corrupt();
  if (!Array.isArray(value.pages) || value.pages.length === 0) corrupt();

  const pages = value.pages.map((p) => normalisePage(p));
  const title = value.title === undefined ? UNTITLED_LESSON : (value.title as string);
  const updatedAtMs = typeof value.updatedAtMs === "number" ? value.updatedAtMs : 0;
  const defaults = buildLesson(value.id, title, "white", updatedAtMs, undefined, makeId);

  const stored = value;
  const rawIndex = typeof stored.activePageIndex === "number" ? stored.activePageIndex : 0;
  const index = Number.isFinite(rawIndex) ? Math.trunc(rawIndex) : 0;
  const activePageIndex = Math.min(Math.max(index, 0), pages.length - 1);
  const infiniteBoard = isPlainObject(stored.infiniteBoard)
    ? normalisePage(stored.infiniteBoard)
    : buildInfiniteBoard(makeId);
  const stemTools = {
    ...(isPlainObject(stored.stemTools) ? stored.stemTools : {}),
    ...normalise_stem_tools(isPlainObject(stored.stemTools) ? stored.stemTools : {}),
  };

  return {
    ...defaults,
    ...stored,
    schemaVersion: 2,
    pages,
    activePageIndex,
    infiniteBoard,
    stemTools,
  } as LessonDocument;
}
