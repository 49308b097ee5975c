import { describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import { previewBackend } from "./backend";
import { redactDetail } from "./redact";
import { createPreviewState } from "./state";

function setup(start = 1_000_000) {
  const clock = { t: start, now: () => clock.t };
  const backend = previewBackend(createPreviewState(), clock);
  return { backend, clock, storage: backend.storage };
}

const doc = (id: string, title = "T") => JSON.stringify(buildLesson(id, title, "lined_wide", 1));

describe("preview storage", () => {
  it("keeps the folder on a save without one and swaps previous saves back and forth", async () => {
    const { storage } = setup();
    await storage.save("les_a", doc("les_a", "một"), "fld_1");
    await expect(storage.restorePrev("les_a")).rejects.toMatchObject({ code: "E_NOT_FOUND", message: "Không có bản lưu trước." });
    await storage.save("les_a", doc("les_a", "hai"), null);
    expect((await storage.list("fld_1", false)).map((m) => m.id)).toEqual(["les_a"]);
    expect(JSON.parse(await storage.restorePrev("les_a")).title).toBe("một");
    expect(JSON.parse(await storage.restorePrev("les_a")).title).toBe("hai");
  });

  it("refuses saving a trashed lesson and purges it once due", async () => {
    const { storage, clock } = setup();
    await storage.save("les_a", doc("les_a"), null);
    await storage.trash("les_a");
    await expect(storage.save("les_a", doc("les_a"), null)).rejects.toMatchObject({ code: "E_INPUT", message: "Sổ đang ở thùng rác." });
    clock.t += 720 * 3600 * 1000 - 1;
    expect(await storage.purgeExpired()).toEqual([]);
    clock.t += 1;
    expect(await storage.purgeExpired()).toEqual(["les_a"]);
  });

  it("nests folders to four levels, refuses blank names, keeps sub-folders of a deleted one", async () => {
    const { storage } = setup();
    let parent = await storage.createFolder(null, "1");
    const top = parent;
    for (const n of ["2", "3", "4"]) parent = await storage.createFolder(parent.id, n);
    await expect(storage.createFolder(parent.id, "5")).rejects.toMatchObject({ message: "Thư mục tối đa 4 cấp." });
    await expect(storage.createFolder(null, "  ")).rejects.toMatchObject({ message: "Tên thư mục không được rỗng." });
    await storage.save("les_a", doc("les_a"), top.id);
    await storage.deleteFolder(top.id);
    expect((await storage.listFolders()).map((f) => f.name)).toEqual(["2", "3", "4"]);
    expect((await storage.list(null, false)).map((m) => m.id)).toEqual(["les_a"]);
  });

  it("searches folded text, keys included", async () => {
    const { storage } = setup();
    await storage.save("les_a", doc("les_a", "Bút dạ quang"), null);
    await storage.save("les_b", doc("les_b", "Hình học"), null);
    expect((await storage.search("strokes")).length).toBe(2);
    expect((await storage.search("but DA")).map((m) => m.id)).toEqual(["les_a"]);
    expect((await storage.search("  ")).length).toBe(2);
  });

  it("counts strokes of all pages and the board in the save history", async () => {
    const { storage } = setup();
    const d = buildLesson("les_a", "T", "white", 5);
    d.pages[0].strokes.push({ id: "s", tool: "pen", color: "#000000", width: 2, layer: "base", bbox: [0, 0, 0, 0], points: [] });
    d.infiniteBoard.strokes.push({ ...d.pages[0].strokes[0] });
    const json = JSON.stringify(d);
    await storage.save("les_a", json, null);
    expect(await storage.saveHistory("les_a")).toEqual({
      current: { updatedAtMs: 5, pageCount: 1, strokeCount: 2, sizeBytes: json.length, checksumSha256: `mem${json.length}` },
      previous: null,
      hasV1Backup: false,
    });
    expect((await storage.list(null, true))[0].strokeCount).toBe(1);
  });
});

describe("preview assets, AI, account and telemetry", () => {
  it("hashes assets stably; empty bytes give 64 zeros", async () => {
    const { backend } = setup();
    const a = await backend.assets.put("les_a", new Uint8Array([1, 2, 3]), "png");
    const b = await backend.assets.put("les_a", new Uint8Array([1, 2, 3]), "png");
    expect(a).toEqual(b);
    expect(a).toMatchObject({ mime: "image/png", bytes: 3 });
    expect(a.assetHash).toHaveLength(64);
    expect((await backend.assets.put("les_a", new Uint8Array(0), "bin")).assetHash).toBe("0".repeat(64));
    expect([...(await backend.assets.read("les_a", a))]).toEqual([1, 2, 3]);
  });

  it("checks consent, quota, command-line providers and keys in that order", async () => {
    const { backend } = setup();
    const req = { provider: "gemini", model: "m", actionKind: "explain", prompt: "p" };
    await expect(backend.ai.ask(req)).rejects.toMatchObject({ code: "E_CONSENT" });
    await backend.ai.setConsent(true);
    await expect(backend.ai.ask({ ...req, provider: "codex_cli" })).rejects.toMatchObject({ code: "E_UNSUPPORTED" });
    await expect(backend.ai.ask(req)).rejects.toMatchObject({ code: "E_NO_KEY" });
    await backend.ai.setKey("gemini", "AIza-preview-key");
    expect((await backend.ai.ask(req)).text).toBe("(thử nghiệm) p");
    const cmd = await backend.ai.ask({ ...req, actionKind: "command", prompt: "x\n<<<YEU_CAU>>>\n  vẽ tam giác \n" });
    expect(JSON.parse(cmd.text)).toEqual({ reply: "(thử nghiệm) Bản web không gọi AI thật. Bạn hỏi: vẽ tam giác", actions: [] });
    for (let i = 2; i < 200; i++) await backend.ai.ask(req);
    await expect(backend.ai.ask(req)).rejects.toMatchObject({
      code: "E_QUOTA",
      message: "Đã đạt giới hạn 200 lượt AI trong ngày.",
      detail: { httpStatus: 429, reason: "daily_quota" },
    });
  });

  it("erases level 2 only on the exact word and starts a fresh state", async () => {
    const { backend } = setup();
    await backend.storage.save("les_a", doc("les_a"), null);
    await expect(backend.account.eraseLevel2(" XOÁ")).rejects.toMatchObject({ code: "E_INPUT" });
    const decomposed = "XOÁ".normalize("NFD");
    expect(await backend.account.eraseLevel2(decomposed)).toMatchObject({ level: 2, removedLessons: 1 });
    expect(await backend.storage.list(null, true)).toEqual([]);
  });

  it("records the install event once and nothing when switched off", async () => {
    const { backend } = setup();
    expect(await backend.telemetry.track("app_install")).toBe(true);
    expect(await backend.telemetry.track("app_install")).toBe(false);
    await backend.telemetry.setEnabled(false);
    expect(await backend.telemetry.track("pdf_export_done")).toBe(false);
    expect((await backend.telemetry.status()).queuedCount).toBe(1);
  });

  it("refuses events the core does not list and keeps only their allowed properties", async () => {
    const state = createPreviewState();
    const backend = previewBackend(state, { now: () => 1_000_000 });
    await expect(backend.telemetry.track("export_pdf")).rejects.toMatchObject({
      code: "E_INPUT",
      message: "Sự kiện 'export_pdf' không thuộc danh sách 4 sự kiện phễu hợp lệ",
    });
    await expect(backend.telemetry.track("App_install")).rejects.toMatchObject({ code: "E_INPUT" });
    expect(
      await backend.telemetry.track("app_install", { os_major: "  10 ", device_class: "desktop", extra: 1 }),
    ).toBe(true);
    expect(await backend.telemetry.track("first_stroke_aha", { used_pencil: true, elapsed_sec: null })).toBe(true);
    expect(state.telemetryEvents.map((e) => JSON.stringify(e.payload))).toEqual([
      '{"device_class":"desktop","os_major":"10"}',
      '{"used_pencil":true}',
    ]);
  });

  it("cleans crash details", async () => {
    const { backend } = setup(42);
    expect(await backend.telemetry.recordError("", "", "mail Co.Giao@Truong.EDU.vn")).toMatchObject({
      location: null,
      message: "mail [email]",
      timestampMs: 42,
    });
    expect(redactDetail("/home/lan/x /Users/An Lan key sk-proj_abcdefgh AIzaSyABCDEFGH sk-short")).toBe(
      "/home/[user]/x /Users/[user] Lan key [secret] [secret] sk-short",
    );
    expect((await backend.telemetry.recordError("m.ts", "E1", "d")).message).toBe("[E1] d");
  });
});
