// The board engine: the only door through which the open lesson changes.
// It owns the undo history, the camera, the pointer routing and the tools,
// draws through the renderer and publishes a small snapshot for the views.
// It knows nothing of React. Pointer routing and the background cache live in
// their own modules.
import { buildPlaceholderLesson } from "../document/build";
import { activePage, addElement, newId as makeId, removeElements } from "../document/edit";
import { UndoHistory, type TransactionLabel } from "../document/history";
import { putArrivedPages } from "../document/laterPages";
import type { LessonDocument, Page, Stroke } from "../document/types";
import { EraserTool } from "./eraser";
import { PenTool } from "./pens";
import { DEFAULT_DESK, emptyWet, type BoardRenderer, type WetState } from "../render/renderer";
import type { Ctx2D } from "../paper/draw";
import type { InputMode, Locale } from "../base/uiSettings";
import { BackgroundCache, type BackgroundLoader } from "./backgroundCache";
import { PanTool, ShapeTool, TextTool } from "./basicTools";
import { Camera, type CameraView } from "../render/camera";
import { InputClassifier } from "./input";
import { LaserTool } from "./laser";
import { PointerRouter, type PointerLike, type ScreenRect } from "./pointerRouter";
import { EMPTY_SELECTION, LassoTool, SelectTool, selectionBounds } from "./selection";
import type { Box } from "../ink/geometry";
import {
  inertTool,
  TOOL_IDS,
  type DrawStyle,
  type EngineEvent,
  type Selection,
  type TimerHandle,
  type Tool,
  type ToolContext,
  type ToolId,
} from "./tools";

export interface EngineTimers {
  set(callback: () => void, ms: number): TimerHandle;
  clear(handle: TimerHandle): void;
}

export interface EngineOptions {
  renderer: BoardRenderer;
  loadBackground?: BackgroundLoader;
  onUi?: (ui: BoardUiState) => void;
  /**
   * The open lesson changed: by an edit of the teacher's, to be saved, or
   * (`edit` false) by what drawing it found out, to be shown but written
   * only with the teacher's next change.
   */
  onDocChange?: (doc: LessonDocument, edit: boolean) => void;
  onEvent?: (event: EngineEvent) => void;
  now?: () => number;
  timers?: EngineTimers;
  requestFrame?: (callback: () => void) => void;
  /** How long typing may pause before the next key starts an undo step of its own. */
  typingPauseMs?: number;
}

export const TYPING_PAUSE_MS = 1000;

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

export interface Surfaces {
  dry: Ctx2D;
  wet: Ctx2D;
}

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
  readonly bgCache: BackgroundCache;
  readonly pointers: PointerRouter;
  deskColor = DEFAULT_DESK;
  locale: Locale = "vi";
  selBoxScreen: [number, number, number, number] | null = null;
  /**
   * The heights the overlay draws the classroom cards at, by card key, where
   * the lesson holds none: inserts keep clear of what is really drawn.
   */
  readonly drawnHeights = new Map<string, number>();
  private selectionFound: { page: Page; selection: Selection; box: Box | null } | null = null;

  private typingTimer: { field: string; handle: TimerHandle } | null = null;
  private readonly viewWatchers = new Set<(view: CameraView) => void>();
  private watchedView: CameraView | null = null;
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
    this.bgCache = new BackgroundCache(options.loadBackground, () => this.markDry());
    const engine = this;
    this.pointers = new PointerRouter({
      camera: this.camera,
      input: this.input,
      get tool() {
        return engine.tool;
      },
      context: this.context,
      now: () => this.now(),
      redraw: () => this.markDry(),
      viewMoved: () => {
        this.refreshSelectionBox();
        this.emit();
      },
    });
  }

  // ---- document ----

  get doc(): LessonDocument {
    return this.history.current;
  }

  get page(): Page {
    return activePage(this.doc);
  }

  load(doc: LessonDocument): void {
    this.pointers.cancelGesture();
    this.history.reset(doc);
    this.selection = EMPTY_SELECTION;
    this.wet = emptyWet();
    this.fitPage();
    this.afterDocChange(false);
  }

  /**
   * Puts back the pages of the open lesson that arrived after it was shown,
   * in its every undo step too, so that no step brings a shell back. Not
   * an edit of the teacher's: nothing is saved for it.
   */
  takeArrivedPages(): void {
    if (this.history.mapAll(putArrivedPages)) this.afterDocChange(false);
  }

  /**
   * Puts what drawing the lesson found out (the size a block is drawn at)
   * into it and into its every undo step, so that no step brings the old
   * value back. Not an edit of the teacher's: no undo step of its own, and
   * reported as no edit, so that a notebook merely opened is not written.
   */
  keepDrawn(change: (doc: LessonDocument) => LessonDocument): void {
    if (this.history.mapAll(change)) this.afterDocChange(true, false);
  }

  /** Loads the stand-by lesson shown while no notebook is open. */
  showPlaceholder(): void {
    this.load(buildPlaceholderLesson());
  }

  commit(doc: LessonDocument): void {
    if (this.history.commit(doc)) this.afterDocChange(true);
  }

  /** Passes on an event of an edit made beside the tools, the way the tools' own events go. */
  tell(event: EngineEvent): void {
    this.options.onEvent?.(event);
  }

  /**
   * Commits a key typed into one field (a text box, a block being edited,
   * the title): all the keys from the first until the field is left
   * (`endTyping`) or the teacher pauses are one undo step.
   */
  commitTyping(doc: LessonDocument, field: string): void {
    this.clearTypingTimer();
    if (this.history.commitTyping(doc, field)) this.afterDocChange(true);
    const handle = this.timers.set(() => this.endTyping(field), this.options.typingPauseMs ?? TYPING_PAUSE_MS);
    this.typingTimer = { field, handle };
  }

  endTyping(field: string): void {
    if (this.typingTimer?.field === field) this.clearTypingTimer();
    this.history.endTyping(field);
  }

  private clearTypingTimer(): void {
    if (this.typingTimer) this.timers.clear(this.typingTimer.handle);
    this.typingTimer = null;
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
    this.options.onDocChange?.(this.doc, true);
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

  /**
   * Undo from inside a field: only a step typed into that field is taken back,
   * so Ctrl+Z while typing never reaches the rest of the board. The run being
   * typed ends first and is the step taken back.
   */
  undoTyping(field: string): void {
    this.endTyping(field);
    if (this.history.undoTypedIn === field) this.undo();
  }

  /** Redo from inside a field: only a step typed into that field comes back. */
  redoTyping(field: string): void {
    this.endTyping(field);
    if (this.history.redoTypedIn === field) this.redo();
  }

  private afterUndoRedo(): void {
    this.selection = EMPTY_SELECTION;
    this.afterDocChange(true);
  }

  private afterDocChange(notify: boolean, edit = notify): void {
    this.revision += 1;
    this.refreshSelectionBox();
    this.markDry();
    if (notify) this.options.onDocChange?.(this.doc, edit);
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
    this.pointers.activePointer = null;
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

  /**
   * The selection's box on the page, found again only when the page or the
   * selection changed: a view change only moves it on screen, and on a page
   * of tens of thousands of strokes the search costs every frame of a pan.
   */
  private selectionPageBox(): Box | null {
    const page = this.page;
    const selection = this.selection;
    if (selection.strokes.size === 0 && selection.shapes.size === 0) return null;
    const found = this.selectionFound;
    if (found?.page === page && found.selection === selection) return found.box;
    const box = selectionBounds(page, selection);
    this.selectionFound = { page, selection, box };
    return box;
  }

  private refreshSelectionBox(): void {
    const box = this.selectionPageBox();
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
    this.pointers.cancelGesture();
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

  /** Pans the view as little as it takes to show a box of the shown page (see `Camera.panToShow`). */
  showPageBox(b: { x: number; y: number; width: number; height: number }): void {
    if (this.camera.panToShow(b.x, b.y, b.x + b.width, b.y + b.height)) this.viewChanged();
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

  pointerDown(e: PointerLike, rect: ScreenRect): void {
    this.pointers.down(e, rect);
  }

  pointerMove(e: PointerLike, rect: ScreenRect, coalesced: readonly PointerLike[] = []): void {
    this.pointers.move(e, rect, coalesced);
  }

  pointerUp(e: PointerLike, rect: ScreenRect): void {
    this.pointers.up(e, rect);
  }

  pointerCancel(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    this.pointers.cancel(e);
  }

  pointerLost(e: Pick<PointerLike, "pointerId" | "pointerType">): void {
    this.pointers.lost(e);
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

  /**
   * Calls the listener with the camera of each frame drawn after it changed,
   * pinches included (they publish no UI state until the fingers lift), so
   * what lies over the canvases follows them frame by frame. Returns the
   * function that stops the calls.
   */
  watchView(listener: (view: CameraView) => void): () => void {
    this.viewWatchers.add(listener);
    return () => this.viewWatchers.delete(listener);
  }

  renderNow(): void {
    const view = this.camera.view;
    if (view !== this.watchedView) {
      this.watchedView = view;
      for (const watcher of this.viewWatchers) watcher(view);
    }
    const s = this.surface;
    if (this.dryPending && s) {
      this.dryPending = false;
      const page = this.page;
      const complete = this.options.renderer.renderDry(s.dry, page, this.camera.view, {
        background: page.backgroundAsset ? this.bgCache.get(page.backgroundAsset) : null,
        hidden: NO_HIDDEN,
        deskColor: this.deskColor,
        paged: this.doc.mode === "paged",
        locale: this.locale,
      });
      if (!complete) this.markDry();
    }
    if (s) this.options.renderer.renderWet(s.wet, this.wet, this.camera.view);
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
    if (this.pointers.pinching || !this.options.onUi) return;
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
