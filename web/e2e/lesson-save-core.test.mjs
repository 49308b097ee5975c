// An autosave of a notebook of megabytes, in Chromium against the real core:
// the lesson service writes it in slices and the upload worker sends it, and
// the core receives the very bytes JSON.stringify gives for the command's
// arguments. The page reaches the core through a recording relay on
// 127.0.0.1 that keeps each lesson_save body as it arrived.
import assert from "node:assert/strict";
import { request as httpRequest, createServer } from "node:http";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { largeLesson, longTasks, saveThroughPage, watchLongTasks } from "./largeLesson.mjs";

const ID = "les_large_save";

/** A relay to `target` on 127.0.0.1 that keeps the body of every request to `command`. */
async function startRecordingRelay(target, command) {
  const to = new URL(target);
  const bodies = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      if (req.url.endsWith("/" + command)) bodies.push(body);
      const headers = { ...req.headers, host: to.host };
      if (headers.origin) headers.origin = to.origin;
      if (headers.referer) headers.referer = to.origin + new URL(headers.referer).pathname;
      const out = httpRequest({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers }, (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      });
      out.on("error", () => res.writeHead(502).end());
      out.end(body);
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const url = new URL(target);
  url.host = `127.0.0.1:${server.address().port}`;
  return { url: url.href, bodies, close: () => new Promise((ok) => server.close(ok)) };
}

describeWithCore("an autosave of a large notebook against the real core", () => {
  let session;
  let relay;
  before(async () => {
    session = await startCoreSession("vellora-e2e-save-");
    relay = await startRecordingRelay(session.core.url, "lesson_save");
  });
  after(async () => {
    await relay?.close();
    await session?.close();
  });

  it("hands the core a 4 MB notebook as the very bytes JSON.stringify gives", async (t) => {
    const doc = largeLesson(ID, 4 << 20);
    const { page, pageErrors, offsite } = await openPage(session.browser.context, relay.url);
    const [status, reply] = await saveThroughPage(page, doc);
    assert.equal(status, 200, reply);
    relay.bodies.length = 0;

    // Pairs, escapes and Vietnamese letters in the title and on the last page.
    const title = 'Bài 😀 "một" \\ 🧮';
    await page.evaluate(async (id) => {
      const { lessons } = window.__VELLORA_PREVIEW__.services;
      const doc = await lessons.whole((await lessons.open(id)).doc);
      doc.pages.at(-1).texts[0].text += " 👩‍🏫 ghi chú\n\t";
      window.__saveDoc = doc;
    }, ID);
    await watchLongTasks(page);
    await page.evaluate(async (title) => {
      const lessons = window.__VELLORA_PREVIEW__.services.lessons;
      lessons.schedule({ ...window.__saveDoc, title });
      await lessons.flush();
    }, title);
    const tasks = await longTasks(page);
    t.diagnostic(`long tasks during the save: ${tasks.count}, longest ${tasks.longest.toFixed(0)} ms`);

    // The document the page held, as the core's lesson_open gave it back, stamped as the save stamps it.
    const opened = await page.evaluate(async (id) => {
      const ipc = window.__VELLORA_IPC__;
      const res = await fetch(ipc.url + "lesson_open", {
        method: "POST",
        headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
        body: JSON.stringify({ id }),
      });
      return (await res.json()).json;
    }, ID);
    assert.equal(relay.bodies.length, 1);
    const body = relay.bodies[0];
    const sent = JSON.parse(body.toString("utf8"));
    const written = JSON.parse(sent.json);
    assert.equal(written.title, title);
    assert.ok(written.pages.at(-1).texts[0].text.endsWith(" 👩‍🏫 ghi chú\n\t"));
    assert.ok(body.length > 4 << 20);
    assert.ok(body.equals(Buffer.from(JSON.stringify({ id: ID, json: JSON.stringify(written), folderId: sent.folderId }))));
    // What the core stored reads back as the same document.
    assert.deepEqual(JSON.parse(opened).pages.length, doc.pages.length);

    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
