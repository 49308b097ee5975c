// One WebGL renderer for every 3-D frame of the page. A browser keeps only
// about sixteen live WebGL contexts and drops the oldest past that, and each
// new context costs its shader compiles again; so the frames draw in turn
// through one renderer off screen and copy the picture into their own 2-D
// canvas. Only frames in view are drawn, a few per display frame, each time
// in a task after it, so a board full of frames never holds the window.
//
// The rasteriser runs behind the page, and a shader's first use can cost it
// seconds in software. So on the display loop the window never waits for it:
// a scene's programs are compiled ahead and drawn once a fence says the
// compile is through, and a drawn picture comes back to the frame's canvas on
// a later display frame, once it has arrived. A snapshot still draws at once.
// Some engines (WebKit over a software rasteriser) compile a program only at
// its first draw, and the first draws of a scene's few programs together hold
// the window for most of a second; so each object of a new look is first
// drawn alone into one pixel, one at a time within the display frame's budget.
// Its program is compiled a step ahead of that draw, and its pictures (a
// label's letters) are uploaded a step ahead too: a first upload builds its
// mipmaps, itself a long step in software.
import * as THREE from "three";
import { nextTask } from "../base/nextTask";
import { fencedContext, GpuFence, PendingPixels } from "./gpuReadback";

export const FRAME_DRAW_FAILED_TEXT = "Không vẽ được hình 3D trên máy này.";

/** Display-loop time given to drawing frames before the rest wait for the next display frame. */
const DRAW_BUDGET_MS = 12;
/**
 * Display frames (about ten seconds) a frame waits for the rasteriser (its
 * programs compiled, its picture back) before the page waits for it instead:
 * a fence that never passes must not leave a frame blank for good. Software
 * rasterising under load takes seconds, so a shorter bound would bring back
 * the long waits this avoids.
 */
const GPU_WAIT_FRAMES = 600;

export interface FrameView {
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  /** The frame's own picture, a 2-D canvas in the page. */
  canvas: HTMLCanvasElement;
  /** Builds what the scene shows; called once, when the frame first comes into view or must be drawn. */
  prepare(): void;
  /** Moves the view on by one display frame (damping, turning); true when the picture changed. */
  tick(): boolean;
  /** Just before each draw (a solid's edges follow the eye). */
  beforeDraw(): void;
  /** A draw failed or works again (null). */
  onDrawFailure(text: string | null): void;
}

export interface FrameSlot {
  /**
   * The picture is out of date; it is drawn on a coming display frame while in view.
   * `contentChanged` when the scene gained objects whose programs may be new.
   */
  invalidate(contentChanged?: boolean): void;
  /**
   * Sets the frame's size in CSS pixels: its canvas and camera follow, the
   * scene stays. A `live` size (a corner still dragged) stretches the shown
   * picture until its own arrives, drawn without holding the window; a
   * settled one is drawn at once.
   */
  resize(width: number, height: number, live?: boolean): void;
  /** Draws now, in view or not; false when no picture could be drawn. */
  drawNow(): boolean;
  detach(): void;
}

interface Entry {
  view: FrameView;
  width: number;
  height: number;
  stale: boolean;
  visible: boolean;
  failed: boolean;
  prepared: boolean;
  /**
   * The scene's programs: not compiled ahead yet, objects still to be drawn
   * once alone, compiling until the fence passes, or ready to draw.
   */
  programs: "unknown" | FirstDraws | GpuWait<GpuFence> | "ready";
  /** A drawn picture on its way back to the frame's canvas. */
  pending: GpuWait<PendingPixels> | null;
  /** A size asked for since the last display frame; the newest wins. */
  nextSize: { width: number; height: number; live: boolean } | null;
}

/** Objects of the scene still to be drawn alone, and the step the first one is at. */
interface FirstDraws {
  firstDraws: THREE.Object3D[];
  step: FirstDrawStep;
}

/** Each step of an object's first draw, in order; each is one task's work at least. */
type FirstDrawStep = "compile" | "upload" | "draw";
const NEXT_STEP: Record<FirstDrawStep, FirstDrawStep> = { compile: "upload", upload: "draw", draw: "compile" };

/** Something the rasteriser is doing for a frame, and the display frames spent waiting for it. */
interface GpuWait<Work extends GpuFence | PendingPixels> {
  work: Work;
  waited: number;
}

/** True once the rasteriser is through, or once the display loop has waited long enough. */
function waitOver(wait: GpuWait<GpuFence | PendingPixels>): boolean {
  wait.waited += 1;
  return wait.work.passed() || wait.waited > GPU_WAIT_FRAMES;
}

const pixelRatio = () => Math.min((typeof window !== "undefined" && window.devicePixelRatio) || 1, 2);

class SharedFrameRenderer {
  private renderer: THREE.WebGLRenderer | null = null;
  /** The renderer has drawn: its drawing buffer is in place. */
  private used = false;
  private unavailable = false;
  /** Iteration order is drawing order; a drawn frame moves to the end, so none waits forever. */
  private entries = new Set<Entry>();
  private byCanvas = new Map<Element, Entry>();
  private observer: IntersectionObserver | null = null;
  private loop = 0;
  /** A display frame that ran long lets the window's other tasks run before the next is asked for. */
  private yielding: ReturnType<typeof setTimeout> | null = null;
  /** The task that draws the frames due, after the display frame that found them due. */
  private drawing: ReturnType<typeof setTimeout> | null = null;
  private toPrepare: Entry[] = [];
  private preparing = false;

  attach(view: FrameView, width: number, height: number): FrameSlot {
    const entry: Entry = { view, width: 0, height: 0, stale: true, visible: !this.observes(), failed: false, prepared: false, programs: "unknown", pending: null, nextSize: null };
    this.entries.add(entry);
    this.byCanvas.set(view.canvas, entry);
    this.observe(view.canvas);
    this.setSize(entry, width, height);
    if (entry.visible) this.prepare(entry);
    this.schedule();
    return {
      invalidate: (contentChanged = false) => {
        entry.stale = true;
        if (contentChanged) this.forgetPrograms(entry);
        this.schedule();
      },
      resize: (w, h, live = false) => {
        // Sizes asked while a corner is dragged are drawn once a display frame, the newest.
        entry.nextSize = { width: w, height: h, live };
        if (typeof requestAnimationFrame === "undefined") this.applySize(entry);
        this.schedule();
      },
      drawNow: () => {
        this.applySize(entry);
        return this.draw(entry, true);
      },
      detach: () => {
        this.forgetPrograms(entry);
        this.dropPending(entry);
        this.entries.delete(entry);
        this.byCanvas.delete(view.canvas);
        this.observer?.unobserve(view.canvas);
        if (this.entries.size === 0) this.stop();
      },
    };
  }

  private observes(): boolean {
    return typeof IntersectionObserver !== "undefined";
  }

  private observe(canvas: HTMLCanvasElement): void {
    if (!this.observes()) return;
    this.observer ??= new IntersectionObserver((records) => {
      for (const record of records) {
        const entry = this.byCanvas.get(record.target);
        if (!entry) continue;
        entry.visible = record.isIntersecting;
        if (entry.visible && !entry.prepared) this.toPrepare.push(entry);
      }
      void this.prepareInTurns();
      this.schedule();
    });
    this.observer.observe(canvas);
  }

  // Frames that came into view together build their scenes over several tasks,
  // so a board full of frames does not build them all in one.
  private async prepareInTurns(): Promise<void> {
    if (this.preparing) return;
    this.preparing = true;
    try {
      while (this.toPrepare.length > 0) {
        const start = performance.now();
        while (this.toPrepare.length > 0 && performance.now() - start <= DRAW_BUDGET_MS) {
          const entry = this.toPrepare.shift()!;
          if (this.entries.has(entry) && entry.visible) this.prepare(entry);
        }
        if (this.toPrepare.length > 0) await nextTask();
      }
    } finally {
      this.preparing = false;
    }
  }

  // Frames far off screen cost nothing to open: their scenes are built when they come into view.
  private prepare(entry: Entry): void {
    if (entry.prepared) return;
    entry.prepared = true;
    entry.view.prepare();
    entry.stale = true;
    this.forgetPrograms(entry);
  }

  /**
   * Takes the newest size asked for. A live size only stretches the shown
   * picture: the display loop draws the new one, which is put in place when
   * it arrives, so a dragged corner never waits for the rasteriser. A settled
   * size clears the canvas, so a frame already drawn is drawn again in the
   * same task rather than left blank: a resize never flickers.
   */
  private applySize(entry: Entry): void {
    const size = entry.nextSize;
    if (!size) return;
    entry.nextSize = null;
    if (size.live) {
      this.setSize(entry, size.width, size.height, true);
      return;
    }
    // The canvas may still hold a picture drawn live at another size.
    const { canvas } = entry.view;
    const before = [canvas.width, canvas.height];
    const changed = this.setSize(entry, size.width, size.height);
    this.fitCanvas(entry);
    const refitted = canvas.width !== before[0] || canvas.height !== before[1];
    if ((changed || refitted) && entry.visible && entry.programs === "ready") this.draw(entry, true);
  }

  /** True when the size changed. */
  private setSize(entry: Entry, width: number, height: number, live = false): boolean {
    if (entry.width === width && entry.height === height) return false;
    entry.width = width;
    entry.height = height;
    const { canvas, camera } = entry.view;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    entry.stale = true;
    if (!live) this.fitCanvas(entry);
    return true;
  }

  /** The frame's pixel size at its CSS size. */
  private pixelSize(entry: Entry): { width: number; height: number } {
    const ratio = pixelRatio();
    return { width: Math.floor(entry.width * ratio), height: Math.floor(entry.height * ratio) };
  }

  /** Gives the canvas the frame's pixel size; a picture of another size on its way is then no use. */
  private fitCanvas(entry: Entry): void {
    const { canvas } = entry.view;
    const { width, height } = this.pixelSize(entry);
    if (canvas.width === width && canvas.height === height) return;
    canvas.width = width;
    canvas.height = height;
    entry.stale = true;
    this.dropPending(entry);
  }

  private schedule(yieldFirst = false): void {
    if (this.loop !== 0 || this.yielding !== null || this.entries.size === 0 || typeof requestAnimationFrame === "undefined") return;
    if (yieldFirst) {
      // WebKit may start the next display frame at once, ahead of timers and other tasks.
      this.yielding = setTimeout(() => {
        this.yielding = null;
        this.schedule();
      }, 0);
      return;
    }
    this.loop = requestAnimationFrame(() => {
      this.loop = 0;
      this.frame();
    });
  }

  private stop(): void {
    if (this.loop !== 0) cancelAnimationFrame(this.loop);
    this.loop = 0;
    if (this.yielding !== null) clearTimeout(this.yielding);
    this.yielding = null;
    if (this.drawing !== null) clearTimeout(this.drawing);
    this.drawing = null;
  }

  private frame(): void {
    if (this.entries.size === 0) return;
    const began = performance.now();
    for (const entry of this.entries) if (entry.view.tick()) entry.stale = true;
    for (const entry of [...this.entries]) this.applySize(entry);
    const start = performance.now();
    const spent = () => performance.now() - start > DRAW_BUDGET_MS;
    // Pictures that arrived together are shown over as many display frames as the budget asks.
    for (const entry of this.entries) {
      if (spent()) break;
      if (entry.pending && waitOver(entry.pending)) this.show(entry);
    }
    // The draw task asks for the next display frame itself, once it is through.
    if (this.anyDue()) this.drawLater();
    else this.schedule(performance.now() - began > DRAW_BUDGET_MS);
  }

  /** A frame with a picture on its way draws again once it has arrived. */
  private due(entry: Entry): boolean {
    return entry.stale && entry.visible && !entry.pending;
  }

  // Asked every display frame: no array is made for it.
  private anyDue(): boolean {
    for (const entry of this.entries) if (this.due(entry)) return true;
    return false;
  }

  /**
   * The drawing runs in a task of its own after the display frame, never
   * inside it: in software one step (making the renderer, a new look's first
   * compile or draw) can take a tenth of a second and cannot be cut shorter,
   * and inside the display frame it would add to the board's own frame and
   * the painting after it. A picture comes back on a later display frame
   * anyway, so nothing shows later for it.
   */
  private drawLater(): void {
    if (this.drawing !== null) return;
    this.drawing = setTimeout(() => {
      this.drawing = null;
      this.drawDue();
    }, 0);
  }

  private drawDue(): void {
    const start = performance.now();
    const spent = () => performance.now() - start > DRAW_BUDGET_MS;
    for (const entry of [...this.entries]) {
      if (spent()) break;
      if (this.due(entry) && this.programsReady(entry, spent)) this.draw(entry, false);
    }
    this.schedule(spent());
  }

  /**
   * Compiles the frame's programs ahead the first time it is due, and tells
   * whether it may be drawn now. A frame that cannot be drawn at all goes on
   * to its draw, which reports the failure.
   */
  private programsReady(entry: Entry, spent: () => boolean): boolean {
    if (entry.programs === "ready") return true;
    // Making the context and its first use are each a long step in software: one display frame each.
    if (!this.renderer && !this.unavailable) {
      this.acquire();
      return this.unavailable;
    }
    if (this.renderer && !this.used) {
      this.used = true;
      this.renderer.setScissor(0, 0, 1, 1);
      this.renderer.clear();
      return false;
    }
    const renderer = this.acquire();
    const gl = renderer && fencedContext(renderer.getContext());
    if (!renderer || !gl) return true;
    if (entry.programs === "unknown") {
      // Building a scene (a model's many parts) is a step of its own.
      this.prepare(entry);
      entry.view.beforeDraw();
      entry.programs = { firstDraws: objectsOfEachLook(entry.view.scene), step: "compile" };
      if (spent()) return false;
    }
    if ("firstDraws" in entry.programs) {
      const steps = entry.programs;
      const { firstDraws } = steps;
      try {
        // At least one step a display frame, so a frame that comes due late still gets on.
        do {
          const target = firstDraws[0];
          if (steps.step === "upload") {
            for (const texture of texturesOf(target)) renderer.initTexture(texture);
          } else {
            this.drawAlone(renderer, entry, target, steps.step === "draw");
          }
          if (steps.step === "draw") firstDraws.shift();
          steps.step = NEXT_STEP[steps.step];
        } while (firstDraws.length > 0 && !spent());
        if (firstDraws.length > 0) return false;
        renderer.compile(entry.view.scene, entry.view.camera);
        entry.programs = { work: new GpuFence(gl), waited: 0 };
      } catch {
        return true;
      }
      return false;
    }
    if (!waitOver(entry.programs)) return false;
    entry.programs = "ready";
    return true;
  }

  private forgetPrograms(entry: Entry): void {
    if (typeof entry.programs === "object" && "work" in entry.programs) entry.programs.work.dispose();
    entry.programs = "unknown";
  }

  /**
   * Compiles the program of one object of the frame's scene, lit as in the
   * scene, or draws it alone into one pixel of the shared canvas, which no
   * picture is read from until it is drawn over.
   */
  private drawAlone(renderer: THREE.WebGLRenderer, entry: Entry, target: THREE.Object3D, draw: boolean): void {
    const { scene, camera } = entry.view;
    const keep = new Set<THREE.Object3D>();
    target.traverseAncestors((o) => keep.add(o));
    const hidden: THREE.Object3D[] = [];
    scene.traverseVisible((o) => {
      if (o !== target && !keep.has(o) && drawsItself(o)) hidden.push(o);
    });
    for (const o of hidden) o.visible = false;
    try {
      if (draw) {
        renderer.setViewport(0, 0, 1, 1);
        renderer.setScissor(0, 0, 1, 1);
        renderer.render(scene, camera);
      } else {
        renderer.compile(scene, camera);
      }
    } finally {
      for (const o of hidden) o.visible = true;
    }
  }

  private dropPending(entry: Entry): void {
    entry.pending?.work.dispose();
    entry.pending = null;
  }

  /** Puts an arrived picture on the frame's canvas. */
  private show(entry: Entry): void {
    const pending = entry.pending;
    entry.pending = null;
    if (!pending) return;
    const pixels = pending.work;
    const { canvas } = entry.view;
    const ctx = canvas.getContext("2d");
    try {
      if (!ctx) {
        entry.stale = true;
        return;
      }
      // A picture drawn while a corner was dragged brings its own size; it is
      // put in the same task as the canvas takes that size, so nothing blank shows.
      if (canvas.width !== pixels.width || canvas.height !== pixels.height) {
        canvas.width = pixels.width;
        canvas.height = pixels.height;
      }
      const image = ctx.createImageData(pixels.width, pixels.height);
      pixels.read(image);
      ctx.putImageData(image, 0, 0);
    } catch {
      // The context went away meanwhile; the next draw starts over.
      entry.stale = true;
    } finally {
      pixels.dispose();
    }
  }

  private acquire(): THREE.WebGLRenderer | null {
    if (this.renderer || this.unavailable) return this.renderer;
    try {
      // The canvas has the frames' size before its context is made: resizing
      // a drawing buffer costs as much again as making it, twice over (its
      // width, then its height). The renderer takes that size as its own.
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, ...[...this.entries].map((e) => e.width));
      canvas.height = Math.max(1, ...[...this.entries].map((e) => e.height));
      const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
      renderer.setPixelRatio(pixelRatio());
      renderer.setScissorTest(true);
      // Asking for a shader's compile status waits for the compile; three's own
      // shaders compile, and a failure would show as a blank picture anyway.
      renderer.debug.checkShaderErrors = false;
      renderer.domElement.addEventListener("webglcontextlost", () => this.lose(renderer));
      this.renderer = renderer;
      this.used = false;
    } catch {
      // No WebGL in this browser: every frame says so instead of staying blank.
      this.unavailable = true;
    }
    return this.renderer;
  }

  /** A lost context (the driver reset, the GPU went away): the next draw starts a fresh renderer. */
  private lose(renderer: THREE.WebGLRenderer): void {
    if (this.renderer !== renderer) return;
    this.renderer = null;
    for (const entry of this.entries) {
      entry.stale = true;
      this.forgetPrograms(entry);
      this.dropPending(entry);
    }
    renderer.dispose();
    this.schedule();
  }

  /** Draws the frame's picture; `now` copies it at once, else it comes back on a later display frame. */
  private draw(entry: Entry, now: boolean): boolean {
    const { view, width, height } = entry;
    this.prepare(entry);
    // A picture copied at once goes onto a canvas of its own size.
    if (now) this.fitCanvas(entry);
    entry.stale = false;
    // A picture still on its way is older than this one.
    this.dropPending(entry);
    const renderer = this.acquire();
    const ctx = renderer ? view.canvas.getContext("2d") : null;
    if (!renderer || !ctx) return this.fail(entry);
    try {
      const ratio = pixelRatio();
      if (renderer.getPixelRatio() !== ratio) renderer.setPixelRatio(ratio);
      const size = renderer.getSize(new THREE.Vector2());
      if (size.x < width || size.y < height) renderer.setSize(Math.max(size.x, width), Math.max(size.y, height), false);
      // The frame is drawn in the bottom-left corner of the shared canvas (GL's origin).
      renderer.setViewport(0, 0, width, height);
      renderer.setScissor(0, 0, width, height);
      view.beforeDraw();
      renderer.render(view.scene, view.camera);
      const { width: w, height: h } = this.pixelSize(entry);
      const gl = now ? null : fencedContext(renderer.getContext());
      if (gl) {
        entry.pending = { work: new PendingPixels(gl, w, h), waited: 0 };
      } else {
        const source = renderer.domElement;
        if (view.canvas.width !== w || view.canvas.height !== h) [view.canvas.width, view.canvas.height] = [w, h];
        ctx.drawImage(source, 0, source.height - h, w, h, 0, 0, w, h);
      }
    } catch {
      return this.fail(entry);
    }
    if (entry.failed) view.onDrawFailure(null);
    entry.failed = false;
    // Whatever the draw needed is compiled now.
    this.forgetPrograms(entry);
    entry.programs = "ready";
    // Drawn frames go to the back of the queue.
    this.entries.delete(entry);
    this.entries.add(entry);
    return true;
  }

  private fail(entry: Entry): false {
    if (!entry.failed) entry.view.onDrawFailure(FRAME_DRAW_FAILED_TEXT);
    entry.failed = true;
    return false;
  }
}

/** An object that is drawn itself, not only its children. */
function drawsItself(o: THREE.Object3D): boolean {
  const kind = o as Partial<THREE.Mesh & THREE.Line & THREE.Points & THREE.Sprite>;
  return kind.isMesh === true || kind.isLine === true || kind.isPoints === true || kind.isSprite === true;
}

/** The pictures an object's materials draw with. */
function texturesOf(o: THREE.Object3D): THREE.Texture[] {
  const material = (o as THREE.Mesh).material;
  const materials = Array.isArray(material) ? material : [material];
  const textures: THREE.Texture[] = [];
  for (const m of materials) {
    if (!m) continue;
    for (const value of Object.values(m)) {
      const texture = value as THREE.Texture | null;
      if (texture?.isTexture === true && texture.version > 0) textures.push(texture);
    }
  }
  return textures;
}

/** One shown object for each kind of object and material of the scene: together they use every program the scene needs. */
function objectsOfEachLook(scene: THREE.Scene): THREE.Object3D[] {
  const looks = new Map<string, THREE.Object3D>();
  scene.traverseVisible((o) => {
    if (!drawsItself(o)) return;
    const material = (o as THREE.Mesh).material;
    const materials = Array.isArray(material) ? material : [material];
    const look = `${o.type}:${materials.map((m) => m?.uuid).join(",")}`;
    if (!looks.has(look)) looks.set(look, o);
  });
  return [...looks.values()];
}

let shared: SharedFrameRenderer | null = null;

/** Hands a frame's view to the page's one 3-D renderer. */
export function attachFrameView(view: FrameView, width: number, height: number): FrameSlot {
  shared ??= new SharedFrameRenderer();
  return shared.attach(view, width, height);
}
