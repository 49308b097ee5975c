// The library's search box against the real core, with text whose marks are
// written apart from their letters (as text copied from many PDFs and web
// pages is): such titles and texts and the same words typed with composed
// letters find each other, either way round.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, launchProbedBrowser, saveLessonThroughCore, startServe } from "./core.mjs";

const nfd = (text) => text.normalize("NFD");

// Each notebook: its title and the text of a text box on its page.
const NOTEBOOKS = [
  { id: "les_00000000000000000001", title: "Hóa học 10", text: "" },
  { id: "les_00000000000000000002", title: nfd("Hóa học 11"), text: "" },
  { id: "les_00000000000000000003", title: "Bài đọc 1", text: "Tiếng Việt lớp 5" },
  { id: "les_00000000000000000004", title: "Bài đọc 2", text: nfd("Tiếng Việt lớp 6") },
  { id: "les_00000000000000000005", title: "Vật lí", text: "Ước lượng sai số" },
];
const HOA_HOC = ["les_00000000000000000001", "les_00000000000000000002"];
const TIENG_VIET = ["les_00000000000000000003", "les_00000000000000000004"];

// The query as typed or pasted, and the notebooks it finds.
const SEARCHES = [
  ["hóa học", HOA_HOC],
  [nfd("Hóa học"), HOA_HOC],
  ["hoa hoc", HOA_HOC],
  [nfd("học 11"), [HOA_HOC[1]]],
  ["Tiếng Việt", TIENG_VIET],
  [nfd("tiếng việt"), TIENG_VIET],
  [nfd("Việt lớp 6"), [TIENG_VIET[1]]],
  [nfd("ước lượng"), ["les_00000000000000000005"]],
];

function seedNotebook(data, { id, title, text }) {
  const page = { id: "p1", strokes: [], elements: [], texts: text ? [{ id: "t1", x: 40, y: 40, text }] : [] };
  saveLessonThroughCore(data, { schemaVersion: 2, id, title, boardMode: "pages", paperPreset: "white", pages: [page] });
}

describeWithCore("library search with marks apart from their letters", () => {
  let dir;
  let core;
  let browser;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-search-"));
    const data = join(dir, "data");
    for (const notebook of NOTEBOOKS) seedNotebook(data, notebook);
    core = await startServe(data);
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("finds composed and decomposed titles and texts by either form of the words", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    const box = page.getByRole("searchbox", { name: "Tìm sổ trong thư viện" });
    const note = page.locator(".search-note");
    const cards = page.locator(".doc-card[data-lesson-id], .doc-row[data-lesson-id]");
    // Every notebook is listed, its title as it was written.
    await cards.first().waitFor();
    for (const { id, title } of NOTEBOOKS) {
      await page.locator(`[data-lesson-id="${id}"]`).getByText(title, { exact: true }).waitFor();
    }

    for (const [query, expected] of SEARCHES) {
      // Emptied first, the note goes, so the next one to show is this query's answer.
      await box.fill("");
      await note.waitFor({ state: "detached" });
      await box.fill(query);
      await note.waitFor();
      const found = await cards.evaluateAll((els) => els.map((el) => el.getAttribute("data-lesson-id")));
      assert.deepEqual(found.sort(), [...expected].sort(), `${JSON.stringify(query)} (${query === query.normalize("NFC") ? "composed" : "decomposed"})`);
    }
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });
});
