// The page export paints the mathematics widgets: plots and tables as drawn on
// the board, and a calculator as a card of its recent results (no controls).
import type { Calculator, Page } from "../document/types";
import { arrow_head, build_graph_layout, build_variation_layout, LINE_TONES, TEXT_FONTS, type MathLayout } from "./layout";

const ALIGN = { start: "left", middle: "center", end: "right" } as const;

export function draw_layout_canvas(ctx: CanvasRenderingContext2D, layout: MathLayout, at: { x: number; y: number }): void {
  ctx.save();
  ctx.translate(at.x, at.y);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, layout.width, layout.height);
  ctx.beginPath();
  ctx.rect(0, 0, layout.width, layout.height);
  ctx.clip();
  for (const line of layout.lines) {
    const tone = LINE_TONES[line.tone];
    ctx.beginPath();
    ctx.moveTo(line.x1, line.y1);
    ctx.lineTo(line.x2, line.y2);
    if (line.tone === "arrow") {
      const [a, tip, b] = arrow_head(line.x1, line.y1, line.x2, line.y2);
      ctx.moveTo(a[0], a[1]);
      ctx.lineTo(tip[0], tip[1]);
      ctx.lineTo(b[0], b[1]);
    }
    ctx.strokeStyle = tone.color;
    ctx.lineWidth = tone.width;
    ctx.stroke();
  }
  ctx.lineJoin = "round";
  for (const curve of layout.curves) {
    ctx.beginPath();
    curve.pts.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.strokeStyle = curve.color;
    ctx.lineWidth = 2.2;
    ctx.stroke();
  }
  for (const dot of layout.dots) {
    ctx.beginPath();
    ctx.arc(dot.x, dot.y, 3.5, 0, 2 * Math.PI);
    ctx.fillStyle = dot.color;
    ctx.fill();
  }
  ctx.fillStyle = "#0f172a";
  for (const text of layout.texts) {
    ctx.font = TEXT_FONTS[text.tone];
    ctx.textAlign = ALIGN[text.anchor];
    ctx.fillText(text.text, text.x, text.y);
  }
  ctx.restore();
}

export const CARD_ENTRIES = 6;
const CARD_WIDTH = 260;

function drawCalculatorCard(ctx: CanvasRenderingContext2D, calc: Calculator): void {
  const entries = calc.history.slice(-CARD_ENTRIES);
  ctx.save();
  ctx.fillStyle = "#f8fafc";
  ctx.strokeStyle = "#94a3b8";
  ctx.lineWidth = 1;
  ctx.fillRect(calc.x, calc.y, CARD_WIDTH, 28 + 20 * entries.length);
  ctx.strokeRect(calc.x, calc.y, CARD_WIDTH, 28 + 20 * entries.length);
  ctx.fillStyle = "#0f172a";
  ctx.textAlign = "left";
  ctx.font = 'bold 13px -apple-system, "Segoe UI", sans-serif';
  ctx.fillText("Máy tính", calc.x + 10, calc.y + 18);
  ctx.font = '13px -apple-system, "Segoe UI", sans-serif';
  entries.forEach((e, i) => ctx.fillText(`${e.expr} = ${e.result}`, calc.x + 10, calc.y + 40 + 20 * i, 240));
  ctx.restore();
}

export function draw_math_widgets(ctx: CanvasRenderingContext2D, page: Pick<Page, "graphs" | "varTables" | "calculators">): void {
  for (const frame of page.graphs) draw_layout_canvas(ctx, build_graph_layout(frame), frame);
  for (const table of page.varTables) draw_layout_canvas(ctx, build_variation_layout(table), table);
  for (const calc of page.calculators) drawCalculatorCard(ctx, calc);
}
