// The same port calls against the preview backend and, when VELLORA_CLI names
// the command-line core, against `vellora-cli serve`. Where the preview
// documents a different answer (checksums, stroke counts, id shapes, error
// texts) only what both promise is compared.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import { lessonFromValue, parseLesson } from "../document/parse";
import { AppError, type ErrorCode } from "../errors/appError";
import { createIpcPorts, READ_PART_BYTES } from "../ports/ipcPorts";
import { createHttpInvoker } from "../ports/transport";
import type { CorePorts } from "../ports/types";
import { previewBackend } from "../preview/backend";
import { createPreviewState } from "../preview/state";
import { coreHasCommand, startServe, type ServedCore } from "./serve";

interface Backend {
  ports: CorePorts;
  has(command: string): Promise<boolean>;
}

const ID_RULE = /^[A-Za-z0-9_-]{1,128}$/;
const DAY_MS = 86_400_000;

async function failure(promise: Promise<unknown>): Promise<AppError> {
  try {
    await promise;
  } catch (e) {
    expect(e).toBeInstanceOf(AppError);
    return e as AppError;
  }
  throw new Error("call succeeded");
}

async function expectCode(promise: Promise<unknown>, code: ErrorCode): Promise<void> {
  expect((await failure(promise)).code).toBe(code);
}

async function newLesson(ports: CorePorts, title: string) {
  const id = await ports.storage.newId();
  const doc = buildLesson(id, title, "grid_5mm", Date.now());
  return { id, doc, json: JSON.stringify(doc) };
}

interface Case {
  name: string;
  commands: string[];
  run(ports: CorePorts): Promise<void>;
}

const CASES: Case[] = [
  {
    name: "a saved lesson opens as the same document",
    commands: ["lesson_new_id", "lesson_save", "lesson_open"],
    async run(ports) {
      const { id, doc, json } = await newLesson(ports, "Hàm số bậc hai");
      expect(id).toMatch(ID_RULE);
      expect(id.startsWith("les_")).toBe(true);
      const saved = await ports.storage.save(id, json, null);
      expect(typeof saved.checksumSha256).toBe("string");
      expect(typeof saved.savedAtMs).toBe("number");
      const opened = await ports.storage.open(id);
      expect(opened).toMatchObject({ migratedFrom: null, recoveredFrom: null, droppedAssets: 0 });
      // A core may answer with the lesson already read (asked as a value) or as its text.
      expect(opened.document !== undefined ? lessonFromValue(opened.document) : parseLesson(opened.json)).toEqual(doc);
    },
  },
  {
    name: "opening an unknown lesson is not found",
    commands: ["lesson_open"],
    run: (ports) => expectCode(ports.storage.open("les_00000000000000000000"), "E_NOT_FOUND"),
  },
  {
    name: "the previous save comes back after a second save",
    commands: ["lesson_new_id", "lesson_save", "lesson_restore_prev", "lesson_save_history"],
    async run(ports) {
      const { id, doc, json } = await newLesson(ports, "Bản một");
      await ports.storage.save(id, json, null);
      await expectCode(ports.storage.restorePrev(id), "E_NOT_FOUND");
      const first = await ports.storage.saveHistory(id);
      expect(first.current).not.toBeNull();
      expect(first.previous).toBeNull();
      expect(first.hasV1Backup).toBe(false);
      await ports.storage.save(id, JSON.stringify({ ...doc, title: "Bản hai" }), null);
      expect((await ports.storage.saveHistory(id)).previous).not.toBeNull();
      expect(parseLesson(await ports.storage.restorePrev(id)).title).toBe("Bản một");
    },
  },
  {
    name: "pinned lessons list first; trash hides and keeps them for 30 days",
    commands: ["lesson_new_id", "lesson_save", "library_list", "lesson_pin", "lesson_trash", "lesson_untrash", "trash_list"],
    async run(ports) {
      const a = await newLesson(ports, "A");
      const b = await newLesson(ports, "B");
      await ports.storage.save(a.id, a.json, null);
      await ports.storage.save(b.id, b.json, null);
      await ports.storage.pin(a.id, true);
      const listed = (await ports.storage.list(null, true)).filter((m) => m.id === a.id || m.id === b.id);
      expect(listed.map((m) => [m.id, m.isPinned])).toEqual([[a.id, true], [b.id, false]]);
      expect(listed[1]).toMatchObject({ title: "B", pageCount: 1, paperPreset: "grid_5mm", isTrashed: false });

      await ports.storage.trash(b.id);
      expect((await ports.storage.list(null, true)).some((m) => m.id === b.id)).toBe(false);
      const trashed = (await ports.storage.listTrash()).find((m) => m.id === b.id);
      expect(trashed?.isTrashed).toBe(true);
      expect(trashed!.purgeAfterMs! - trashed!.trashedAtMs!).toBe(30 * DAY_MS);
      await expectCode(ports.storage.save(b.id, b.json, null), "E_INPUT");
      await ports.storage.untrash(b.id);
      expect((await ports.storage.list(null, true)).some((m) => m.id === b.id)).toBe(true);
      await expectCode(ports.storage.trash("les_ffffffffffffffffffff"), "E_NOT_FOUND");
    },
  },
  {
    name: "folders nest four levels and refuse a blank name",
    commands: ["folder_create", "folder_list", "folder_rename"],
    async run(ports) {
      const top = await ports.storage.createFolder(null, "Toán");
      expect(top).toMatchObject({ parentId: null, name: "Toán", depth: 1 });
      expect(top.id.startsWith("fld_")).toBe(true);
      let parent = top;
      for (const depth of [2, 3, 4]) {
        parent = await ports.storage.createFolder(parent.id, `Cấp ${depth}`);
        expect(parent.depth).toBe(depth);
      }
      await expectCode(ports.storage.createFolder(parent.id, "Cấp 5"), "E_INPUT");
      await expectCode(ports.storage.createFolder(null, "   "), "E_INPUT");
      await ports.storage.renameFolder(top.id, "Toán 11");
      const folders = await ports.storage.listFolders();
      expect(folders.find((f) => f.id === top.id)?.name).toBe("Toán 11");
    },
  },
  {
    name: "a lesson filed in a folder lists there and not at the root",
    commands: ["lesson_new_id", "lesson_save", "folder_create", "library_list", "lesson_move"],
    async run(ports) {
      const folder = await ports.storage.createFolder(null, "Lý");
      const l = await newLesson(ports, "Dao động");
      await ports.storage.save(l.id, l.json, folder.id);
      expect((await ports.storage.list(folder.id, false)).map((m) => m.id)).toEqual([l.id]);
      expect((await ports.storage.list(null, false)).some((m) => m.id === l.id)).toBe(false);
      await ports.storage.move(l.id, null);
      expect((await ports.storage.list(null, false)).some((m) => m.id === l.id)).toBe(true);
    },
  },
  {
    name: "a blank title lists as the untitled notebook",
    commands: ["lesson_new_id", "lesson_save", "library_list"],
    async run(ports) {
      const titles: [string, string][] = [["", "Sổ chưa đặt tên"], ["   ", "Sổ chưa đặt tên"], [" Hình học ", "Hình học"]];
      for (const [title, listed] of titles) {
        const l = await newLesson(ports, title);
        await ports.storage.save(l.id, l.json, null);
        const meta = (await ports.storage.list(null, true)).find((m) => m.id === l.id);
        expect(meta?.title, JSON.stringify(title)).toBe(listed);
      }
    },
  },
  {
    name: "a re-save naming a folder files the lesson there; one naming none leaves it",
    commands: ["lesson_new_id", "lesson_save", "folder_create", "library_list"],
    async run(ports) {
      const first = await ports.storage.createFolder(null, "Hoá");
      const second = await ports.storage.createFolder(null, "Sinh");
      const l = await newLesson(ports, "Phản ứng oxi hoá");
      const folderOf = async () => (await ports.storage.list(null, true)).find((m) => m.id === l.id)?.folderId;
      await ports.storage.save(l.id, l.json, first.id);
      expect(await folderOf()).toBe(first.id);
      await ports.storage.save(l.id, l.json, second.id);
      expect(await folderOf()).toBe(second.id);
      await ports.storage.save(l.id, l.json, null);
      expect(await folderOf()).toBe(second.id);
    },
  },
  {
    name: "purging with nothing expired purges nothing",
    commands: ["trash_purge_expired"],
    async run(ports) {
      expect(await ports.storage.purgeExpired()).toEqual([]);
    },
  },
  {
    name: "a data folder that takes writes is said writable",
    commands: ["library_data_folder"],
    async run(ports) {
      expect(await ports.storage.dataFolder()).toMatchObject({ writable: true, problem: null });
    },
  },
  {
    name: "AI consent is stored and read back",
    commands: ["ai_consent_get", "ai_consent_set"],
    async run(ports) {
      expect(await ports.ai.consent()).toBe(false);
      expect(await ports.ai.setConsent(true)).toBe(true);
      expect(await ports.ai.consent()).toBe(true);
    },
  },
  {
    name: "the install event is kept once, and none while usage events are off",
    commands: ["telemetry_track", "telemetry_set_enabled", "telemetry_status"],
    async run(ports) {
      expect(await ports.telemetry.track("app_install", { os_major: "other" })).toBe(true);
      expect(await ports.telemetry.track("app_install")).toBe(false);
      const off = await ports.telemetry.setEnabled(false);
      expect(off.enabled).toBe(false);
      expect(await ports.telemetry.track("pdf_export_done")).toBe(false);
      await expectCode(ports.telemetry.track("lesson_created"), "E_INPUT");
      expect((await ports.telemetry.status()).enabled).toBe(false);
    },
  },
  {
    name: "a front-end error is the last crash until it is cleared",
    commands: ["telemetry_record_error", "telemetry_clear_crash", "telemetry_status"],
    async run(ports) {
      const summary = await ports.telemetry.recordError(" board ", "E1", "mail co.giao@truong.edu.vn");
      expect(summary).toMatchObject({ source: "frontend_error", location: "board", message: "[E1] mail [email]" });
      expect((await ports.telemetry.status()).lastCrash).toEqual(summary);
      await ports.telemetry.clearCrash();
      await ports.telemetry.clearCrash();
      expect((await ports.telemetry.status()).lastCrash).toBeNull();
    },
  },
  {
    name: "an API key is kept trimmed and shown masked, and a short one is refused",
    commands: ["ai_key_set", "ai_key_status", "ai_key_delete"],
    async run(ports) {
      expect(await ports.ai.setKey("openai", "  sk-contract-0123wxyz ")).toEqual({
        provider: "openai",
        present: true,
        masked: "****wxyz",
      });
      expect(await ports.ai.keyStatus("openai")).toEqual({ provider: "openai", present: true, masked: "****wxyz" });
      await expectCode(ports.ai.setKey("gemini", " sk-1234 "), "E_INPUT");
      await ports.ai.deleteKey("openai");
      expect(await ports.ai.keyStatus("openai")).toEqual({ provider: "openai", present: false, masked: null });
    },
  },
  {
    name: "an empty feedback queue lists nothing and clears",
    commands: ["feedback_queue_list", "feedback_queue_clear"],
    async run(ports) {
      expect(await ports.feedback.listQueue()).toEqual([]);
      await ports.feedback.clearQueue();
      expect(await ports.feedback.listQueue()).toEqual([]);
    },
  },
  {
    name: "stored bytes read back whole, and the same bytes store as the same asset",
    commands: ["asset_put", "asset_read"],
    async run(ports) {
      // A PNG of 2 by 1 pixels: picture bytes are stored only when they are one.
      const bytes = Uint8Array.from("89504e470d0a1a0a0000000d4948445200000002000000010103000000ceecedc900000003504c54453366cc202224a90000000a4944415408d76360000000020001e221bc330000000049454e44ae426082".match(/../g)!, (h) => parseInt(h, 16));
      const ref = await ports.assets.put("les_contract", bytes, "PNG");
      expect(ref.ext).toBe("png");
      expect(ref.mime).toBe("image/png");
      expect(ref.bytes).toBe(bytes.length);
      expect(await ports.assets.put("les_contract", bytes, "png")).toEqual(ref);
      expect(Array.from(await ports.assets.read("les_contract", ref))).toEqual(Array.from(bytes));
    },
  },
  {
    name: "a stored file of several read parts reads back whole",
    commands: ["asset_put", "asset_read"],
    async run(ports) {
      const bytes = Uint8Array.from({ length: 2 * READ_PART_BYTES + 12_345 }, (_, i) => (i * 31 + (i >> 10)) & 0xff);
      const ref = await ports.assets.put("les_contract", bytes, "mp4");
      const back = await ports.assets.read("les_contract", ref);
      expect(back.length).toBe(bytes.length);
      expect(Buffer.from(back).equals(Buffer.from(bytes))).toBe(true);
    },
  },
  {
    name: "a picker where nothing is chosen answers null, and unknown tokens are refused",
    commands: ["file_pick_open", "file_pick_save", "file_read_picked", "file_write_picked", "import_picked_asset"],
    async run(ports) {
      expect(await ports.files.pickOpen("image")).toBeNull();
      expect(await ports.files.pickSave("pdf", "Bài: 1")).toBeNull();
      const unknown = "0".repeat(48);
      await expectCode(ports.files.readPicked(unknown), "E_TOKEN");
      await expectCode(ports.files.writePicked(unknown, new Uint8Array([1])), "E_TOKEN");
      await expectCode(ports.files.importPickedAsset("les_contract", unknown), "E_TOKEN");
    },
  },
  {
    name: "a drop that the window saw no files of gives none",
    commands: ["file_take_dropped"],
    async run(ports) {
      expect(await ports.files.takeDropped("image")).toEqual({ files: [], refused: 0, refusedNames: [] });
    },
  },
  {
    name: "nothing installed since the start is no news",
    commands: ["update_installed"],
    async run(ports) {
      expect(await ports.update.installed()).toEqual({ version: null });
    },
  },
  {
    name: "the recogniser's capabilities come in one shape",
    commands: ["hw_capabilities"],
    async run(ports) {
      const caps = await ports.handwriting.capabilities();
      expect(Object.keys(caps)).toEqual([
        "platform",
        "localEngine",
        "supportsVietnameseLocal",
        "supportsTopCandidates",
        "supportsSmartScriptNative",
      ]);
      expect(typeof caps.platform).toBe("string");
      expect(typeof caps.localEngine).toBe("string");
      expect(typeof caps.supportsVietnameseLocal).toBe("boolean");
      expect(caps.supportsTopCandidates).toBe(false);
      expect(caps.supportsSmartScriptNative).toBe(false);
    },
  },
];

const BACKENDS: [string, () => Promise<Backend & { stop?: () => Promise<void> }>][] = [
  [
    "preview",
    async () => ({
      ports: previewBackend(createPreviewState(), { now: () => Date.now() }),
      has: async () => true,
    }),
  ],
];

const cli = process.env.VELLORA_CLI;
if (cli) {
  BACKENDS.push([
    "vellora-cli serve",
    async () => {
      const served: ServedCore = await startServe(cli);
      return {
        ports: createIpcPorts(createHttpInvoker(served.config)),
        has: (command) => coreHasCommand(served.config, command),
        stop: served.stop,
      };
    },
  ]);
}

describe.each(BACKENDS)("ports against %s", (_name, make) => {
  let backend: Backend & { stop?: () => Promise<void> };
  beforeAll(async () => {
    backend = await make();
  });
  afterAll(async () => {
    await backend?.stop?.();
  });

  it.for(CASES.map((c) => [c.name, c] as const))("%s", async ([, c], ctx) => {
    for (const command of c.commands) {
      if (!(await backend.has(command))) ctx.skip(`${command} not in this core yet`);
    }
    await c.run(backend.ports);
  });
});
