// The page export paints the mathematics widgets as drawn on the board: plots,
// tables, and a calculator with its recent results over its keypad.
import {
  CALC_ACTIONS,
  CALC_GAP,
  CALC_HEAD,
  CALC_INPUT,
  CALC_KEYS,
  CALC_LIST_PAD,
  CALC_ROW,
  CALC_ROWS_SHOWN,
  CALC_WIDTH,
  calculator_height,
} from "../document/calculatorSize";
import type { Calculator, Page } from "../document/types";
import { KEYPAD } from "./calculator";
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

const CALC_KEY_COLUMNS = 5;
const CALC_LAST_KEYS = ["C", "⌫", "x", "Ans", "="];
const CALC_ACTION_BUTTONS = [
  { label: "Chèn kết quả vào trang", width: 160 },
  { label: "Vẽ đồ thị", width: 76 },
];
const UI_FONT = '-apple-system, "Segoe UI", sans-serif';

function button(ctx: CanvasRenderingContext2D, x: number, y: number, width: number, height: number, label: string, lit = false): void {
  ctx.beginPath();
  ctx.roundRect(x + 0.5, y + 0.5, width - 1, height - 1, 4);
  ctx.fillStyle = lit ? "#2557d6" : "#f1f5f9";
  ctx.fill();
  ctx.strokeStyle = lit ? "#2557d6" : "#cbd5e1";
  ctx.stroke();
  ctx.fillStyle = lit ? "#ffffff" : "#0f172a";
  ctx.textAlign = "center";
  ctx.fillText(label, x + width / 2, y + height / 2 + 4.5, width - 6);
}

function drawCalculatorCard(ctx: CanvasRenderingContext2D, calc: Calculator): void {
  const { x, y } = calc;
  const height = calculator_height(calc.history.length);
  const entries = calc.history.slice(-CALC_ROWS_SHOWN);
  ctx.save();
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.roundRect(x + 0.5, y + 0.5, CALC_WIDTH - 1, height - 1, 8);
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  ctx.strokeStyle = "#cbd5e1";
  ctx.stroke();
  ctx.beginPath();
  ctx.roundRect(x + 1, y + 1, CALC_WIDTH - 2, CALC_HEAD - 1, [7, 7, 0, 0]);
  ctx.fillStyle = "#f1f5f9";
  ctx.fill();
  ctx.fillStyle = "#0f172a";
  ctx.textAlign = "left";
  ctx.font = `bold 13px ${UI_FONT}`;
  ctx.fillText("Máy tính", x + 10, y + 21);
  ctx.font = `13px ${UI_FONT}`;
  ctx.textAlign = "right";
  ctx.fillText(calc.degrees ? "Độ" : "Rad", x + CALC_WIDTH - 34, y + 21);
  ctx.textAlign = "left";
  const listTop = y + CALC_HEAD + CALC_LIST_PAD;
  entries.forEach((e, i) => ctx.fillText(`${e.expr} = ${e.result}`, x + 8, listTop + CALC_ROW * i + 12, CALC_WIDTH - 16));
  const inputTop = listTop + CALC_ROW * entries.length + CALC_LIST_PAD + CALC_GAP;
  ctx.strokeStyle = "#94a3b8";
  ctx.strokeRect(x + 7.5, inputTop + 0.5, CALC_WIDTH - 15, CALC_INPUT - 1);
  const keysTop = inputTop + CALC_INPUT + CALC_GAP;
  const keys = [...KEYPAD.map((k) => k.label), ...CALC_LAST_KEYS];
  const rows = keys.length / CALC_KEY_COLUMNS;
  const keyWidth = (CALC_WIDTH - 2 - 12 - CALC_GAP * (CALC_KEY_COLUMNS - 1)) / CALC_KEY_COLUMNS;
  const keyHeight = (CALC_KEYS - 8 - CALC_GAP * (rows - 1)) / rows;
  ctx.font = `13px ${UI_FONT}`;
  keys.forEach((label, i) => {
    const kx = x + 7 + (i % CALC_KEY_COLUMNS) * (keyWidth + CALC_GAP);
    const ky = keysTop + 4 + Math.floor(i / CALC_KEY_COLUMNS) * (keyHeight + CALC_GAP);
    button(ctx, kx, ky, keyWidth, keyHeight, label, label === "=");
  });
  let ax = x + 7;
  for (const action of CALC_ACTION_BUTTONS) {
    button(ctx, ax, keysTop + CALC_KEYS + 4, action.width, CALC_ACTIONS - 10, action.label);
    ax += action.width + CALC_GAP;
  }
  ctx.restore();
}

export function draw_math_widgets(ctx: CanvasRenderingContext2D, page: Pick<Page, "graphs" | "varTables" | "calculators">): void {
  for (const frame of page.graphs) draw_layout_canvas(ctx, build_graph_layout(frame), frame);
  for (const table of page.varTables) draw_layout_canvas(ctx, build_variation_layout(table), table);
  for (const calc of page.calculators) drawCalculatorCard(ctx, calc);
}
