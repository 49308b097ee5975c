import { describe, expect, it, vi } from "vitest";
import type { AccountPort, BackupExportSummary, FilesPort } from "../ports/types";
import { runningWrites, useJobStore } from "../stores/jobs";
import {
  BACKUP_JOB_LABEL,
  backupFileName,
  backupProgressText,
  backupToast,
  confirmsErase,
  createAccountService,
  restoreResultToast,
  restoreToast,
} from "./account";

describe("account service", () => {
  it.each([
    ["XOÁ", true],
    [" XOÁ ", true],
    ["XÓA", true],
    ["XOA\u0301", true],
    ["XO\u0301A", true],
    ["XOA\u0300", false],
    ["xoá", false],
    ["XOA", false],
    ["XOÁ!", false],
    ["", false],
  ])("the typed text %j confirms erasure: %s", (typed, expected) => {
    expect(confirmsErase(typed)).toBe(expected);
  });

  it("refuses an unconfirmed level-2 erasure without calling the core and sends the trimmed word", async () => {
    const eraseLevel2 = vi.fn(async () => ({ erased: true }));
    const service = createAccountService({ eraseLevel2 } as unknown as AccountPort, {} as FilesPort);
    await expect(service.eraseLevel2("xoá")).rejects.toMatchObject({
      code: "E_INPUT",
      message: "Hãy gõ đúng chữ XOÁ để xác nhận.",
    });
    expect(eraseLevel2).not.toHaveBeenCalled();
    await service.eraseLevel2("  XÓA ");
    expect(eraseLevel2).toHaveBeenCalledWith("XÓA");
  });

  it.each([
    ["exportBackup", "backupExport"],
    ["restoreBackup", "backupRestore"],
  ] as const)("%s returns null and sends nothing when the picker is cancelled", async (operation, command) => {
    const port = { [command]: vi.fn() } as unknown as AccountPort;
    const files = { pickOpen: async () => null, pickSave: async () => null } as unknown as FilesPort;
    const service = createAccountService(port, files);
    expect(await service[operation]("Vellora.vellorabackup" as never)).toBeNull();
    expect(port[command]).not.toHaveBeenCalled();
  });

  it("shows a job named by the close question while the package is written, whichever road started it", async () => {
    let finish: (summary: BackupExportSummary) => void = () => undefined;
    const backupExport = vi.fn(() => new Promise<BackupExportSummary>((resolve) => (finish = resolve)));
    const files = { pickSave: async () => ({ token: "t", name: "x.vellorabackup" }) } as unknown as FilesPort;
    const service = createAccountService({ backupExport } as unknown as AccountPort, files);
    const writing = service.exportBackup("x.vellorabackup");
    await vi.waitFor(() => expect(backupExport).toHaveBeenCalledWith("t"));
    expect(useJobStore.getState().jobs.map((j) => j.label)).toEqual([BACKUP_JOB_LABEL]);
    expect(runningWrites()).toEqual(["Bản sao lưu vẫn đang được ghi"]);
    finish({ skipped: [], lessons: 1, folders: 0, assets: 0, bytes: 1 });
    await writing;
    expect(runningWrites()).toEqual([]);
  });

  it.each([
    [{ lessonsDone: 12, lessonsTotal: 40 }, "12/40 sổ (30%)"],
    [{ lessonsDone: 40, lessonsTotal: 40 }, "40/40 sổ (100%)"],
    [{ lessonsDone: 0, lessonsTotal: 0 }, ""],
  ])("tells the backup's progress %j as %j", (progress, text) => {
    expect(backupProgressText(progress)).toBe(text);
  });

  it("names the backup after today's UTC date", () => {
    expect(backupFileName(Date.UTC(2026, 0, 9, 23, 30))).toBe("Vellora-2026-01-09.vellorabackup");
  });

  const library = [
    { id: "a", title: "Toán 7" },
    { id: "b", title: "Lý 8" },
    { id: "c", title: "" },
  ];
  it.each([
    [{ skipped: [], lessons: 3, folders: 1 }, true, "ok", "Đã sao lưu 3 sổ, 1 thư mục."],
    [
      { skipped: ["a", "b"], lessons: 3, folders: 0 },
      false,
      "error",
      "Đã sao lưu 3 sổ, 0 thư mục. Bỏ qua 2 sổ hỏng không đọc được (“Toán 7”, “Lý 8”).",
    ],
    [
      { skipped: ["a"], lessons: 2, folders: 4 },
      true,
      "error",
      "Đã sao lưu 2 sổ, 4 thư mục. Bỏ qua 1 sổ hỏng không đọc được (“Toán 7”): chưa nên xoá dữ liệu.",
    ],
    // A notebook the library does not list, or lists without a title, goes by its id.
    [
      { skipped: ["c", "les_gone"], lessons: 0, folders: 0 },
      true,
      "error",
      "Đã sao lưu 0 sổ, 0 thư mục. Bỏ qua 2 sổ hỏng không đọc được (“c”, “les_gone”): chưa nên xoá dữ liệu.",
    ],
    [
      { skipped: ["a", "b", "c", "d", "e"], lessons: 1, folders: 0 },
      true,
      "error",
      "Đã sao lưu 1 sổ, 0 thư mục. Bỏ qua 5 sổ hỏng không đọc được (“Toán 7”, “Lý 8”, “c” và 2 sổ khác): chưa nên xoá dữ liệu.",
    ],
  ] as const)("a backup summary %j (warn %s) toasts %s: %s", (summary, warn, kind, text) => {
    expect(backupToast({ ...summary, skipped: [...summary.skipped] }, library, warn)).toEqual({ kind, text });
  });

  const deep = { id: "les_deep", title: "Sâu, rất sâu", reason: "Sổ lồng nhau quá sâu (hơn 256 tầng)" };
  it.each([
    // The library's title first, then the core's, then the id; each with the core's reason.
    [
      { skipped: ["a", "les_deep"], skippedLessons: [{ id: "a", title: "", reason: "Không tìm thấy sổ" }, deep] },
      "Bỏ qua 2 sổ hỏng không đọc được (“Toán 7”: Không tìm thấy sổ; “Sâu, rất sâu”: Sổ lồng nhau quá sâu (hơn 256 tầng))",
    ],
    [
      { skipped: ["x", "b", "c", "d"], skippedLessons: [{ id: "x", title: "", reason: "Lỗi" }] },
      "Bỏ qua 4 sổ hỏng không đọc được (“x”: Lỗi; “Lý 8”; “c” và 1 sổ khác)",
    ],
  ])("a backup that left out %j names each with its reason", (summary, named) => {
    expect(backupToast({ ...summary, lessons: 3, folders: 0 }, library, false)).toEqual({
      kind: "error",
      text: `Đã sao lưu 3 sổ, 0 thư mục. ${named}.`,
    });
  });

  it.each([
    [{}, "ok", "Đã khôi phục 3 sổ."],
    [{ skippedLessons: [] }, "ok", "Đã khôi phục 3 sổ."],
    [
      { skippedLessons: [deep, { id: "les_x", title: "", reason: "Lỗi" }] },
      "error",
      "Đã khôi phục 3 sổ. Bỏ qua 2 sổ không khôi phục được (“Sâu, rất sâu”: Sổ lồng nhau quá sâu (hơn 256 tầng); “les_x”: Lỗi).",
    ],
    [{ droppedPictures: 0 }, "ok", "Đã khôi phục 3 sổ."],
    [{ droppedPictures: 2 }, "info", "Đã khôi phục 3 sổ. 2 ảnh hỏng không đọc được nên đã bỏ qua."],
    [
      { droppedPictures: 1, skippedLessons: [deep] },
      "error",
      "Đã khôi phục 3 sổ. 1 ảnh hỏng không đọc được nên đã bỏ qua. Bỏ qua 1 sổ không khôi phục được (“Sâu, rất sâu”: Sổ lồng nhau quá sâu (hơn 256 tầng)).",
    ],
  ] as const)("a restore that left out %j toasts %s: %s", (summary, kind, text) => {
    const skippedLessons = "skippedLessons" in summary ? [...summary.skippedLessons] : undefined;
    const droppedPictures = "droppedPictures" in summary ? summary.droppedPictures : undefined;
    expect(restoreResultToast("Đã khôi phục 3 sổ.", { skippedLessons, droppedPictures })).toEqual({ kind, text });
  });

  it.each([
    [{ lessonsRestored: 4, lessonsRenamed: 0 }, "Đã khôi phục 4 sổ."],
    [{ lessonsRestored: 4, lessonsRenamed: 2 }, "Đã khôi phục 4 sổ (2 sổ trùng được đổi tên)."],
  ])("a restore of %j reads %s", (summary, text) => {
    expect(restoreToast(summary)).toBe(text);
  });
});
