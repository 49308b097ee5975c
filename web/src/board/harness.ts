// A board engine with hand-driven time, timers and frames, for tests.
import { buildLesson } from "../document/build";
import { createIdMaker } from "../document/ids";
import type { LessonDocument, Shape, Stroke } from "../document/types";
import { strokeBounds } from "../ink/geometry";
import type { BoardRenderer } from "../render/renderer";
import { BoardEngine, type BoardUiState, type EngineOptions } from "./engine";
import type { PointerLike } from "./pointerRouter";
import type { EngineEvent } from "./tools";

export function testLesson(paper = "lined_wide", over: Partial<LessonDocument> = {}): LessonDocument {
  const makeId = createIdMaker({ now: () => 0, random: () => 0 });
  return { ...buildLesson("les_t", "Thử", paper, 0, undefined, makeId), ...over };
}

export function createHarness(doc: LessonDocument = testLesson(), extra: Partial<EngineOptions> = {}) {
  let time = 1_000;
  const timers: { at: number; cb: () => void; id: number }[] = [];
  let nextTimer = 1;
  const frames: (() => void)[] = [];
  const calls: string[] = [];
  const renderer: BoardRenderer = {
    renderDry: () => {
      calls.push("dry");
      return true;
    },
    renderWet: () => {
      calls.push("wet");
    },
    appendDry: () => {
      calls.push("append");
    },
  };
  const ui: BoardUiState[] = [];
  const docs: LessonDocument[] = [];
  const events: EngineEvent[] = [];
  const engine = new BoardEngine(doc, {
    renderer,
    onUi: (s) => ui.push(s),
    onDocChange: (d) => docs.push(d),
    onEvent: (e) => events.push(e),
    now: () => time,
    timers: {
      set: (cb, ms) => {
        const id = nextTimer++;
        timers.push({ at: time + ms, cb, id });
        return id;
      },
      clear: (h) => {
        const i = timers.findIndex((t) => t.id === h);
        if (i >= 0) timers.splice(i, 1);
      },
    },
    requestFrame: (cb) => frames.push(cb),
    ...extra,
  });

  const advance = (ms: number) => {
    const end = time + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const t = timers[0];
      if (!t || t.at > end) break;
      timers.shift();
      time = t.at;
      t.cb();
    }
    time = end;
  };
  const flushFrames = () => {
    while (frames.length) (frames.shift() as () => void)();
  };
  const rect = { left: 0, top: 0 };
  const ev = (x: number, y: number, pointerType = "mouse", pointerId = 1, pressure = 0): PointerLike => ({
    clientX: x,
    clientY: y,
    pointerType,
    pointerId,
    pressure,
  });
  /** Screen point of a page point. */
  const at = (x: number, y: number) => engine.camera.toScreen(x, y);
  /** Presses at the first screen point, moves through the others 8 ms apart and, unless told not to, lifts at the last. */
  const drag = (path: readonly (readonly number[])[], lift = true) => {
    const [first, ...rest] = path;
    engine.pointerDown(ev(first[0], first[1]), rect);
    for (const [x, y] of rest) {
      advance(8);
      engine.pointerMove(ev(x, y), rect);
    }
    const end = path[path.length - 1];
    if (lift) engine.pointerUp(ev(end[0], end[1]), rect);
  };
  return { engine, ui, docs, events, calls, frames, timers, advance, flushFrames, rect, ev, at, drag, now: () => time };
}

export type Harness = ReturnType<typeof createHarness>;

/** A pen stroke through the given points at pressure 0.5. */
export function inkStroke(id: string, path: readonly (readonly [number, number])[], width = 2): Stroke {
  const points = path.flatMap(([x, y]) => [x, y, 0.5]);
  return { id, tool: "pen", color: "#000", width, layer: "base", bbox: strokeBounds(points), points };
}

/** A test lesson whose first page holds the given ink. */
export function lessonWith(strokes: Stroke[], shapes: Shape[] = []): LessonDocument {
  const doc = testLesson();
  return { ...doc, pages: [{ ...doc.pages[0], strokes, shapes }] };
}
