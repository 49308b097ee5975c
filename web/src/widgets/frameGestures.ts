// The presses a framed widget answers alike, whatever it shows: a press on it
// selects it unless the pen draws through it, its header moves it and its
// corner handle resizes it.
import type { PointerEvent } from "react";
import { followPointer, followPointerPerFrame, movedFrame, resizedFrame } from "./gestures";
import type { OverlayApi } from "./types";

type FramedKind = "webVideos" | "threeDItems";

interface FramedItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  drawThrough?: boolean;
}

/** Told when a corner drag begins and when it is let go. */
export interface ResizeWatch {
  start(): void;
  end(): void;
}

export function frameGestures(api: OverlayApi, kind: FramedKind, item: FramedItem, min?: { width: number; height: number }, resizing?: ResizeWatch) {
  return {
    onDown: (e: PointerEvent) => {
      if (item.drawThrough) return;
      api.select(item.id);
      e.stopPropagation();
    },
    onHeaderDown: (e: PointerEvent) => {
      const start = { x: item.x, y: item.y };
      followPointer(e, (dx, dy) => api.update(kind, item.id, movedFrame(start, dx, dy, api.zoom)));
    },
    onResizeDown: (e: PointerEvent) => {
      e.stopPropagation();
      const start = { width: item.width, height: item.height };
      resizing?.start();
      // A new size redraws the frame's picture: once a display frame is enough.
      followPointerPerFrame(e, (dx, dy) => api.update(kind, item.id, resizedFrame(start, dx, dy, api.zoom, min)), resizing?.end);
    },
  };
}
