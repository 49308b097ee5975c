import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import { updateActivePage } from "../document/edit";
import type { LessonDocument } from "../document/types";
import { new_calculator } from "../math/calculator";
import { new_graph_frame, new_variation_table } from "../math/layout";
import { buildRequest, pageSummary, parseReply, shorten, type HistoryEntry } from "./assistantProtocol";

const ids = (prefix: string) => `${prefix}_1`;
const empty = buildLesson("les_1", "Hàm số bậc ba", "white", 0, undefined, ids);

function withContent(): LessonDocument {
  return updateActivePage(empty, (p) => ({
    ...p,
    graphs: [{ ...new_graph_frame({ x: 60, y: 84 }, ids, "x^3 - 3x"), functions: [
      { id: "fn_1", expr: "x^3 - 3x", color: "#2563eb" },
      { id: "fn_2", expr: "sin(x)", color: "#dc2626" },
    ] }],
    varTables: [new_variation_table({ x: 640, y: 60 }, "x^2 - 4x", -2, 5.5, ids)],
    geometry: [
      { id: "gp_a", kind: "point", x: 0, y: 0, label: "A" },
      { id: "gp_b", kind: "point", x: 4, y: 0, label: "B" },
      { id: "gs_1", kind: "segment", a: "gp_a", b: "gp_b" },
    ],
    texts: [{ id: "tx_1", x: 0, y: 0, width: 200, text: "Đề bài:\n  tìm   cực trị", color: "#000", fontSize: 16 }],
    calculators: [new_calculator({ x: 0, y: 0 }, ids)],
    strokes: [{ id: "st_1", tool: "pen", color: "#000", width: 2, layer: "base", bbox: [0, 0, 1, 1], points: [0, 0, 1, 1] }],
  }));
}

describe("request text", () => {
  it("matches the golden text for a page with content and a short history", () => {
    const history: HistoryEntry[] = [
      { role: "user", text: "Vẽ đồ thị y = x^3 - 3x" },
      { role: "assistant", text: "Đã làm xong." },
    ];
    const golden = readFileSync(new URL("./fixtures/assistant-request.txt", import.meta.url), "utf8");
    expect(buildRequest(withContent(), history, "  Lập bảng biến thiên  ")).toBe(golden.replace(/\n$/, ""));
  });

  it("describes an empty page and leaves out the history paragraph", () => {
    const text = buildRequest(empty, [], "Xin chào");
    expect(text).toContain('Trạng thái trang hiện tại:\n\nSổ "Hàm số bậc ba", đang ở trang 1/1 ("Trang 1").\n- Trang trống.\n\n<<<YEU_CAU>>>\n\nXin chào');
    expect(text).not.toContain("Hội thoại gần đây:");
  });

  it("counts the lines beyond 30 and cuts the summary at 2500 characters", () => {
    const many = updateActivePage(empty, (p) => ({
      ...p,
      varTables: Array.from({ length: 40 }, (_, k) => new_variation_table({ x: 0, y: 0 }, `x^2 + ${k}`, 0, 1, ids)),
    }));
    expect(pageSummary(many).split("\n").at(-1)).toBe("- … và 11 đối tượng khác");
    const long = updateActivePage(empty, (p) => ({
      ...p,
      varTables: Array.from({ length: 29 }, () => new_variation_table({ x: 0, y: 0 }, `x + ${"1".repeat(150)}`, 0, 1, ids)),
    }));
    const summary = pageSummary(long);
    expect(summary.length).toBe(2501);
    expect(summary.endsWith("…")).toBe(true);
  });

  it("drops the oldest history first until the text fits, never the request", () => {
    const history: HistoryEntry[] = Array.from({ length: 8 }, (_, k) => ({
      role: k % 2 === 0 ? "user" : "assistant",
      text: `lượt ${k} ${"chữ ".repeat(200)}`,
    }));
    const request = "y".repeat(4500);
    const text = buildRequest(empty, history, request);
    expect(text.length).toBeLessThanOrEqual(7800);
    expect(text.endsWith(request)).toBe(true);
    const kept = history.map((_, k) => k).filter((k) => text.includes(`: lượt ${k} `));
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.length).toBeLessThan(6);
    expect(kept).toEqual(Array.from({ length: kept.length }, (_, i) => 8 - kept.length + i));
    // One entry line more would not have fitted.
    expect(text.length + `\nNgười dùng: ${"x".repeat(400)}`.length).toBeGreaterThan(7800);
    // The newest six, and no fewer, when everything fits.
    const roomy = buildRequest(empty, history, "Vẽ");
    expect(roomy).not.toContain("lượt 1 ");
    expect(roomy).toContain("Người dùng: lượt 2 ");
  });

  it.each([
    ["  a \n\t b  ", 80, "a b"],
    ["abcdef", 4, "abc…"],
    ["abcd", 4, "abcd"],
  ])("shortens %j to %i as %j", (input, limit, out) => {
    expect(shorten(input, limit)).toBe(out);
  });
});

const action = (a: object) => JSON.stringify({ reply: "ok", actions: [a] });
const refusalOf = (a: unknown) => parseReply(JSON.stringify({ reply: "", actions: [a] })).rejected;

describe("reply parsing", () => {
  it("reads a fenced JSON block with text around it", () => {
    const answer = 'Đây:\n```JSON\n{"reply": " Xong ", "actions": [{"tool": "add_calculator"}]}\n```\nHết.';
    expect(parseReply(answer)).toEqual({ reply: "Xong", actions: [{ tool: "add_calculator" }], rejected: [] });
  });

  it.each([
    ['{"reply":"a"} {"reply":"b"}', '{"reply":"a"} {"reply":"b"}'],
    ["  chỉ là chữ  ", "chỉ là chữ"],
    ['{"reply": "thiếu ngoặc"', '{"reply": "thiếu ngoặc"'],
    ["} ngược {", "} ngược {"],
  ])("keeps %j as plain reply text", (answer, reply) => {
    expect(parseReply(answer)).toEqual({ reply, actions: [], rejected: [] });
  });

  it("cuts a long reply to 8000 characters and ignores non-text replies and non-list actions", () => {
    expect(parseReply(JSON.stringify({ reply: "a".repeat(9000) })).reply).toHaveLength(8000);
    expect(parseReply(JSON.stringify({ reply: 5, actions: { tool: "add_page" } }))).toEqual({ reply: "", actions: [], rejected: [] });
  });

  it("carries out 12 of 15 actions and refuses the rest together, first", () => {
    const answer = JSON.stringify({ reply: "", actions: Array.from({ length: 15 }, () => ({ tool: "add_calculator" })) });
    const parsed = parseReply(answer);
    expect(parsed.actions).toHaveLength(12);
    expect(parsed.rejected).toEqual([{ tool: "…", reason: "Bỏ 3 lệnh vượt trần 12 lệnh mỗi lượt" }]);
  });

  it("takes parameters from args or from the action itself, and keeps order past a refusal", () => {
    const answer = JSON.stringify({
      reply: "",
      actions: [
        { tool: "add_graph", args: { functions: ["x^2"] } },
        { tool: "draw_evil" },
        { tool: "add_graph", functions: ["sin(x)", "x"], view: { xMin: -1, xMax: 1, yMin: -2, yMax: 2 } },
        { tool: "add_page", name: "  Bài 2 " },
        { tool: "add_solid", args: { preset: "cube" } },
        { tool: "add_var_table", expr: "x^2 - 4x", xMin: -2, xMax: 5 },
        { tool: "add_text", text: " Lời giải " },
      ],
    });
    const parsed = parseReply(answer);
    expect(parsed.actions).toEqual([
      { tool: "add_graph", functions: ["x^2"] },
      { tool: "add_graph", functions: ["sin(x)", "x"], view: { xMin: -1, xMax: 1, yMin: -2, yMax: 2 } },
      { tool: "add_page", name: "Bài 2" },
      { tool: "add_solid", preset: "cube" },
      { tool: "add_var_table", expr: "x^2 - 4x", xMin: -2, xMax: 5 },
      { tool: "add_text", text: "Lời giải" },
    ]);
    expect(parsed.rejected).toEqual([{ tool: "draw_evil", reason: 'Công cụ "draw_evil" không có trong danh sách' }]);
    expect(action({ tool: "add_calculator" })).toContain("add_calculator");
  });
});

const pts = (...labels: string[]) => labels.map((label, k) => ({ label, x: k, y: 0 }));

describe("action refusals", () => {
  it.each<[string, unknown, string, string]>([
    ["not an object", 7, "?", "Lệnh không phải đối tượng JSON"],
    ["no tool", {}, "?", 'Công cụ "?" không có trong danh sách'],
    ["an inherited name as tool", { tool: "constructor" }, "constructor", 'Công cụ "constructor" không có trong danh sách'],
    ["a tool that is no text", { tool: ["add_text"], text: "a" }, "?", 'Công cụ "?" không có trong danh sách'],
    ["long tool name", { tool: "t".repeat(50) }, "t".repeat(40), `Công cụ "${"t".repeat(50)}" không có trong danh sách`],
    ["constant function", { tool: "add_graph", functions: ["2+3"] }, "add_graph", '"2+3" không chứa biến x'],
    ["no function", { tool: "add_graph" }, "add_graph", "Cần ít nhất 1 hàm số"],
    ["seven functions", { tool: "add_graph", functions: Array(7).fill("x") }, "add_graph", '"functions" có quá 6 phần tử'],
    ["functions not a list", { tool: "add_graph", functions: "x" }, "add_graph", '"functions" phải là mảng'],
    ["long expression", { tool: "add_function", expr: `x${"+1".repeat(100)}` }, "add_function", '"expr" dài quá 200 ký tự'],
    ["view not an object", { tool: "add_graph", functions: ["x"], view: [1] }, "add_graph", '"view" sai dạng'],
    ["view min above max", { tool: "add_graph", functions: ["x"], view: { xMin: 1, xMax: 0, yMin: 0, yMax: 1 } }, "add_graph", "Miền xem phải có min < max"],
    ["view too large", { tool: "add_graph", functions: ["x"], view: { xMin: -2e6, xMax: 0, yMin: 0, yMax: 1 } }, "add_graph", "Miền xem quá lớn"],
    ["view bound a text", { tool: "add_graph", functions: ["x"], view: { xMin: "0", xMax: 1, yMin: 0, yMax: 1 } }, "add_graph", '"xMin" phải là số'],
    ["table interval reversed", { tool: "add_var_table", expr: "x", xMin: 3, xMax: 1 }, "add_var_table", "Cần xMin < xMax trong khoảng ±1e6"],
    ["table interval too wide", { tool: "add_var_table", expr: "x", xMin: 0, xMax: 2e6 }, "add_var_table", "Cần xMin < xMax trong khoảng ±1e6"],
    ["bad preset", { tool: "add_solid", preset: "sphere" }, "add_solid", '"preset" phải là pyramid, prism, cube hoặc oxyz'],
    ["blank solid title", { tool: "add_solid", preset: "cube", title: "  " }, "add_solid", '"title" phải là chuỗi khác rỗng'],
    ["long page name", { tool: "add_page", name: "n".repeat(61) }, "add_page", '"name" dài quá 60 ký tự'],
    ["empty text", { tool: "add_text", text: "" }, "add_text", '"text" phải là chuỗi khác rỗng'],
    ["long text", { tool: "add_text", text: "a".repeat(2001) }, "add_text", '"text" dài quá 2000 ký tự'],
    ["label AB", { tool: "add_geometry", points: pts("AB") }, "add_geometry", 'Nhãn "AB" không hợp lệ'],
    ["label a", { tool: "add_geometry", points: pts("a") }, "add_geometry", 'Nhãn "a" không hợp lệ'],
    ["point at 51", { tool: "add_geometry", points: [{ label: "A", x: 51, y: 0 }] }, "add_geometry", "Điểm A nằm ngoài -50..50"],
    ["point not an object", { tool: "add_geometry", points: [{ label: "A", x: 0, y: 0 }, "B"] }, "add_geometry", "points[1] sai dạng"],
    ["repeated label", { tool: "add_geometry", points: pts("A", "A") }, "add_geometry", "Nhãn A bị trùng"],
    ["midpoint reuses a label", { tool: "add_geometry", points: pts("A", "B"), midpoints: [{ label: "B", a: "A", b: "B" }] }, "add_geometry", "Nhãn B bị trùng"],
    ["no point", { tool: "add_geometry", points: [] }, "add_geometry", "Cần ít nhất 1 điểm"],
    ["undeclared end", { tool: "add_geometry", points: pts("A", "B"), segments: [["A", "D"]] }, "add_geometry", "Điểm D chưa được khai báo"],
    ["midpoint not an object", { tool: "add_geometry", points: pts("A"), midpoints: ["M"] }, "add_geometry", "midpoints sai dạng"],
    ["segment of 3", { tool: "add_geometry", points: pts("A", "B", "C"), segments: [["A", "B", "C"]] }, "add_geometry", '"segment" có quá 2 phần tử'],
    ["segment of 1", { tool: "add_geometry", points: pts("A"), segments: [["A"]] }, "add_geometry", "Mỗi đoạn cần đúng 2 điểm"],
    ["segment not a list", { tool: "add_geometry", points: pts("A"), segments: ["AB"] }, "add_geometry", '"segment" phải là mảng'],
    ["polygon of 2", { tool: "add_geometry", points: pts("A", "B"), polygons: [["A", "B"]] }, "add_geometry", "Đa giác cần ít nhất 3 điểm"],
    ["circle not an object", { tool: "add_geometry", points: pts("O"), circles: [["O", "O"]] }, "add_geometry", "circles sai dạng"],
    ["too many circles", { tool: "add_geometry", points: pts("O", "A"), circles: Array(11).fill({ center: "O", through: "A" }) }, "add_geometry", '"circles" có quá 10 phần tử'],
  ])("refuses %s", (_name, raw, tool, reason) => {
    expect(refusalOf(raw)).toEqual([{ tool, reason }]);
  });

  it("gives the parser's message for an expression that does not parse", () => {
    const [refusal] = refusalOf({ tool: "add_graph", functions: ["x^"] });
    expect(refusal.reason).toMatch(/^Biểu thức "x\^" không đọc được: \S/);
  });

  it("accepts primed and numbered labels, and midpoints referred to later", () => {
    const parsed = parseReply(
      action({
        tool: "add_geometry",
        points: [{ label: "A1'", x: -50, y: 50 }, { label: "B", x: 4, y: 0 }, { label: "C", x: 0, y: 3 }],
        midpoints: [{ label: "M", a: "A1'", b: "B" }],
        segments: [["M", "C"]],
        polygons: [["A1'", "B", "C"]],
        circles: [{ center: "M", through: "C" }],
      }),
    );
    expect(parsed.rejected).toEqual([]);
    expect(parsed.actions[0]).toMatchObject({ tool: "add_geometry", segments: [["M", "C"]], circles: [{ center: "M", through: "C" }] });
  });
});

describe("hostile answers", () => {
  it("never throws and never passes an unchecked action, whatever the bytes", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const parts = ['{', '}', '[', ']', '"tool"', '"add_graph"', '"functions"', '"x^2"', ':', ',', '"args"', '"__proto__"', "1e999", "null", '"reply"', "```json", "```", " "];
    for (let round = 0; round < 500; round++) {
      const answer = Array.from({ length: Math.floor(rnd() * 40) }, () => parts[Math.floor(rnd() * parts.length)]).join("");
      const parsed = parseReply(answer);
      for (const a of parsed.actions) expect(parseReply(JSON.stringify({ actions: [a] })).actions).toEqual([a]);
    }
    const deep = `${"[".repeat(5000)}${"]".repeat(5000)}`;
    expect(parseReply(`{"reply":"a","actions":${deep}}`).rejected).toEqual([{ tool: "?", reason: "Lệnh không phải đối tượng JSON" }]);
  });
});
