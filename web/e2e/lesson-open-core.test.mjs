// Opening a notebook of megabytes from the library, in Chromium against the
// real core: the board shows every page as stored. The page's longest task
// during the open is printed as a figure (bench/lesson_open measures it).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { dark, screenOf } from "./boardPage.mjs";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { LINE, largeLesson, longTasks, saveThroughPage, watchLongTasks } from "./largeLesson.mjs";
import { screenPixel } from "./pictures.mjs";

const ID = "les_large_open";
const EVERY = "les_every_kind";

describeWithCore("a large notebook against the real core", () => {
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

    // The pages sent after the first ones reach the board too.
    await page.waitForFunction((n) => {
      const d = window.__VELLORA_PREVIEW__.services.engine.doc;
      return d.pages.length === n && d.pages.every((p) => p.strokes.length > 0);
    }, doc.pages.length);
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

  it("reads a notebook with every kind of element into the very values JSON.parse gives", async () => {
    // Every element array filled, with the values a reader can get wrong:
    // -0, extreme numbers, escapes, control characters, surrogate pairs, a
    // lone surrogate, line separators, a key "__proto__", a duplicate key, a
    // string longer than any one piece, and pages enough to make the text
    // megabytes long.
    const odd = String.raw`{"neg":-0,"tiny":5e-324,"huge":1.7976931348623157e308,"exp":1E-7,"esc":"\\\"\/\b\f\n\r\t\u0041\ud83d\ude00\u2028\u0001\u001f",` +
      String.raw`"lone":"a\udc00b",` +
      `"astral":"📐 𝑥²",` +
      `"emoji":"😀 Tiếng Việt","__proto__":{"polluted":true},"dup":1,"dup":2,"nested":[[[{"a":[]}]]],"flags":[true,false,null]}`;
    // Points that no scale carries exactly go as doubles, the rest as integers.
    const oddPoints = "[-0,0,5e-324,1.7976931348623157e308,1E-7,0.30000000000000004,2147483648,-2147.483648,123.40,4.350,0.001,-0.0]";
    const long = "Bài giảng ".repeat(20000) + String.raw`\\`.repeat(5000) + String.raw`\u00e9`.repeat(3000);
    const element = (kind, i) => `{"id":"${kind}_${i}","kind":"${kind}","x":${i * 10.5},"y":-${i},"extra":${odd}}`;
    const kinds = ["shapes", "texts", "beautifiedItems", "images", "threeDItems", "webVideos", "geometry", "graphs", "varTables", "calculators"];
    const first =
      `{"id":"pg_every","name":"Trang đủ loại","width":1280,"height":820,"paper":"grid_5mm","backgroundAsset":null,` +
      `"strokes":[{"id":"st_1","tool":"pen","color":"#000000","width":3,"layer":"base","bbox":[0,0,10,10],"points":[0,0,1,10,10,0.5],"extra":${odd}},` +
      `{"id":"st_2","tool":"pen","color":"#000000","width":3,"layer":"base","bbox":[0,0,10,10],"points":${oddPoints}}],` +
      kinds.map((k) => `"${k}":[${element(k, 1)},${element(k, 2)}]`).join(",") +
      `,"longNote":"${long}","extra":${odd}}`;
    const filler = largeLesson(EVERY, 2 << 20).pages.map((p) => JSON.stringify(p));
    const text =
      `{"schemaVersion":2,"id":"${EVERY}","title":"Sổ đủ loại ✓","mode":"paged","activePageIndex":1,"updatedAtMs":1765000000000,` +
      `"pages":[${[first, ...filler].join(",")}],` +
      `"infiniteBoard":{"id":"pg_inf","name":"Bảng vô hạn","width":1280,"height":820,"paper":"dots_5mm","backgroundAsset":null,"strokes":[],` +
      kinds.map((k) => `"${k}":[]`).join(",") +
      `,"extra":${odd}},` +
      `"stemTools":{"ruler":null,"protractor":null,"compass":null,"axes2d":null},"custom":${odd}}`;

    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    const verdict = await page.evaluate(async (text) => {
      const ipc = window.__VELLORA_IPC__;
      const call = (command, body) =>
        fetch(ipc.url + command, {
          method: "POST",
          headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
          body: JSON.stringify(body),
        });
      const saved = await call("lesson_save", { id: JSON.parse(text).id, json: text });
      if (!saved.ok) return `lesson_save: ${saved.status} ${await saved.text()}`;
      const { lessons } = window.__VELLORA_PREVIEW__.services;
      const doc = await lessons.whole((await lessons.open(JSON.parse(text).id)).doc);
      const stored = JSON.parse(JSON.parse(await (await call("lesson_open", { id: doc.id })).text()).json);
      // The page's worker asks for it packed, and the core packs this one.
      const packed = await fetch(ipc.url + "lesson_open", {
        method: "POST",
        headers: { "x-vellora-key": ipc.key, "content-type": "application/json", "x-lesson-form": "packed" },
        body: JSON.stringify({ id: doc.id }),
      });
      if (packed.headers.get("content-type") !== "application/octet-stream") return `packed: ${packed.headers.get("content-type")}`;
      // Same values (Object.is), same keys in the same order, same kinds of object.
      const differ = (a, b, at) => {
        if (typeof a !== "object" || a === null || typeof b !== "object" || b === null) return Object.is(a, b) ? null : at;
        if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return `${at} (kind)`;
        const [ka, kb] = [Object.keys(a), Object.keys(b)];
        if (ka.join("\u0000") !== kb.join("\u0000")) return `${at} (keys ${ka} / ${kb})`;
        for (const k of ka) {
          const d = differ(a[k], b[k], `${at}.${k}`);
          if (d) return d;
        }
        return null;
      };
      const pageDefaults = { name: "Trang", width: 1280, height: 820, paper: "white", backgroundAsset: null };
      const withDefaults = (p) => ({ ...pageDefaults, ...p });
      // And the texts the teacher saved, character for character.
      const teacher = JSON.parse(text);
      const texts = (v) => ["esc", "lone", "astral", "emoji"].map((k) => v[k]);
      const fromTeacher =
        differ(doc.title, teacher.title, "saved title") ??
        differ(texts(doc.custom), texts(teacher.custom), "saved custom") ??
        differ(texts(doc.pages[0].extra), texts(teacher.pages[0].extra), "saved pages.0.extra") ??
        differ(doc.pages[0].longNote, teacher.pages[0].longNote, "saved pages.0.longNote");
      return (
        fromTeacher ??
        differ(doc.pages, stored.pages.map(withDefaults), "pages") ??
        differ(doc.infiniteBoard, withDefaults(stored.infiniteBoard), "infiniteBoard") ??
        ["id", "title", "mode", "activePageIndex", "updatedAtMs", "custom"].map((k) => differ(doc[k], stored[k], k)).find((d) => d) ??
        (text.length > 2e6 && doc.pages[0].longNote.length > 200000 ? null : "the text is not long enough")
      );
    }, text);
    assert.equal(verdict, null);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });

  it("writes every page of a 200-page notebook when a change is saved before its later pages have arrived", async () => {
    const id = "les_saved_early";
    const doc = largeLesson(id, 3 << 20, "Sổ 200 trang", 6);
    assert.ok(doc.pages.length >= 200, `${doc.pages.length} pages`);
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    const [status, reply] = await saveThroughPage(page, doc);
    assert.equal(status, 200, reply);
    // A stroke drawn on the first page and a stroke on a page still on its
    // way, saved at once: the lesson the service hands over still holds its
    // later pages as shells, whatever the network does.
    const seen = await page.evaluate(async (id) => {
      const { lessons } = window.__VELLORA_PREVIEW__.services;
      const { doc } = await lessons.open(id);
      const shells = doc.pages.filter((p) => p.strokes.length === 0).length;
      const stroke = (sid, x) => ({ id: sid, tool: "pen", color: "#dc2626", width: 4, layer: "base", bbox: [x, 100, x + 50, 150], points: [x, 100, 0.5, x + 50, 150, 0.5] });
      const pages = doc.pages.map((p, i) =>
        i === 0 || i === 150 ? { ...p, strokes: [...p.strokes, stroke(`st_early_${i}`, 100 + i)] } : p,
      );
      lessons.schedule({ ...doc, pages });
      await lessons.flush();
      return { shells, pending: lessons.hasPending() };
    }, id);
    assert.ok(seen.shells >= 150, `${seen.shells} pages came as shells`);
    assert.equal(seen.pending, false);
    // On disk: every page as it was stored, with the two strokes on top.
    const stored = JSON.parse(readFileSync(join(session.dir, "data", "lessons", id, "lesson.json"), "utf8"));
    assert.equal(stored.pages.length, doc.pages.length);
    for (const [i, p] of doc.pages.entries()) {
      const ids = stored.pages[i].strokes.map((s) => s.id);
      const expected = p.strokes.map((s) => s.id);
      if (i === 0 || i === 150) expected.push(`st_early_${i}`);
      assert.deepEqual(ids, expected, `page ${i}`);
      assert.deepEqual(stored.pages[i].strokes.slice(0, p.strokes.length), p.strokes, `page ${i}`);
      assert.deepEqual(stored.pages[i].texts, p.texts, `page ${i}`);
    }
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
