import { RELEASE_PAGE_URL } from "../config";
import type { UpdateCheckResult, UpdateInstallResult, UpdatePort } from "../ports/types";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";

export interface UpdaterService {
  check(): Promise<UpdateCheckResult>;
  checkSilently(): Promise<UpdateCheckResult | null>;
  install(): Promise<UpdateInstallResult>;
  openUrl(url: string): Promise<void>;
}

/** The core always uses its built-in feed: no address is ever passed. */
export function createUpdaterService(port: UpdatePort): UpdaterService {
  return {
    check: () => port.check(null),
    checkSilently: () => port.check(null).catch(() => null),
    install: () => port.install(null),
    openUrl: (url) => port.openUrl(url),
  };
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
