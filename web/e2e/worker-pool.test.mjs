// The front end's worker pool in a real browser with real workers: a
// request is always settled, however its worker ends (dies while working,
// never starts, is closed), and each caller then does what it promises (its
// own way on the page's thread, or a failure like a dropped connection's).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBuiltPage } from "./builtPage.mjs";

describe("the worker pool", () => {
  let built;
  before(async () => {
    built = await startBuiltPage("workerPool");
  });
  after(async () => {
    await built?.close();
  });

  /** Runs one check in a fresh page. */
  async function check(group, name) {
    const page = await built.context.newPage();
    try {
      await page.goto(built.url);
      await page.waitForFunction(() => document.title === "ready");
      return await page.evaluate(([g, n]) => window[g][n](), [group, name]);
    } finally {
      await page.close();
    }
  }

  it("settles every waiting request when a worker dies in the middle of one, and refuses later ones", async () => {
    assert.deepEqual(await check("poolChecks", "diesMidRequest"), {
      first: "answered 7",
      settled: ["lost", "lost", "lost"],
      open: false,
      later: "lost",
      orNull: null,
    });
  });

  it("settles a request whose worker never starts, and refuses only a request a worker cannot take", async () => {
    assert.deepEqual(await check("poolChecks", "neverStarts"), { settled: "lost", open: false });
    assert.deepEqual(await check("poolChecks", "unsendable"), { before: "answered 1", refused: "lost", after: "answered 2", open: true });
  });

  it("hands a reply in parts to its waiter, and settles a held request when the pool is closed", async () => {
    assert.deepEqual(await check("poolChecks", "partsThenClosed"), { parts: [1, 2, 3], whole: "whole", held: "lost", open: false });
  });

  for (const [caller, expected] of [
    ["offThreadPost", "TypeError"],
    ["pagePainter", "answered null"],
    ["opaqueEncoder", "answered null"],
    ["canvasEncoder", "toBlob's bytes"],
    ["pdfWriter", "lost"],
  ]) {
    it(`${caller}: its request settles when its worker dies while working on it`, async () => {
      assert.equal(await check("callerChecks", caller), expected);
    });
  }
});
