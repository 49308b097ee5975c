// One assistant turn: ask, read the checked actions, and lay them out down a
// two-column page, opening pages when one is full. The same placement runs
// twice: on the document the question was asked about (for the cards shown)
// and on whatever document is current when the answer is applied.
import { buildPage } from "../document/build";
import { activePage, insertPageAfterActive, updateActivePage } from "../document/edit";
import type { GeometryObject, LessonDocument, Page, TextBox } from "../document/types";
import { new_calculator } from "../math/calculator";
import { new_function_entry, new_graph_frame, new_variation_table } from "../math/layout";
import type { AiAnswer, AiProvider } from "../ports/types";
import type { AiService } from "./ai";
import {
  buildRequest,
  parseReply,
  shorten,
  type AssistantAction,
  type AssistantReply,
  type Figure,
  type HistoryEntry,
  type SolidPreset,
} from "./assistantProtocol";
import { addGeometryFrame } from "./mediaImport";
import { makeAppError, toAppError } from "../errors/appError";
import type { AssistantChat } from "../stores/assistantChat";

export const LEFT_X = 60;
export const TOP = 60;
export const RIGHT_X = 640;
const SPLIT = 600;
const GAP = 24;
const MARGIN = 24;
const RIGHT_WIDTH = 520;
const SCALE = 40;
const FRESH_PAGE_TOP = 84;

export const DONE_TEXT = "Đã làm xong.";

export const SOLID_TITLES: Readonly<Record<SolidPreset, string>> = {
  pyramid: "Hình chóp S.ABCD",
  prism: "Lăng trụ",
  cube: "Hình lập phương",
  oxyz: "Hệ trục Oxyz",
};

export interface AssistantCard {
  title: string;
  detail: string;
}

export interface TurnResult {
  reply: string;
  plan: AssistantReply;
  cards: AssistantCard[];
  apply: (doc: LessonDocument) => LessonDocument;
  answer: AiAnswer;
}

type IdFn = (prefix: string) => string;

function textHeight(text: string): number {
  return 24 * text.split("\n").reduce((sum, line) => sum + Math.max(1, Math.ceil(line.length / 48)), 0);
}

/** How far down a column the page's content already reaches; 60 when it holds nothing. */
export function columnBottom(page: Page, right: boolean): number {
  const inColumn = (x: number) => (right ? x >= SPLIT : x < SPLIT);
  let bottom = TOP;
  const reach = (x: number, y: number) => {
    if (inColumn(x)) bottom = Math.max(bottom, y);
  };
  for (const g of page.graphs) reach(g.x, g.y + g.height + 34 + 30 * g.functions.length);
  for (const t of page.varTables) reach(t.x, t.y + 260);
  for (const f of page.threeDItems) reach(f.x, f.y + f.height);
  for (const t of page.texts) reach(t.x, t.y + t.fontSize * 1.5 * Math.max(1, Math.ceil(t.text.length / 40)));
  for (const c of page.calculators) reach(c.x, c.y + 320);
  for (const o of page.geometry) {
    if (o.kind === "point" && typeof o.x === "number" && typeof o.y === "number") reach(o.x, o.y + 30);
  }
  return bottom;
}

/** The objects of a figure laid out from (ox, oy), one mathematical unit being 40 page units. */
export function layoutFigure(figure: Figure, ox: number, oy: number, makeId: IdFn): { objects: GeometryObject[]; height: number } {
  const xs = figure.points.map((p) => p.x);
  const ys = figure.points.map((p) => p.y);
  const minX = Math.min(...xs);
  const maxY = Math.max(...ys);
  const ids = new Map<string, string>();
  const objects: GeometryObject[] = [];
  for (const p of figure.points) {
    const id = makeId("gp");
    ids.set(p.label, id);
    objects.push({ id, kind: "point", x: ox + (p.x - minX) * SCALE, y: oy + (maxY - p.y) * SCALE, label: p.label });
  }
  for (const m of figure.midpoints) {
    const id = makeId("gp");
    objects.push({ id, kind: "midpoint", a: ids.get(m.a), b: ids.get(m.b), label: m.label });
    ids.set(m.label, id);
  }
  for (const [a, b] of figure.segments) objects.push({ id: makeId("gs"), kind: "segment", a: ids.get(a), b: ids.get(b) });
  for (const corners of figure.polygons) {
    objects.push({ id: makeId("gy"), kind: "polygon", points: corners.map((l) => ids.get(l)) });
  }
  for (const c of figure.circles) {
    objects.push({ id: makeId("gc"), kind: "circle", center: ids.get(c.center), through: ids.get(c.through) });
  }
  return { objects, height: (maxY - Math.min(...ys)) * SCALE + 24 };
}

const fnList = (functions: readonly string[]) => functions.map((f) => `y = ${f}`).join("; ");

/** Places the checked actions on the document's shown page; `currentGraph` is the frame "add_function" adds to. */
export function placeActions(
  start: LessonDocument,
  actions: readonly AssistantAction[],
  currentGraph: string | null,
  makeId: IdFn,
): { doc: LessonDocument; cards: AssistantCard[] } {
  let doc = start;
  let graph = currentGraph;
  const cards: AssistantCard[] = [];
  const page = () => activePage(doc);
  const pageLabel = () => `${doc.activePageIndex + 1}/${doc.pages.length}`;

  const first = page();
  const rightBottom = columnBottom(first, true);
  let x = rightBottom > TOP ? RIGHT_X : LEFT_X;
  let y = (rightBottom > TOP ? rightBottom : columnBottom(first, false)) + GAP;

  const newPage = (name: string) => {
    doc = insertPageAfterActive(doc, buildPage(name, page().paper, "pg", makeId));
    x = LEFT_X;
    y = TOP;
    graph = null;
  };

  const makeRoom = (m: number) => {
    const p = page();
    if (doc.mode === "infinite" || y <= FRESH_PAGE_TOP || y + m <= p.height - MARGIN) return;
    if (x === LEFT_X && RIGHT_X + RIGHT_WIDTH <= p.width - MARGIN) {
      const bottom = columnBottom(p, true);
      const from = bottom > TOP ? bottom + GAP : TOP;
      if (from + m <= p.height - MARGIN) {
        x = RIGHT_X;
        y = from;
        return;
      }
    }
    newPage(`Trang ${doc.pages.length + 1}`);
    cards.push({ title: "Tự động sang trang", detail: `Chuyển sang trang ${pageLabel()} để tránh tràn lề` });
  };

  const place = (m: number, add: (at: { x: number; y: number }) => void) => {
    makeRoom(m);
    add({ x, y });
    y += m + GAP;
  };

  const edit = (fn: (p: Page) => Page) => {
    doc = updateActivePage(doc, fn);
  };

  for (const action of actions) {
    switch (action.tool) {
      case "add_page":
        newPage(action.name ?? `Trang ${doc.pages.length + 1}`);
        cards.push({ title: "Thêm trang", detail: `Đang ở trang ${pageLabel()}` });
        break;
      case "add_graph":
        place(394 + 30 * action.functions.length, (at) => {
          const frame = new_graph_frame(at, makeId);
          frame.functions = action.functions.map((f, i) => new_function_entry(f, i, makeId));
          if (action.view) frame.view = { ...action.view };
          graph = frame.id;
          edit((p) => ({ ...p, graphs: [...p.graphs, frame] }));
        });
        cards.push({ title: "Vẽ đồ thị", detail: fnList(action.functions) });
        break;
      case "add_function": {
        const target = graph === null ? undefined : page().graphs.find((g) => g.id === graph);
        if (target) {
          const entry = new_function_entry(action.expr, target.functions.length, makeId);
          edit((p) => ({
            ...p,
            graphs: p.graphs.map((g) => (g.id === target.id ? { ...g, functions: [...g.functions, entry] } : g)),
          }));
          cards.push({ title: "Sửa đồ thị", detail: `Thêm y = ${action.expr} vào khung đồ thị có sẵn` });
        } else {
          place(424, (at) => {
            const frame = new_graph_frame(at, makeId, action.expr);
            graph = frame.id;
            edit((p) => ({ ...p, graphs: [...p.graphs, frame] }));
          });
          cards.push({ title: "Vẽ đồ thị", detail: `y = ${action.expr}` });
        }
        break;
      }
      case "add_var_table":
        place(240, (at) => {
          const table = new_variation_table(at, action.expr, action.xMin, action.xMax, makeId);
          edit((p) => ({ ...p, varTables: [...p.varTables, table] }));
        });
        cards.push({ title: "Bảng biến thiên", detail: `y = ${action.expr} trên [${action.xMin}, ${action.xMax}]` });
        break;
      case "add_solid": {
        const title = action.title ?? SOLID_TITLES[action.preset];
        place(320, (at) => {
          doc = addGeometryFrame(doc, makeId, action.preset, title, at);
        });
        cards.push({ title: "Dựng khối", detail: title });
        break;
      }
      case "add_geometry": {
        let figure = layoutFigure(action, x + 40, y + 20, makeId);
        makeRoom(figure.height + 40);
        figure = layoutFigure(action, x + 40, y + 20, makeId);
        y += figure.height + 40 + GAP;
        const objects = figure.objects;
        edit((p) => ({ ...p, geometry: [...p.geometry, ...objects] }));
        const points = action.points.length + action.midpoints.length;
        cards.push({
          title: "Dựng hình phẳng",
          detail: `${points} điểm, ${action.segments.length} đoạn, ${action.polygons.length} đa giác, ${action.circles.length} đường tròn`,
        });
        break;
      }
      case "add_text":
        place(textHeight(action.text), (at) => {
          const box: TextBox = { id: makeId("tx"), x: at.x, y: at.y, width: 560, text: action.text, color: "#1f2937", fontSize: 16 };
          edit((p) => ({ ...p, texts: [...p.texts, box] }));
        });
        cards.push({ title: "Thêm chữ", detail: shorten(action.text, 70) });
        break;
      case "add_calculator":
        place(320, (at) => {
          const calc = new_calculator(at, makeId);
          edit((p) => ({ ...p, calculators: [...p.calculators, calc] }));
        });
        cards.push({ title: "Máy tính", detail: "Đã đặt máy tính lên trang" });
        break;
    }
  }
  return { doc, cards };
}

export interface AssistantService {
  run(provider: AiProvider, doc: LessonDocument, history: readonly HistoryEntry[], request: string): Promise<TurnResult>;
  cancel(): Promise<void>;
}

export function createAssistantService(ai: AiService, makeId: IdFn): AssistantService {
  return {
    run: async (provider, doc, history, request) => {
      const answer = await ai.ask(provider, "command", buildRequest(doc, history, request), null);
      const plan = parseReply(answer.text);
      const currentGraph = activePage(doc).graphs.at(-1)?.id ?? null;
      const { cards } = placeActions(doc, plan.actions, currentGraph, makeId);
      const reply = plan.reply !== "" ? plan.reply : plan.actions.length > 0 ? DONE_TEXT : "";
      return {
        reply,
        plan,
        cards,
        apply: (current) => placeActions(current, plan.actions, currentGraph, makeId).doc,
        answer,
      };
    },
    cancel: () => ai.cancel(),
  };
}

export const PAGE_CHANGED_TEXT =
  "Trang đã đổi trong lúc chờ AI, nên chưa đặt gì lên trang. Quay lại trang cũ rồi gửi lại.";
export const NOTHING_DONE_TEXT = "Không làm được yêu cầu này.";

export const PROVIDER_LABELS: Readonly<Record<AiProvider, string>> = {
  gemini: "Gemini (khoá API)",
  openai: "OpenAI (khoá API)",
  claude_cli: "Gói Claude",
  codex_cli: "Gói ChatGPT",
  agy_cli: "Gói Google",
};

export interface TurnDeps {
  assistant: AssistantService;
  engine: { readonly doc: LessonDocument; commit(doc: LessonDocument): void };
  chat: () => AssistantChat;
  provider: () => AiProvider;
}

/** One turn of the panel: the whole placement is one undo step, and nothing lands on another notebook or page. */
export async function sendTurn(deps: TurnDeps, typed: string): Promise<void> {
  const request = typed.trim();
  const start = deps.chat();
  if (request === "" || start.busy) return;
  const doc = deps.engine.doc;
  const pageId = activePage(doc).id;
  const generation = start.generation;
  const history: HistoryEntry[] = start.entries.flatMap((e) => (e.role === "error" ? [] : [{ role: e.role, text: e.text }]));
  start.push({ role: "user", text: request });
  start.setBusy(true);
  const same = () => deps.chat().generation === generation;
  try {
    const provider = deps.provider();
    const turn = await deps.assistant.run(provider, doc, history, request);
    if (turn.plan.actions.length > 0) {
      if (!same() || deps.engine.doc.id !== doc.id) return;
      if (activePage(deps.engine.doc).id !== pageId) throw makeAppError("E_INPUT", PAGE_CHANGED_TEXT);
      deps.engine.commit(turn.apply(deps.engine.doc));
    }
    if (!same()) return;
    const text = turn.reply === "" && turn.plan.rejected.length > 0 ? NOTHING_DONE_TEXT : turn.reply;
    deps.chat().push({
      role: "assistant",
      text,
      cards: turn.cards,
      rejected: turn.plan.rejected,
      meta: `${PROVIDER_LABELS[provider] ?? provider} · ${(turn.answer.latencyMs / 1000).toFixed(1)} s`,
    });
  } catch (e) {
    const error = toAppError(e);
    if (same() && error.detail.cancelled !== true) deps.chat().push({ role: "error", error });
  } finally {
    if (same()) deps.chat().setBusy(false);
  }
}
