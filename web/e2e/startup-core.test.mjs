// The page's start against the real core: the home screen's questions go out
// before the app's code has run, and before its module is even asked for (a
// host that serves requests in turn answers them first); each is asked and
// answered once: the home screen shows the library of that one answer.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { describeWithCore, launchProbedBrowser, saveLessonThroughCore, startServe } from "./core.mjs";

const TITLES = ["Hình học 11", "Đại số 10", "Vật lí 12"];
const FIRST_QUESTIONS = ["trash_purge_expired", "library_list", "folder_list", "trash_list", "library_data_folder"];

/** Stores a one-page notebook through the core, before the page starts. */
function seedLesson(data, index, title) {
  const id = `les_${String(index + 1).padStart(20, "0")}`;
  saveLessonThroughCore(data, { schemaVersion: 2, id, title, boardMode: "pages", paperPreset: "lined", pages: [{ id: "p1", strokes: [], elements: [] }] });
}

describeWithCore("the page's start against the real core", () => {
  let dir;
  let core;
  let browser;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-startup-"));
    const data = join(dir, "data");
    TITLES.forEach((title, i) => seedLesson(data, i, title));
    core = await startServe(data);
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("asks for the library before the app's code runs, and shows that one answer", async () => {
    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on("pageerror", (err) => pageErrors.push(err));
    // Every event of the page's commands, in order: "sent NAME" and "answered NAME".
    const events = [];
    const waiting = new Map();
    const seen = (event) => new Promise((ok) => (events.includes(event) ? ok() : waiting.set(event, ok)));
    const note = (event) => {
      events.push(event);
      waiting.get(event)?.();
    };
    const commandOf = (req) => {
      const url = new URL(req.url());
      return url.origin === new URL(core.url).origin && url.pathname.startsWith("/ipc/") ? url.pathname.slice(5) : null;
    };
    page.on("request", (req) => commandOf(req) && note(`sent ${commandOf(req)}`));
    page.on("requestfinished", (req) => commandOf(req) && note(`answered ${commandOf(req)}`));

    // The scripts other than the document's own are held until the core has
    // answered the library's question; when that question leaves, whether
    // the app's code has run is noted.
    const html = await (await fetch(core.url)).text();
    const entry = html.match(/<script type="module"[^>]*src="([^"]+)"/)?.[1];
    assert.ok(entry, "the page names its entry script");
    const listed = seen("answered library_list");
    await page.route(/\/assets\/.*\.js$/, async (route) => {
      if (new URL(route.request().url()).pathname !== entry) await listed;
      return route.continue();
    });
    let appRanBeforeList = null;
    await page.route(/\/ipc\/library_list$/, async (route) => {
      appRanBeforeList ??= await page.evaluate(() => window.__VELLORA_PREVIEW__ !== undefined || document.querySelector(".app-shell") !== null);
      return route.continue();
    });
    await page.goto(core.url, { waitUntil: "commit" });
    await listed;
    // On the code as it was, the entry script was the whole app: the library
    // was asked only once it had run.
    assert.equal(appRanBeforeList, false, "the library was asked only after the app's code ran");

    await page.locator("[data-lesson-id]").first().waitFor();
    // The app's own start-up questions come last: once they are answered, no
    // other start-up question is on its way.
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__?.app.getState().libraryLoaded === true);
    await seen("answered update_check");
    for (const name of FIRST_QUESTIONS) {
      assert.equal(events.filter((e) => e === `sent ${name}`).length, 1, `${name} asked once (commands: ${events.join(", ")})`);
    }

    const shown = await page.evaluate(() => [...document.querySelectorAll("[data-lesson-id]")].map((el) => el.textContent));
    assert.equal(shown.length, TITLES.length);
    for (const title of TITLES) assert.ok(shown.some((text) => text.includes(title)), `${title} is on the home screen`);
    const lessons = await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().lessons.map((l) => l.title).sort());
    assert.deepEqual(lessons, [...TITLES].sort());
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("sends the entry script's questions before it asks for the app's module", async () => {
    const page = await browser.context.newPage();
    const asked = [];
    page.on("request", (req) => {
      const path = new URL(req.url()).pathname;
      if (path.startsWith("/ipc/")) asked.push(path.slice(5));
      else if (/^\/assets\/mountApp-.*\.js$/.test(path)) asked.push("the app's module");
    });
    await page.goto(core.url);
    await page.locator("[data-lesson-id]").first().waitFor();
    const module = asked.indexOf("the app's module");
    assert.ok(module > 0, `the app's module was asked for first: ${asked.join(", ")}`);
    assert.deepEqual(asked.slice(0, module).sort(), ["library_data_folder", "trash_purge_expired"]);
    await page.close();
  });
});
