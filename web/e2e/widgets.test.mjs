// The board's widget overlay in Chromium against the preview: pictures pasted
// and dropped, text boxes, web and video frames, and the placeholders of kinds
// still to come. Outside addresses never leave the machine: every request off
// 127.0.0.1 is answered here.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along, mouseDrag, openLinedNotebook, screenOf, useTool } from "./boardPage.mjs";
import { pasteFiles, png, screenPixel } from "./pictures.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const BLUE = [30, 120, 200];
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 6);

const shown = (page) =>
  page.evaluate(() => {
    const p = window.__VELLORA_PREVIEW__.services.engine.page;
    return { images: p.images, texts: p.texts, webVideos: p.webVideos, strokes: p.strokes.length };
  });
const tool = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.board.getState().ui.tool);

/** Replaces the shown page's items; `lesson` fields go on the lesson itself. */
async function loadItems(page, items, lesson = {}) {
  await page.evaluate(
    ([items, lesson]) => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const doc = { ...base, ...lesson, pages: [{ ...base.pages[0], ...items }] };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    },
    [items, lesson],
  );
}

async function openBoard(context) {
  const opened = await openPage(context, URL_);
  // Embedded pages would load from the internet; answer them here instead.
  await opened.page.route(/^https:\/\//, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>ngoài</p>" }));
  await openLinedNotebook(opened.page);
  return opened;
}

describe("board widgets", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("shows a pasted 4000 × 3000 picture at 480 × 360 under the view's centre; a drop of twelve inserts ten", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    const handled = await pasteFiles(page, [{ name: "", type: "image/png", bytes: png(4000, 3000, BLUE) }]);
    assert.equal(handled, true);
    await page.locator(".image-node img").waitFor();
    const [image] = (await shown(page)).images;
    const centre = await page.evaluate(() => {
      const e = window.__VELLORA_PREVIEW__.services.engine;
      return e.camera.toPage(e.camera.view.width / 2, e.camera.view.height / 2);
    });
    assert.deepEqual([image.width, image.height, image.label], [480, 360, "Ảnh dán"]);
    assert.deepEqual([image.x + 240, image.y + 180].map(Math.round), [centre.x, centre.y].map(Math.round));

    // The node sits exactly over the picture's page box, and the picture is drawn there.
    const box = await page.locator(".image-node").boundingBox();
    const a = await screenOf(page, image.x, image.y);
    const b = await screenOf(page, image.x + 480, image.y + 360);
    assert.ok(Math.abs(box.x - a.x) < 1 && Math.abs(box.width - (b.x - a.x)) < 1, JSON.stringify({ box, a, b }));
    assert.ok(near(await screenPixel(page, (a.x + b.x) / 2, (a.y + b.y) / 2), BLUE));

    // Zooming moves the picture with the page at the same scale.
    await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.zoomAt(1.5, 100, 100));
    const zoomed = await page.locator(".image-node").boundingBox();
    const za = await screenOf(page, image.x, image.y);
    const zb = await screenOf(page, image.x + 480, image.y + 360);
    assert.ok(Math.abs(zoomed.x - za.x) < 1 && Math.abs(zoomed.width - (zb.x - za.x)) < 1);
    assert.ok(near(await screenPixel(page, (za.x + zb.x) / 2, (za.y + zb.y) / 2), BLUE));

    await page.evaluate((files) => {
      const viewport = document.querySelector('[data-testid="board-viewport"]');
      const r = viewport.getBoundingClientRect();
      const data = new DataTransfer();
      for (const f of files) data.items.add(new File([Uint8Array.from(atob(f), (c) => c.charCodeAt(0))], `d${data.items.length}.png`, { type: "image/png" }));
      viewport.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 300, clientY: r.top + 200 }));
    }, Array.from({ length: 12 }, (_, i) => png(20 + i, 20).toString("base64")));
    await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.page.images.filter((i) => i.label.startsWith("d")).length === 10);
    const dropped = (await shown(page)).images.filter((i) => i.label.startsWith("d"));
    assert.deepEqual(dropped.map((i) => i.label), Array.from({ length: 10 }, (_, k) => `d${k}.png`));
    const centres = dropped.map((i) => [i.x + i.width / 2, i.y + i.height / 2]);
    // Page positions come from the drop's screen point, so the steps between them carry rounding of the view's offset.
    const steps = centres.slice(1).map((c, k) => [c[0] - centres[k][0], c[1] - centres[k][1]].map((d) => Math.round(d * 1e6) / 1e6));
    assert.deepEqual(steps, Array(9).fill([24, 24]));
    await page.waitForFunction(() => document.querySelectorAll(".image-node img").length >= 11);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("moves a picture and a frame in one undo step each; resizes a picture by keys and removes it", async () => {
    const { page } = await openBoard(browser.context);
    const asset = await page.evaluate(async (b64) => {
      const { services } = window.__VELLORA_PREVIEW__;
      return services.io.putAsset(services.engine.doc.id, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), "png");
    }, png(200, 150).toString("base64"));
    await loadItems(page, {
      images: [{ id: "im_a", x: 100, y: 100, width: 200, height: 150, asset, label: "Hình" }],
      webVideos: [{ id: "wv_a", x: 500, y: 300, width: 560, height: 340, kind: "web", title: "example.org", src: "https://example.org/", drawThrough: false }],
    });
    await page.locator(".image-node img").waitFor();
    await mouseDrag(page, along(200, 175, 260, 215, 6));
    assert.deepEqual((await shown(page)).images.map((i) => [Math.round(i.x), Math.round(i.y)]), [[160, 140]]);

    const header = await page.locator(".web-video-frame .widget-header").boundingBox();
    await page.mouse.move(header.x + 40, header.y + 10);
    await page.mouse.down();
    for (let k = 1; k <= 5; k++) await page.mouse.move(header.x + 40 - 10 * k, header.y + 10 + 6 * k);
    await page.mouse.up();
    const moved = (await shown(page)).webVideos[0];
    assert.notDeepEqual([moved.x, moved.y], [500, 300]);

    await page.keyboard.press("Control+z");
    assert.deepEqual((await shown(page)).webVideos.map((f) => [f.x, f.y]), [[500, 300]]);
    await page.keyboard.press("Control+z");
    assert.deepEqual((await shown(page)).images.map((i) => [i.x, i.y]), [[100, 100]]);

    const handle = page.getByRole("slider", { name: "Đổi kích thước ảnh" });
    await handle.focus();
    for (let k = 0; k < 8; k++) await handle.press("ArrowLeft");
    assert.deepEqual((await shown(page)).images.map((i) => [i.width, i.height]), [[40, 30]]);
    assert.equal(await handle.getAttribute("aria-valuenow"), "40");
    await page.getByRole("button", { name: "Xoá ảnh" }).click();
    assert.equal((await shown(page)).images.length, 0);
    await page.close();
  });

  it("places a text box where the text tool clicks; typing goes into it; emptied, it goes on blur", async () => {
    const { page } = await openBoard(browser.context);
    await useTool(page, "text", { color: "#dc2626" });
    const at = await screenOf(page, 300, 260);
    await page.mouse.click(at.x, at.y);
    const area = page.getByRole("textbox", { name: "Ô chữ" });
    await area.waitFor();
    await page.keyboard.type("pheq");
    let [box] = (await shown(page)).texts;
    assert.deepEqual([box.x, box.y, box.text, box.color].map((v) => (typeof v === "number" ? Math.round(v) : v)), [300, 260, "pheq", "#dc2626"]);
    assert.equal(await tool(page), "text");

    // A second box, left empty, goes as soon as the board is pressed elsewhere.
    const second = await screenOf(page, 300, 500);
    await page.mouse.click(second.x, second.y);
    assert.equal((await shown(page)).texts.length, 2);
    await useTool(page, "pen");
    await mouseDrag(page, along(700, 600, 900, 600, 6));
    assert.deepEqual((await shown(page)).texts.map((t) => t.text), ["pheq"]);

    // Emptied and left, the first goes too; left with text, it would have stayed.
    await area.first().click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Tab");
    assert.equal((await shown(page)).texts.length, 0);
    await page.close();
  });

  it("embeds pages only from typed https addresses, YouTube through its privacy player", async () => {
    const { page, pageErrors } = await openBoard(browser.context);
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Web / YouTube" }).click();
    const dialog = page.getByRole("dialog", { name: "Chèn trang web / YouTube" });
    const field = dialog.getByRole("textbox", { name: "Địa chỉ trang" });
    assert.equal(await dialog.getByRole("button", { name: "Chèn" }).isDisabled(), true);
    await field.fill("http://example.org/bai-hoc");
    await dialog.getByRole("button", { name: "Chèn" }).click();
    assert.equal(await dialog.getByRole("alert").textContent(), "Chỉ nhúng được trang web https.");
    assert.equal((await shown(page)).webVideos.length, 0);

    await field.fill("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    await dialog.getByRole("button", { name: "Chèn" }).click();
    await dialog.waitFor({ state: "detached" });
    const [frame] = (await shown(page)).webVideos;
    assert.deepEqual([frame.x, frame.y, frame.width, frame.height, frame.title], [400, 120, 560, 340, "www.youtube-nocookie.com"]);
    const iframe = page.locator(".web-video-frame iframe");
    assert.equal(await iframe.getAttribute("src"), "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ");
    assert.equal(await iframe.getAttribute("referrerpolicy"), "no-referrer");
    assert.equal(await iframe.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-forms allow-popups allow-presentation");
    const link = page.getByRole("link", { name: "Mở ngoài" });
    assert.equal(await link.getAttribute("rel"), "noopener noreferrer");
    assert.equal(await page.locator(".web-video-frame .widget-header").textContent().then((t) => t.startsWith("Web · www.youtube-nocookie.com")), true);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("shows no frame and no outside link for stored addresses that are not https of another origin", async () => {
    const { page } = await openBoard(browser.context);
    const origin = await page.evaluate(() => location.origin);
    const frame = (id, kind, src, x) => ({ id, x, y: 100, width: 300, height: 200, kind, title: id, src, drawThrough: false });
    await loadItems(page, {
      webVideos: [
        frame("js", "web", "javascript:alert(1)", 20),
        frame("plain", "web", "http://example.org/", 340),
        frame("self", "web", `${origin}/`, 660),
        frame("vid", "video", "javascript:alert(1)", 20),
        frame("ok", "web", "https://example.org/ok", 340),
      ],
    });
    await page.locator(".web-video-frame").nth(4).waitFor();
    assert.equal(await page.locator("iframe").count(), 1);
    assert.equal(await page.locator("iframe").getAttribute("src"), "https://example.org/ok");
    assert.equal(await page.locator("video").count(), 0);
    assert.equal(await page.getByRole("link", { name: "Mở ngoài" }).count(), 1);
    assert.equal(await page.locator(".frame-blocked").count(), 4);
    await page.close();
  });

  it("keeps one selection; lets the pen write across a frame in draw-through, whose header still moves it; other kinds show placeholders", async () => {
    const { page } = await openBoard(browser.context);
    await loadItems(
      page,
      {
        webVideos: [{ id: "wv_d", x: 300, y: 200, width: 400, height: 300, kind: "web", title: "t", src: "https://example.org/", drawThrough: false }],
        graphs: [{ id: "gr_1", x: 800, y: 80, width: 300, height: 200, view: { xMin: -1, xMax: 1, yMin: -1, yMax: 1 }, functions: [{ id: "fn", expr: "x^2", color: "#000" }] }],
        threeDItems: [{ id: "td_1", x: 800, y: 400, width: 300, height: 200, showDashedHiddenEdges: true, camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, drawThrough: false, kind: "geometry", title: "Hình chóp", geometryPreset: "pyramid" }],
      },
      { classroomTimer: { visible: true, x: 40, y: 600, initialSec: 60, remainingSec: 60, endsAtMs: null } },
    );
    assert.equal(await page.locator(".graph-frame").count(), 1);
    assert.equal(await page.locator(".three-d-frame").count(), 1);
    assert.equal(await page.getByRole("timer").textContent(), "01:00");

    // One selection for 3-D frames, beautified blocks and web frames; the empty page keeps it.
    const selected = () => page.locator(".board-widget.selected").evaluateAll((els) => els.map((e) => e.dataset.kind ?? "web"));
    await page.locator(".three-d-frame .widget-title").click();
    assert.deepEqual(await selected(), ["threeDItems"]);
    await page.locator(".web-video-frame .widget-title").click();
    assert.deepEqual(await selected(), ["web"]);
    const empty = await screenOf(page, 100, 100);
    await useTool(page, "select");
    await page.mouse.click(empty.x, empty.y);
    assert.deepEqual(await selected(), ["web"]);

    await page.locator(".web-video-frame").getByRole("button", { name: "Vẽ đè" }).click();
    assert.equal((await shown(page)).webVideos[0].drawThrough, true);
    await useTool(page, "pen");
    await mouseDrag(page, along(250, 400, 750, 400, 20));
    assert.equal((await shown(page)).strokes, 1);

    const header = await page.locator(".web-video-frame .widget-header").boundingBox();
    await page.mouse.move(header.x + 20, header.y + 8);
    await page.mouse.down();
    await page.mouse.move(header.x + 60, header.y + 8);
    await page.mouse.up();
    assert.ok((await shown(page)).webVideos[0].x > 300);
    assert.equal((await shown(page)).strokes, 1);
    await page.close();
  });
});
