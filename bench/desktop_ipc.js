// Page script of bench/desktop_ipc.sh, injected by the desktop test host:
// once the app has settled, it times the heavy exchanges with the core
// through the window's ipc: scheme and records the page's longest
// main-thread stall during each (the largest gap of a 5 ms timer and of
// animation frames). Each result is one console line:
//   vellora-bench: ROUND CASE total_ms=T stall_ms=S frame_ms=F bytes=B [note]
// Cases (the front end's road is the one marked "now"):
//   start-up     the window's start: total_ms until the home screen shows its
//                library's cards, stall_ms over the whole start-up (until the
//                rounds begin, the work the home screen does once it shows
//                included) and after_cards_ms the longest stall once the cards show
//   open-text    lesson_open, the reply read with text() in one go
//   open-read    the same, read piece by piece with a streaming decoder (now)
//   open-parse   that text through JSON.parse (the page's own cost, on any road)
//   open-string  lesson_open read with text() and parsed, then the document
//                out of its "json" string: the reply as the desktop reads it
//   open-value   the same asked for as a value (x-lesson-form: value): one
//                parse of the reply, the document inside it
//   open-blob    the same bytes from a blob: URL, read piece by piece (WebKit's
//                own delivery without the scheme handler: the floor)
//   open-lesson  the front end's own open of the lesson: the lesson service
//                reads the reply and parses the document (the board left alone)
//   open-board   once, after the rounds: the lesson opened from its library
//                card until the board has drawn its first page
//   save-lesson  the front end's own autosave of the opened lesson: the lesson
//                service writes it and the transport sends it (now)
//   save-plain   the same lesson written with JSON.stringify and sent with one
//                fetch, the plain way
//   put-whole    asset_put of PUT_MB in one fetch from the page's thread
//   put-parts    the same body in parts of PART_MB, one after another (now)
//   put-worker   the same body in one fetch from a worker
(() => {
  // The page hands the bench its stores, as it does for browser tests.
  window.__VELLORA_TEST_PROBE__ = true;
  const say = (text) => console.log("vellora-bench: " + text);
  const params = window.__VELLORA_BENCH__ ?? { lesson: "les_bench", putMb: 39, partMb: 2, rounds: 3 };
  const ipc = window.__VELLORA_IPC__;
  const headers = (extra) => ({ "x-vellora-key": ipc.key, ...extra });

  let last = 0;
  let worst = 0;
  let lastFrame = 0;
  let worstFrame = 0;
  const beat = () => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
  };
  const frame = (now) => {
    if (lastFrame) worstFrame = Math.max(worstFrame, now - lastFrame);
    lastFrame = now;
    requestAnimationFrame(frame);
  };
  const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

  async function measure(round, name, run) {
    await pause(300);
    last = performance.now();
    worst = 0;
    lastFrame = 0;
    worstFrame = 0;
    const start = performance.now();
    let result;
    try {
      result = await run();
    } catch (error) {
      result = { bytes: 0, note: "failed " + String(error).replace(/\s+/g, "_") };
    }
    const total = performance.now() - start;
    beat();
    // A frame still due when the work ended counts too.
    await new Promise((ok) => requestAnimationFrame(ok));
    say(
      `${round} ${name} total_ms=${total.toFixed(0)} stall_ms=${worst.toFixed(0)} frame_ms=${worstFrame.toFixed(0)} ` +
        `bytes=${result.bytes}${result.note ? " " + result.note : ""}`,
    );
    return result;
  }

  // As web/src/base/nextTask.ts gives the window a turn.
  const nextTask = () =>
    new Promise((ok) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        ok();
      };
      channel.port2.postMessage(null);
    });
  // As web/src/ports/transport.ts reads a reply's text.
  async function readText(res) {
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const pieces = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let at = 0; at < value.length; at += 256 * 1024) {
        if (at > 0) await nextTask();
        pieces.push(decoder.decode(value.subarray(at, at + 256 * 1024), { stream: true }));
      }
    }
    pieces.push(decoder.decode());
    return pieces.join("");
  }
  // As web/src/ports/partedPost.ts sends a large body.
  async function postInParts(url, hdrs, body, partBytes) {
    const count = Math.ceil(body.byteLength / partBytes);
    const upload = "bench-" + Math.random().toString(36).slice(2);
    for (let index = 0; ; index++) {
      const res = await fetch(url, {
        method: "POST",
        headers: { ...hdrs, "x-vellora-upload": upload, "x-vellora-part": `${index}/${count}` },
        body: body.subarray(index * partBytes, (index + 1) * partBytes),
      });
      if (index === count - 1 || !res.ok) return res;
      await res.arrayBuffer();
    }
  }

  const WORKER = `onmessage = async (event) => {
    const { url, headers, body } = event.data;
    try {
      const res = await fetch(url, { method: "POST", headers, body: body instanceof ArrayBuffer ? new Uint8Array(body) : body });
      const payload = await res.arrayBuffer();
      postMessage({ status: res.status, payload }, [payload]);
    } catch (error) {
      postMessage({ error: String(error) });
    }
  };`;
  let worker = null;
  const fromWorker = (url, hdrs, body) =>
    new Promise((ok, fail) => {
      if (!worker) worker = new Worker(URL.createObjectURL(new Blob([WORKER], { type: "text/javascript" })));
      worker.onmessage = (event) => (event.data.error ? fail(new Error(event.data.error)) : ok(event.data));
      worker.postMessage({ url, headers: hdrs, body }, body instanceof ArrayBuffer ? [body] : []);
    });

  // The start-up's own timer runs from the page's start, and finds the
  // library's first card as it goes.
  const started = performance.now();
  const startUp = { last: started, before: 0, after: 0, cardsAt: 0 };
  const startUpTimer = setInterval(() => {
    const now = performance.now();
    const gap = now - startUp.last;
    startUp.last = now;
    if (startUp.cardsAt) startUp.after = Math.max(startUp.after, gap);
    else startUp.before = Math.max(startUp.before, gap);
    if (!startUp.cardsAt && document.querySelector(".doc-card")) startUp.cardsAt = now;
  }, 5);

  window.addEventListener("load", async () => {
    setInterval(beat, 5);
    requestAnimationFrame(frame);
    await pause(3000); // the app's start-up commands and first paint
    clearInterval(startUpTimer);
    say(
      `0 start-up total_ms=${(startUp.cardsAt - started).toFixed(0)} ` +
        `stall_ms=${Math.max(startUp.before, startUp.after).toFixed(0)} frame_ms=${worstFrame.toFixed(0)} bytes=0 ` +
        `after_cards_ms=${startUp.after.toFixed(0)}${startUp.cardsAt ? "" : " no_cards"}`,
    );
    const putBytes = new Uint8Array(params.putMb << 20);
    for (let i = 0; i < putBytes.length; i += 4096) putBytes[i] = (i * 7919) & 0xff;
    const openBody = JSON.stringify({ id: params.lesson });
    const putHeaders = headers({
      "content-type": "application/octet-stream",
      "x-lesson-id": params.lesson,
      "x-ext": "pdf",
    });
    const open = (extra = {}) =>
      fetch(ipc.url + "lesson_open", {
        method: "POST",
        headers: headers({ "content-type": "application/json", ...extra }),
        body: openBody,
      });
    // Each body differs from the last, so the store keeps each one anew.
    const nextBody = () => {
      putBytes[0]++;
      return putBytes;
    };
    for (let round = 1; round <= params.rounds; round++) {
      await measure(round, "open-text", async () => {
        const res = await open();
        const text = await res.text();
        return { bytes: text.length, note: "status=" + res.status };
      });
      let text = "";
      await measure(round, "open-read", async () => {
        const res = await open();
        text = await readText(res);
        return { bytes: text.length, note: "status=" + res.status };
      });
      await measure(round, "open-parse", async () => {
        JSON.parse(text);
        return { bytes: text.length };
      });
      await measure(round, "open-string", async () => {
        const res = await open();
        const got = await res.text();
        const doc = JSON.parse(JSON.parse(got).json);
        return { bytes: got.length, note: "pages=" + doc.pages.length };
      });
      await measure(round, "open-value", async () => {
        const res = await open({ "x-lesson-form": "value" });
        const got = await res.text();
        const doc = JSON.parse(got).document;
        return { bytes: got.length, note: "pages=" + doc.pages.length };
      });
      const blobUrl = URL.createObjectURL(new Blob([text], { type: "application/json" }));
      text = "";
      await measure(round, "open-blob", async () => {
        const got = await readText(await fetch(blobUrl));
        return { bytes: got.length };
      });
      URL.revokeObjectURL(blobUrl);
      let opened = null;
      await measure(round, "open-lesson", async () => {
        const { doc } = await window.__VELLORA_PREVIEW__.services.lessons.open(params.lesson);
        opened = doc;
        return { bytes: doc.pages.length, note: "pages" };
      });
      // Each save changes the title, as a teacher's edit changes the lesson.
      await measure(round, "save-lesson", async () => {
        const lessons = window.__VELLORA_PREVIEW__.services.lessons;
        lessons.schedule({ ...opened, title: `Bài ${round}` });
        await lessons.flush();
        return { bytes: opened.pages.length, note: "pages" };
      });
      await measure(round, "save-plain", async () => {
        const json = JSON.stringify({ ...opened, title: `Bài ${round} (plain)` });
        const res = await fetch(ipc.url + "lesson_save", {
          method: "POST",
          headers: headers({ "content-type": "application/json" }),
          body: JSON.stringify({ id: params.lesson, json, folderId: null }),
        });
        return { bytes: json.length, note: "status=" + res.status };
      });
      opened = null;
      await measure(round, "put-whole", async () => {
        const res = await fetch(ipc.url + "asset_put", { method: "POST", headers: putHeaders, body: nextBody() });
        return { bytes: putBytes.length, note: "status=" + res.status };
      });
      await measure(round, "put-parts", async () => {
        const res = await postInParts(ipc.url + "asset_put", putHeaders, nextBody(), params.partMb << 20);
        return { bytes: putBytes.length, note: "status=" + res.status + " " + (await res.text()).slice(0, 30) };
      });
      await measure(round, "put-worker", async () => {
        const reply = await fromWorker(ipc.url + "asset_put", putHeaders, nextBody().slice().buffer);
        return { bytes: putBytes.length, note: "status=" + reply.status };
      });
    }
    await measure(0, "open-board", async () => {
      const open = document.querySelector(`.doc-card[data-lesson-id="${params.lesson}"] .doc-open`);
      if (!open) return { bytes: 0, note: "no_card" };
      open.click();
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      while (engine.doc?.id !== params.lesson || !document.querySelector(".board-stack:not(.hidden) .board-canvas-wet")) {
        await pause(10);
      }
      // Until the first page's thick line (LINE of web/e2e/largeLesson.mjs,
      // at y 410 from x 200 to 1080) is on the dry canvas: the page's ink
      // comes over its first frames, and every one of them counts.
      const dry = document.querySelector(".board-stack:not(.hidden) .board-canvas:not(.board-canvas-wet)");
      const inked = () => {
        const at = engine.camera.toScreen(640, 410);
        const d = engine.camera.view.dpr;
        const px = dry.getContext("2d").getImageData(Math.floor(at.x * d), Math.floor(at.y * d), 1, 1).data;
        return px[0] + px[1] + px[2] < 200;
      };
      const until = performance.now() + 20000;
      while (!inked()) {
        if (performance.now() > until) return { bytes: engine.doc.pages.length, note: "line_never_drawn" };
        await new Promise((ok) => requestAnimationFrame(ok));
      }
      for (let i = 0; i < 3; i++) await new Promise((ok) => requestAnimationFrame(ok));
      return { bytes: engine.doc.pages.length, note: "pages" };
    });
    say("done");
  });
})();
