import { beforeEach, describe, expect, it } from "vitest";
import { RELEASE_PAGE_URL } from "../config";
import { makeAppError } from "../errors/appError";
import type { CallOptions, UpdateCheckResult, UpdatePort } from "../ports/types";
import { initialAppState, useAppStore } from "../stores/app";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";
import {
  bannerToShow,
  checkAndKeep,
  createUpdaterService,
  currentVersionText,
  minimumVersion,
  offerText,
  releasePage,
  sizeText,
  whatsNew,
  type UpdaterService,
} from "./updater";

describe("update notices", () => {
  it.each([
    [null, ""],
    [0, ""],
    [52_428_800, "· 50.0 MB"],
    [1_100_000, "· 1.0 MB"],
  ])("a size of %s bytes reads %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("takes the latest version as the floor when the manifest names no minimum", () => {
    expect(minimumVersion({ minSupportedVersion: null, latestVersion: "2.1.0" })).toBe("2.1.0");
    expect(minimumVersion({ minSupportedVersion: "2.0.5", latestVersion: "2.1.0" })).toBe("2.0.5");
  });

  it("opens the result's page, else the built-in one", () => {
    expect(releasePage(null)).toBe(RELEASE_PAGE_URL);
    expect(releasePage({ releasePageUrl: null })).toBe(RELEASE_PAGE_URL);
    expect(releasePage({ releasePageUrl: "https://vellora.ormivale.net/releases/2.1.0" })).toBe(
      "https://vellora.ormivale.net/releases/2.1.0",
    );
  });

  it("lists the built-in news when the result brings no notes", () => {
    expect(whatsNew({ notes: [] })).toBe(BUILT_IN_WHATS_NEW);
    expect(whatsNew(null)).toBe(BUILT_IN_WHATS_NEW);
    expect(whatsNew({ notes: ["Sửa lỗi"] })).toEqual(["Sửa lỗi"]);
  });

  it.each([
    [null, null, null],
    ["   ", null, null],
    ["Bảo trì 22:00", null, "Bảo trì 22:00"],
    ["Bảo trì 22:00", "Bảo trì 22:00", null],
    ["Bảo trì 23:00", "Bảo trì 22:00", "Bảo trì 23:00"],
  ])("the banner %j after closing %j shows %j", (text, closed, shown) => {
    expect(bannerToShow(text, closed)).toBe(shown);
  });
});

describe("what the update panel says", () => {
  beforeEach(() => useAppStore.setState(initialAppState()));

  const result = { currentVersion: "2.0.0-beta.2", hasUpdate: false, checkedAtMs: 1764576000000 } as UpdateCheckResult;
  const updater = (check: () => Promise<UpdateCheckResult>) => ({ check }) as unknown as UpdaterService;

  it("claims only what a check verified, in a teacher's words", () => {
    // By the check, only the release's signed description of the package has been verified.
    expect(offerText("auto")).toBe("Thông tin bản cập nhật có chữ ký xác nhận của Vellora");
    for (const kind of ["manual", "store", "other"]) {
      expect(offerText(kind)).toBe("Tải bản mới từ trang phát hành chính thức của Vellora");
    }
    for (const kind of ["auto", "manual"]) expect(offerText(kind)).not.toMatch(/Ed25519|SHA-256|mã băm|đã xác thực/i);
  });

  it.each([
    ["a check that failed", result, true, "Chưa kiểm tra được bản mới. Bạn có thể thử lại."],
    ["a check that failed before any answer", null, true, "Chưa kiểm tra được bản mới. Bạn có thể thử lại."],
    ["no check yet", null, false, "Chưa kiểm tra bản mới"],
  ])("after %s it says %j", (_name, info, failed, text) => {
    expect(currentVersionText(info, failed)).toBe(text);
  });

  it("says the version is the latest only after a check that said so", () => {
    expect(currentVersionText(result, false)).toMatch(/^Đang dùng phiên bản mới nhất · Kiểm tra lúc \d\d:\d\d$/);
  });

  it("keeps a failed check as failed until one succeeds, the error still reaching the caller", async () => {
    await checkAndKeep(updater(async () => result));
    const failure = makeAppError("E_NETWORK", "Không kết nối được máy chủ cập nhật");
    await expect(checkAndKeep(updater(() => Promise.reject(failure)))).rejects.toBe(failure);
    expect(useAppStore.getState()).toMatchObject({ updateCheckFailed: true, updateInfo: result });
    await checkAndKeep(updater(async () => result));
    expect(useAppStore.getState().updateCheckFailed).toBe(false);
  });

  it("asks quietly only at start-up, where a failure gives nothing", async () => {
    const asked: (CallOptions | undefined)[] = [];
    const failure = makeAppError("E_NETWORK", "Không kết nối được máy chủ cập nhật");
    const port = {
      check: (_feedUrl: string | null | undefined, options?: CallOptions) => {
        asked.push(options);
        return Promise.reject(failure);
      },
    } as UpdatePort;
    const service = createUpdaterService(port);
    expect(await service.checkSilently()).toBeNull();
    await expect(service.check()).rejects.toBe(failure);
    expect(asked).toEqual([{ quiet: true }, undefined]);
  });
});
