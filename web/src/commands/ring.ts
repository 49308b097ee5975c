// The command ring: six numbered items, three of which open four more, and
// four lettered suggestions that follow the teacher's journey through the
// lesson. Everything here is pure; the shell keeps the state.
import { activePage } from "../document/edit";
import type { LessonDocument } from "../document/types";

export interface RingItem {
  id: string;
  key: string;
  title: string;
  sub: string;
  command?: string;
  children?: RingItem[];
}

export type RingState =
  | { kind: "closed" }
  | { kind: "ring1"; x: number; y: number }
  | { kind: "ring2"; x: number; y: number; parentId: string };

export interface Suggestion {
  command: string;
  key: string;
  title: string;
}

export interface JourneyStep {
  id: string;
  label: string;
  ring3: Suggestion[];
}

export type JourneyId = "note" | "stem" | "pdf";

export interface Journey {
  name: string;
  steps: [JourneyStep, JourneyStep, JourneyStep];
}

const leaf = (key: string, id: string, title: string, sub: string): RingItem => ({ id, key, title, sub, command: id });
const group = (key: string, id: string, title: string, children: RingItem[]): RingItem => ({
  id,
  key,
  title,
  sub: "4 mục con",
  children,
});

export const RING_ITEMS: readonly RingItem[] = [
  group("1", "pen-group", "Bút & Mực", [
    leaf("1", "pen", "Bút viết", "Phím P"),
    leaf("2", "color-blue", "Mực xanh", "Ghi chính"),
    leaf("3", "color-red", "Mực đỏ", "Nhấn mạnh"),
    leaf("4", "color-yellow", "Phấn vàng", "Bảng đen"),
  ]),
  leaf("2", "highlighter", "Dạ quang", "Phím H"),
  leaf("3", "eraser", "Tẩy nét", "Phím E"),
  leaf("4", "lasso", "Khoanh Lasso", "Phím L"),
  group("5", "stem-group", "STEM & 3D", [
    leaf("1", "open-3d", "Mở hình 3D", "S.ABCD"),
    leaf("2", "draw-over-3d", "Vẽ đè 3D", "Overlay"),
    leaf("3", "ruler", "Thước Compa", "Đo trực tiếp"),
    leaf("4", "random-name", "Gọi tên lớp", "Cục bộ"),
  ]),
  group("6", "doc-group", "Học liệu/Xuất", [
    leaf("1", "beautify", "Chữ đẹp", "Vision"),
    leaf("2", "ask-ai", "Hỏi AI", "BYOK"),
    leaf("3", "margin-note", "Ghi chú lề", "PDF"),
    leaf("4", "export-pdf", "Xuất PDF", "1 chạm"),
  ]),
];

const step = (id: string, label: string, pairs: [string, string][]): JourneyStep => ({
  id,
  label,
  ring3: pairs.map(([command, title], i) => ({ command, title, key: "ASDF"[i] })),
});

export const JOURNEYS: Readonly<Record<JourneyId, Journey>> = {
  note: {
    name: "Ghi chú viết tay",
    steps: [
      step("note-1", "Đang viết tay", [["beautify", "Chữ đẹp"], ["color-red", "Mực đỏ"], ["lasso", "Khoanh Lasso"], ["add-page", "Thêm trang"]]),
      step("note-2", "Đã khoanh Lasso", [["beautify", "Chữ đẹp"], ["latex", "LaTeX"], ["ask-ai", "Hỏi AI"], ["delete-sel", "Xoá chọn"]]),
      step("note-3", "Đã dựng chữ/AI", [["restore-ink", "Nét gốc"], ["pin-ai", "Ghim thẻ AI"], ["export-pdf", "Xuất PDF"], ["pen", "Viết tiếp"]]),
    ],
  },
  stem: {
    name: "Dạy học STEM & 3D",
    steps: [
      step("stem-1", "Giảng bảng đen", [["open-3d", "Mở hình 3D"], ["ruler", "Thước/Compa"], ["color-yellow", "Phấn vàng"], ["random-name", "Gọi tên"]]),
      step("stem-2", "Đang mở khối 3D", [["draw-over-3d", "Vẽ đè 3D"], ["toggle-grid-3d", "Bật lưới"], ["reset-3d", "Đặt góc 3D"], ["protractor", "Đo góc"]]),
      step("stem-3", "Vẽ đè & lớp học", [["random-name", "Gọi tên lớp"], ["timer", "Đếm giờ"], ["snap-3d", "Chụp góc 3D"], ["export-pdf", "Xuất PDF"]]),
    ],
  },
  pdf: {
    name: "Nhập & chú thích PDF",
    steps: [
      step("pdf-1", "Vừa nhập PDF", [["highlighter", "Dạ quang"], ["margin-note", "Ghi chú lề"], ["pen", "Bút ghi tay"], ["next-page", "Trang sau"]]),
      step("pdf-2", "Đang bôi sáng", [["ask-ai", "Khoanh hỏi AI"], ["summary-card", "Thẻ tóm tắt"], ["margin-note", "Ghi chú lề"], ["lasso", "Khoanh vùng"]]),
      step("pdf-3", "Hoàn tất chú thích", [["export-pdf", "Xuất PDF"], ["export-study", "Phiếu ôn"], ["first-page", "Trang đầu"], ["backup-pack", "Sao lưu"]]),
    ],
  },
};

/** The caption names the PDF journey more briefly than its title. */
export const CAPTION_JOURNEY_NAMES: Readonly<Record<JourneyId, string>> = {
  note: "Ghi chú viết tay",
  stem: "Dạy học STEM & 3D",
  pdf: "Chú thích PDF",
};

export interface JourneyContext {
  hasPdfBackground: boolean;
  hasThreeD: boolean;
  darkPaper: boolean;
  hasSelection: boolean;
  activeTool: string;
  lastCommand: string | null;
  isLastPage: boolean;
  drawThroughActive: boolean;
}

export function journeyContext(
  doc: LessonDocument | null,
  ui: { selectionCount: number; tool?: string } | null,
  lastCommand: string | null,
): JourneyContext {
  const activeTool = ui?.tool ?? "pen";
  if (!doc) {
    return {
      hasPdfBackground: false,
      hasThreeD: false,
      darkPaper: false,
      hasSelection: false,
      activeTool,
      lastCommand,
      isLastPage: false,
      drawThroughActive: false,
    };
  }
  const page = activePage(doc);
  return {
    hasPdfBackground: page.backgroundAsset != null,
    hasThreeD: page.threeDItems.length > 0,
    darkPaper: page.paper === "blackboard",
    hasSelection: (ui?.selectionCount ?? 0) > 0,
    activeTool,
    lastCommand,
    isLastPage: doc.mode === "paged" && doc.pages.length > 1 && doc.activePageIndex === doc.pages.length - 1,
    drawThroughActive: page.threeDItems.some((f) => f.drawThrough),
  };
}

export function selectJourney(c: JourneyContext): { journey: JourneyId; step: JourneyStep } {
  const last = c.lastCommand;
  let journey: JourneyId;
  let index: number;
  if (c.hasPdfBackground) {
    journey = "pdf";
    index = last === "export-pdf" || c.isLastPage ? 2 : c.activeTool === "highlighter" || last === "highlighter" ? 1 : 0;
  } else if (c.hasThreeD || c.darkPaper) {
    journey = "stem";
    index = c.drawThroughActive || last === "draw-over-3d" ? 2 : c.hasThreeD ? 1 : 0;
  } else {
    journey = "note";
    index = last === "beautify" || last === "latex" || last === "ask-ai" ? 2 : c.hasSelection ? 1 : 0;
  }
  return { journey, step: JOURNEYS[journey].steps[index] };
}

export type RingEvent =
  | { type: "open"; x: number; y: number }
  | { type: "toggle"; x: number; y: number }
  | { type: "close" }
  | { type: "back" }
  | { type: "pick"; id: string }
  | { type: "key"; key: string; suggestions: readonly Suggestion[] };

export interface RingResult {
  state: RingState;
  command: string | null;
}

const CLOSED: RingState = { kind: "closed" };

export function ringItems(state: RingState): readonly RingItem[] {
  if (state.kind === "ring2") return RING_ITEMS.find((i) => i.id === state.parentId)?.children ?? [];
  return RING_ITEMS;
}

function choose(state: RingState & { x: number; y: number }, item: RingItem): RingResult {
  if (item.children && state.kind === "ring1") {
    return { state: { kind: "ring2", x: state.x, y: state.y, parentId: item.id }, command: null };
  }
  return { state: CLOSED, command: item.command ?? null };
}

export function ringReduce(state: RingState, event: RingEvent): RingResult {
  const same = { state, command: null };
  switch (event.type) {
    case "open":
      return { state: { kind: "ring1", x: event.x, y: event.y }, command: null };
    case "toggle":
      return state.kind === "closed" ? ringReduce(state, { type: "open", x: event.x, y: event.y }) : { state: CLOSED, command: null };
    case "close":
      return { state: CLOSED, command: null };
    case "back":
      return state.kind === "ring2"
        ? { state: { kind: "ring1", x: state.x, y: state.y }, command: null }
        : { state: CLOSED, command: null };
    case "pick": {
      if (state.kind === "closed") return same;
      const item = ringItems(state).find((i) => i.id === event.id);
      return item ? choose(state, item) : same;
    }
    case "key": {
      if (state.kind === "closed") return same;
      const key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
      if (key === "Escape") return { state: CLOSED, command: null };
      if (key === "0" || key === "Backspace") return ringReduce(state, { type: "back" });
      const suggestion = event.suggestions.find((s) => s.key === key);
      if (suggestion) return { state: CLOSED, command: suggestion.command };
      const item = ringItems(state).find((i) => i.key === key);
      return item ? choose(state, item) : same;
    }
  }
}

// ---- layout ----

export type RingVariant = "A" | "B" | "C";
export type RingEdge = "right" | "left";

export const INNER = { r0: 52, r1: 132, label: 92 } as const;
export const OUTER = { r0: 140, r1: 192, label: 166 } as const;
export const RING_BOX = 2 * 192 + 8;
export const CENTRE_RADIUS = 46;
/** The caption's top-left corner, from the ring's centre. */
export const CAPTION_OFFSET = { left: -140, top: 200 } as const;
const HALF_GAP = 1.2;

export function ringArc(variant: RingVariant, edge: RingEdge): { start: number; sweep: number } {
  if (variant !== "C") return { start: 0, sweep: 360 };
  return edge === "right" ? { start: 180, sweep: 180 } : { start: 0, sweep: 180 };
}

export interface WedgeSpan {
  from: number;
  to: number;
  mid: number;
}

export function wedgeSpans(n: number, arc: { start: number; sweep: number }): WedgeSpan[] {
  const w = arc.sweep / Math.max(1, n);
  return Array.from({ length: n }, (_, k) => {
    const from = arc.start + k * w;
    return { from, to: from + w, mid: from + w / 2 };
  });
}

export function polar(cx: number, cy: number, r: number, deg: number): { x: number; y: number } {
  const a = ((deg - 90) * Math.PI) / 180;
  return { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) };
}

const f2 = (n: number) => n.toFixed(2);

/** The closed outline of one wedge, a little shorter at both ends so neighbours do not touch. */
export function wedgePath(cx: number, cy: number, r0: number, r1: number, span: WedgeSpan): string {
  const a0 = span.from + HALF_GAP;
  const a1 = span.to - HALF_GAP;
  const large = a1 - a0 > 180 ? 1 : 0;
  const p1 = polar(cx, cy, r1, a0);
  const p2 = polar(cx, cy, r1, a1);
  const p3 = polar(cx, cy, r0, a1);
  const p4 = polar(cx, cy, r0, a0);
  return (
    `M ${f2(p1.x)} ${f2(p1.y)} A ${f2(r1)} ${f2(r1)} 0 ${large} 1 ${f2(p2.x)} ${f2(p2.y)} ` +
    `L ${f2(p3.x)} ${f2(p3.y)} A ${f2(r0)} ${f2(r0)} 0 ${large} 0 ${f2(p4.x)} ${f2(p4.y)} Z`
  );
}

export interface Size {
  width: number;
  height: number;
}

/**
 * The centre nearest to (x, y) at which the ring's drawing and its caption
 * lie wholly inside the board area; in an area too small for them, the left
 * and top edges stay in.
 */
export function fitRing(x: number, y: number, area: Size, caption: Size): { x: number; y: number } {
  const half = RING_BOX / 2;
  const left = Math.max(half, -CAPTION_OFFSET.left);
  const right = Math.max(half, CAPTION_OFFSET.left + caption.width);
  const below = Math.max(half, CAPTION_OFFSET.top + caption.height);
  return {
    x: Math.max(left, Math.min(x, area.width - right)),
    y: Math.max(half, Math.min(y, area.height - below)),
  };
}
