import { describe, expect, it, vi } from "vitest";
import type { AccountPort, FilesPort } from "../ports/types";
import {
  backupFileName,
  confirmsErase,
  createAccountService,
  unsupportedAccountPort,
  unsupportedBackupPickers,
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

  it("names the backup after today's UTC date", () => {
    expect(backupFileName(Date.UTC(2026, 0, 9, 23, 30))).toBe("Vellora-2026-01-09.vellorabackup");
  });

  it.each(["exportBackup", "restoreBackup"] as const)(
    "%s says the feature is not supported yet, before any dialog, while the core lacks the backup commands",
    async (operation) => {
      const service = createAccountService(unsupportedAccountPort, unsupportedBackupPickers);
      await expect(service[operation]("Vellora.vellorabackup" as never)).rejects.toMatchObject({ code: "E_UNSUPPORTED" });
    },
  );
});
