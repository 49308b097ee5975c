// A PDF export against the real core, put together off the page's thread: a
// worker of its own writes the file, the same bytes the page's thread writes
// where no such worker starts, and the export waits on nothing a window not
// in front holds back (timers, frames, the canvas encoder's idle time).
// Pages are painted by page painter workers, whether the canvas encoder
// writes RGB (Chromium) or RGBA (WebKit), the same bytes again as the page's
// thread paints them.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { PDFDocument } from "pdf-lib";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { pdfPagePicture } from "./pictures.mjs";

const hook = (page, fn, arg) => page.evaluate(fn, arg);

/** Three pages of ink on three papers, a note, a formula (a searchable text over the picture) on the second. */
function notebook(page) {
  return hook(page, () => {
    const { engine } = window.__VELLORA_PREVIEW__.services;
    const first = engine.doc.pages[0];
    const stroke = (id, color, x0, y0) => {
      const points = [];
      for (let k = 0; k < 40; k++) points.push(x0 + k * 9, y0 + Math.sin(k / 4) * 60, 0.5);
      return { id, tool: "pen", color, width: 4, layer: "base", bbox: [x0, y0 - 60, x0 + 360, y0 + 60], points };
    };
    const formula = {
      id: "bi_f", x: 120, y: 420, width: 220, height: 40, text: "x^2 + 1", latex: "x^2 + 1", isFormula: true,
      fontStyle: "print", fontSize: 30, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
    };
    const pages = ["lined_wide", "grid_5mm", "cornell"].map((paper, k) => ({
      ...first,
      id: `pg_${k}`,
      name: `Trang ${k + 1}`,
      paper,
      strokes: [stroke(`st_${k}`, ["#dc2626", "#1d4ed8", "#15803d"][k], 150 + 60 * k, 300)],
      texts: [{ id: `tx_${k}`, x: 80, y: 60, width: 600, text: `Ghi chú ${k + 1}`, color: "#0f172a", fontSize: 22 }],
      beautifiedItems: k === 1 ? [formula] : [],
    }));
    return { ...engine.doc, title: "Bài xuất", pages, activePageIndex: 0 };
  });
}

/**
 * Pages of every kind a painter paints (ink on both layers, a shape, a
 * note, a slide's text, 3-D frames' pictures) and one it leaves to the
 * page's thread (a formula).
 */
function everyKindOfPage(page) {
  return hook(page, async () => {
    const { engine } = window.__VELLORA_PREVIEW__.services;
    const first = engine.doc.pages[0];
    const stroke = (id, color, x0, y0, layer) => {
      const points = [];
      for (let k = 0; k < 40; k++) points.push(x0 + k * 9, y0 + Math.sin(k / 4) * 60, 0.3 + k / 80);
      return { id, tool: "pen", color, width: 5, layer, bbox: [x0, y0 - 60, x0 + 360, y0 + 60], points };
    };
    const blank = { ...first, strokes: [], shapes: [], texts: [], beautifiedItems: [], images: [], threeDItems: [] };
    const frame = (id, title, x) => ({
      id, kind: "geometry", geometryPreset: "cube", title, x, y: 200, width: 320, height: 240,
      showDashedHiddenEdges: false, drawThrough: false, camera: { position: [3, 3, 3], target: [0, 0, 0] },
    });
    const snapshot = document.createElement("canvas");
    [snapshot.width, snapshot.height] = [64, 48];
    const ctx = snapshot.getContext("2d");
    const gradient = ctx.createLinearGradient(0, 0, 64, 48);
    gradient.addColorStop(0, "#1d4ed8");
    gradient.addColorStop(1, "#f59e0b");
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, 64, 48);
    const png = new Uint8Array(await (await new Promise((ok) => snapshot.toBlob(ok, "image/png"))).arrayBuffer());
    const formula = {
      id: "bi_f", x: 120, y: 420, width: 220, height: 40, text: "x^2 + 1", latex: "x^2 + 1", isFormula: true,
      fontStyle: "print", fontSize: 30, color: "#0f172a", candidates: [], engineUsed: "manual", originalStrokes: [],
    };
    const pages = [
      {
        ...blank,
        id: "pg_ink",
        paper: "lined_wide",
        strokes: [stroke("st_a", "#dc2626", 150, 300, "base"), stroke("st_b", "#1d4ed8", 250, 320, "overlay")],
        shapes: [{ id: "sh_a", kind: "rect", color: "#15803d", width: 3, layer: "base", points: [500, 100, 800, 260], fill: "#bbf7d0" }],
        texts: [{ id: "tx_a", x: 80, y: 60, width: 300, text: "Ghi chú dài xuống dòng ở đây cho đủ ba dòng", color: "#0f172a", fontSize: 22 }],
      },
      { ...blank, id: "pg_3d", paper: "grid_5mm", threeDItems: [frame("td_a", "Trái Đất", 100), frame("td_b", "Mặt Trăng", 600)] },
      { ...blank, id: "pg_slide", paper: "cornell", slideContent: { title: "Bài 3: Phân số", paragraphs: ["Tử số ở trên, mẫu số ở dưới.", "Rút gọn về tối giản."] } },
      { ...blank, id: "pg_formula", paper: "lined_wide", beautifiedItems: [formula] },
    ];
    return { doc: { ...engine.doc, title: "Bài xuất", pages, activePageIndex: 0 }, snapshot: [...png] };
  });
}

/** A page on a new blank notebook, and the workers it starts; `before` runs in it first. */
async function notebookPage({ browser, core }, before) {
  const { page, pageErrors } = await openPage(browser.context, core.url);
  const workers = [];
  page.on("worker", (worker) => workers.push(worker.url()));
  if (before) await hook(page, before);
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
  return { page, pageErrors, workers };
}

const exportPdf = (page, doc) => hook(page, (d) => window.__VELLORA_PREVIEW__.services.io.exportPdf(d, new Map(), false), doc);

describeWithCore("PDF export off the page's thread against the real core", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-export-offthread-", {}, [
      "worker.pdf", "here.pdf", "held.pdf", "painted-rgba.pdf", "unpainted-rgba.pdf", "painted-rgb.pdf", "unpainted-rgb.pdf",
      "kept-1.pdf", "cancelled.pdf", "kept-2.pdf",
    ]);
  });
  after(async () => {
    await session?.close();
  });

  it("writes the file in a worker, byte for byte the file the page's thread writes without one", async () => {
    const { dir } = session;
    const { page, pageErrors, workers } = await notebookPage(session);
    const doc = await notebook(page);

    assert.deepEqual(await exportPdf(page, doc), { pages: 3, studySheet: false, name: "worker.pdf" });
    assert.ok(workers.some((url) => url.includes("pdfWriterWorker")), `the file's worker started: ${workers.join(", ")}`);

    // Without that worker the page's thread writes the file: in a page of
    // its own, where no file's worker is kept from an earlier export.
    const { page: bare, pageErrors: bareErrors, workers: bareWorkers } = await notebookPage(session, () => {
      const RealWorker = window.Worker;
      window.Worker = function (url, options) {
        if (String(url).includes("pdfWriterWorker")) throw new Error("no worker for the file here");
        return new RealWorker(url, options);
      };
    });
    assert.deepEqual(await exportPdf(bare, doc), { pages: 3, studySheet: false, name: "here.pdf" });
    assert.ok(!bareWorkers.some((url) => url.includes("pdfWriterWorker")), `no file's worker there: ${bareWorkers.join(", ")}`);
    assert.deepEqual(bareErrors, []);
    await bare.close();

    const [inWorker, here] = ["worker.pdf", "here.pdf"].map((name) => readFileSync(join(dir, name)));
    assert.ok(inWorker.equals(here), `the files differ: ${inWorker.length} and ${here.length} bytes`);
    const pdf = await PDFDocument.load(inWorker, { updateMetadata: false });
    assert.deepEqual(pdf.getPages().map((p) => [p.getWidth(), p.getHeight()]), doc.pages.map((p) => [p.width, p.height]));
    assert.equal(pdf.getTitle(), "Bai xuat");
    // Each page is its own picture (the papers and inks differ).
    const pictures = await Promise.all([0, 1, 2].map((k) => pdfPagePicture(pdf, k)));
    assert.equal(new Set(pictures.map((p) => Buffer.from(p).toString("base64"))).size, 3);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("finishes with the page's timers, frames and canvas encoder held, as in a window not in front", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
    const doc = await notebook(page);
    // From here no timer, frame or idle callback runs and no page-sized
    // canvas is encoded by toBlob: each is kept, counted, and never answered.
    await hook(page, (doc) => {
      const held = (window.__held = []);
      const keep = (name) => () => held.push(name);
      window.setTimeout = keep("setTimeout");
      window.setInterval = keep("setInterval");
      window.requestAnimationFrame = keep("requestAnimationFrame");
      window.requestIdleCallback = keep("requestIdleCallback");
      const realBlob = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = function (...args) {
        if (this.width >= 1000) held.push("toBlob");
        else realBlob.apply(this, args);
      };
      window.__result = undefined;
      window.__VELLORA_PREVIEW__.services.io.exportPdf(doc, new Map(), false).then((r) => (window.__result = r));
    }, doc);
    // Either it ends, or it waits on a page-sized toBlob, which never answers.
    // The page's own polling is held, so the test polls from here.
    while (!(await hook(page, () => window.__result !== undefined || window.__held.includes("toBlob")))) {
      await new Promise((ok) => setTimeout(ok, 50));
    }
    assert.deepEqual(await hook(page, () => window.__result), { pages: 3, studySheet: false, name: "held.pdf" });
    assert.equal((await PDFDocument.load(readFileSync(join(dir, "held.pdf")))).getPageCount(), 3);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  for (const [encoder, rgba] of [
    ["writes RGBA, as WebKit's does", true],
    ["writes RGB, as Chromium's does", false],
  ]) {
    it(`paints pages in workers where the canvas encoder ${encoder}, byte for byte the file the page's thread paints`, async () => {
      const { dir, browser, core } = session;
      const files = [];
      for (const where of ["painted", "unpainted"]) {
        const { page, pageErrors } = await openPage(browser.context, core.url);
        const workers = [];
        page.on("worker", (worker) => workers.push(worker.url()));
        await hook(page, ([painters, rgba]) => {
          if (rgba) {
            // The canvas encoder writes RGBA, as WebKit's does for every canvas.
            const real = HTMLCanvasElement.prototype.toBlob;
            HTMLCanvasElement.prototype.toBlob = function (done, ...rest) {
              const copy = document.createElement("canvas");
              [copy.width, copy.height] = [this.width, this.height];
              copy.getContext("2d").drawImage(this, 0, 0);
              real.call(copy, done, ...rest);
            };
          }
          if (painters) return;
          const RealWorker = window.Worker;
          window.Worker = function (url, options) {
            if (String(url).includes("pagePaintWorker")) throw new Error("no page painter here");
            return new RealWorker(url, options);
          };
        }, [where === "painted", rgba]);
        await page.locator(".blank-card").click();
        await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
        const { doc, snapshot } = await everyKindOfPage(page);
        const summary = await hook(
          page,
          ([d, png]) => window.__VELLORA_PREVIEW__.services.io.exportPdf(d, new Map(["td_a", "td_b"].map((id) => [id, new Uint8Array(png)])), false),
          [doc, snapshot],
        );
        const name = `${where}-${rgba ? "rgba" : "rgb"}.pdf`;
        assert.deepEqual(summary, { pages: 4, studySheet: false, name });
        assert.equal(workers.some((url) => url.includes("pagePaintWorker")), where === "painted", `page painters: ${workers.join(", ")}`);
        assert.deepEqual(pageErrors, []);
        files.push(readFileSync(join(dir, name)));
        await page.close();
      }
      const [painted, unpainted] = files;
      assert.ok(painted.equals(unpainted), `the files differ: ${painted.length} and ${unpainted.length} bytes`);
      // Each page is its own picture.
      const pdf = await PDFDocument.load(painted, { updateMetadata: false });
      const pictures = await Promise.all([0, 1, 2, 3].map((k) => pdfPagePicture(pdf, k)));
      assert.equal(new Set(pictures.map((p) => Buffer.from(p).toString("base64"))).size, 4);
    });
  }

  it("keeps the file's worker for the next export: one worker writes every file, and a cancelled file leaves nothing in it", async () => {
    const { dir } = session;
    const { page, pageErrors, workers } = await notebookPage(session);
    const doc = await notebook(page);

    assert.deepEqual(await exportPdf(page, doc), { pages: 3, studySheet: false, name: "kept-1.pdf" });
    // Cancelled once its first page is drawn: its pages may still be on their way to the worker.
    const cancelled = await hook(page, (d) => {
      const job = { cancelled: false, progress: (done) => void (done >= 1 && (job.cancelled = true)), commit: () => !job.cancelled };
      return window.__VELLORA_PREVIEW__.services.io.exportPdf(d, new Map(), false, job);
    }, doc);
    assert.equal(cancelled, null);
    assert.deepEqual(await exportPdf(page, doc), { pages: 3, studySheet: false, name: "kept-2.pdf" });

    assert.equal(workers.filter((url) => url.includes("pdfWriterWorker")).length, 1, `the file's workers: ${workers.join(", ")}`);
    assert.ok(!readdirSync(dir).includes("cancelled.pdf"), "the cancelled export wrote nothing");
    const [first, last] = ["kept-1.pdf", "kept-2.pdf"].map((name) => readFileSync(join(dir, name)));
    assert.ok(first.equals(last), `the files differ: ${first.length} and ${last.length} bytes`);
    assert.equal((await PDFDocument.load(last)).getPageCount(), 3);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
