import { useServices } from "../services/ServicesContext";
import { INK_COLORS, STROKE_WIDTHS } from "./tools";

/** Round ink swatches; the white one gets a thin ring so it shows on white. */
export function ColorSwatches({ current, labelPrefix }: { current: string; labelPrefix: string }) {
  const { engine } = useServices();
  return INK_COLORS.map((c) => (
    <button
      key={c}
      type="button"
      className={c === "#ffffff" ? "ink-swatch swatch-white" : "ink-swatch"}
      style={{ background: c }}
      aria-label={`${labelPrefix}${c}`}
      aria-pressed={current === c}
      onClick={() => engine.setStyle({ color: c })}
    />
  ));
}

/** One button per stroke width, each showing a dot of the given size. */
export function WidthButtons({ current, labelPrefix, dot }: { current: number; labelPrefix: string; dot(width: number): number }) {
  const { engine } = useServices();
  return STROKE_WIDTHS.map((w) => (
    <button
      key={w}
      type="button"
      className="width-btn"
      aria-label={`${labelPrefix}${w}px`}
      aria-pressed={current === w}
      onClick={() => engine.setStyle({ width: w })}
    >
      <span className="width-dot" style={{ width: dot(w), height: dot(w) }} />
    </button>
  ));
}
