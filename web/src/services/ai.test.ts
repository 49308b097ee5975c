import { describe, expect, it } from "vitest";
import type { Stroke } from "../document/types";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { createAiService, EMPTY_QUESTION_TEXT, toBase64, type StrokesToPng } from "./ai";

let counter = 0;
const ids = (prefix: string) => `${prefix}_${++counter}`;

async function setup(strokesToPng: StrokesToPng | null = null) {
  const backend = previewBackend(createPreviewState(), { now: () => 0 });
  await backend.ai.setConsent(true);
  await backend.ai.setKey("gemini", "test-key-0001");
  await backend.ai.setKey("openai", "test-key-0002");
  return { backend, ai: createAiService(backend.ai, strokesToPng, ids) };
}

const stroke = (id: string): Stroke => ({ id, tool: "pen", color: "#000", width: 2, layer: "base", bbox: [0, 0, 10, 10], points: [0, 0, 1, 10, 10, 1] });

describe("ai service", () => {
  it("refuses a blank question without a picture before sending anything", async () => {
    const { backend, ai } = await setup();
    await expect(ai.ask("gemini", "explain", "  \n", null)).rejects.toMatchObject({ code: "E_INPUT", message: EMPTY_QUESTION_TEXT });
    expect(backend.state().aiQuotaUsedToday).toBe(0);
    // A picture alone is a question.
    await expect(ai.ask("gemini", "explain", "", "iVBOR")).resolves.toMatchObject({ provider: "gemini" });
  });

  it.each([
    ["gemini", "gemini-2.5-flash"],
    ["openai", "gpt-4o-mini"],
  ] as const)("asks %s with its default model unless one is named", async (provider, model) => {
    const { ai } = await setup();
    expect(await ai.ask(provider, "explain", "Câu hỏi", null)).toMatchObject({ text: "(thử nghiệm) Câu hỏi", model });
    expect(await ai.ask(provider, "explain", "Câu hỏi", null, { model: "khác" })).toMatchObject({ model: "khác" });
  });

  it("cancels a running question in the core when a new one starts", async () => {
    const { ai } = await setup();
    const first = ai.ask("gemini", "explain", "một", null);
    expect(ai.busy).toBe(true);
    const firstId = ai.current;
    const second = ai.ask("gemini", "explain", "hai", null);
    await expect(first).rejects.toMatchObject({ code: "E_TIMEOUT", message: "Đã huỷ yêu cầu AI", detail: { cancelled: true } });
    expect(ai.current).not.toBe(firstId);
    await expect(second).resolves.toMatchObject({ text: "(thử nghiệm) hai" });
    expect(ai.busy).toBe(false);
  });

  it("cancel ends the running question and clears the service", async () => {
    const { ai } = await setup();
    const running = ai.ask("gemini", "explain", "một", null);
    await ai.cancel();
    expect(ai.current).toBeNull();
    await expect(running).rejects.toMatchObject({ detail: { cancelled: true } });
    await ai.cancel();
  });

  it("a caller's signal ends only that caller's question, never a newer one of another caller", async () => {
    const { ai } = await setup();
    const dialog = new AbortController();
    const asked = ai.ask("gemini", "explain", "hộp thoại", null, { signal: dialog.signal });
    dialog.abort();
    await expect(asked).rejects.toMatchObject({ code: "E_TIMEOUT", detail: { cancelled: true } });
    expect(ai.busy).toBe(false);

    // The assistant's turn started after the dialog's question: aborting the dialog leaves it running.
    const later = new AbortController();
    const replaced = ai.ask("gemini", "explain", "hộp thoại", null, { signal: later.signal });
    const turn = ai.ask("gemini", "command", "trợ lý", null);
    await expect(replaced).rejects.toMatchObject({ detail: { cancelled: true } });
    const turnId = ai.current;
    later.abort();
    expect(ai.current).toBe(turnId);
    await expect(turn).resolves.toMatchObject({ provider: "gemini" });
  });

  it("an answer already on its way when its asker gave up is not returned", async () => {
    const { ai } = await setup();
    const own = new AbortController();
    const asked = ai.ask("gemini", "explain", "một", null, { signal: own.signal });
    // The answer is settled before the cancel reaches the port.
    await Promise.resolve();
    own.abort();
    await expect(asked).rejects.toMatchObject({ code: "E_TIMEOUT", detail: { cancelled: true } });
  });

  it("a question whose signal ended before it was sent is never sent", async () => {
    const { backend, ai } = await setup();
    const gone = new AbortController();
    gone.abort();
    await expect(ai.ask("gemini", "explain", "muộn", null, { signal: gone.signal })).rejects.toMatchObject({
      detail: { cancelled: true },
    });
    expect(backend.state().aiQuotaUsedToday).toBe(0);
    expect(ai.busy).toBe(false);
  });

  it("draws the selection into base64, or gives null without strokes or a rasteriser", async () => {
    const png = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7) % 256);
    const drawn: string[][] = [];
    const { ai } = await setup(async (strokes) => {
      drawn.push(strokes.map((s) => s.id));
      return png;
    });
    expect(await ai.selectionImage([])).toBeNull();
    expect(await ai.selectionImage([stroke("a"), stroke("b")])).toBe(Buffer.from(png).toString("base64"));
    expect(drawn).toEqual([["a", "b"]]);
    expect(await (await setup(null)).ai.selectionImage([stroke("a")])).toBeNull();
    expect(await (await setup(async () => null)).ai.selectionImage([stroke("a")])).toBeNull();
    expect(toBase64(new Uint8Array([255, 0, 1]))).toBe("/wAB");
  });
});
