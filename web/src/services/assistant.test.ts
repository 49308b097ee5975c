import { beforeEach, describe, expect, it } from "vitest";
import { createHarness, testLesson } from "../board/harness";
import { buildPage } from "../document/build";
import { activePage, updateActivePage } from "../document/edit";
import type { LessonDocument } from "../document/types";
import { new_graph_frame } from "../math/layout";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { useAssistantChat } from "../stores/assistantChat";
import { createAiService } from "./ai";
import { createAssistantService, layoutFigure, placeActions, sendTurn, PAGE_CHANGED_TEXT } from "./assistant";
import type { AssistantAction } from "./assistantProtocol";

let counter = 0;
const ids = (prefix: string) => `${prefix}_${++counter}`;
const blank = () => testLesson("white");
const graph = (...functions: string[]): AssistantAction => ({ tool: "add_graph", functions });
const at = (o: { x: number; y: number }) => [o.x, o.y];

describe("placement", () => {
  it("flows a graph and a text down the left column of an empty page", () => {
    const { doc, cards } = placeActions(blank(), [graph("x^2"), { tool: "add_text", text: "t".repeat(50) }], null, ids);
    const page = activePage(doc);
    expect(at(page.graphs[0])).toEqual([60, 84]);
    expect(at(page.texts[0])).toEqual([60, 84 + 424 + 24]);
    expect(page.texts[0]).toMatchObject({ width: 560, color: "#1f2937", fontSize: 16 });
    expect(cards).toEqual([
      { title: "Vẽ đồ thị", detail: "y = x^2" },
      { title: "Thêm chữ", detail: `${"t".repeat(50)}` },
    ]);
  });

  it("goes to the right column, then to a new page, when three graphs do not fit", () => {
    const { doc, cards } = placeActions(blank(), [graph("x"), graph("x^2"), graph("x^3")], null, ids);
    expect(at(doc.pages[0].graphs[0])).toEqual([60, 84]);
    expect(at(doc.pages[0].graphs[1])).toEqual([640, 60]);
    expect(doc.pages).toHaveLength(2);
    expect(doc.activePageIndex).toBe(1);
    expect(doc.pages[1]).toMatchObject({ name: "Trang 2", paper: "white" });
    expect(at(doc.pages[1].graphs[0])).toEqual([60, 60]);
    expect(cards[2]).toEqual({ title: "Tự động sang trang", detail: "Chuyển sang trang 2/2 để tránh tràn lề" });
  });

  it("puts new objects under content already in the right half", () => {
    const start = updateActivePage(blank(), (p) => ({ ...p, graphs: [new_graph_frame({ x: 700, y: 40 }, ids)] }));
    const { doc } = placeActions(start, [{ tool: "add_text", text: "Ghi chú" }], null, ids);
    // 40 + 360 + 34 + 30 (one function), then the gap.
    expect(at(activePage(doc).texts[0])).toEqual([640, 40 + 360 + 34 + 30 + 24]);
  });

  it("adds a function to the graph of the same turn, and to a new frame after a new page", () => {
    const { doc, cards } = placeActions(
      blank(),
      [graph("x"), { tool: "add_function", expr: "x^2" }, { tool: "add_page" }, { tool: "add_function", expr: "x^3" }],
      null,
      ids,
    );
    expect(doc.pages[0].graphs[0].functions.map((f) => [f.expr, f.color])).toEqual([["x", "#2563eb"], ["x^2", "#dc2626"]]);
    expect(doc.pages[1].graphs.map((g) => g.functions.map((f) => f.expr))).toEqual([["x^3"]]);
    expect(cards.map((c) => c.title)).toEqual(["Vẽ đồ thị", "Sửa đồ thị", "Thêm trang", "Vẽ đồ thị"]);
    expect(cards[2].detail).toBe("Đang ở trang 2/2");
  });

  it("adds to the page's last frame when asked while one is there, else makes a frame", () => {
    const start = updateActivePage(blank(), (p) => ({ ...p, graphs: [new_graph_frame({ x: 60, y: 84 }, ids)] }));
    const gid = activePage(start).graphs[0].id;
    expect(activePage(placeActions(start, [{ tool: "add_function", expr: "x" }], gid, ids).doc).graphs).toHaveLength(1);
    expect(activePage(placeActions(start, [{ tool: "add_function", expr: "x" }], "gone", ids).doc).graphs).toHaveLength(2);
  });

  it("lays a figure out 40 units per unit, y up, and names it on the card", () => {
    const figure = { points: [{ label: "A", x: 0, y: 0 }, { label: "B", x: 4, y: 0 }, { label: "C", x: 0, y: 3 }], midpoints: [{ label: "M", a: "B", b: "C" }], segments: [["A", "M"]] as [string, string][], polygons: [["A", "B", "C"]], circles: [] };
    const { objects, height } = layoutFigure(figure, 100, 200, ids);
    expect(height).toBe(144);
    const byLabel = new Map(objects.map((o) => [o.label, o]));
    expect([byLabel.get("A")?.x, byLabel.get("A")?.y]).toEqual([100, 320]);
    expect([byLabel.get("B")?.x, byLabel.get("B")?.y]).toEqual([260, 320]);
    expect([byLabel.get("C")?.x, byLabel.get("C")?.y]).toEqual([100, 200]);
    expect(byLabel.get("M")).toMatchObject({ kind: "midpoint", a: byLabel.get("B")?.id, b: byLabel.get("C")?.id });
    expect(objects.find((o) => o.kind === "segment")).toMatchObject({ a: byLabel.get("A")?.id, b: byLabel.get("M")?.id });
    const { doc, cards } = placeActions(blank(), [{ tool: "add_geometry", ...figure }], null, ids);
    expect(activePage(doc).geometry.find((o) => o.label === "C")).toMatchObject({ x: 100, y: 84 + 20 });
    expect(cards).toEqual([{ title: "Dựng hình phẳng", detail: "4 điểm, 1 đoạn, 1 đa giác, 0 đường tròn" }]);
  });

  it("places solids with their preset title and never moves to a new page on the infinite board", () => {
    const infinite: LessonDocument = { ...blank(), mode: "infinite" };
    const actions: AssistantAction[] = [{ tool: "add_solid", preset: "cube" }, graph("x"), graph("x"), graph("x")];
    const { doc, cards } = placeActions(infinite, actions, null, ids);
    expect(doc.pages).toHaveLength(1);
    expect(doc.infiniteBoard.threeDItems[0]).toMatchObject({ kind: "geometry", geometryPreset: "cube", title: "Hình lập phương", x: 60, y: 84 });
    expect(doc.infiniteBoard.graphs.map((g) => g.y)).toEqual([84 + 344, 84 + 344 + 448, 84 + 344 + 2 * 448]);
    expect(cards[0]).toEqual({ title: "Dựng khối", detail: "Hình lập phương" });
  });
});

async function turnSetup() {
  const backend = previewBackend(createPreviewState(), { now: () => 0 });
  await backend.ai.setConsent(true);
  await backend.ai.setKey("gemini", "test-key-0001");
  const ai = createAiService(backend.ai, null, ids);
  const assistant = createAssistantService(ai, ids);
  const h = createHarness(blank());
  const deps = { assistant, engine: h.engine, chat: () => useAssistantChat.getState(), provider: () => "gemini" as const };
  useAssistantChat.getState().resetFor(h.engine.doc.id);
  return { h, deps, ai };
}

const answerWith = (actions: object[], reply = "") => JSON.stringify({ reply, actions });

describe("panel turn", () => {
  beforeEach(() => useAssistantChat.getState().resetFor(null));

  it("places every action as one undo step and reports cards, refusals and the meta line", async () => {
    const { h, deps } = await turnSetup();
    await sendTurn(deps, answerWith([{ tool: "add_graph", functions: ["x^2"] }, { tool: "add_text", text: "Lời giải" }, { tool: "nope" }]));
    const page = activePage(h.engine.doc);
    expect([page.graphs.length, page.texts.length]).toEqual([1, 1]);
    const chat = useAssistantChat.getState();
    expect(chat.busy).toBe(false);
    expect(chat.entries.map((e) => e.role)).toEqual(["user", "assistant"]);
    expect(chat.entries[1]).toMatchObject({
      text: "Đã làm xong.",
      cards: [{ title: "Vẽ đồ thị" }, { title: "Thêm chữ" }],
      rejected: [{ tool: "nope" }],
      meta: "Gemini (khoá API) · 0.0 s",
    });
    h.engine.undo();
    expect([activePage(h.engine.doc).graphs.length, activePage(h.engine.doc).texts.length]).toEqual([0, 0]);
  });

  it("says it could not do it when every action was refused", async () => {
    const { deps } = await turnSetup();
    await sendTurn(deps, answerWith([{ tool: "add_text", text: "" }]));
    expect(useAssistantChat.getState().entries[1]).toMatchObject({ role: "assistant", text: "Không làm được yêu cầu này." });
  });

  it("places nothing and adds nothing when another notebook opens meanwhile", async () => {
    const { h, deps } = await turnSetup();
    const turn = sendTurn(deps, answerWith([{ tool: "add_calculator" }]));
    const other = testLesson("white", { id: "les_other" });
    h.engine.load(other);
    useAssistantChat.getState().resetFor(other.id);
    await turn;
    expect(activePage(h.engine.doc).calculators).toEqual([]);
    expect(useAssistantChat.getState()).toMatchObject({ entries: [], busy: false });
  });

  it("refuses to place on another page than the one asked about", async () => {
    const { h, deps } = await turnSetup();
    const turn = sendTurn(deps, answerWith([{ tool: "add_calculator" }]));
    const doc = h.engine.doc;
    h.engine.commit({ ...doc, pages: [...doc.pages, buildPage("Trang 2", "white", "pg", ids)], activePageIndex: 1 });
    await turn;
    expect(h.engine.doc.pages.every((p) => p.calculators.length === 0)).toBe(true);
    const last = useAssistantChat.getState().entries.at(-1);
    expect(last?.role === "error" && last.error.message).toBe(PAGE_CHANGED_TEXT);
  });

  it("leaves no trace of a stopped turn, and ignores a send while busy or blank", async () => {
    const { h, deps } = await turnSetup();
    const turn = sendTurn(deps, answerWith([{ tool: "add_calculator" }]));
    await sendTurn(deps, "câu thứ hai");
    await sendTurn(deps, "   ");
    expect(useAssistantChat.getState().busy).toBe(true);
    await deps.assistant.cancel();
    await turn;
    expect(activePage(h.engine.doc).calculators).toEqual([]);
    expect(useAssistantChat.getState().entries.map((e) => e.role)).toEqual(["user"]);
    expect(useAssistantChat.getState().busy).toBe(false);
  });

  it("shows a core failure as an error entry that is never sent back as history", async () => {
    const { deps } = await turnSetup();
    await deps.assistant.run("gemini", blank(), [], "x").catch(() => undefined);
    const noKey = { ...deps, provider: () => "openai" as const };
    await sendTurn(noKey, "Vẽ đồ thị");
    const chat = useAssistantChat.getState();
    expect(chat.entries.map((e) => e.role)).toEqual(["user", "error"]);
    const last = chat.entries[1];
    expect(last.role === "error" && last.error.code).toBe("E_NO_KEY");
  });
});
