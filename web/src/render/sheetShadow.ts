// The paged page's shadow for a view in motion. A canvas shadow is blurred
// over the whole sheet it falls from: on WebKit's software canvas that costs
// 13 to 60 ms a frame, most of a zoom's frame. Away from its corners the
// shadow of a rectangle is the same across each edge, so a small picture of a
// shadowed square, cut through its middle, stretches to any sheet larger than
// it: eight blits of a few hundred pixels. A view held still draws the real
// shadow again.
import type { Ctx2D } from "../paper/draw";
import { giveBack } from "./tileCache";
import type { CreateSurface, Surface } from "./tiles";

/** Shadow pictures kept, one for each blur and offset: a zoom walks through a few, and comes back to them. */
const KEPT = 4;

interface Sprite {
  surface: Surface;
  /** Pixels from the square's edge to the picture's, on every side: the shadow's reach and a margin. */
  margin: number;
}

export interface ShadowStyle {
  color: string;
  /** Blur and downward offset in canvas pixels, as the canvas's shadow takes them. */
  blur: number;
  offsetY: number;
}

export class SheetShadow {
  private sprites = new Map<string, Sprite>();

  constructor(private readonly createSurface: CreateSurface) {}

  /**
   * Draws the shadow of a sheet at x, y, width × height canvas pixels
   * (identity transform), under where the sheet will be filled. Returns
   * false, drawing nothing, where the sheet is too small to be cut.
   */
  draw(ctx: Ctx2D, x: number, y: number, width: number, height: number, style: ShadowStyle): boolean {
    const sprite = this.sprite(style, width, height);
    if (!sprite) return false;
    const m = sprite.margin;
    const source = sprite.surface.canvas as CanvasImageSource;
    // Source columns and rows: the outer half, a middle strip two pixels
    // wide (the same all along an edge), the other half.
    const src = [0, 2 * m - 1, 2 * m + 1, 4 * m];
    // Whole pixels on the canvas, so neighbouring pieces meet without a seam.
    const dx = [x - m, x + m, x + width - m, x + width + m].map(Math.round);
    const dy = [y - m, y + m, y + height - m, y + height + m].map(Math.round);
    for (let r = 0; r < 3; r++) {
      for (let c = 0; c < 3; c++) {
        // The middle lies under the sheet.
        if (r === 1 && c === 1) continue;
        const sw = src[c + 1] - src[c];
        const sh = src[r + 1] - src[r];
        const w = dx[c + 1] - dx[c];
        const h = dy[r + 1] - dy[r];
        if (w > 0 && h > 0) ctx.drawImage(source, src[c], src[r], sw, sh, dx[c], dy[r], w, h);
      }
    }
    return true;
  }

  private sprite(style: ShadowStyle, width: number, height: number): Sprite | null {
    // A gaussian of the canvas's blur fades out within twice the blur.
    const margin = Math.ceil(2 * style.blur + Math.abs(style.offsetY)) + 2;
    if (width < 2 * margin + 2 || height < 2 * margin + 2) return null;
    const key = `${style.color},${style.blur},${style.offsetY}`;
    let sprite = this.sprites.get(key);
    if (sprite) {
      this.sprites.delete(key);
    } else {
      const size = 4 * margin;
      const surface = this.createSurface(size, size, "desk");
      const ctx = surface.ctx;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, size, size);
      ctx.shadowColor = style.color;
      ctx.shadowBlur = style.blur;
      ctx.shadowOffsetX = 0;
      ctx.shadowOffsetY = style.offsetY;
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(margin, margin, 2 * margin, 2 * margin);
      ctx.shadowColor = "rgba(0, 0, 0, 0)";
      sprite = { surface, margin };
    }
    this.sprites.set(key, sprite);
    // A zoom's every frame has a blur of its own: a picture put out gives its
    // pixels back now, where a zoom left tens of them to the next collection.
    while (this.sprites.size > KEPT) {
      const oldest = this.sprites.keys().next().value as string;
      giveBack((this.sprites.get(oldest) as Sprite).surface);
      this.sprites.delete(oldest);
    }
    return sprite;
  }
}
