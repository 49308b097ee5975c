// Opening a notebook of megabytes from the library, in Chromium against the
// real core: the board shows every page as stored. The page's longest task
// during the open is printed as a figure (bench/lesson_open measures it).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { dark, screenOf } from "./boardPage.mjs";
import { openPage } from "./browser.mjs";
import { CLI, startCoreSession } from "./core.mjs";
import { LINE, largeLesson, longTasks, saveThroughPage, watchLongTasks } from "./largeLesson.mjs";
import { screenPixel } from "./pictures.mjs";

const ID = "les_large_open";

describe("a large notebook against the real core", { skip: CLI ? false : "VELLORA_CLI is not set: no core to serve the page" }, () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-open-");
  });
  after(async () => {
    await session?.close();
  });

  it("opens a 4 MB notebook from the library with every page as stored and its first page drawn", async (t) => {
    const doc = largeLesson(ID, 4 << 20);
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    const [status, reply] = await saveThroughPage(page, doc);
    assert.equal(status, 200, reply);

    await page.reload();
    const card = page.locator(`.doc-card[data-lesson-id="${ID}"]`);
    await card.waitFor();
    await watchLongTasks(page);
    await card.locator(".doc-open").click();
    await page.locator(".doc-tab.active .doc-tab-label", { hasText: doc.title }).waitFor();
    await page.waitForSelector(".board-stack:not(.hidden) .board-canvas-wet");

    // The thick line of the first page is on the screen.
    const [x, y] = [(LINE.from[0] + LINE.to[0]) / 2, LINE.from[1]];
    let ink = null;
    for (let tries = 0; tries < 100 && !(ink && dark(ink)); tries++) {
      const at = await screenOf(page, x, y);
      ink = await screenPixel(page, at.x, at.y);
    }
    assert.ok(dark(ink), `no ink where the line lies: ${ink}`);

    // Taken before the checks below, which parse the reply again in the page.
    const tasks = await longTasks(page);
    t.diagnostic(`long tasks during the open: ${tasks.count}, longest ${tasks.longest.toFixed(0)} ms`);
    // What the board holds is the core's reply as JSON.parse reads it, page
    // for page, value for value and key for key (the core stores pages with
    // their keys in its own order; a page's defaults come first).
    const opened = await page.evaluate(async () => {
      const d = window.__VELLORA_PREVIEW__.services.engine.doc;
      const ipc = window.__VELLORA_IPC__;
      const res = await fetch(ipc.url + "lesson_open", {
        method: "POST",
        headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
        body: JSON.stringify({ id: d.id }),
      });
      const stored = JSON.parse((await res.json()).json);
      const pages = stored.pages.map((p) => ({ name: "Trang", width: 1280, height: 820, paper: "white", backgroundAsset: null, ...p }));
      return {
        same: JSON.stringify(d.pages) === JSON.stringify(pages),
        id: d.id,
        title: d.title,
        active: d.activePageIndex,
        pages: d.pages.length,
        strokes: d.pages.map((p) => p.strokes.length),
        line: d.pages[0].strokes.at(-1).points,
        note: d.pages.at(-1).texts[0].text,
      };
    });
    assert.ok(opened.same, "the opened pages differ from the core's reply");
    assert.deepEqual(opened, {
      same: true,
      id: ID,
      title: doc.title,
      active: 0,
      pages: doc.pages.length,
      strokes: doc.pages.map((p) => p.strokes.length),
      line: doc.pages[0].strokes.at(-1).points,
      note: doc.pages.at(-1).texts[0].text,
    });
    assert.ok(doc.pages.length >= 8);

    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
