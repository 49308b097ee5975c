import { useEffect, useLayoutEffect, useRef } from "react";
import { installImagePasteDrop } from "../commands/pasteDrop";
import { useServices } from "../services/ServicesContext";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { canvasPixels, DoubleTapDetector, type DoubleTapReport } from "../board/doubleTap";
import { WidgetOverlay } from "../widgets/Overlay";
import { installPinchThrough } from "../widgets/pinchThrough";

const ZOOM_PER_WHEEL = 0.01;

/**
 * The two board canvases: forwards pointer and wheel input to the engine and reports finger double taps.
 * While the board is away (`shown` false: the home screen over it) the engine draws nothing and the
 * canvases keep one pixel, so no picture of an unseen board holds memory; they take their size, and the
 * engine its surfaces, before the board shows.
 */
export function BoardView({ onDoubleTap, shown = true }: { onDoubleTap?: (report: DoubleTapReport) => void; shown?: boolean }) {
  const services = useServices();
  const { engine } = services;
  const tool = useBoardStore((s) => s.ui?.tool ?? "pen");
  const inputMode = useSettingsStore((s) => s.inputMode);
  const viewportRef = useRef<HTMLDivElement>(null);
  const dryRef = useRef<HTMLCanvasElement>(null);
  const wetRef = useRef<HTMLCanvasElement>(null);
  const onDoubleTapRef = useRef(onDoubleTap);
  onDoubleTapRef.current = onDoubleTap;
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const sizeRef = useRef<() => void>(() => undefined);

  useEffect(() => engine.setInputMode(inputMode), [engine, inputMode]);
  useEffect(() => (viewportRef.current ? installImagePasteDrop(viewportRef.current, services) : undefined), [services]);
  useEffect(() => (viewportRef.current && wetRef.current ? installPinchThrough(viewportRef.current, wetRef.current, engine) : undefined), [engine]);

  useEffect(() => {
    const viewport = viewportRef.current;
    const dry = dryRef.current;
    const wet = wetRef.current;
    if (!viewport || !dry || !wet) return;
    const dryCtx = dry.getContext("2d", { alpha: false });
    const wetCtx = wet.getContext("2d", { desynchronized: true });
    if (!dryCtx || !wetCtx) return;

    const size = () => {
      const rect = viewport.getBoundingClientRect();
      const px = canvasPixels(rect.width, rect.height, window.devicePixelRatio);
      const shown = shownRef.current;
      for (const canvas of [dry, wet]) {
        canvas.width = shown ? px.width : 1;
        canvas.height = shown ? px.height : 1;
        canvas.style.width = `${rect.width}px`;
        canvas.style.height = `${rect.height}px`;
      }
      if (shown) engine.attach({ dry: dryCtx, wet: wetCtx }, rect.width, rect.height, px.ratio);
      else engine.detach();
    };
    size();
    sizeRef.current = size;
    const observer = new ResizeObserver(size);
    observer.observe(viewport);

    const taps = new DoubleTapDetector();
    const rect = () => wet.getBoundingClientRect();
    const onDown = (e: PointerEvent) => {
      e.preventDefault();
      // The press keeps the focus where it was; a text box being typed in is
      // left here, so it takes its blur (and goes when it is empty).
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && viewport.contains(focused)) focused.blur();
      try {
        wet.setPointerCapture(e.pointerId);
      } catch {
        // A pointer that is already gone cannot be captured; its events still arrive.
      }
      const r = rect();
      engine.pointerDown(e, r);
      if (e.pointerType === "touch") taps.down(e.pointerId, performance.now(), e.clientX - r.left, e.clientY - r.top);
    };
    const onMove = (e: PointerEvent) => {
      engine.pointerMove(e, rect(), e.getCoalescedEvents?.() ?? []);
    };
    const onUp = (e: PointerEvent) => {
      const r = rect();
      engine.pointerUp(e, r);
      if (e.pointerType !== "touch") return;
      const report = taps.up(e.pointerId, performance.now(), e.clientX - r.left, e.clientY - r.top, Math.max(e.width, e.height));
      if (report) onDoubleTapRef.current?.(report);
    };
    const onCancel = (e: PointerEvent) => {
      taps.cancel(e.pointerId);
      engine.pointerCancel(e);
    };
    // Also follows every release; only a pointer still drawing is dropped.
    const onLost = (e: PointerEvent) => engine.pointerLost(e);
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) {
        const r = rect();
        engine.zoomAt(Math.exp(-ZOOM_PER_WHEEL * e.deltaY), e.clientX - r.left, e.clientY - r.top);
        return;
      }
      engine.camera.panBy(-e.deltaX, -e.deltaY);
      engine.zoomAt(1, 0, 0);
    };
    wet.addEventListener("pointerdown", onDown, { passive: false });
    wet.addEventListener("pointermove", onMove);
    wet.addEventListener("pointerup", onUp);
    wet.addEventListener("pointercancel", onCancel);
    wet.addEventListener("lostpointercapture", onLost);
    wet.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      observer.disconnect();
      wet.removeEventListener("pointerdown", onDown);
      wet.removeEventListener("pointermove", onMove);
      wet.removeEventListener("pointerup", onUp);
      wet.removeEventListener("pointercancel", onCancel);
      wet.removeEventListener("lostpointercapture", onLost);
      wet.removeEventListener("wheel", onWheel);
      engine.detach();
    };
  }, [engine]);
  // Before the board's first frame is painted, so it shows drawn at its size.
  useLayoutEffect(() => sizeRef.current(), [shown]);

  return (
    <div ref={viewportRef} className={`viewport tool-${tool}`} data-testid="board-viewport">
      <canvas ref={dryRef} className="board-canvas" aria-hidden="true" />
      <canvas ref={wetRef} className="board-canvas board-canvas-wet" role="img" aria-label="Bảng viết" />
      <WidgetOverlay />
    </div>
  );
}
