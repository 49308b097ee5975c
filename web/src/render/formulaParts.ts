// The formula and geometry drawing that page pictures borrow from their own
// modules: the typeset picture of a formula, its plain-text reading, and the
// figure of the plane-geometry objects.
import type { GeometryObject } from "../document/types";
import type { Ctx2D } from "../paper/draw";

export interface FormulaPicture {
  svg: string;
  width: number;
  height: number;
  ok: boolean;
}

export interface RasterParts {
  /** The typeset formula as an SVG picture; null when this build cannot typeset. */
  formulaSvg: (latex: string, color: string, size: number, maxWidth: number) => FormulaPicture | null;
  /** A formula's plain Unicode reading. */
  latexToPlain: (latex: string) => string;
  drawGeometry: (ctx: Ctx2D, objects: readonly GeometryObject[], width: number, height: number) => void;
}

export const defaultRasterParts: RasterParts = {
  formulaSvg: () => null,
  latexToPlain: (latex) => latex,
  drawGeometry: () => {},
};
