// The preview is always the newest version.
import { APP_VERSION, RELEASE_PAGE_URL } from "../config";
import type { UpdatePort } from "../ports/types";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";
import { run, type PreviewContext } from "./context";

export function previewUpdatePort(ctx: PreviewContext): UpdatePort {
  return {
    check: () =>
      run(() => ({
        currentVersion: APP_VERSION,
        latestVersion: APP_VERSION,
        hasUpdate: false,
        forceUpdate: false,
        minSupportedVersion: null,
        maintenanceBanner: null,
        featureFlags: { ai_enabled: true },
        platform: "web-preview",
        installKind: "manual",
        publishedAt: "2026-12-08",
        title: "Vellora 2.0",
        notes: [...BUILT_IN_WHATS_NEW],
        downloadUrl: null,
        releasePageUrl: RELEASE_PAGE_URL,
        sizeBytes: null,
        checkedAtMs: ctx.clock.now(),
      })),
    install: () =>
      run(() => ({
        version: APP_VERSION,
        savedFileName: null,
        launched: false,
        openedUrl: null,
        message: "Bạn đang dùng phiên bản Vellora mới nhất.",
      })),
    openUrl: () => run(() => undefined),
    installed: () => run(() => ({ version: null })),
    restart: () => run(() => undefined),
  };
}
