// What the core's update check reports for a release newer than this build,
// and a browser context that hears it instead of asking the core.

/** A report of version 2.1.0, not forced, with `fields` laid over it. */
export const updateReport = (fields = {}) => ({
  currentVersion: "2.0.0-beta.2",
  latestVersion: "2.1.0",
  hasUpdate: true,
  forceUpdate: false,
  minSupportedVersion: null,
  maintenanceBanner: null,
  featureFlags: {},
  platform: "linux-x86_64",
  installKind: "manual",
  publishedAt: "2026-12-20",
  title: "Vellora 2.1",
  notes: ["Sửa lỗi lưu sổ"],
  downloadUrl: null,
  releasePageUrl: "https://download.ormivale.net/releases/2.1.0",
  sizeBytes: 52428800,
  checkedAtMs: 1,
  ...fields,
});

/** Answers the page's update checks in `context` with `report`. */
export const fakeUpdate = (context, report) =>
  context.route("**/ipc/update_check", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(report) }),
  );
