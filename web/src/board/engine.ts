// The board engine: the only door through which the open lesson changes.
// It owns the undo history, the camera, the pointer routing and the tools,
// draws through the renderer and publishes a small snapshot for the views.
// It knows nothing of React.
import { buildPlaceholderLesson } from "../document/build";
import { activePage, addElement, newId as makeId, removeElements } from "../document/edit";
import { UndoHistory, type TransactionLabel } from "../document/history";
import type { BackgroundAsset, LessonDocument, Page, Stroke } from "../document/types";
import { EraserTool } from "./eraser";
import { PenTool } from "./pens";
import { DEFAULT_DESK, emptyWet, type BoardRenderer, type WetState } from "../render/renderer";
import type { Ctx2D } from "../paper/draw";
import type { InputMode, Locale } from "../base/uiSettings";
import { PanTool, ShapeTool, TextTool } from "./basicTools";
import { Camera } from "../render/camera";
import { InputClassifier, pointerKind } from "./input";
import { LaserTool } from "./laser";
import { EMPTY_SELECTION, LassoTool, SelectTool, selectionBounds } from "./selection";
import {
  inertTool,
  TOOL_IDS,
  type BoardPoint,
  type DrawStyle,
  type EngineEvent,
  type Selection,
  type TimerHandle,
  type Tool,
  type ToolContext,
  type ToolId,
} from "./tools";

export type Bitmap = CanvasImageSource;

export interface EngineTimers {
  set(callback: () => void, ms: number): TimerHandle;
  clear(handle: TimerHandle): void;
}

export interface EngineOptions {
  renderer: BoardRenderer;
  loadBackground?: (asset: BackgroundAsset) => Promise<Bitmap | null>;
  onUi?: (ui: BoardUiState) => void;
  onDocChange?: (doc: LessonDocument) => void;
  onEvent?: (event: EngineEvent) => void;
  now?: () => number;
  timers?: EngineTimers;
  requestFrame?: (callback: () => void) => void;
}

export interface BoardUiState {
  tool: ToolId;
  color: string;
  width: number;
  shapeKind: DrawStyle["shapeKind"];
  eraserMode: DrawStyle["eraserMode"];
  canUndo: boolean;
  canRedo: boolean;
  selectionCount: number;
  selectionBox: [number, number, number, number] | null;
  pageIndex: number;
  pageCount: number;
  mode: LessonDocument["mode"];
  zoom: number;
  panX: number;
  panY: number;
  docRevision: number;
}

/** What the engine reads of a pointer event. */
export interface PointerLike {
  clientX: number;
  clientY: number;
  pointerId: number;
  pointerType: string;
  pressure: number;
}

export interface ScreenRect {
  left: number;
  top: number;
}

export interface Surfaces {
  dry: Ctx2D;
  wet: Ctx2D;
}

const BACKGROUND_CACHE = 6;

export function defaultStyle(): DrawStyle {
  return { color: "#0f172a", width: 2.5, shapeKind: "rect", eraserMode: "partial" };
}

function makeTool(id: ToolId): Tool {
  switch (id) {
    case "pen":
    case "smart-pen":
    case "highlighter":
      return new PenTool(id);
    case "eraser":
      return new EraserTool();
    case "lasso":
      return new LassoTool();
    case "select":
      return new SelectTool();
    case "shape":
      return new ShapeTool();
    case "pan":
      return new PanTool();
    case "text":
      return new TextTool();
    case "laser":
      return new LaserTool();
    case "geometry":
      // The plane-geometry layer above the canvases takes the pointer itself
      // while this tool is current.
      return inertTool(id);
  }
}

function createTools(): Map<ToolId, Tool> {
  return new Map(TOOL_IDS.map((id) => [id, makeTool(id)]));
}

export class BoardEngine {
  readonly camera = new Camera();
  readonly input = new InputClassifier("auto");
  readonly history: UndoHistory;
  readonly tools = createTools();
  tool: Tool;
  style: DrawStyle = defaultStyle();
  selection: Selection = EMPTY_SELECTION;
  wet: WetState = emptyWet();
  surface: Surfaces | null = null;
  lastUi: BoardUiState | null = null;
  revision = 0;
  framePending = false;
  dryPending = false;
  pinching = false;
  touchPoints = new Map<number, { x: number; y: number }>();
  activePointer: number | null = null;
  gesturePointer: { id: number; x: number; y: number } | null = null;
  bgCache = new Map<string, Bitmap | null>();
  deskColor = DEFAULT_DESK;
  locale: Locale = "vi";
  selBoxScreen: [number, number, number, number] | null = null;

  private readonly options: EngineOptions;
  private readonly now: () => number;
  private readonly timers: EngineTimers;
  private readonly requestFrame: (callback: () => void) => void;
  private readonly context: ToolContext;

  constructor(doc: LessonDocument, options: EngineOptions) {
    this.options = options;
    this.history = new UndoHistory(doc);
    this.tool = this.tools.get("pen") as Tool;
    this.now = options.now ?? (() => performance.now());
    this.timers = options.timers ?? {
      set: (cb, ms) => globalThis.setTimeout(cb, ms),
      clear: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    };
    this.requestFrame =
      options.requestFrame ??
      (typeof requestAnimationFrame === "function" ? (cb) => requestAnimationFrame(() => cb()) : (cb) => cb());
    this.context = this.makeContext();
  }

  // ---- document ----

  get doc(): LessonDocument {
    return this.history.current;
  }

  get page(): Page {
    return activePage(this.doc);
  }

  load(doc: LessonDocument): void {
    this.cancelGesture();
    this.history.reset(doc);
    this.selection = EMPTY_SELECTION;
    this.wet = emptyWet();
    this.fitPage();
    this.afterDocChange(false);
  }

  /** Loads the stand-by lesson shown while no notebook is open. */
  showPlaceholder(): void {
    this.load(buildPlaceholderLesson());
  }

  commit(doc: LessonDocument): void {
    if (this.history.commit(doc)) this.afterDocChange(true);
  }

  replace(doc: LessonDocument): void {
    if (doc === this.doc) return;
    const oldPage = this.page;
    this.history.replace(doc);
    if (activePage(doc) !== oldPage) {
      this.selection = EMPTY_SELECTION;
      this.fitPage();
    }
    this.afterDocChange(true);
  }

  appendStroke(stroke: Stroke): void {
    if (!this.history.commit(addElement(this.doc, "strokes", stroke))) return;
    this.revision += 1;
    if (this.surface && !this.dryPending) {
      this.options.renderer.appendDry(this.surface.dry, stroke, this.camera.view);
    } else {
      this.dryPending = true;
    }
    this.scheduleFrame();
    this.options.onDocChange?.(this.doc);
    this.emit();
  }

  beginGesture(label: TransactionLabel = "widget"): void {
    this.history.beginTransaction(label);
    this.emit();
  }

  endGesture(): void {
    this.history.commitTransaction();
    this.emit();
  }

  undo(): void {
    if (this.history.undo()) this.afterUndoRedo();
  }

  redo(): void {
    if (this.history.redo()) this.afterUndoRedo();
  }

  private afterUndoRedo(): void {
    this.selection = EMPTY_SELECTION;
    this.afterDocChange(true);
  }

  private afterDocChange(notify: boolean): void {
    this.revision += 1;
    this.refreshSelectionBox();
    this.markDry();
    if (notify) this.options.onDocChange?.(this.doc);
    this.emit();
  }

  // ---- tools and style ----

  setTool(id: ToolId): void {
    const next = this.tools.get(id);
    if (!next || next === this.tool) return;
    this.tool.onExit?.(this.context);
    // A drag cut short by a tool change ends here rather than at some later
    // release: the move it made so far becomes its undo step, and a shape
    // still being dragged leaves no preview behind.
    if (this.history.txLabel === "move") this.history.commitTransaction();
    if (this.wet.shapePreview) this.setWet({ shapePreview: null });
    this.activePointer = null;
    this.tool = next;
    this.tool.onEnter?.(this.context);
    if (id !== "select" && id !== "lasso") this.setSelectionInternal(EMPTY_SELECTION);
    this.emit();
  }

  setStyle(fields: Partial<DrawStyle>): void {
    this.style = { ...this.style, ...fields };
    this.emit();
  }

  setInputMode(mode: InputMode): void {
    this.input.mode = mode;
  }

  // ---- selection ----

  selectedStrokes(): Stroke[] {
    return this.page.strokes.filter((s) => this.selection.strokes.has(s.id));
  }

  clearSelection(): void {
    this.setSelectionInternal(EMPTY_SELECTION);
    this.emit();
  }

  deleteSelection(): void {
    const { strokes, shapes } = this.selection;
    const doc = removeElements(removeElements(this.doc, "strokes", strokes), "shapes", shapes);
    this.setSelectionInternal(EMPTY_SELECTION);
    this.commit(doc);
    this.emit();
  }

  private setSelectionInternal(selection: Selection): void {
    this.selection = selection;
    this.refreshSelectionBox();
  }

  private refreshSelectionBox(): void {
    const box = selectionBounds(this.page, this.selection);
    if (!box) {
      this.selBoxScreen = null;
      this.wet = { ...this.wet, selectionBox: null };
    } else {
      const a = this.camera.toScreen(box[0], box[1]);
      const b = this.camera.toScreen(box[2], box[3]);
      this.selBoxScreen = [a.x, a.y, b.x, b.y];
      this.wet = { ...this.wet, selectionBox: box };
    }
    this.scheduleFrame();
  }

  // ---- surfaces and view ----

  attach(surface: Surfaces, width: number, height: number, dpr: number): void {
    this.surface = surface;
    this.resize(width, height, dpr);
  }

  detach(): void {
    this.cancelGesture();
    this.surface = null;
  }

  resize(width: number, height: number, dpr: number): void {
    const first = this.camera.view.width === 0;
    this.camera.resize(width, height, dpr);
    if (first || this.doc.mode === "paged") this.fitCamera();
    this.markDry();
    this.refreshSelectionBox();
    this.emit();
  }

  fitPage(): void {
    this.fitCamera();
    this.markDry();
    this.refreshSelectionBox();
    this.emit();
  }

  private fitCamera(): void {
    if (this.doc.mode === "paged") this.camera.fit(this.page.width, this.page.height);
  }

  setZoom(z: number): void {
    const v = this.camera.view;
    if (!(v.zoom > 0)) return;
    this.zoomAt(z / v.zoom, v.width / 2, v.height / 2);
  }

  zoomAt(factor: number, x: number, y: number): void {
    this.camera.zoomAt(factor, x, y);
    this.viewChanged();
  }

  panToPagePoint(x: number, y: number): void {
    const v = this.camera.view;
    this.camera.panBy(v.width / 2 - (x * v.zoom + v.panX), v.height / 2 - (y * v.zoom + v.panY));
    this.viewChanged();
  }

  private viewChanged(): void {
    this.markDry();
    this.refreshSelectionBox();
    this.emit();
  }

  setDeskColor(color: string): void {
    if (color === this.deskColor) return;
    this.deskColor = color;
    this.markDry();
  }

  setLocale(locale: Locale): void {
    if (locale === this.locale) return;
    this.locale = locale;
    this.markDry();
  }

  // ---- pointer routing ----

  toBoard(e: PointerLike, rect: ScreenRect): BoardPoint {
    const sx = e.clientX - rect.left;
    const sy = e.clientY - rect.top;
    const p = this.camera.toPage(sx, sy);
    return {
      x: p.x,
      y: p.y,
      sx,
      sy,
      pressure: e.pressure > 0 ? e.pressure : 0.5,
      pointerType: e.pointerType,
      pointerId: e.pointerId,
      t: this.now(),
    };
  }

  pointerDown(e: PointerLike, rect: ScreenRect): void {
    const point = this.toBoard(e, rect);
    const kind = pointerKind(e.pointerType);
    const { decision, abort } = this.input.down(e.pointerId, kind, point.t);
    if (abort && this.activePointer !== null) {
      this.tool.onCancel(this.context);
      this.activePointer = null;
    }
    if (decision === "ignore") return;
    if (kind === "touch") this.touchPoints.set(e.pointerId, { x: point.sx, y: point.sy });
    // Two fingers pinch whatever else comes down meanwhile: a stylus or mouse
    // pressed during a pinch must not become the pointer that feeds the tool.
    if (this.touchPoints.size >= 2) {
      if (this.activePointer !== null) this.tool.onCancel(this.context);
      this.activePointer = null;
      this.gesturePointer = null;
      this.pinching = true;
      return;
    }
    if (decision === "gesture") {
      this.gesturePointer = { id: e.pointerId, x: point.sx, y: point.sy };
      return;
    }
    if (this.activePointer !== null) return;
    this.activePointer = e.pointerId;
    this.tool.onPointerDown(point, this.context);
  }

  pointerMove(e: PointerLike, rect: ScreenRect, coalesced: readonly PointerLike[] = []): void {
    if (this.pinching) {
      const stored = this.touchPoints.get(e.pointerId);
      if (!stored) return;
      const before = this.fingerSpread();
      const point = this.toBoard(e, rect);
      this.touchPoints.set(e.pointerId, { x: point.sx, y: point.sy });
      const after = this.fingerSpread();
      if (this.touchPoints.size >= 2 && before && before.distance > 0 && after) {
        this.camera.panBy((point.sx - stored.x) / 2, (point.sy - stored.y) / 2);
        this.camera.zoomAt(after.distance / before.distance, after.midX, after.midY);
        this.markDry();
      }
      return;
    }
    const g = this.gesturePointer;
    if (g && g.id === e.pointerId) {
      const point = this.toBoard(e, rect);
      this.camera.panBy(point.sx - g.x, point.sy - g.y);
      this.gesturePointer = { id: g.id, x: point.sx, y: point.sy };
      this.markDry();
      this.refreshSelectionBox();
      this.emit();
      return;
    }
    if (this.activePointer === null) {
      if (this.tool.id === "eraser") this.tool.onPointerMove(this.toBoard(e, rect), this.context);
      return;
    }
    if (e.pointerId !== this.activePointer) return;
    const samples = coalesced.length > 0 ? coalesced : [e];
    for (const sample of samples) this.tool.onPointerMove(this.toBoard(sample, rect), this.context);
  }

  pointerUp(e: PointerLike, rect: ScreenRect): void {
    const point = this.toBoard(e, rect);
    this.input.up(e.pointerId, pointerKind(e.pointerType), point.t);
    this.touchPoints.delete(e.pointerId);
    if (this.gesturePointer?.id === e.pointerId) this.gesturePointer = null;
    if (this.pinching) {
      // The release never reaches the tool, but it still frees its pointer.
      if (this.activePointer === e.pointerId) this.activePointer = null;
      if (this.touchPoints.size === 0) this.endPinch();
      return;
    }
    if (this.activePointer !== e.pointerId) return;
    this.activePointer = null;
    this.tool.onPointerUp(point, this.context);
  }

  pointerCancel(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    this.input.up(e.pointerId, pointerKind(e.pointerType), this.now());
    this.touchPoints.delete(e.pointerId);
    if (this.gesturePointer?.id === e.pointerId) this.gesturePointer = null;
    if (this.activePointer === e.pointerId) {
      this.activePointer = null;
      this.tool.onCancel(this.context);
    }
    if (this.pinching && this.touchPoints.size === 0) this.endPinch();
  }

  private endPinch(): void {
    this.pinching = false;
    this.refreshSelectionBox();
    this.emit();
  }

  private fingerSpread(): { distance: number; midX: number; midY: number } | null {
    const [a, b] = [...this.touchPoints.values()];
    if (!a || !b) return null;
    return { distance: Math.hypot(a.x - b.x, a.y - b.y), midX: (a.x + b.x) / 2, midY: (a.y + b.y) / 2 };
  }

  private cancelGesture(): void {
    if (this.activePointer !== null) this.tool.onCancel(this.context);
    this.activePointer = null;
  }

  // ---- frames ----

  private markDry(): void {
    this.dryPending = true;
    this.scheduleFrame();
  }

  scheduleFrame(): void {
    if (this.framePending) return;
    this.framePending = true;
    this.requestFrame(() => {
      this.framePending = false;
      this.renderNow();
    });
  }

  renderNow(): void {
    const s = this.surface;
    if (this.dryPending && s) {
      this.dryPending = false;
      const page = this.page;
      const complete = this.options.renderer.renderDry(s.dry, page, this.camera.view, {
        background: page.backgroundAsset ? this.background(page.backgroundAsset) : null,
        hidden: NO_HIDDEN,
        deskColor: this.deskColor,
        paged: this.doc.mode === "paged",
        locale: this.locale,
      });
      if (!complete) this.markDry();
    }
    if (s) this.options.renderer.renderWet(s.wet, this.wet, this.camera.view);
  }

  private background(asset: BackgroundAsset): Bitmap | null {
    const key = `${asset.assetHash}#${asset.pageNumber ?? 0}`;
    if (this.bgCache.has(key)) {
      const value = this.bgCache.get(key) ?? null;
      this.bgCache.delete(key);
      this.bgCache.set(key, value);
      return value;
    }
    const load = this.options.loadBackground;
    if (!load) return null;
    this.bgCache.set(key, null);
    void load(asset)
      .catch(() => null)
      .then((bitmap) => {
        this.bgCache.set(key, bitmap);
        while (this.bgCache.size > BACKGROUND_CACHE) this.bgCache.delete(this.bgCache.keys().next().value as string);
        this.markDry();
      });
    return null;
  }

  // ---- publishing ----

  snapshot(): BoardUiState {
    const v = this.camera.view;
    return {
      tool: this.tool.id,
      color: this.style.color,
      width: this.style.width,
      shapeKind: this.style.shapeKind,
      eraserMode: this.style.eraserMode,
      canUndo: this.history.canUndo,
      canRedo: this.history.canRedo,
      selectionCount: this.selection.strokes.size + this.selection.shapes.size,
      selectionBox: this.selBoxScreen,
      pageIndex: this.doc.activePageIndex,
      pageCount: this.doc.pages.length,
      mode: this.doc.mode,
      zoom: v.zoom,
      panX: v.panX,
      panY: v.panY,
      docRevision: this.revision,
    };
  }

  private emit(): void {
    if (this.pinching || !this.options.onUi) return;
    const next = this.snapshot();
    const last = this.lastUi;
    if (last && (Object.keys(next) as (keyof BoardUiState)[]).every((k) => Object.is(next[k], last[k]))) return;
    this.lastUi = next;
    this.options.onUi(next);
  }

  private setWet(fields: Partial<WetState>): void {
    this.wet = { ...this.wet, ...fields };
    this.scheduleFrame();
  }

  private makeContext(): ToolContext {
    const engine = this;
    return {
      get doc() {
        return engine.doc;
      },
      get page() {
        return engine.page;
      },
      get style() {
        return engine.style;
      },
      get selection() {
        return engine.selection;
      },
      get camera() {
        return engine.camera;
      },
      commit: (doc) => engine.commit(doc),
      appendStroke: (stroke) => engine.appendStroke(stroke),
      beginTransaction: (label) => engine.history.beginTransaction(label),
      commitTransaction: () => {
        engine.history.commitTransaction();
        engine.emit();
      },
      abortTransaction: () => {
        engine.history.abortTransaction();
        engine.afterDocChange(true);
      },
      setWet: (fields) => engine.setWet(fields),
      setSelection: (selection) => {
        engine.setSelectionInternal(selection);
        engine.emit();
      },
      emitEvent: (event) => engine.options.onEvent?.(event),
      newId: (prefix) => makeId(prefix, engine.now()),
      setTimer: (callback, ms) => engine.timers.set(callback, ms),
      clearTimer: (handle) => engine.timers.clear(handle),
      now: () => engine.now(),
      requestDry: () => engine.markDry(),
      publish: () => engine.emit(),
    };
  }
}

const NO_HIDDEN: ReadonlySet<string> = new Set();
