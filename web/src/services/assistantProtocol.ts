// What the assistant sends to the model and how it reads the answer back.
// The answer is untrusted text: nothing in it is ever run. Each action is
// checked field by field (a fixed tool list, bounds, expressions parsed by the
// board's own expression language) before anything may touch the page.
import { activePage } from "../document/edit";
import type { LessonDocument } from "../document/types";
import { contains_x, parse_expression } from "../math/expr";

export const MAX_ACTIONS = 12;
export const MAX_REPLY = 8000;
export const MAX_HISTORY = 6;
export const MAX_HISTORY_ENTRY = 400;
export const MAX_REQUEST = 7800;
export const SUMMARY_LINES = 30;
export const SUMMARY_CHARS = 2500;
const MAX_TEXT = 2000;
const MAX_EXPR = 200;
const MAX_FUNCTIONS = 6;
const MAX_BOUND = 1_000_000;
const MAX_PAGE_NAME = 60;
const MAX_SOLID_TITLE = 80;
const MAX_POINTS = 26;
const MAX_COORD = 50;
const MAX_SEGMENTS = 60;
const MAX_POLYGONS = 10;
const MAX_CIRCLES = 10;
const MAX_TOOL_SHOWN = 40;

export const REQUEST_MARKER = "<<<YEU_CAU>>>";
export const SOLID_PRESETS = ["pyramid", "prism", "cube", "oxyz"] as const;
export type SolidPreset = (typeof SOLID_PRESETS)[number];

export interface GraphView {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
}

export interface FigurePoint {
  label: string;
  x: number;
  y: number;
}

export interface FigureMidpoint {
  label: string;
  a: string;
  b: string;
}

export interface Figure {
  points: FigurePoint[];
  midpoints: FigureMidpoint[];
  segments: [string, string][];
  polygons: string[][];
  circles: { center: string; through: string }[];
}

export type AssistantAction =
  | { tool: "add_page"; name?: string }
  | { tool: "add_graph"; functions: string[]; view?: GraphView }
  | { tool: "add_function"; expr: string }
  | { tool: "add_var_table"; expr: string; xMin: number; xMax: number }
  | { tool: "add_solid"; preset: SolidPreset; title?: string }
  | ({ tool: "add_geometry" } & Figure)
  | { tool: "add_text"; text: string }
  | { tool: "add_calculator" };

export interface Refusal {
  tool: string;
  reason: string;
}

export interface AssistantReply {
  reply: string;
  actions: AssistantAction[];
  rejected: Refusal[];
}

export interface HistoryEntry {
  role: "user" | "assistant";
  text: string;
}

/** Collapses white space and cuts to `limit` characters, the last being "…". */
export function shorten(text: string, limit = 80): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

const INTRO = [
  "Bạn là trợ lý trong Vellora, app bảng vẽ dạy Toán cho giáo viên Việt Nam. Trả lời bằng tiếng Việt.",
  "Bạn KHÔNG dùng công cụ, KHÔNG đọc tệp, KHÔNG chạy lệnh. Bạn chỉ trả về DUY NHẤT 1 khối JSON, không có chữ nào ngoài JSON:",
  '{"reply": "lời đáp ngắn cho người dùng; lời giải từng bước nếu được hỏi", "actions": [{"tool": "...", ...tham số}]}',
  'Chỉ thêm action khi người dùng nhờ vẽ, dựng, soạn hoặc thêm gì đó lên trang. Câu hỏi thuần tuý thì "actions": [].',
  `Tối đa ${MAX_ACTIONS} action, chạy theo đúng thứ tự.`,
  [
    'Công cụ (tên "tool" và tham số):',
    '- add_page {"name"?: string} — thêm trang mới và chuyển sang trang đó; các đối tượng sau đặt trên trang mới.',
    '- add_graph {"functions": [biểu thức theo x], "view"?: {"xMin","xMax","yMin","yMax"}} — khung đồ thị mới, tối đa 6 hàm.',
    '- add_function {"expr": biểu thức theo x} — thêm hàm vào khung đồ thị gần nhất trên trang (nếu chưa có thì tạo khung mới).',
    '- add_var_table {"expr": biểu thức theo x, "xMin": số, "xMax": số} — bảng biến thiên trên đoạn [xMin, xMax].',
    '- add_solid {"preset": "pyramid" | "prism" | "cube" | "oxyz", "title"?: string} — khung hình 3D mẫu (hình chóp tứ giác S.ABCD, lăng trụ, lập phương, hệ trục Oxyz); kích thước cố định, không nhận số đo.',
    '- add_geometry {"points": [{"label":"A","x":0,"y":0}], "midpoints"?: [{"label":"M","a":"A","b":"B"}], "segments"?: [["A","B"]], "polygons"?: [["A","B","C"]], "circles"?: [{"center":"O","through":"A"}]} — hình học phẳng động; toạ độ là đơn vị toán (trục y hướng lên), trong khoảng -50..50; nhãn là 1 chữ in hoa, có thể kèm số hoặc dấu phẩy trên.',
    '- add_text {"text": string} — ô chữ (lời giải, đề bài, ghi chú); viết công thức bằng chữ thường, không dùng LaTeX.',
    "- add_calculator {} — máy tính nhúng.",
    "Biểu thức dùng cú pháp: x^3 - 3x, sqrt(x), sin(x), ln(x), abs(x), pi, e.",
  ].join("\n"),
  "Trạng thái trang hiện tại:",
];

/** What the model is told about the shown page: its objects by kind, never the ink itself. */
export function pageSummary(doc: LessonDocument): string {
  const page = activePage(doc);
  const head = `Sổ "${shorten(doc.title, 60)}", đang ở trang ${doc.activePageIndex + 1}/${doc.pages.length} ("${shorten(page.name, 40)}").`;
  const lines: string[] = [];
  page.graphs.forEach((g, k) =>
    lines.push(`- Khung đồ thị ${k + 1}: ${g.functions.map((f) => `y = ${f.expr}`).join("; ")}`),
  );
  for (const t of page.varTables) lines.push(`- Bảng biến thiên của y = ${t.expr} trên [${t.xMin}, ${t.xMax}]`);
  for (const f of page.threeDItems) lines.push(`- Hình 3D: ${shorten(f.title, 60)}`);
  const labels = page.geometry
    .map((o) => o.label)
    .filter((l): l is string => typeof l === "string" && l !== "");
  if (labels.length > 0) lines.push(`- Hình học phẳng có các điểm: ${labels.slice(0, MAX_POINTS).join(", ")}`);
  for (const t of page.texts.slice(0, 10)) lines.push(`- Ô chữ: "${shorten(t.text, 80)}"`);
  if (page.calculators.length > 0) lines.push(`- ${page.calculators.length} máy tính nhúng`);
  if (page.strokes.length > 0) lines.push(`- ${page.strokes.length} nét viết tay (không gửi nội dung)`);
  if (lines.length === 0) lines.push("- Trang trống.");
  const all = [head, ...lines];
  let text = all.slice(0, SUMMARY_LINES).join("\n");
  if (text.length > SUMMARY_CHARS) text = `${text.slice(0, SUMMARY_CHARS)}…`;
  if (all.length > SUMMARY_LINES) text += `\n- … và ${all.length - SUMMARY_LINES} đối tượng khác`;
  return text;
}

function assemble(summary: string, history: readonly HistoryEntry[], request: string): string {
  const talk =
    history.length === 0
      ? ""
      : [
          "Hội thoại gần đây:",
          ...history.map((h) => `${h.role === "user" ? "Người dùng" : "Trợ lý"}: ${shorten(h.text, MAX_HISTORY_ENTRY)}`),
        ].join("\n");
  return [...INTRO, summary, talk, REQUEST_MARKER, request.trim()].filter((p) => p !== "").join("\n\n");
}

/** The whole text sent for one turn; the oldest history goes first when it runs long, the request never. */
export function buildRequest(doc: LessonDocument, history: readonly HistoryEntry[], request: string): string {
  const summary = pageSummary(doc);
  let kept = history.slice(-MAX_HISTORY);
  let text = assemble(summary, kept, request);
  while (text.length > MAX_REQUEST && kept.length > 0) {
    kept = kept.slice(1);
    text = assemble(summary, kept, request);
  }
  return text;
}

class Refused extends Error {}

const refuse = (reason: string): never => {
  throw new Refused(reason);
};

type Fields = Record<string, unknown>;

const isObject = (v: unknown): v is Fields => typeof v === "object" && v !== null && !Array.isArray(v);

function number(p: Fields, name: string): number {
  const v = p[name];
  if (typeof v !== "number" || !Number.isFinite(v)) refuse(`"${name}" phải là số`);
  return v as number;
}

function text(p: Fields, name: string, limit: number): string {
  const v = p[name];
  if (typeof v !== "string" || v.trim() === "") refuse(`"${name}" phải là chuỗi khác rỗng`);
  const s = v as string;
  if (s.length > limit) refuse(`"${name}" dài quá ${limit} ký tự`);
  return s.trim();
}

function optionalText(p: Fields, name: string, limit: number): string | undefined {
  return p[name] === undefined ? undefined : text(p, name, limit);
}

function expression(v: unknown, name: string): string {
  if (typeof v !== "string" || v.trim() === "") refuse(`"${name}" phải là chuỗi khác rỗng`);
  const s = v as string;
  if (s.length > MAX_EXPR) refuse(`"${name}" dài quá ${MAX_EXPR} ký tự`);
  let hasX: boolean;
  try {
    hasX = contains_x(parse_expression(s));
  } catch (e) {
    return refuse(`Biểu thức "${s}" không đọc được: ${e instanceof Error ? e.message : ""}`);
  }
  if (!hasX) refuse(`"${s}" không chứa biến x`);
  return s;
}

function list(p: Fields, name: string, limit: number): unknown[] {
  const v = p[name];
  if (v === undefined) return [];
  if (!Array.isArray(v)) refuse(`"${name}" phải là mảng`);
  const items = v as unknown[];
  if (items.length > limit) refuse(`"${name}" có quá ${limit} phần tử`);
  return items;
}

const LABEL = /^[A-Z][0-9']{0,2}$/;

function label(v: unknown): string {
  if (typeof v !== "string" || v.length > 4 || !LABEL.test(v)) refuse(`Nhãn "${String(v)}" không hợp lệ`);
  return v as string;
}

const withinBound = (...values: number[]) => values.every((v) => Math.abs(v) <= MAX_BOUND);

function view(v: unknown): GraphView | undefined {
  if (v === undefined) return undefined;
  if (!isObject(v)) return refuse('"view" sai dạng');
  const out = { xMin: number(v, "xMin"), xMax: number(v, "xMax"), yMin: number(v, "yMin"), yMax: number(v, "yMax") };
  if (!(out.xMin < out.xMax && out.yMin < out.yMax)) refuse("Miền xem phải có min < max");
  if (!withinBound(out.xMin, out.xMax, out.yMin, out.yMax)) refuse("Miền xem quá lớn");
  return out;
}

function figure(p: Fields): Figure {
  const known = new Set<string>();
  const fresh = (v: unknown) => {
    const l = label(v);
    if (known.has(l)) refuse(`Nhãn ${l} bị trùng`);
    known.add(l);
    return l;
  };
  const ref = (v: unknown) => {
    const l = label(v);
    if (!known.has(l)) refuse(`Điểm ${l} chưa được khai báo`);
    return l;
  };
  const points = list(p, "points", MAX_POINTS).map((raw, index): FigurePoint => {
    if (!isObject(raw)) return refuse(`points[${index}] sai dạng`);
    const l = label(raw.label);
    const x = number(raw, "x");
    const y = number(raw, "y");
    if (Math.abs(x) > MAX_COORD || Math.abs(y) > MAX_COORD) refuse(`Điểm ${l} nằm ngoài -50..50`);
    return { label: fresh(l), x, y };
  });
  if (points.length === 0) refuse("Cần ít nhất 1 điểm");
  const midpoints = list(p, "midpoints", MAX_POINTS).map((raw): FigureMidpoint => {
    if (!isObject(raw)) return refuse("midpoints sai dạng");
    const a = ref(raw.a);
    const b = ref(raw.b);
    return { label: fresh(raw.label), a, b };
  });
  const segments = list(p, "segments", MAX_SEGMENTS).map((raw): [string, string] => {
    const ends = list({ segment: raw }, "segment", 2);
    if (ends.length !== 2) refuse("Mỗi đoạn cần đúng 2 điểm");
    return [ref(ends[0]), ref(ends[1])];
  });
  const polygons = list(p, "polygons", MAX_POLYGONS).map((raw) => {
    const corners = list({ polygon: raw }, "polygon", MAX_POINTS);
    if (corners.length < 3) refuse("Đa giác cần ít nhất 3 điểm");
    return corners.map(ref);
  });
  const circles = list(p, "circles", MAX_CIRCLES).map((raw) => {
    if (!isObject(raw)) return refuse("circles sai dạng");
    return { center: ref(raw.center), through: ref(raw.through) };
  });
  return { points, midpoints, segments, polygons, circles };
}

function checkAction(raw: unknown): AssistantAction {
  if (!isObject(raw)) return refuse("Lệnh không phải đối tượng JSON");
  const p = isObject(raw.args) ? raw.args : raw;
  switch (raw.tool) {
    case "add_page": {
      const name = optionalText(p, "name", MAX_PAGE_NAME);
      return name === undefined ? { tool: "add_page" } : { tool: "add_page", name };
    }
    case "add_graph": {
      const functions = list(p, "functions", MAX_FUNCTIONS).map((f) => expression(f, "functions"));
      if (functions.length === 0) refuse("Cần ít nhất 1 hàm số");
      const v = view(p.view);
      return v === undefined ? { tool: "add_graph", functions } : { tool: "add_graph", functions, view: v };
    }
    case "add_function":
      return { tool: "add_function", expr: expression(p.expr, "expr") };
    case "add_var_table": {
      const xMin = number(p, "xMin");
      const xMax = number(p, "xMax");
      if (!(xMin < xMax) || !withinBound(xMin, xMax)) refuse("Cần xMin < xMax trong khoảng ±1e6");
      return { tool: "add_var_table", expr: expression(p.expr, "expr"), xMin, xMax };
    }
    case "add_solid": {
      const preset = p.preset;
      if (!SOLID_PRESETS.includes(preset as SolidPreset)) refuse('"preset" phải là pyramid, prism, cube hoặc oxyz');
      const title = optionalText(p, "title", MAX_SOLID_TITLE);
      return title === undefined
        ? { tool: "add_solid", preset: preset as SolidPreset }
        : { tool: "add_solid", preset: preset as SolidPreset, title };
    }
    case "add_geometry":
      return { tool: "add_geometry", ...figure(p) };
    case "add_text":
      return { tool: "add_text", text: text(p, "text", MAX_TEXT) };
    case "add_calculator":
      return { tool: "add_calculator" };
    default:
      return refuse(`Công cụ "${typeof raw.tool === "string" ? raw.tool : "?"}" không có trong danh sách`);
  }
}

function toolShown(raw: unknown): string {
  return isObject(raw) && typeof raw.tool === "string" ? raw.tool.slice(0, MAX_TOOL_SHOWN) : "?";
}

const FENCE = /```(?:json)?([\s\S]*?)```/i;

/** Reads the model's answer; anything that is not one JSON object is kept as plain reply text. */
export function parseReply(answer: string): AssistantReply {
  const fenced = FENCE.exec(answer);
  const body = fenced ? fenced[1] : answer;
  const first = body.indexOf("{");
  const last = body.lastIndexOf("}");
  let parsed: unknown = undefined;
  if (first >= 0 && last > first) {
    try {
      parsed = JSON.parse(body.slice(first, last + 1));
    } catch {
      parsed = undefined;
    }
  }
  if (!isObject(parsed)) return { reply: answer.trim(), actions: [], rejected: [] };
  const reply = typeof parsed.reply === "string" ? parsed.reply.trim().slice(0, MAX_REPLY) : "";
  const raw = Array.isArray(parsed.actions) ? (parsed.actions as unknown[]) : [];
  const actions: AssistantAction[] = [];
  const rejected: Refusal[] = [];
  if (raw.length > MAX_ACTIONS) {
    rejected.push({ tool: "…", reason: `Bỏ ${raw.length - MAX_ACTIONS} lệnh vượt trần ${MAX_ACTIONS} lệnh mỗi lượt` });
  }
  for (const item of raw.slice(0, MAX_ACTIONS)) {
    try {
      actions.push(checkAction(item));
    } catch (e) {
      const reason = e instanceof Refused && e.message !== "" ? e.message : "Lệnh không hợp lệ";
      rejected.push({ tool: toolShown(item), reason });
    }
  }
  return { reply, actions, rejected };
}
