// The core stopping while a notebook opens, in Chromium against the real
// core: a relay on 127.0.0.1 passes the page's requests on to `vellora-cli
// serve`, and the reply that opens the notebook only up to a chosen byte,
// where the core is killed and the page's connection drops. The page says
// that the program's core could not be reached, never that a file could not
// be read; a cut reply is never taken for a whole one, and nothing of it
// reaches the disk, not even once a core answers again.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, launchProbedBrowser, startServe } from "./core.mjs";
import { largeLesson, saveThroughPage } from "./largeLesson.mjs";

const FILE_ERROR = "Không đọc hoặc ghi được tệp. Hãy thử lại.";
const CORE_LOST = "Không kết nối được với phần lõi của Vellora. Hãy thử lại hoặc mở lại ứng dụng.";
const PAGES_LOST = "Không tải được hết các trang của sổ nên sổ chưa được lưu. Hãy mở lại sổ.";

/**
 * Serves on 127.0.0.1 what the core at `relay.target` answers. The reply to
 * lesson_open goes on only until `relay.cut` (given the reply's bytes so
 * far) names how many of them reach the page: then `relay.stop` runs and
 * the page's connection drops. A request the core cannot take drops too.
 */
async function startRelay() {
  const relay = { target: null, cut: null, stop: null, cutDone: false };
  const server = createServer((req, res) => {
    const core = new URL(relay.target);
    const upstream = request(
      { host: core.hostname, port: core.port, method: req.method, path: req.url, headers: { ...req.headers, host: core.host } },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        if (!req.url.startsWith("/ipc/lesson_open") || !relay.cut) return void answer.pipe(res);
        let held = Buffer.alloc(0);
        answer.on("data", async (chunk) => {
          if (relay.cutDone) return;
          held = Buffer.concat([held, chunk]);
          const at = relay.cut(held);
          if (at === null) return;
          relay.cutDone = true;
          res.write(held.subarray(0, at));
          await relay.stop();
          res.socket?.destroy();
        });
        answer.on("end", () => relay.cutDone || res.end(held));
      },
    );
    upstream.on("error", () => res.socket?.destroy());
    req.pipe(upstream);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  relay.port = server.address().port;
  relay.close = () => {
    server.closeAllConnections();
    return new Promise((ok) => server.close(ok));
  };
  return relay;
}

/** Every file under `dir` with the digest of its bytes. */
function filesOf(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
    .sort()
    .map((f) => [f, createHash("sha256").update(readFileSync(f)).digest("hex")]);
}

const toasts = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => [t.kind, t.text]));

describeWithCore("the core stops while a notebook opens", () => {
  let browser;
  let relay;
  before(async () => {
    browser = await launchProbedBrowser();
    relay = await startRelay();
  });
  after(async () => {
    await browser?.close();
    await relay?.close();
  });

  /**
   * A 200-page notebook stored through a core, then opened from the library
   * with the reply cut where `cut` says and the core killed there.
   */
  async function openCut(name, cut) {
    const dir = mkdtempSync(join(tmpdir(), `vellora-e2e-stops-${name}-`));
    const data = join(dir, "data");
    let core = await startServe(data);
    const id = `les_cut_${name}`;
    const doc = largeLesson(id, 3 << 20, "Sổ 200 trang", 6);
    Object.assign(relay, { target: core.url, cut: null, stop: () => core.kill(), cutDone: false });
    const address = new URL(core.url);
    const { page, pageErrors, offsite } = await openPage(browser.context, `http://127.0.0.1:${relay.port}/${address.search}`);
    const [status, reply] = await saveThroughPage(page, doc);
    assert.equal(status, 200, reply);
    const stored = filesOf(join(data, "lessons"));

    await page.reload();
    relay.cut = cut;
    await page.locator(`.doc-card[data-lesson-id="${id}"] .doc-open`).click();
    return {
      page,
      doc,
      stored,
      pageErrors,
      offsite,
      lessonFiles: () => filesOf(join(data, "lessons")),
      // Another core on the same data folder, which the page reaches from now on.
      restart: async () => {
        core = await startServe(data);
        relay.target = core.url;
        relay.cut = null;
      },
      close: async () => {
        await page.close();
        await core.stop();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  }

  it("says the core could not be reached when it stops before the notebook's first part is in", async () => {
    // Halfway through the first part: after its length, before its end.
    const opened = await openCut("first", (held) => (held.length >= 4 ? 4 + Math.floor(held.readUInt32LE(0) / 2) : null));
    try {
      const { page } = opened;
      await page.locator(".toast-error", { hasText: CORE_LOST }).first().waitFor();
      assert.equal(relay.cutDone, true);
      const shown = await toasts(page);
      assert.deepEqual(shown.filter(([, text]) => text === FILE_ERROR), [], JSON.stringify(shown));
      // No tab took the cut reply for a notebook.
      assert.equal(await page.locator(".doc-tab", { hasText: opened.doc.title }).count(), 0);
      assert.deepEqual(opened.lessonFiles(), opened.stored);
      assert.deepEqual(opened.pageErrors, []);
      assert.deepEqual(opened.offsite, []);
    } finally {
      await opened.close();
    }
  });

  it("keeps the later pages as never arrived when the core stops after the first part, and saves nothing of them", async () => {
    // Past the first part, a little way into the pages that follow it.
    const opened = await openCut("later", (held) => {
      if (held.length < 4) return null;
      const first = 4 + held.readUInt32LE(0);
      return held.length >= first + 1024 ? first + 1024 : null;
    });
    try {
      const { page, doc } = opened;
      await page.locator(".doc-tab.active .doc-tab-label", { hasText: doc.title }).waitFor();
      await page.locator(".toast-error", { hasText: PAGES_LOST }).first().waitFor();
      assert.equal(relay.cutDone, true);
      const shown = await toasts(page);
      assert.deepEqual(shown.filter(([, text]) => text === FILE_ERROR), [], JSON.stringify(shown));
      // The pages that never came are still shells: none was filled from the cut bytes.
      const strokes = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.map((p) => p.strokes.length));
      assert.equal(strokes.length, doc.pages.length);
      const shellsFrom = strokes.indexOf(0);
      assert.ok(shellsFrom > 0 && strokes.length - shellsFrom >= 150, `strokes per page: ${strokes.join(",")}`);
      assert.ok(strokes.slice(shellsFrom).every((n) => n === 0), `strokes per page: ${strokes.join(",")}`);

      // A core answers again and the teacher writes on the first page: the
      // notebook, whose other pages never came, is not saved over the stored one.
      await opened.restart();
      const saved = await page.evaluate(async () => {
        const { lessons, engine } = window.__VELLORA_PREVIEW__.services;
        const d = engine.doc;
        const line = { id: "st_after", tool: "pen", color: "#dc2626", width: 4, layer: "base", bbox: [100, 100, 150, 150], points: [100, 100, 0.5, 150, 150, 0.5] };
        lessons.schedule({ ...d, pages: [{ ...d.pages[0], strokes: [...d.pages[0].strokes, line] }, ...d.pages.slice(1)] });
        await lessons.flush();
        const status = window.__VELLORA_PREVIEW__.app.getState().saveStatus;
        return { pending: lessons.hasPending(), status: status.kind, message: status.error?.message };
      });
      // Refused for the pages that never came, in words that blame no file.
      assert.deepEqual(saved, { pending: true, status: "error", message: CORE_LOST }, "the notebook was saved without its later pages");
      assert.deepEqual(opened.lessonFiles(), opened.stored);
      assert.deepEqual(opened.pageErrors, []);
      assert.deepEqual(opened.offsite, []);
    } finally {
      await opened.close();
    }
  });
});
