// A board engine with hand-driven time, timers and frames, for tests.
import { buildLesson } from "../document/build";
import { createIdMaker } from "../document/ids";
import type { LessonDocument } from "../document/types";
import type { BoardRenderer } from "../render/renderer";
import { BoardEngine, type BoardUiState, type EngineOptions, type PointerLike } from "./engine";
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
  return { engine, ui, docs, events, calls, frames, timers, advance, flushFrames, rect, ev, at, now: () => time };
}
