import { RELEASE_PAGE_URL } from "../config";
import type { UpdateCheckResult, UpdateInstallResult, UpdatePort } from "../ports/types";
import { useAppStore } from "../stores/app";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";

export interface UpdaterService {
  check(): Promise<UpdateCheckResult>;
  checkSilently(): Promise<UpdateCheckResult | null>;
  install(): Promise<UpdateInstallResult>;
  openUrl(url: string): Promise<void>;
  /** The newer version installed since the program started, once; null when none or unknown. */
  installedNews(): Promise<string | null>;
  restart(): Promise<void>;
}

/** The core always uses its built-in feed: no address is ever passed. */
export function createUpdaterService(port: UpdatePort): UpdaterService {
  return {
    check: () => port.check(null),
    // Offline is an expected outcome at start-up: asked quietly, it leaves no trace on the console either.
    checkSilently: () => port.check(null, { quiet: true }).catch(() => null),
    install: () => port.install(null),
    installedNews: () => port.installed().then((r) => r.version, () => null),
    restart: () => port.restart(),
    openUrl: (url) => port.openUrl(url),
  };
}

/** Runs a check and keeps its outcome in the app store: the result, or that it failed (the error still reaches the caller). */
export async function checkAndKeep(updater: UpdaterService): Promise<UpdateCheckResult> {
  try {
    const result = await updater.check();
    useAppStore.getState().setUpdateInfo(result);
    return result;
  } catch (error) {
    useAppStore.getState().setUpdateCheckFailed();
    throw error;
  }
}

/**
 * What the popover says has been checked about an offered update, in a
 * teacher's words: by the time a check offers the download, the core has
 * verified the release's signature over the package's description; the
 * package itself is verified only once downloaded.
 */
export function offerText(installKind: string): string {
  return installKind === "auto"
    ? "Thông tin bản cập nhật có chữ ký xác nhận của Vellora"
    : "Tải bản mới từ trang phát hành chính thức của Vellora";
}

/** What the popover says without an update to offer: only what the last check found. */
export function currentVersionText(info: Pick<UpdateCheckResult, "checkedAtMs"> | null, checkFailed: boolean): string {
  if (checkFailed) return "Chưa kiểm tra được bản mới. Bạn có thể thử lại.";
  if (!info) return "Chưa kiểm tra bản mới";
  return `Đang dùng phiên bản mới nhất${checkedAtText(info.checkedAtMs)}`;
}

/** " · Kiểm tra lúc hh:mm" in local time, or nothing before a check. */
export function checkedAtText(checkedAtMs: number | null | undefined): string {
  if (!checkedAtMs) return "";
  const time = new Date(checkedAtMs).toLocaleTimeString("vi-VN", { hour: "2-digit", minute: "2-digit" });
  return ` · Kiểm tra lúc ${time}`;
}

/** "· 50.0 MB" for a known size above zero, else nothing. */
export function sizeText(sizeBytes: number | null): string {
  return sizeBytes !== null && sizeBytes > 0 ? `· ${(sizeBytes / 1_048_576).toFixed(1)} MB` : "";
}

/** Only the result's own page or the built-in one is ever opened, and only through the core. */
export function releasePage(info: Pick<UpdateCheckResult, "releasePageUrl"> | null): string {
  return info?.releasePageUrl || RELEASE_PAGE_URL;
}

/** The oldest version still supported; a manifest that names none makes the latest one the floor. */
export function minimumVersion(info: Pick<UpdateCheckResult, "minSupportedVersion" | "latestVersion">): string {
  return info.minSupportedVersion || info.latestVersion;
}

/** What is new: the result's notes when it has any, else the built-in list. */
export function whatsNew(info: Pick<UpdateCheckResult, "notes"> | null): readonly string[] {
  return info && info.notes.length > 0 ? info.notes : BUILT_IN_WHATS_NEW;
}

/** The maintenance text to show: none when blank or when the teacher closed this very text. */
export function bannerToShow(text: string | null | undefined, closed: string | null): string | null {
  const trimmed = text?.trim() ?? "";
  return trimmed === "" || text === closed ? null : text!;
}
