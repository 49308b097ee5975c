import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { removeWithTheFile } from "./fileEnd.mjs";

/** The switches every browser run gets (the benches start the same Chromium with them). */
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  // 3-D frames draw with WebGL; without a GPU it comes from the software rasteriser.
  "--use-angle=swiftshader",
  "--enable-unsafe-swiftshader",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const CHROMIUM_PATH = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

/** Debian's Chromium with a fresh profile; never a downloaded browser. */
export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "vellora-e2e-"));
  removeWithTheFile(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    // A test file stopped at its limit ends at once; the browser and its
    // profile end with it (fileEnd.mjs), not after a close that may never come.
    handleSIGTERM: false,
    handleSIGINT: false,
    handleSIGHUP: false,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page and records every request that leaves 127.0.0.1; tests
 * assert the list stays empty.
 */
export async function openPage(context, url, { clockTime } = {}) {
  const page = await context.newPage();
  const offsite = [];
  const pageErrors = [];
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (!["127.0.0.1", ""].includes(u.hostname) && !u.protocol.startsWith("data") && !u.protocol.startsWith("blob")) {
      offsite.push(req.url());
    }
  });
  page.on("pageerror", (err) => pageErrors.push(err));
  if (clockTime !== undefined) await page.clock.install({ time: clockTime });
  await page.goto(url);
  await page.waitForSelector(".app-shell");
  // The installed clock still flows with real time; stop it so tests move it.
  // Pause ahead of the page's own "now": a slow load may already have
  // carried the clock past any fixed moment.
  if (clockTime !== undefined) {
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(Math.max(now, clockTime) + 1_000);
  }
  return { page, offsite, pageErrors };
}
