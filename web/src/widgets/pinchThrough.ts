// Two fingers pinch and pan the board wherever they land, over a widget as on
// bare paper. A finger on a widget stays the widget's (a tap still builds, a
// drag still moves) until a second finger comes down: then the widget lets go
// of it and both go to the board, as they would have from the start.
import type { BoardEngine } from "../board/engine";

type Host = Pick<BoardEngine, "pointerDown">;

interface WidgetTouch {
  target: EventTarget | null;
  last: PointerEvent;
}

/**
 * Watches the fingers that land inside `viewport`; returns the function that
 * stops watching. `board` is the canvas that takes the board's pointers.
 */
export function installPinchThrough(viewport: HTMLElement, board: HTMLElement, engine: Host): () => void {
  const onWidget = new Map<number, WidgetTouch>();
  const onBoard = new Set<number>();
  const rect = () => board.getBoundingClientRect();

  // The board takes the finger: later events go to the canvas, whose own
  // handlers feed the engine.
  const handOver = (e: PointerEvent) => {
    try {
      board.setPointerCapture(e.pointerId);
    } catch {
      // A finger already lifted cannot be captured; the engine still saw it come down.
    }
    engine.pointerDown(e, rect());
    onBoard.add(e.pointerId);
  };

  const down = (e: PointerEvent) => {
    if (e.pointerType !== "touch" || !(e.target instanceof Node) || !viewport.contains(e.target)) return;
    if (e.target === board) {
      onBoard.add(e.pointerId);
      return;
    }
    if (onWidget.size === 0 && onBoard.size === 0) {
      onWidget.set(e.pointerId, { target: e.target, last: e });
      return;
    }
    // A second finger: the widget's finger is cancelled for the widget and
    // comes down on the board where it is now, then this one joins it.
    e.stopPropagation();
    e.preventDefault();
    for (const [id, touch] of onWidget) {
      onWidget.delete(id);
      touch.target?.dispatchEvent(
        new PointerEvent("pointercancel", { bubbles: true, pointerId: id, pointerType: "touch", isPrimary: touch.last.isPrimary }),
      );
      handOver(touch.last);
    }
    handOver(e);
  };
  const move = (e: PointerEvent) => {
    const touch = onWidget.get(e.pointerId);
    if (touch) touch.last = e;
  };
  const up = (e: PointerEvent) => {
    onWidget.delete(e.pointerId);
    onBoard.delete(e.pointerId);
  };

  // Seen before any widget's handler, so a finger that joins the board never reaches one.
  const options = { capture: true } as const;
  window.addEventListener("pointerdown", down, options);
  window.addEventListener("pointermove", move, options);
  window.addEventListener("pointerup", up, options);
  window.addEventListener("pointercancel", up, options);
  return () => {
    window.removeEventListener("pointerdown", down, options);
    window.removeEventListener("pointermove", move, options);
    window.removeEventListener("pointerup", up, options);
    window.removeEventListener("pointercancel", up, options);
  };
}
