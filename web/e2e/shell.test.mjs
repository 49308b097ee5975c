import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";

const URL_ = process.env.VELLORA_E2E_URL;

describe("app shell in preview mode", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("opens on the preview backend with the shell and no offsite request", async () => {
    const { page, offsite, pageErrors } = await openPage(browser.context, URL_);
    assert.equal(await page.title(), "Vellora");
    assert.equal(await page.getAttribute("html", "lang"), "vi");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await page.getAttribute("html", "data-font-scale"), "normal");
    assert.equal(await page.locator(".board-stack.hidden").count(), 1);
    // Start-up went through the preview ports: the install event is recorded.
    await page.waitForFunction(() =>
      window.__VELLORA_PREVIEW__.services.telemetry.status().then((s) => s.queuedCount === 1),
    );
    const isDesktop = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.isDesktop);
    assert.equal(isDesktop, false);
    assert.deepEqual(offsite, []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("switches theme, language and text size without a reload and keeps them", async () => {
    const { page } = await openPage(browser.context, URL_);
    await page.evaluate(() => {
      window.__noReload = true;
      window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark", fontScale: "xlarge", locale: "en" });
    });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        desk: root.getPropertyValue("--desk").trim(),
        bodyBg: getComputedStyle(document.body).backgroundColor,
        rootFont: root.fontSize,
        scale: document.documentElement.dataset.fontScale,
        lang: document.documentElement.lang,
        engineDesk: window.__VELLORA_PREVIEW__.services.engine.deskColor,
        t: window.__VELLORA_PREVIEW__.settings.getState().t("nav.home"),
        stored: JSON.parse(localStorage.getItem("vellora.settings.v2")),
        kept: window.__noReload === true,
      };
    });
    assert.deepEqual(
      { ...look, stored: undefined },
      {
        desk: "#15181e",
        bodyBg: "rgb(21, 24, 30)",
        rootFont: "20px",
        scale: "xlarge",
        lang: "en",
        engineDesk: "#15181e",
        t: "Home",
        stored: undefined,
        kept: true,
      },
    );
    assert.deepEqual(Object.keys(look.stored), [
      "appMode", "inputMode", "radialVariant", "radialEdge", "theme", "locale", "fontScale", "aiProvider", "showAdvancedAiCli",
    ]);
    assert.equal(look.stored.theme, "dark");

    // Buttons read 16 px at the largest size; back to light at 100 %.
    void page.evaluate(() => window.__VELLORA_PREVIEW__.askConfirm("Thử?"));
    const btnSize = await page.locator(".question-actions .btn").first().evaluate((b) => getComputedStyle(b).fontSize);
    assert.equal(btnSize, "16px");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "light", fontScale: "normal" }));
    const light = await page.evaluate(() => ({
      desk: getComputedStyle(document.documentElement).getPropertyValue("--desk").trim(),
      rootFont: getComputedStyle(document.documentElement).fontSize,
    }));
    assert.deepEqual(light, { desk: "#eef1f5", rootFont: "16px" });

    // A fresh page load reads the stored settings back, and its shell is
    // dressed in them from the moment it is put in, before its first frame.
    await page.evaluate(() => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark" }));
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector(".app-shell")) return;
        window.__themeAtFirstShell = document.documentElement.dataset.theme ?? null;
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.reload();
    await page.waitForSelector(".app-shell");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.equal(await page.evaluate(() => window.__themeAtFirstShell), "dark");
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it("shows the stored dark desk while the page's module is still on its way", async () => {
    const { page } = await openPage(browser.context, URL_);
    await page.evaluate(() => window.__VELLORA_PREVIEW__.settings.getState().update({ theme: "dark" }));
    // The module held back stands for a window still loading and compiling it.
    let releaseModule;
    const moduleHeld = new Promise((resolve) => (releaseModule = resolve));
    await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
      await moduleHeld;
      await route.continue().catch(() => {});
    });
    void page.reload().catch(() => {});
    await page.waitForFunction(() => document.readyState !== "loading" && !document.querySelector(".app-shell"));
    const early = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme ?? null,
      desk: getComputedStyle(document.body).backgroundColor,
    }));
    assert.deepEqual(early, { theme: "dark", desk: "rgb(21, 24, 30)" });
    releaseModule();
    await page.waitForSelector(".app-shell");
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it("loads both handwriting fonts, Vietnamese subset included, from the page's own server", async () => {
    const { page, offsite } = await openPage(browser.context, URL_);
    const fonts = await page.evaluate(async () => {
      const sample = "Bài giảng: đường thẳng ữ ậ";
      const out = {};
      for (const family of ["Pangolin", "Patrick Hand"]) {
        const faces = await document.fonts.load(`24px "${family}"`, sample);
        out[family] = { faces: faces.length, ready: document.fonts.check(`24px "${family}"`, sample) };
      }
      return out;
    });
    assert.deepEqual(fonts, {
      Pangolin: { faces: 2, ready: true },
      "Patrick Hand": { faces: 2, ready: true },
    });
    const loaded = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /pangolin|patrick/.test(n)),
    );
    assert.ok(loaded.length >= 4, loaded.join("\n"));
    assert.ok(loaded.every((n) => n.startsWith(URL_) && n.endsWith(".woff2")), loaded.join("\n"));
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
