// Draws a page's paper in page units over (0, 0, w, h); the caller has set
// the transform. The board and the page rasteriser share it.
import type { Locale } from "../base/uiSettings";
import { paperById } from "./catalogue";

export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export const PAPER_LABELS = {
  cornellHeader: { vi: "Chủ đề / Ngày", en: "Topic / Date" },
  cornellCue: { vi: "TỪ KHOÁ & CÂU HỎI", en: "CUES & QUESTIONS" },
  cornellNotes: { vi: "GHI CHÉP CHÍNH", en: "MAIN NOTES" },
  cornellSummary: { vi: "TÓM TẮT CUỐI TRANG", en: "SUMMARY" },
  weeklyTitle: { vi: "KẾ HOẠCH TUẦN", en: "WEEKLY PLANNER" },
  weeklyFooter: { vi: "MỤC TIÊU ƯU TIÊN & TỔNG KẾT TUẦN", en: "TOP PRIORITIES & WEEKLY REVIEW" },
  dailyTimeline: { vi: "LỊCH NGÀY", en: "DAILY SCHEDULE" },
  dailyPriorities: { vi: "3 MỤC TIÊU TRỌNG TÂM", en: "TOP 3 PRIORITIES" },
  dailyNotes: { vi: "GHI CHÚ MỞ", en: "OPEN NOTES" },
} as const;

export const DAY_NAMES = {
  vi: ["Thứ 2", "Thứ 3", "Thứ 4", "Thứ 5", "Thứ 6", "Thứ 7", "CN"],
  en: ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"],
} as const;

const LABEL_FONT = "600 11px system-ui, sans-serif";
const MUTED = "#64748b";

function horizontalRules(ctx: Ctx2D, fromY: number, step: number, color: string, w: number, endY: number, fromX = 0): void {
  ctx.beginPath();
  for (let y = fromY; y < endY; y += step) {
    ctx.moveTo(fromX, y + 0.5);
    ctx.lineTo(w, y + 0.5);
  }
  ctx.strokeStyle = color;
  ctx.stroke();
}

function gridLines(ctx: Ctx2D, d: number, k: number, minor: string, major: string, w: number, h: number): void {
  for (let n = 0, x = 0; x < w; n++, x = n * d) {
    ctx.beginPath();
    ctx.moveTo(x + 0.5, 0);
    ctx.lineTo(x + 0.5, h);
    ctx.strokeStyle = n % k === 0 ? major : minor;
    ctx.stroke();
  }
  for (let n = 0, y = 0; y < h; n++, y = n * d) {
    ctx.beginPath();
    ctx.moveTo(0, y + 0.5);
    ctx.lineTo(w, y + 0.5);
    ctx.strokeStyle = n % k === 0 ? major : minor;
    ctx.stroke();
  }
}

export function drawPaper(ctx: Ctx2D, paperId: string, w: number, h: number, locale: Locale = "vi"): void {
  const paper = paperById(paperId);
  ctx.fillStyle = paper.background_hex;
  ctx.fillRect(0, 0, w, h);
  ctx.save();
  ctx.lineWidth = 1;
  const canText = typeof ctx.fillText === "function";
  const label = (text: string, x: number, y: number, color: string, font = LABEL_FONT) => {
    if (!canText) return;
    ctx.fillStyle = color;
    ctx.font = font;
    ctx.fillText(text, x, y);
  };
  const t = (key: keyof typeof PAPER_LABELS) => PAPER_LABELS[key][locale];
  const g = paper.grid_spec;

  switch (g.type) {
    case "lined": {
      horizontalRules(ctx, g.margin_top_px ?? 64, g.spacing_px ?? 28, g.line_hex ?? "#e2e8f0", w, h);
      const x = (g.margin_left_px ?? 88) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, h);
      ctx.strokeStyle = g.margin_line_hex ?? "#f5b8b8";
      ctx.stroke();
      break;
    }
    case "grid":
    case "cartesian": {
      gridLines(ctx, g.spacing_px ?? 24, g.major_every ?? 5, g.minor_hex ?? "#e8eef6", g.major_hex ?? "#cbd5e1", w, h);
      if (g.type !== "cartesian") break;
      const [rx, ry] = g.origin_ratio ?? [0.5, 0.5];
      const ox = w * rx;
      const oy = h * ry;
      const axis = g.axis_hex ?? "#334155";
      ctx.strokeStyle = axis;
      ctx.lineWidth = 1.6;
      ctx.beginPath();
      ctx.moveTo(0, oy);
      ctx.lineTo(w, oy);
      ctx.moveTo(ox, 0);
      ctx.lineTo(ox, h);
      ctx.moveTo(w - 10, oy - 5);
      ctx.lineTo(w - 2, oy);
      ctx.lineTo(w - 10, oy + 5);
      ctx.moveTo(ox - 5, 10);
      ctx.lineTo(ox, 2);
      ctx.lineTo(ox + 5, 10);
      ctx.stroke();
      const font = "italic 600 13px system-ui, sans-serif";
      label("x", w - 18, oy - 10, axis, font);
      label("y", ox + 10, 18, axis, font);
      label("O", ox - 16, oy + 16, axis, font);
      break;
    }
    case "dots": {
      const d = g.spacing_px ?? 24;
      const r = g.dot_radius_px ?? 1.25;
      ctx.fillStyle = g.dot_hex ?? "#cbd5e1";
      for (let x = d; x < w; x += d) {
        for (let y = d; y < h; y += d) ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
      }
      break;
    }
    case "cornell": {
      const a = g.header_height_px ?? 84;
      const c = g.cue_width_px ?? 300;
      const s = h - (g.summary_height_px ?? 136);
      const l = g.line_spacing_px ?? 30;
      horizontalRules(ctx, a + l, l, g.line_hex ?? "#e2e8f0", w, s, c);
      ctx.strokeStyle = g.divider_hex ?? "#94a3b8";
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.moveTo(0, a);
      ctx.lineTo(w, a);
      ctx.moveTo(c, a);
      ctx.lineTo(c, s);
      ctx.moveTo(0, s);
      ctx.lineTo(w, s);
      ctx.stroke();
      label(t("cornellHeader"), 20, 28, MUTED);
      label(t("cornellCue"), 20, a + 22, MUTED);
      label(t("cornellNotes"), c + 20, a + 22, MUTED);
      label(t("cornellSummary"), 20, s + 22, MUTED);
      break;
    }
    case "planner_weekly": {
      const n = g.columns ?? 7;
      const f = g.header_height_px ?? 78;
      const m = h - (g.footer_height_px ?? 140);
      const col = w / n;
      const accent = g.accent_hex ?? "#2563eb";
      ctx.strokeStyle = g.line_hex ?? "#cbd5e1";
      ctx.beginPath();
      for (let i = 0; i <= n; i++) {
        ctx.moveTo(col * i, f);
        ctx.lineTo(col * i, m);
      }
      for (const y of [f, f + 30, m]) {
        ctx.moveTo(0, y);
        ctx.lineTo(w, y);
      }
      ctx.stroke();
      label(t("weeklyTitle"), 20, 44, accent, "700 14px system-ui, sans-serif");
      for (let i = 0; i < n; i++) {
        label(DAY_NAMES[locale][i % 7], col * i + 12, f + 20, "#334155", "600 12px system-ui, sans-serif");
      }
      label(t("weeklyFooter"), 20, m + 22, accent);
      break;
    }
    case "planner_daily": {
      const a = g.start_hour ?? 6;
      const b = g.end_hour ?? 22;
      const tw = g.timeline_width_px ?? 460;
      const n = Math.max(1, b - a);
      const r = (h - 80) / n;
      const accent = g.accent_hex ?? "#2563eb";
      ctx.strokeStyle = g.line_hex ?? "#e2e8f0";
      ctx.beginPath();
      for (let i = 0; i <= n; i++) {
        ctx.moveTo(0, 60 + r * i);
        ctx.lineTo(tw, 60 + r * i);
        label(`${String(a + i).padStart(2, "0")}:00`, 10, 60 + r * i - 4, accent, "12px system-ui, sans-serif");
      }
      ctx.moveTo(tw, 0);
      ctx.lineTo(tw, h);
      ctx.moveTo(tw, 260);
      ctx.lineTo(w, 260);
      ctx.stroke();
      label(t("dailyTimeline"), 12, 34, accent, "700 13px system-ui, sans-serif");
      label(t("dailyPriorities"), tw + 20, 34, accent, "700 13px system-ui, sans-serif");
      label(t("dailyNotes"), tw + 20, 286, MUTED);
      break;
    }
    default:
      break;
  }
  ctx.restore();
}
