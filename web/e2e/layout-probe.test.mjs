// The layout checker that the screen walks rely on, tried on faults planted
// in a small page: every walk asserts its findings empty, so each kind of
// fault must first be shown to be found. The page starts clean, and each case
// plants one fault into it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser } from "./browser.mjs";
import { coveredControls, cutTexts, textsUnder } from "./layoutProbe.mjs";

const PAGE = `<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><style>
  body { margin: 0; font: 16px sans-serif; }
  main { padding: 40px; width: 600px; }
  label { margin-right: 12px; }
  button { margin-right: 12px; padding: 4px 10px; }
  .toast { position: fixed; left: 24px; top: 30px; width: 420px; padding: 12px; background: #1e293b; color: white; }
  .veil { position: absolute; background: white; }
</style></head><body><main>
  <h2 id="title">Thư viện bài giảng</h2>
  <p><label id="name-label" for="name">Tên bài</label><input id="name" value="Bài 1"></p>
  <p><button id="save">Lưu</button><button id="export">Xuất PDF</button></p>
  <div class="toast" hidden>Đã lưu bài giảng</div>
</main></body></html>`;

/** Every finding of the three checks on the whole page. */
async function findings(page) {
  return {
    covered: await coveredControls(page),
    cut: await cutTexts(page),
    underToast: await textsUnder(page, ".toast"),
  };
}

const CASES = [
  {
    fault: "a button another element lies over",
    plant: () => {
      const box = document.getElementById("save").getBoundingClientRect();
      const veil = document.createElement("div");
      veil.className = "veil";
      Object.assign(veil.style, { left: `${box.left - 4}px`, top: `${box.top - 4}px`, width: `${box.width + 8}px`, height: `${box.height + 8}px` });
      document.body.append(veil);
    },
    found: ({ covered }) => covered.some((f) => /^button “Lưu”$/.test(f.control) && /^div\.veil/.test(f.under)),
  },
  {
    fault: "a label cut short by its box",
    plant: () => {
      Object.assign(document.getElementById("name-label").style, {
        display: "inline-block",
        width: "30px",
        whiteSpace: "nowrap",
        overflow: "hidden",
        textOverflow: "ellipsis",
      });
    },
    found: ({ cut }) => cut.some((f) => /^label “Tên bài”$/.test(f.text) && f.cut === "width" && f.needs > f.has),
  },
  {
    fault: "a one-line button label wrapped onto a second line",
    plant: () => {
      document.getElementById("export").style.width = "48px";
    },
    found: ({ cut }) => cut.some((f) => /^button “Xuất PDF”$/.test(f.text) && f.cut === "wrapped" && f.lines >= 2),
  },
  {
    fault: "a heading under a toast",
    plant: () => {
      document.querySelector(".toast").hidden = false;
    },
    found: ({ underToast }) => underToast.some((name) => /^h2 “Thư viện bài giảng”$/.test(name)),
  },
];

describe("the layout checker finds what it is there to find", () => {
  let browser;
  let page;
  before(async () => {
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });
  after(async () => {
    await browser?.close();
  });

  it("finds nothing on the page before a fault is planted", async () => {
    await page.setContent(PAGE);
    assert.deepEqual(await findings(page), { covered: [], cut: [], underToast: [] });
  });

  for (const { fault, plant, found } of CASES) {
    it(`finds ${fault}`, async () => {
      await page.setContent(PAGE);
      await page.evaluate(plant);
      const all = await findings(page);
      assert.ok(found(all), `not found among ${JSON.stringify(all, null, 1)}`);
    });
  }
});
