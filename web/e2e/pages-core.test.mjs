// Pages in and out in Chromium against the real core: a long PDF and a
// presentation brought in as pages, the shown page saved as a PNG, the
// notebook saved as a PDF (read back with pdf-lib), the review prompt after
// it, and a save dialog that is cancelled.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { PDFDocument, PDFName, PDFRawStream } from "pdf-lib";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { picturePixels as pixels, png } from "./pictures.mjs";

async function longPdf(pages) {
  const pdf = await PDFDocument.create();
  for (let i = 0; i < pages; i++) pdf.addPage([200, 100]).drawRectangle({ x: 20, y: 20, width: 160, height: 60 });
  return Buffer.from(await pdf.save());
}

/** A PDF whose page k (from 0) is 100 + 20k points wide, so each stored picture tells which page it was drawn from. */
async function widthsPdf(pages) {
  const pdf = await PDFDocument.create();
  for (let k = 0; k < pages; k++) pdf.addPage([100 + 20 * k, 100]).drawRectangle({ x: 10, y: 10, width: 50, height: 50 });
  return Buffer.from(await pdf.save());
}

/** A presentation of three slides: titled with two pictures, untitled, titled with eight pictures. */
function presentation() {
  const dir = mkdtempSync(join(tmpdir(), "vellora-pptx-"));
  const put = (name, body) => {
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), body);
  };
  const slide = (texts) =>
    `<p:sld><p:txBody>${texts.map((t) => `<a:p><a:r><a:t>${t}</a:t></a:r></a:p>`).join("")}</p:txBody></p:sld>`;
  const rels = (targets) =>
    `<Relationships>${targets.map((t) => `<Relationship Target="../media/${t}"/>`).join("")}</Relationships>`;
  put("ppt/slides/slide1.xml", slide(["Hàm số bậc hai", "Đỉnh parabol", "Trục đối xứng"]));
  put("ppt/slides/slide2.xml", slide([]));
  put("ppt/slides/slide3.xml", slide(["Nhiều ảnh"]));
  put("ppt/slides/_rels/slide1.xml.rels", rels(["p0.png", "p1.png"]));
  put("ppt/slides/_rels/slide3.xml.rels", rels(Array.from({ length: 8 }, (_, i) => `p${i}.png`)));
  for (let i = 0; i < 8; i++) put(`ppt/media/p${i}.png`, png(8, 4, [i * 30, 80, 160]));
  execFileSync("zip", ["-q", "-r", "deck.pptx", "ppt"], { cwd: dir });
  const bytes = readFileSync(join(dir, "deck.pptx"));
  rmSync(dir, { recursive: true, force: true });
  return bytes;
}

const hook = (page, fn, arg) => page.evaluate(fn, arg);
const doc = (page) => hook(page, () => window.__VELLORA_PREVIEW__.services.engine.doc);

const line = (id, y, color, layer) => {
  const points = [];
  for (let x = 40; x <= 560; x += 10) points.push(x, y, 0.5);
  return { id, tool: "pen", color, width: 8, layer, bbox: [40, y, 560, y], points };
};

/** The image data a PNG holds (its IDAT chunks joined), which the PDF of an export carries as it is. */
function pngImageData(bytes) {
  const parts = [];
  for (let at = 8; at + 8 <= bytes.length; at += 12 + bytes.readUInt32BE(at)) {
    if (bytes.toString("latin1", at + 4, at + 8) === "IDAT") parts.push(bytes.subarray(at + 8, at + 8 + bytes.readUInt32BE(at)));
  }
  return Buffer.concat(parts);
}

/** The image data of each page's picture in a PDF. */
function pdfPagePictures(pdf) {
  return pdf.getPages().map((p) => {
    const objects = p.node.Resources().lookup(PDFName.of("XObject"));
    const [name] = objects.keys();
    const stream = objects.lookup(name);
    assert.ok(stream instanceof PDFRawStream);
    return Buffer.from(stream.contents);
  });
}

describeWithCore("pages in and out against the real core", () => {
  let session;
  before(async () => {
    const files = { "Dài.pdf": await longPdf(75), "Bài giảng.pptx": presentation() };
    session = await startCoreSession("vellora-e2e-pages-", files, ["Dài.pdf", "Bài giảng.pptx", "trang.png", "bai.pdf", "bai.pdf"]);
  });
  after(async () => {
    await session?.close();
  });

  it("imports, exports and asks for a rating once, in the order the dialogs are answered", async () => {
    const { dir, browser, core } = session;
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".blank-card").click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));

    // A 75-page PDF: the first 60 pages replace the blank page, with the notice.
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "PDF", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length > 1, null, { timeout: 60_000 });
    const imported = await doc(page);
    assert.equal(imported.pages.length, 60);
    assert.deepEqual(
      [imported.pages[0].name, imported.pages[59].name, imported.pages[59].width, imported.pages[59].height, imported.pages[59].backgroundAsset.pageNumber],
      ["Dài — trang 1", "Dài — trang 60", 240, 120, 60],
    );
    await page.getByText("PDF có 75 trang; đã nhập 60 trang đầu. Hãy tách tệp để nhập phần còn lại.").waitFor();

    // A presentation into a notebook shown on a fresh blank page.
    await hook(page, () => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const d = engine.doc;
      engine.commit({ ...d, pages: [{ ...d.pages[0], id: "pg_blank", backgroundAsset: null }], activePageIndex: 0 });
    });
    await page.getByRole("button", { name: "Slide PPTX / Keynote" }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length === 3, null, { timeout: 20_000 });
    const slides = (await doc(page)).pages;
    assert.deepEqual(
      slides.map((p) => [p.name, p.width, p.height, p.slideContent.title, p.images.length]),
      [
        ["Hàm số bậc hai", 1280, 820, "Hàm số bậc hai", 2],
        ["Slide 2", 1280, 820, "Slide 2", 0],
        ["Nhiều ảnh", 1280, 820, "Nhiều ảnh", 6],
      ],
    );
    assert.deepEqual(slides[0].slideContent.paragraphs, ["Hàm số bậc hai", "Đỉnh parabol", "Trục đối xứng"]);
    assert.deepEqual(slides[2].images.map((i) => [i.x, i.y, i.width, i.height]).at(-1), [760, 670, 440, 100]);

    // The shown page as a PNG: a graph frame between a base stroke (under it) and an overlay stroke (over it).
    await hook(
      page,
      ({ base, overlay }) => {
        const { engine } = window.__VELLORA_PREVIEW__.services;
        const d = engine.doc;
        const graph = {
          id: "gf_1", x: 100, y: 100, width: 400, height: 300,
          view: { xMin: -5, xMax: 5, yMin: -5, yMax: 5 }, functions: [],
        };
        const p0 = { ...d.pages[0], name: "Trang vẽ", strokes: [base, overlay], graphs: [graph] };
        engine.commit({ ...d, title: "Đạo hàm: π?", pages: [p0, d.pages[1], d.pages[2]], activePageIndex: 0 });
      },
      { base: line("st_base", 250, "#dc2626", "base"), overlay: line("st_over", 160, "#1d4ed8", "overlay") },
    );
    await page.getByRole("tab", { name: "Trang đầu" }).click();
    await page.getByRole("button", { name: "Xuất PNG" }).click();
    await page.getByText("Đã xuất ảnh PNG (Trang vẽ) ra trang.png").waitFor({ timeout: 20_000 });
    const shot = await pixels(page, readFileSync(join(dir, "trang.png")), [
      [2 * 60, 2 * 250], // base stroke, left of the frame
      [2 * 150, 2 * 250], // base stroke, under the frame
      [2 * 150, 2 * 160], // overlay stroke, over the frame
      [2 * 60, 2 * 160], // overlay stroke, left of the frame
    ]);
    assert.deepEqual([shot.width, shot.height], [2560, 1640]);
    const [baseOut, baseUnder, overIn, overOut] = shot.at;
    const red = ([r, g, b]) => r > 180 && g < 90 && b < 90;
    const blue = ([r, g, b]) => b > 150 && r < 90 && g < 120;
    assert.ok(red(baseOut), `base stroke outside the frame: ${baseOut}`);
    assert.ok(!red(baseUnder), `base stroke is hidden by the frame: ${baseUnder}`);
    assert.ok(blue(overIn) && blue(overOut), `overlay stroke: ${overIn} ${overOut}`);

    // The notebook as a PDF, read back; a SimReady model on the second page only.
    await hook(page, () => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      const d = engine.doc;
      const model = {
        id: "td_1", x: 40, y: 40, width: 300, height: 200, showDashedHiddenEdges: false,
        camera: { position: [1, 1, 1], target: [0, 0, 0] }, drawThrough: false, kind: "science-model",
        title: "Xe", sciencePreset: "nvidia-simready",
      };
      engine.commit({ ...d, pages: [d.pages[0], { ...d.pages[1], threeDItems: [model] }, d.pages[2]] });
    });
    await page.getByRole("button", { name: "Xuất PDF" }).click();
    await page.getByText("Đã xuất 3 trang ra bai.pdf").waitFor({ timeout: 30_000 });
    const pdf = await PDFDocument.load(readFileSync(join(dir, "bai.pdf")), { updateMetadata: false });
    assert.deepEqual(pdf.getPages().map((p) => [p.getWidth(), p.getHeight()]), [[1280, 820], [1280, 820], [1280, 820]]);
    assert.equal(pdf.getTitle(), "Dao ham: ??");
    assert.equal(pdf.getProducer(), "Vellora");
    assert.equal(pdf.getSubject(), "3D models: NVIDIA SimReady Assets - licensed CC-BY-4.0");

    // The first export asks for a rating; three stars lead to the improvement draft.
    const dialog = page.getByRole("dialog", { name: "Xuất PDF thành công" });
    await dialog.waitFor();
    // It stands in the middle of its dialog, not against the left edge.
    const [middle, room] = await dialog.locator(".review-dialog").evaluate((prompt) => {
      const holder = prompt.parentElement;
      const style = getComputedStyle(holder);
      const r = holder.getBoundingClientRect();
      const p = prompt.getBoundingClientRect();
      const left = r.left + parseFloat(style.paddingLeft);
      const right = r.right - parseFloat(style.paddingRight);
      return [p.left + p.width / 2, (left + right) / 2];
    });
    assert.ok(Math.abs(middle - room) < 1, `prompt centred at ${middle}, its dialog at ${room}`);
    await dialog.getByRole("button", { name: "3 sao" }).click();
    await dialog.getByText("3/5 sao").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Để sau (30 ngày)" }).count(), 0);
    await dialog.getByRole("button", { name: "Báo điểm cần cải thiện" }).click();
    // The feedback form takes the draft over: its fields show it.
    const form = page.getByRole("dialog", { name: "Gửi góp ý & Báo lỗi (Beta)" });
    await form.waitFor();
    assert.equal(
      await form.getByLabel("Nội dung góp ý hoặc báo lỗi").inputValue(),
      "Mình vừa xuất PDF trên Vellora và muốn góp ý điểm cần cải thiện: ",
    );
    assert.equal(await form.getByRole("button", { name: "Đánh giá 3 sao" }).getAttribute("aria-pressed"), "true");
    assert.equal(await form.locator('.segmented button[aria-pressed="true"]').textContent(), "Đề xuất");
    const after = await hook(page, () => {
      const { app, settings } = window.__VELLORA_PREVIEW__;
      return { modal: app.getState().modal, review: settings.getState().reviewState };
    });
    assert.equal(after.modal, "feedback");
    assert.deepEqual([after.review.pdfExportCount, after.review.status, after.review.lastRating], [1, "rated", 3]);
    await hook(page, () => window.__VELLORA_PREVIEW__.app.getState().openModal(null));

    // The exported PDF brought back in: its first page shows what the board drew, in the same layers.
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "PDF", exact: true }).click();
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length === 6, null, { timeout: 30_000 });
    const back = await doc(page);
    const again = back.pages[1];
    assert.deepEqual([again.name, again.width, again.height], ["bai — trang 1", 1536, 984]);
    const scan = await pixels(page, readFileSync(join(dir, "data", "lessons", back.id, "assets", `${again.backgroundAsset.assetHash}.png`)), [
      [90, 375],
      [225, 375],
      [225, 240],
    ]);
    assert.deepEqual([scan.width, scan.height], [1920, 1230]);
    assert.ok(red(scan.at[0]) && !red(scan.at[1]) && blue(scan.at[2]), `round trip: ${JSON.stringify(scan.at)}`);

    // No pick left: the save dialog is cancelled; nothing is written, shown or counted.
    const toastIds = () => hook(page, () => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => t.id));
    const shownBefore = await toastIds();
    const filesBefore = readdirSync(dir).sort();
    const answered = page.waitForResponse((r) => r.url().endsWith("/file_pick_save"));
    await page.getByRole("button", { name: "Xuất PDF" }).click();
    assert.equal(await (await answered).text(), "null");
    const shownAfter = await toastIds();
    assert.ok(shownAfter.every((id) => shownBefore.includes(id)), "no new toast");
    assert.deepEqual(readdirSync(dir).sort(), filesBefore);
    const end = await hook(page, () => ({
      count: window.__VELLORA_PREVIEW__.settings.getState().reviewState.pdfExportCount,
      modal: window.__VELLORA_PREVIEW__.app.getState().modal,
    }));
    assert.deepEqual(end, { count: 1, modal: null });
    // Leaving the dialog without an answer counts as "later", even with a star chosen; "never" is final.
    const reviewAfter = async (act) => {
      await hook(page, () => {
        const { app, settings } = window.__VELLORA_PREVIEW__;
        settings.getState().setReviewState({ pdfExportCount: 1, lastPromptedAtMs: null, status: "idle", lastRating: null });
        app.getState().openModal("review");
      });
      await act(page.getByRole("dialog", { name: "Xuất PDF thành công" }));
      return hook(page, () => ({
        modal: window.__VELLORA_PREVIEW__.app.getState().modal,
        ...window.__VELLORA_PREVIEW__.settings.getState().reviewState,
      }));
    };
    const closed = await reviewAfter(async (d) => {
      await d.getByRole("button", { name: "5 sao" }).click();
      await d.getByText("Cảm ơn bạn rất nhiều!", { exact: false }).waitFor();
      await d.getByRole("button", { name: "Đóng", exact: true }).click();
    });
    assert.deepEqual([closed.modal, closed.status, closed.lastRating], [null, "later", null]);
    const never = await reviewAfter((d) => d.getByRole("button", { name: "Không hỏi lại" }).click());
    assert.deepEqual([never.modal, never.status], [null, "never"]);
    const done = await reviewAfter(async (d) => {
      await d.getByRole("button", { name: "4 sao" }).click();
      await d.getByRole("button", { name: "Xong, đóng lại" }).click();
    });
    assert.deepEqual([done.modal, done.status, done.lastRating], [null, "rated", 4]);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("draws each page of a PDF export exactly as the page alone, whatever page came before it", async () => {
    // The pages of an export share one drawing surface; each must start from a clean one.
    const pages = [
      { name: "Mực dày", paper: "grid_5mm", width: 1280, height: 820, ink: "#dc2626" },
      { name: "Bảng đen", paper: "blackboard", width: 1280, height: 820, ink: "#f8fafc" },
      { name: "Trống", paper: "lined_wide", width: 1280, height: 820, ink: null },
      { name: "Nhỏ", paper: "cornell", width: 600, height: 400, ink: "#1d4ed8" },
      { name: "Trống sau trang nhỏ", paper: "lined_wide", width: 1280, height: 820, ink: null },
      { name: "Trắng", paper: "white", width: 1280, height: 820, ink: null },
    ];
    const pngs = pages.map((_, i) => `p${i}.png`);
    const own = await startCoreSession("vellora-e2e-surface-", {}, ["all.pdf", ...pngs]);
    try {
      const { page, pageErrors } = await openPage(own.browser.context, own.core.url);
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      const strokes = (color) => Array.from({ length: 12 }, (_, k) => ({ ...line(`st_${k}`, 30 + k * 30, color, k % 3 ? "base" : "overlay"), width: 24 }));
      await hook(
        page,
        async (pages) => {
          const { services } = window.__VELLORA_PREVIEW__;
          const base = services.engine.doc;
          const doc = {
            ...base,
            mode: "paged",
            pages: pages.map((p, i) => ({
              ...base.pages[0],
              id: `pg_s${i}`,
              name: p.name,
              paper: p.paper,
              width: p.width,
              height: p.height,
              backgroundAsset: null,
              strokes: p.strokes,
              texts: [{ id: `tx_${i}`, x: 40, y: 20, width: 400, text: p.name, color: "#0f172a", fontSize: 20 }],
            })),
          };
          await services.io.exportPdf(doc, new Map());
          for (let i = 0; i < pages.length; i++) await services.io.exportPagePng({ ...doc, activePageIndex: i }, new Map());
        },
        pages.map((p) => ({ ...p, strokes: p.ink ? strokes(p.ink) : [] })),
      );
      const pdf = await PDFDocument.load(readFileSync(join(own.dir, "all.pdf")), { updateMetadata: false });
      assert.deepEqual(pdf.getPages().map((p) => [p.getWidth(), p.getHeight()]), pages.map((p) => [p.width, p.height]));
      const inPdf = pdfPagePictures(pdf);
      pngs.forEach((name, i) => assert.ok(inPdf[i].equals(pngImageData(readFileSync(join(own.dir, name)))), `page ${i + 1} (${pages[i].name})`));
      assert.deepEqual(pageErrors, []);
    } finally {
      await own.close();
    }
  });

  // The page stores several pictures at once; each must still land on its own page, and a failing store must place nothing.
  for (const row of [
    { name: "places each stored picture on the page it was drawn from", spoil: false },
    { name: "places no page when the core cannot store the pictures", spoil: true },
  ]) {
    it(row.name, async () => {
      const own = await startCoreSession("vellora-e2e-order-", { "Rộng.pdf": await widthsPdf(9) }, ["Rộng.pdf"]);
      try {
        const { page, pageErrors } = await openPage(own.browser.context, own.core.url);
        await page.locator(".blank-card").click();
        await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
        const lessonId = (await doc(page)).id;
        const assets = join(own.dir, "data", "lessons", lessonId, "assets");
        // A file where the pictures' folder goes: every store fails in the core itself.
        if (row.spoil) {
          mkdirSync(join(assets, ".."), { recursive: true });
          writeFileSync(assets, "");
        }
        const outcome = await hook(page, async () => {
          const { services } = window.__VELLORA_PREVIEW__;
          try {
            const patch = await services.io.importPdf(services.engine.doc.id);
            return { pages: patch.apply(services.engine.doc).pages };
          } catch (error) {
            return { code: error.code };
          }
        });
        if (row.spoil) {
          assert.deepEqual(outcome, { code: "E_IO" });
        } else {
          const seen = outcome.pages.map((p) => {
            const file = readFileSync(join(assets, `${p.backgroundAsset.assetHash}.png`));
            return [p.name, p.width, p.backgroundAsset.pageNumber, createHash("sha256").update(file).digest("hex") === p.backgroundAsset.assetHash, file.readUInt32BE(16)];
          });
          assert.deepEqual(
            seen,
            Array.from({ length: 9 }, (_, k) => [`Rộng — trang ${k + 1}`, Math.round((100 + 20 * k) * 1.2), k + 1, true, Math.round((100 + 20 * k) * 1.5)]),
          );
          // Each picture is, byte for byte, what the browser's canvas.toBlob makes of its pixels.
          const files = outcome.pages.map((p) => readFileSync(join(assets, `${p.backgroundAsset.assetHash}.png`)).toString("base64"));
          const asToBlob = await hook(
            page,
            (list) =>
              Promise.all(
                list.map(async (b64) => {
                  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
                  const canvas = document.createElement("canvas");
                  canvas.width = bitmap.width;
                  canvas.height = bitmap.height;
                  canvas.getContext("2d").drawImage(bitmap, 0, 0);
                  const again = new Uint8Array(await (await new Promise((ok) => canvas.toBlob(ok, "image/png"))).arrayBuffer());
                  return again.length === bytes.length && again.every((x, i) => x === bytes[i]);
                }),
              ),
            files,
          );
          assert.deepEqual(asToBlob, Array(9).fill(true));
        }
        assert.deepEqual(pageErrors, []);
      } finally {
        await own.close();
      }
    });
  }

  it("shows an import's and an export's pages as they run; the export asks where first, refuses a second one and cancels", async () => {
    const own = await startCoreSession("vellora-e2e-jobs-", { "Dài.pdf": await longPdf(75) }, ["Dài.pdf", "huy.pdf"]);
    try {
      const { page, pageErrors } = await openPage(own.browser.context, own.core.url);
      await page.locator(".blank-card").click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
      await page.getByRole("tab", { name: "Chèn" }).click();
      await page.getByRole("button", { name: "PDF", exact: true }).click();
      await page.locator(".job-card", { hasText: /Đang nhập PDF — trang \d+ \/ 60/ }).waitFor({ timeout: 60_000 });
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.pages.length === 60, null, { timeout: 120_000 });
      await page.locator(".job-card").waitFor({ state: "detached" });

      const asked = page.waitForResponse((r) => r.url().endsWith("/file_pick_save"));
      const exportButton = page.getByRole("button", { name: "Xuất PDF" });
      await exportButton.click();
      // Where to save is asked before any page is drawn.
      assert.equal(JSON.parse(await (await asked).text()).name, "huy.pdf");
      const card = page.locator(".job-card", { hasText: /Đang xuất PDF — trang \d+ \/ 60/ });
      await card.waitFor();
      assert.equal(await exportButton.isDisabled(), true);
      await card.getByRole("button", { name: "Huỷ" }).click();
      await page.locator(".job-card").waitFor({ state: "detached", timeout: 60_000 });
      // The cards' stack stays: a fixed box leaving makes the desktop window repaint all of itself.
      assert.equal(await page.locator(".job-host").count(), 1);
      assert.equal(await exportButton.isDisabled(), false);
      assert.deepEqual(readdirSync(own.dir).filter((f) => f.endsWith(".pdf")), ["Dài.pdf"]);
      const shown = await hook(page, () => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => t.text));
      assert.ok(!shown.some((t) => t.startsWith("Đã xuất")), JSON.stringify(shown));
      assert.deepEqual(pageErrors, []);
    } finally {
      await own.close();
    }
  });
});
