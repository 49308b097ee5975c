// Inserts in a row against the real core: each new item lands where the
// teacher sees it and none hides another; on a page with no room left, an
// insert covers part of it, never an item whole, and the teacher is told.
// The pictures are picked through the core's scripted file dialog; what
// shows is read off the screen.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { png, screenPixel, screenPixels } from "./pictures.mjs";

const COLOURS = [
  [220, 40, 40],
  [40, 160, 60],
  [40, 80, 220],
  [230, 150, 20],
  [150, 40, 200],
];
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 10);
const inside = (p, r) => p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;

/** A screen point of `box` that none of `above` covers, searched on a coarse grid; null when it is hidden. */
function uncovered(box, above) {
  for (let fy = 0.05; fy < 1; fy += 0.1) {
    for (let fx = 0.05; fx < 1; fx += 0.1) {
      const p = { x: box.x + box.width * fx, y: box.y + box.height * fy };
      if (!above.some((r) => inside(p, r))) return p;
    }
  }
  return null;
}

async function newNotebook(page) {
  await page.locator(".blank-card").click();
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.services.engine.doc.id.startsWith("les_"));
}

describeWithCore("inserted items land apart", () => {
  let session;
  before(async () => {
    const files = Object.fromEntries(COLOURS.map((rgb, i) => [`Màu ${i + 1}.png`, png(300, 200, rgb)]));
    session = await startCoreSession("vellora-e2e-placement-", files, Object.keys(files));
  });
  after(async () => {
    await session?.close();
  });

  it("shows five pictures inserted in a row, each in its own colour somewhere on screen", async () => {
    const { page, pageErrors, offsite } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    await page.getByRole("tab", { name: "Chèn" }).click();
    for (let n = 1; n <= COLOURS.length; n++) {
      await page.getByRole("button", { name: "Ảnh", exact: true }).click();
      await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.page.images.length === n, n);
    }
    await page.waitForFunction((n) => [...document.querySelectorAll(".image-node img")].filter((i) => i.complete && i.naturalWidth === 300).length === n, COLOURS.length);
    const images = await page.evaluate(() => window.__VELLORA_PREVIEW__.services.engine.page.images);
    assert.deepEqual(images.map((i) => [i.width, i.height]), COLOURS.map(() => [300, 200]));
    assert.equal(new Set(images.map((i) => `${i.x},${i.y}`)).size, COLOURS.length, "two pictures share a corner");

    const boxes = await page.locator(".image-node").evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON()));
    const board = await page.locator(".board-canvas-wet").boundingBox();
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/five-pictures.png` });
    for (const [i, box] of boxes.entries()) {
      // Later pictures lie over earlier ones; the screen outside the board hides them all.
      const p = uncovered(box, boxes.slice(i + 1));
      assert.ok(p, `picture ${i + 1} is hidden under the ones after it`);
      assert.ok(inside(p, board), `picture ${i + 1} is off the board`);
      assert.ok(near(await screenPixel(page, p.x, p.y), COLOURS[i]), `picture ${i + 1} does not show its colour`);
    }
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("opens graphs, calculators, pyramids and the classroom timer apart, each showing", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    await page.getByRole("tab", { name: "Toán & 3D" }).click();
    for (const name of ["Đồ thị & BBT", "Đồ thị & BBT", "Máy tính", "Máy tính", "Hình chóp 3D", "Hình chóp 3D"]) {
      await page.getByRole("button", { name, exact: true }).click();
    }
    await page.getByRole("tab", { name: "Chèn" }).click();
    await page.getByRole("button", { name: "Đồng hồ lớp", exact: true }).click();
    await page.locator(".classroom-timer").waitFor();
    const { corners, timer } = await page.evaluate(() => {
      const p = window.__VELLORA_PREVIEW__.services.engine.page;
      const d = window.__VELLORA_PREVIEW__.services.engine.doc;
      return { corners: [...p.graphs, ...p.calculators, ...p.threeDItems].map((i) => `${i.x},${i.y}`), timer: d.classroomTimer };
    });
    assert.equal(new Set([...corners, `${timer.x},${timer.y}`]).size, 7, "two items share a corner");

    // Each item shows somewhere: some point of it has the item itself on top.
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll(".graph-frame, .calculator, .three-d-frame, .classroom-timer")].map((el) => {
        const r = el.getBoundingClientRect();
        for (let fy = 0.05; fy < 1; fy += 0.1) {
          for (let fx = 0.05; fx < 1; fx += 0.1) {
            if (el.contains(document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy))) return true;
          }
        }
        return false;
      }),
    );
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/widgets.png` });
    assert.deepEqual(shown, Array(7).fill(true));
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});

/** The share of the smaller of two screen boxes that both cover. */
function overlapShare(a, b) {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w <= 0 || h <= 0 ? 0 : (w * h) / Math.min(a.width * a.height, b.width * b.height);
}

const WIDGETS = ".image-node, .graph-frame, .calculator, .three-d-frame, .beautified-node, .classroom-timer, .classroom-picker";
const MIX_COLOURS = [
  [220, 40, 40],
  [40, 160, 60],
  [40, 80, 220],
];

/** The ribbon's inserts, each waited for until it is on the page. */
function ribbon(page) {
  // A press on the tab already shown folds the ribbon away.
  const tab = async (name) => {
    const t = page.getByRole("tab", { name });
    if ((await t.getAttribute("aria-selected")) !== "true") await t.click();
  };
  const press = (name) => page.getByRole("button", { name, exact: true }).click();
  const picture = async (n) => {
    await tab("Chèn");
    await press("Ảnh");
    await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.services.engine.page.images.length === n, n);
  };
  const formula = async () => {
    await tab("Toán & 3D");
    await press("Gõ công thức");
    await page.getByRole("button", { name: "Chèn công thức (Ctrl+Enter)" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
  };
  return { tab, press, picture, formula };
}

describeWithCore("a mix of inserts lands with whole boxes apart", () => {
  let session;
  before(async () => {
    const files = Object.fromEntries(MIX_COLOURS.map((rgb, i) => [`Ảnh ${i + 1}.png`, png(300, 200, rgb)]));
    session = await startCoreSession("vellora-e2e-placement-mix-", files, Object.keys(files));
  });
  after(async () => {
    await session?.close();
  });

  it("keeps pictures, graphs, calculators, pyramids, two formulas, the timer and the picker from covering one another", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    const { tab, press, picture, formula } = ribbon(page);

    await picture(1);
    await picture(2);
    await tab("Toán & 3D");
    for (const name of ["Đồ thị & BBT", "Máy tính", "Hình chóp 3D"]) await press(name);
    await formula();
    await formula();
    await tab("Chèn");
    await press("Đồng hồ lớp");
    // The picker counts the class's names before it opens.
    await press("Gọi tên");
    await page.locator(".classroom-picker").waitFor();
    await picture(3);
    await page.locator(".classroom-timer").waitFor();
    await page.locator(".classroom-picker").waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll(".image-node img")].filter((i) => i.complete && i.naturalWidth === 300).length === 3);

    const drawn = await page.locator(WIDGETS).evaluateAll((els) =>
      els.map((el) => ({ what: `${el.className} ${el.getAttribute("data-id") ?? ""}`.trim(), ...el.getBoundingClientRect().toJSON() })),
    );
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/mix.png` });
    assert.equal(drawn.length, 10, JSON.stringify(drawn.map((d) => d.what)));
    const covering = [];
    drawn.forEach((a, i) =>
      drawn.slice(i + 1).forEach((b) => {
        const share = overlapShare(a, b);
        if (share > 0.05) covering.push(`${a.what} / ${b.what}: ${(share * 100).toFixed(0)} %`);
      }),
    );
    assert.deepEqual(covering, [], "inserts cover one another");

    // The formulas' toasts are not inserts: they go before the screen is read.
    while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
    // The pictures lie lowest of all; each still shows its own colour almost everywhere on a 9 × 9 grid.
    const pictures = drawn.filter((d) => d.what.includes("image-node"));
    for (const [i, box] of pictures.entries()) {
      const grid = Array.from({ length: 81 }, (_, k) => ({ x: box.x + box.width * (0.1 + 0.1 * (k % 9)), y: box.y + box.height * (0.1 + 0.1 * Math.floor(k / 9)) }));
      const seen = (await screenPixels(page, grid)).filter((rgb) => near(rgb, MIX_COLOURS[i])).length;
      assert.ok(seen >= 72, `picture ${i + 1} shows its colour at only ${seen} of 81 points`);
    }
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});

/**
 * The controls (buttons, fields, lists) of the `index`-th item matching
 * `selector` that another item covers: at the centre of each, the item on
 * top is not the control itself.
 */
function coveredControls(page, selector, index = 0) {
  return page.evaluate(
    ({ selector, index }) => {
      const item = document.querySelectorAll(selector)[index];
      return [...item.querySelectorAll("button, input, select, textarea")]
        .filter((c) => c.getClientRects().length > 0)
        .filter((c) => {
          const r = c.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !(hit && c.contains(hit));
        })
        .map((c) => c.getAttribute("aria-label") ?? c.getAttribute("title") ?? (c.textContent.trim() || c.className));
    },
    { selector, index },
  );
}

const FULL_COLOURS = [
  [220, 40, 40],
  [40, 160, 60],
  [40, 80, 220],
  [230, 150, 20],
];
const PAGE_FULL = "Trang đã đầy — mục mới che một phần nội dung";

describeWithCore("inserts on a page about half full", () => {
  let session;
  before(async () => {
    const files = Object.fromEntries(FULL_COLOURS.map((rgb, i) => [`Hình ${i + 1}.png`, png(300, 200, rgb)]));
    session = await startCoreSession("vellora-e2e-placement-full-", files, Object.keys(files));
  });
  after(async () => {
    await session?.close();
  });

  it("lets inserts that find no room cover part of the page, never an item whole, and says the page is full", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await newNotebook(page);
    // Every toast shown from here on, however soon it goes.
    await page.evaluate(() => {
      window.__toastsSeen = [];
      window.__VELLORA_PREVIEW__.app.subscribe((s) => {
        for (const t of s.toasts) if (!window.__toastsSeen.includes(t.text)) window.__toastsSeen.push(t.text);
      });
    });
    const seen = () => page.evaluate(() => window.__toastsSeen);
    const { tab, press, picture, formula } = ribbon(page);

    // The page about half full: pictures, two 3-D models, a margin note, formulas, a calculator and the timer.
    for (const n of [1, 2, 3]) await picture(n);
    await tab("Toán & 3D");
    await press("Hình chóp 3D");
    await press("Hình chóp 3D");
    await tab("Chèn");
    await press("Ghi chú lề");
    await formula();
    await formula();
    await tab("Toán & 3D");
    await press("Máy tính");
    await tab("Chèn");
    await press("Đồng hồ lớp");
    await page.locator(".classroom-timer").waitFor();
    assert.ok(!(await seen()).includes(PAGE_FULL), `a page with room said it is full: ${JSON.stringify(await seen())}`);

    // The name picker still finds room for its card as drawn, list and all.
    await press("Gọi tên");
    await page.locator(".classroom-picker").waitFor();
    const beside = await page.locator(WIDGETS + ", .text-box-node").evaluateAll((els) =>
      els.map((el) => ({ what: `${el.className}`, ...el.getBoundingClientRect().toJSON() })),
    );
    const card = beside.find((b) => b.what.includes("classroom-picker"));
    const under = beside.filter((b) => b !== card && overlapShare(b, card) > 0.05).map((b) => b.what);
    assert.deepEqual(under, [], "the name picker covers what was there");
    assert.ok(!(await seen()).includes(PAGE_FULL), `the picker found room but said the page is full`);

    // Then one more picture and a graph: no room is left for them.
    await picture(4);
    await tab("Toán & 3D");
    await press("Đồ thị & BBT");
    await page.waitForFunction(() => [...document.querySelectorAll(".image-node img")].filter((i) => i.complete && i.naturalWidth === 300).length === 4);
    assert.ok((await seen()).includes(PAGE_FULL), `no word that the page is full: ${JSON.stringify(await seen())}`);

    // Every item still shows: at some point of a 9 × 9 grid over it, it is the one on top.
    while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/full-page.png` });
    const hidden = await page.evaluate((selector) =>
      [...document.querySelectorAll(selector)]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          for (let k = 0; k < 81; k++) {
            const x = r.left + r.width * (0.1 + 0.1 * (k % 9));
            const y = r.top + r.height * (0.1 + 0.1 * Math.floor(k / 9));
            if (el.contains(document.elementFromPoint(x, y))) return false;
          }
          return true;
        })
        .map((el) => el.className),
      WIDGETS + ", .text-box-node",
    );
    assert.deepEqual(hidden, []);
    assert.deepEqual(await coveredControls(page, ".graph-frame"), [], "the graph's controls are under another item");

    // A second calculator covers part of the page too, but none of its own keys nor those of the first.
    await press("Máy tính");
    await page.waitForFunction(() => document.querySelectorAll(".calculator").length === 2);
    while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();
    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/full-page-calculators.png` });
    assert.deepEqual(await coveredControls(page, ".calculator", 1), [], "the new calculator's keys are under another item");
    assert.deepEqual(await coveredControls(page, ".calculator", 0), [], "the first calculator's keys are under another item");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});

describeWithCore("an insert on a screen of 1280 × 720", () => {
  let session;
  before(async () => {
    session = await startCoreSession("vellora-e2e-placement-small-", { "Ảnh.png": png(300, 200, [40, 160, 60]) }, ["Ảnh.png"]);
  });
  after(async () => {
    await session?.close();
  });

  it("lands a graph with every control of its own free to press, after a margin note, a formula, a picture and a pyramid", async () => {
    const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
    await page.setViewportSize({ width: 1280, height: 720 });
    await newNotebook(page);
    const { tab, press, picture, formula } = ribbon(page);

    await tab("Chèn");
    await press("Ghi chú lề");
    await formula();
    await picture(1);
    await tab("Toán & 3D");
    await press("Hình chóp 3D");
    await page.locator(".three-d-frame").waitFor();
    await press("Đồ thị & BBT");
    await page.locator(".graph-frame").waitFor();
    while ((await page.locator(".toast-close").count()) > 0) await page.locator(".toast-close").first().click();

    await page.screenshot({ path: `${process.env.VELLORA_E2E_SHOTS ?? session.dir}/small-screen-graph.png` });
    assert.deepEqual(await coveredControls(page, ".graph-frame"), [], "the graph's controls are under another item");
    // Nor does the graph lie over the controls of the frame.
    assert.deepEqual(await coveredControls(page, ".three-d-frame"), [], "the frame's controls are under the graph");
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
