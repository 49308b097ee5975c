// 3-D frames and the 3-D model library in Chromium against the preview. The
// frames draw with WebGL (software rasteriser); their pictures are checked
// pixel by pixel where the frame's camera puts the solid's edges. The dataset
// hub never answers from the internet: its listing is served here.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { along as pathAlong, mouseDrag, openLinedNotebook, useTool } from "./boardPage.mjs";
import { along, countWebGl, darkestNear, decodePng, framesOfBoard, LOST_CONTEXT, projector, rgbAt } from "./scene3d.mjs";

const URL_ = process.env.VELLORA_E2E_URL;
const DEFAULT_EYE = [4, 3.2, 5];
const S = [-1, 1.4, -1];
const A = [-1, -0.8, -1];
const B = [1, -0.8, -1];
const C = [1, -0.8, 1];
const sum = (rgb) => rgb[0] + rgb[1] + rgb[2];
// The page's clock stands still unless a test runs it: frames draw their
// display loop only then, so software WebGL does not eat the machine, and
// each run of the clock shows a known number of display frames.
const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);

const frames = (page) => page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.threeDItems);

/** The PNG bytes of one frame's picture as the snapshot registry gives them. */
const pictureBytes = (page, id) => page.evaluate((id) => [...window.__VELLORA_PREVIEW__.collect3dSnapshots().get(id)], id);

async function picture(page, id) {
  const bytes = await pictureBytes(page, id);
  return { bytes, img: await decodePng(page, bytes) };
}

/** A new pyramid seen from the default eye: light ground, SB and AC solid, SA in grey dashes. */
function assertDefaultPyramid(img) {
  assert.deepEqual([img.width, img.height], [420, 288]);
  assert.deepEqual([...rgbAt(img, 3, 3)], [248, 250, 252]);
  const project = projector({ eye: DEFAULT_EYE, width: 420, height: 288 });
  // SB is in front: solid near-black all along.
  assert.ok(along(img, project, S, B).every((rgb) => sum(rgb) < 150));
  // The base diagonal AC borders no face: always solid, seen through the faces.
  assert.ok(along(img, project, A, C).every((rgb) => sum(rgb) < 350));
  // SA is hidden: grey dashes with gaps, never the solid ink.
  const sa = along(img, project, S, A);
  assert.ok(sa.every((rgb) => sum(rgb) > 300), JSON.stringify(sa));
  assert.ok(sa.some((rgb) => sum(rgb) > 600) && sa.some((rgb) => sum(rgb) < 520), JSON.stringify(sa));
  // The faces tint the ground blue; each corner's label is a dark disc above it.
  const faceSBC = project([1 / 3, -0.2 / 3, -1 / 3]);
  assert.ok(rgbAt(img, ...faceSBC)[0] < 240, JSON.stringify(rgbAt(img, ...faceSBC)));
  const labels = [S, A, B, C].map((corner) => darkestNear(img, ...project([corner[0] * 1.15, corner[1] * 1.15 + 0.14, corner[2] * 1.15]), 4));
  assert.ok(labels.every((rgb) => sum(rgb) < 450), JSON.stringify(labels));
}

async function openPyramid(context) {
  const opened = await openPage(context, URL_, { clockTime: T0 });
  await openLinedNotebook(opened.page);
  await opened.page.getByRole("tab", { name: "Toán & 3D" }).click();
  await opened.page.getByRole("button", { name: "Hình chóp 3D" }).click();
  await opened.page.locator(".three-d-frame canvas").waitFor();
  return opened;
}

describe("3-D frames", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("draws a new pyramid on a light ground with SA dashed, and solid red once dashes are off", async () => {
    const { page, pageErrors, offsite } = await openPyramid(browser.context);
    const [frame] = await frames(page);
    assert.equal(await page.locator(".three-d-frame .widget-title").textContent(), "3D · Hình chóp S.ABCD");

    const { bytes, img } = await picture(page, frame.id);
    assert.deepEqual(bytes.slice(0, 8), [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assertDefaultPyramid(img);
    const project = projector({ eye: DEFAULT_EYE, width: 420, height: 288 });

    await page.getByRole("button", { name: "Nét đứt" }).click();
    assert.equal((await frames(page))[0].showDashedHiddenEdges, false);
    const off = (await picture(page, frame.id)).img;
    // Past the crossing near S, SA is one unbroken red line.
    const red = along(off, project, S, A, { from: 0.35 });
    assert.ok(red.every((rgb) => rgb[0] > rgb[1] + 40 && rgb[0] > rgb[2] + 25), JSON.stringify(red));
    assert.deepEqual([pageErrors, offsite], [[], []]);
  });

  it("shows on the frame, drawn on the display loop, every edge and face a snapshot draws", async () => {
    const { page, pageErrors, offsite } = await openPyramid(browser.context);
    const [frame] = await frames(page);
    let shown = null;
    for (let k = 0; k < DRAW_STEPS && !shown; k++) {
      await page.clock.runFor(100);
      shown = await page.evaluate(() => {
        const canvas = document.querySelector(".three-d-frame .three-d-host canvas");
        const image = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
        return image.data[3] > 0 ? { width: image.width, height: image.height, data: [...image.data] } : null;
      });
    }
    assert.ok(shown, "the frame shows no picture");
    assertDefaultPyramid(shown);
    const { img } = await picture(page, frame.id);
    assert.equal(shown.data.filter((v, i) => v !== img.data[i]).length, 0);
    assert.deepEqual([pageErrors, offsite], [[], []]);
  });

  it("stores the camera rounded to two decimals when an orbit ends, as one undo step, and rebuilds from it", async () => {
    const { page, pageErrors } = await openPyramid(browser.context);
    const box = await page.locator(".three-d-frame canvas").boundingBox();
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let k = 1; k <= 10; k++) await page.mouse.move(cx + 8 * k, cy + 3 * k);
    await page.mouse.up();

    const [frame] = await frames(page);
    const { position, target } = frame.camera;
    assert.notDeepEqual(position, DEFAULT_EYE);
    assert.deepEqual(target, [0, 0, 0]);
    for (const v of position) assert.equal(v, Math.round(v * 100) / 100);
    // Orbiting turns about the target at the same distance.
    assert.ok(Math.abs(Math.hypot(...position) - Math.hypot(...DEFAULT_EYE)) < 0.05, JSON.stringify(position));

    // Any rebuild starts from the stored view: the front edge SB lies where that camera puts it.
    await page.getByRole("button", { name: "Nét đứt" }).click();
    await page.getByRole("button", { name: "Nét đứt" }).click();
    const { img } = await picture(page, frame.id);
    const project = projector({ eye: position, width: img.width, height: img.height });
    const hidden = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.threeDItems[0].showDashedHiddenEdges);
    assert.equal(hidden, true);
    assert.ok(along(img, project, A, C).every((rgb) => sum(rgb) < 350));

    // Undo walks back the two toggles, then the orbit as one step.
    await page.evaluate(() => {
      const { engine } = window.__VELLORA_PREVIEW__.services;
      engine.undo();
      engine.undo();
      engine.undo();
    });
    assert.deepEqual((await frames(page))[0].camera.position, DEFAULT_EYE);
    assert.deepEqual(pageErrors, []);
  });

  it("shows why a model file could not be loaded, on the dark ground", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.evaluate(() => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const missing = (ext) => ({ assetHash: "f".repeat(64), ext, mime: "model/obj", bytes: 10 });
      const frame = (id, x, sciencePreset, ext) => ({
        id, x, y: 100, width: 420, height: 320, showDashedHiddenEdges: true, drawThrough: false,
        camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, kind: "science-model", sciencePreset, title: id, modelAsset: missing(ext),
      });
      const doc = { ...base, pages: [{ ...base.pages[0], threeDItems: [frame("td_obj", 40, "custom-obj", "obj"), frame("td_glb", 500, "custom-glb", "glb")] }] };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    });
    const message = (id) => page.locator(`.three-d-frame[data-frame-id="${id}"] .three-d-message`);
    await page.waitForFunction(() => {
      const shown = [...document.querySelectorAll(".three-d-message")];
      return shown.length === 2 && shown.every((m) => !m.textContent.startsWith("Đang nạp"));
    });
    assert.deepEqual(
      [await message("td_obj").textContent(), await message("td_glb").textContent()],
      ["Không nạp được mô hình 3D này", "Không nạp được tệp .glb này"],
    );
    const { img } = await picture(page, "td_obj");
    assert.deepEqual([...rgbAt(img, img.width / 2, img.height / 2)], [15, 23, 42]);
    assert.deepEqual(pageErrors, []);
  });

  it("says so in the frame, and keeps the frame, when the 3-D script cannot be fetched", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    // The 3-D library is a script of its own, fetched with the first frame.
    const script = /\/assets\/frameScene-[^/]*\.js$/;
    await page.route(script, (route) => route.abort("connectionreset"));
    await openLinedNotebook(page);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Hình chóp 3D" }).click();
    const message = page.locator(".three-d-frame .three-d-message");
    await message.waitFor();
    assert.equal(await message.textContent(), "Không tải được phần vẽ hình 3D.");
    assert.equal(await page.locator(".three-d-frame canvas").count(), 0);
    assert.equal((await frames(page)).length, 1);
    assert.deepEqual(pageErrors, []);
  });

  it("keeps a science model turning until draw-through, where the pen writes over the frame onto the page", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    await openLinedNotebook(page);
    await page.evaluate(() => {
      const { services, board } = window.__VELLORA_PREVIEW__;
      const base = services.engine.doc;
      const frame = {
        id: "td_dna", x: 300, y: 200, width: 420, height: 320, showDashedHiddenEdges: true, drawThrough: false,
        camera: { position: [4, 3.2, 5], target: [0, 0, 0] }, kind: "science-model", sciencePreset: "dna", title: "DNA",
      };
      const doc = { ...base, pages: [{ ...base.pages[0], threeDItems: [frame] }] };
      services.engine.load(doc);
      board.getState().setDoc(doc);
    });
    await page.locator(".three-d-frame canvas").waitFor();
    const shot = async () => (await pictureBytes(page, "td_dna")).join(",");
    const turning = [await shot()];
    await page.clock.runFor(100);
    turning.push(await shot());
    assert.notEqual(turning[0], turning[1]);

    await page.locator(".three-d-frame").getByRole("button", { name: "Vẽ đè" }).click();
    assert.equal(await page.locator(".three-d-frame").getByRole("button", { name: "Đang vẽ đè" }).count(), 1);
    const still = [await shot()];
    await page.clock.runFor(100);
    still.push(await shot());
    assert.equal(still[0], still[1]);

    await useTool(page, "pen");
    // Across the frame, which spans x 300 to 720 of the page.
    await mouseDrag(page, pathAlong(350, 400, 680, 400, 20));
    await page.clock.runFor(50);
    const shown = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page);
    assert.equal(shown.strokes.length, 1);
    assert.equal(shown.threeDItems[0].drawThrough, true);
    assert.deepEqual(pageErrors, []);
  });
});

/**
 * Clock steps of 100 ms a test runs at most while waiting for pictures to be
 * shown; software rasterising on a loaded machine takes seconds of real time.
 */
const DRAW_STEPS = 300;

/** A corner pixel of each frame's picture as shown, by frame id ([0, 0, 0, 0] while nothing is drawn). */
const shownCorners = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll(".three-d-frame")].map((el) => {
        const canvas = el.querySelector(".three-d-host canvas");
        const ctx = canvas?.getContext("2d");
        return [el.dataset.frameId, ctx ? [...ctx.getImageData(2, 2, 1, 1).data] : null];
      }),
    ),
  );

const ground = (id) => (Number(id.slice(3)) % 2 === 0 ? [248, 250, 252, 255] : [15, 23, 42, 255]);
const inView = ["td_0", "td_1", "td_5", "td_6"];
const allShown = (corners, ids) => ids.every((id) => corners[id]?.[3] > 0);

/** Opens a lined notebook whose page holds a board of `count` 3-D frames, its top-left corner in view. */
async function openBoardOfFrames(page, count) {
  await openLinedNotebook(page);
  await page.evaluate((frames) => {
    const { services, board } = window.__VELLORA_PREVIEW__;
    const base = services.engine.doc;
    const rows = Math.ceil(frames.length / 5);
    const doc = { ...base, pages: [{ ...base.pages[0], width: 2240, height: 40 + rows * 340, threeDItems: frames }] };
    services.engine.load(doc);
    board.getState().setDoc(doc);
    services.engine.setZoom(1);
    services.engine.panToPagePoint(640, 400);
  }, framesOfBoard(count));
  await page.locator(".three-d-frame canvas").first().waitFor();
}

/** Pictures come back from the rasteriser on later display frames: runs the clock until those in view are shown. */
async function showFramesInView(page) {
  await page.clock.runFor(500);
  let corners = await shownCorners(page);
  for (let k = 0; k < DRAW_STEPS && !allShown(corners, inView); k++) {
    await page.clock.runFor(100);
    corners = await shownCorners(page);
  }
  return corners;
}

describe("many 3-D frames", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
    await browser.context.addInitScript(countWebGl);
  });
  after(async () => {
    await browser?.close();
  });

  for (const count of [20, 60]) {
    it(`draws a board of ${count} frames through one WebGL context, those in view at once and the rest when scrolled to`, async () => {
      const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
      const warnings = [];
      page.on("console", (m) => {
        if (LOST_CONTEXT.test(m.text())) warnings.push(m.text());
      });
      await openBoardOfFrames(page, count);
      const first = await showFramesInView(page);
      assert.equal(Object.keys(first).length, count);
      // The top-left frames are in view and drawn; the bottom row is far below and still waits.
      for (const id of inView) assert.deepEqual(first[id], ground(id), id);
      // The picture read back on the display loop is the one a snapshot copies at once, pixel for pixel.
      const differing = await page.evaluate(() => {
        const canvas = document.querySelector('.three-d-frame[data-frame-id="td_0"] .three-d-host canvas');
        const read = () => canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        const shown = read().slice();
        window.__VELLORA_PREVIEW__.collect3dSnapshots();
        const copied = read();
        return shown.reduce((n, v, i) => n + (v === copied[i] ? 0 : 1), 0);
      });
      assert.equal(differing, 0);
      const last = `td_${count - 1}`;
      assert.deepEqual(first[last], [0, 0, 0, 0]);

      await page.evaluate((y) => window.__VELLORA_PREVIEW__.services.engine.panToPagePoint(1800, y), 40 + Math.ceil(count / 5) * 340 - 300);
      // The browser tells which frames came into view with its next rendering; give it a few display frames.
      let scrolled = {};
      const bottom = [last, `td_${count - 2}`];
      for (let k = 0; k < DRAW_STEPS && !allShown(scrolled, bottom); k++) {
        await page.clock.runFor(100);
        scrolled = await shownCorners(page);
      }
      for (const id of bottom) assert.deepEqual(scrolled[id], ground(id), id);

      // Every frame still has its picture for an export, in view or not.
      const pictures = await page.evaluate(() => window.__VELLORA_PREVIEW__.collect3dSnapshots().size);
      assert.equal(pictures, count);
      assert.equal(await page.locator(".three-d-message").count(), 0);
      assert.equal(await page.evaluate(() => window.__glContexts), 1);
      assert.deepEqual([warnings, pageErrors], [[], []]);
      await page.close();
    });
  }

  it("draws a board's frames in tasks after the display frames, never inside one, where the board's own frame runs", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    // Each WebGL call that may hold the page's thread in software (a context made, a
    // program compiled, a draw, a read-back started) is noted with whether a display frame's callback ran it.
    await page.evaluate(() => {
      window.__glCalls = { inFrame: [], elsewhere: 0 };
      let inFrame = false;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) =>
        request((time) => {
          inFrame = true;
          try {
            callback(time);
          } finally {
            inFrame = false;
          }
        });
      const note = (name) => (inFrame ? window.__glCalls.inFrame.push(name) : (window.__glCalls.elsewhere += 1));
      const heavy = ["clear", "drawArrays", "drawElements", "compileShader", "linkProgram", "texImage2D", "generateMipmap", "readPixels"];
      for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
        for (const name of heavy) {
          const real = proto[name];
          proto[name] = function (...args) {
            note(name);
            return real.apply(this, args);
          };
        }
      }
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        if (/webgl/.test(type)) note(`getContext ${type}`);
        return getContext.call(this, type, ...rest);
      };
    });
    await openBoardOfFrames(page, 20);
    const corners = await showFramesInView(page);
    for (const id of inView) assert.deepEqual(corners[id], ground(id), id);
    const calls = await page.evaluate(() => window.__glCalls);
    assert.deepEqual(calls.inFrame, []);
    assert.ok(calls.elsewhere > 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("resizing a frame resizes its picture and camera and keeps the scene, its canvas and the orbit", async () => {
    const { page, pageErrors } = await openPyramid(browser.context);
    await page.clock.runFor(100);
    const canvas = page.locator(".three-d-frame .three-d-host canvas");
    await canvas.evaluate((c) => (c.__mark = "kept"));
    const handle = await page.locator(".three-d-frame .frame-resize").boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 8; k++) await page.mouse.move(handle.x + handle.width / 2 + 10 * k, handle.y + handle.height / 2 + 5 * k);
    await page.mouse.up();
    await page.clock.runFor(100);
    const [frame] = await frames(page);
    const shown = await canvas.evaluate((c) => ({ mark: c.__mark, width: c.width, height: c.height, connected: c.isConnected }));
    assert.deepEqual(shown, { mark: "kept", width: frame.width, height: frame.height - 32, connected: true });
    assert.ok(frame.width > 420 && frame.height > 320, JSON.stringify(frame));
    const { img } = await picture(page, frame.id);
    assert.deepEqual([img.width, img.height], [frame.width, frame.height - 32]);
    assert.deepEqual([...rgbAt(img, 3, 3)], [248, 250, 252]);
    // The solid is still drawn where the new camera puts it: SB in front, solid ink.
    const project = projector({ eye: DEFAULT_EYE, width: img.width, height: img.height });
    assert.ok(along(img, project, S, B).every((rgb) => sum(rgb) < 150));
    assert.deepEqual(pageErrors, []);
  });

  it("redraws a frame dragged by its corner at most once a display frame, and at its final size when let go", async () => {
    const { page, pageErrors } = await openPyramid(browser.context);
    await page.clock.runFor(100);
    // Every picture of the shared renderer begins by clearing its canvas; each is noted with the
    // page's time, which stands still between display frames.
    await page.evaluate(() => {
      window.__renders = [];
      for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
        const clear = proto.clear;
        proto.clear = function (...args) {
          window.__renders.push(performance.now());
          return clear.apply(this, args);
        };
      }
    });
    const handle = await page.locator(".three-d-frame .frame-resize").boundingBox();
    const [x0, y0] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    // 60 moves, three between display frames.
    for (let k = 1; k <= 60; k++) {
      await page.mouse.move(x0 + 4 * k, y0 + 3 * k);
      if (k % 3 === 0) await page.clock.runFor(16);
    }
    const whileDragged = await page.evaluate(() => window.__renders.length);
    await page.mouse.up();
    await page.clock.runFor(100);
    const renders = await page.evaluate(() => window.__renders);
    const perFrame = new Map();
    for (const t of renders) perFrame.set(t, (perFrame.get(t) ?? 0) + 1);
    assert.deepEqual([...perFrame].filter(([, n]) => n > 1), [], `renders by display frame: ${JSON.stringify([...perFrame])}`);
    assert.ok(whileDragged >= 1, "the picture follows the corner while dragged");

    // The last picture is of the last size: its canvas, its camera and the solid where that camera puts it.
    const [frame] = await frames(page);
    const zoom = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.camera.view.zoom);
    assert.deepEqual([frame.width, frame.height], [Math.round(420 + 240 / zoom), Math.round(320 + 180 / zoom)]);
    const canvas = page.locator(".three-d-frame .three-d-host canvas");
    assert.deepEqual(await canvas.evaluate((c) => [c.width, c.height]), [frame.width, frame.height - 32]);
    const project = projector({ eye: DEFAULT_EYE, width: frame.width, height: frame.height - 32 });
    // What the frame shows, before any snapshot draws it again.
    const shown = await canvas.evaluate((c, [x, y]) => {
      const d = c.getContext("2d").getImageData(Math.round(x) - 1, Math.round(y) - 1, 3, 3).data;
      return Math.min(...[0, 1, 2, 3, 4, 5, 6, 7, 8].map((k) => d[4 * k] + d[4 * k + 1] + d[4 * k + 2]));
    }, project(S.map((v, i) => v + (B[i] - v) / 2)));
    assert.ok(shown < 150, `SB on the frame: ${shown}`);
    const { img } = await picture(page, frame.id);
    assert.ok(along(img, project, S, B).every((rgb) => sum(rgb) < 150));
    assert.deepEqual(pageErrors, []);
  });
});

const FEATURED = [
  "bottle_laboratory_a01",
  "CT_injection_system_a01",
  "Xray_machine_HVgenerator_a01",
  "anesthesia_machine_a01",
  "book_open_a01",
  "accessory_eyeglasses_a01",
  "IV_pole_a01",
  "airSystem_compressor_a01",
];
const HUB_LISTING = /^https:\/\/huggingface\.co\/api\/datasets\/nvidia\/simready-assets\/tree\/main$/;

/**
 * A listing as the hub gives it: 300 model folders, the featured ones spread
 * through it (another folder before "book_open_a01"), beside dot folders and
 * plain files that are no models.
 */
function recordedListing() {
  const others = Array.from({ length: 292 }, (_, k) =>
    k % 3 === 0 ? `brakeSystem_caliper_${String(k).padStart(3, "0")}_a01` : `crate_wooden_${String(k).padStart(3, "0")}_a01`,
  );
  const folders = [...others];
  FEATURED.slice().reverse().forEach((id, k) => folders.splice(40 * k + 1, 0, id));
  const entry = (path, type = "directory") => ({ type, oid: "0".repeat(40), size: 0, path });
  return [entry(".cache"), entry("."), entry("README.md", "file"), ...folders.map((p) => entry(p)), entry(".gitattributes", "file")];
}

async function serveHub(page, listing) {
  let listings = 0;
  await page.route(/^https:\/\//, (route) => {
    if (HUB_LISTING.test(route.request().url())) {
      listings += 1;
      if (listing === null) return route.abort("internetdisconnected");
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(listing) });
    }
    return route.fulfill({ status: 404, body: "" });
  });
  return () => listings;
}

const cardIds = (page) => page.locator(".nvidia-card").evaluateAll((cards) => cards.map((c) => c.dataset.modelId));

describe("3-D model library", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("lists featured models first, caps the grid at 120, filters, and asks the hub once per run", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, URL_, { clockTime: T0 });
    const listings = await serveHub(page, recordedListing());
    await openLinedNotebook(page);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Kho 3D NVIDIA" }).click();
    const dialog = page.getByRole("dialog", { name: "Thư viện 3D NVIDIA SimReady" });
    await dialog.locator(".nvidia-card").first().waitFor();

    const ids = await cardIds(page);
    assert.equal(ids.length, 120);
    assert.deepEqual(ids.slice(0, 8), FEATURED);
    assert.ok(ids.every((id) => !id.startsWith(".") && !id.includes("README")));
    assert.equal(
      await dialog.locator(".nvidia-footer").textContent(),
      "Hiện 120/300 kết quả, hãy thu hẹp tìm kiếm. Nguồn: NVIDIA SimReady Assets — CC-BY-4.0. Ghi công tự động có trong PDF xuất.",
    );
    const first = dialog.locator(".nvidia-card").first();
    assert.deepEqual(
      [await first.locator(".nvidia-card-label").textContent(), await first.locator(".nvidia-card-status").textContent()],
      ["bottle laboratory", "Cần mạng"],
    );
    assert.equal(
      await first.locator("img").getAttribute("src"),
      "https://huggingface.co/datasets/nvidia/simready-assets/resolve/main/bottle_laboratory_a01/simready_usd/.thumbs/256x256/sm_bottle_laboratory_a01_01.usd_light.png",
    );

    const search = dialog.getByRole("textbox", { name: "Tìm mô hình" });
    await search.fill("iv");
    assert.deepEqual(await cardIds(page), ["IV_pole_a01"]);
    await search.fill("");
    await dialog.getByRole("combobox", { name: "Nhóm" }).selectOption("mechanics");
    const mechanics = await cardIds(page);
    assert.equal(mechanics[0], "airSystem_compressor_a01");
    assert.equal(mechanics.length, 1 + 98);
    assert.equal(await dialog.locator(".nvidia-footer").textContent(), "Nguồn: NVIDIA SimReady Assets — CC-BY-4.0. Ghi công tự động có trong PDF xuất.");
    await search.fill("không có");
    await dialog.getByText("Không có mô hình phù hợp.").waitFor();

    // Reopened, the dialog starts fresh but the listing is not fetched again.
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Kho 3D NVIDIA" }).click();
    await dialog.locator(".nvidia-card").first().waitFor();
    assert.equal((await cardIds(page)).length, 120);
    assert.equal(listings(), 1);

    // The preview cannot download models: the failure stays in the dialog.
    await dialog.locator('.nvidia-card[data-model-id="book_open_a01"]').click();
    await dialog.getByRole("alert").waitFor();
    assert.equal(await dialog.getByRole("alert").textContent(), "Tải mô hình NVIDIA chỉ chạy trong ứng dụng desktop.");
    assert.equal((await frames(page)).length, 0);
    assert.deepEqual(pageErrors, []);
    assert.ok(offsite.every((u) => u.startsWith("https://huggingface.co/")), JSON.stringify(offsite));
  });

  it("says why the hub could not be read and falls back to the models on this machine", async () => {
    const { page, pageErrors } = await openPage(browser.context, URL_, { clockTime: T0 });
    const listings = await serveHub(page, null);
    await openLinedNotebook(page);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    await page.getByRole("button", { name: "Kho 3D NVIDIA" }).click();
    const dialog = page.getByRole("dialog", { name: "Thư viện 3D NVIDIA SimReady" });
    await dialog.getByText("Không có mô hình phù hợp.").waitFor();
    // The preview keeps no model cache, so the fallback list is empty here.
    assert.equal(
      await dialog.locator(".nvidia-notice").textContent(),
      "Không tải được danh mục (Không tải được danh mục NVIDIA SimReady. Hãy kiểm tra mạng.). Đang hiện 0 mô hình đã có trên máy.",
    );
    assert.equal(listings(), 1);
    assert.deepEqual(pageErrors, []);
  });
});
