import { describe, expect, it } from "vitest";
import { RELEASE_PAGE_URL } from "../config";
import { BUILT_IN_WHATS_NEW } from "../update/whatsNew";
import { bannerToShow, minimumVersion, releasePage, sizeText, whatsNew } from "./updater";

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
