// A backup of a library of many notebooks with large pictures, written by the
// real core (`vellora-cli serve`): Settings shows how far it has come, and the
// close question names it while it is written.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";
import { saveThroughPage } from "./largeLesson.mjs";

const LESSONS = 30;
// Pictures that do not compress: each notebook takes the package a moment.
const PICTURE_BYTES = 4 * 1024 * 1024;

const notebook = (id, title) => ({
  schemaVersion: 2,
  id,
  title,
  pages: [{ id: "pg_1", strokes: [] }],
});

describeWithCore("a backup's progress against the core", () => {
  it("shows lessons written and a bar in Settings, and the close question names the backup", async () => {
    const session = await startCoreSession("vellora-backup-progress-", {}, ["Lớp 5A.vellorabackup"]);
    try {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
      for (let i = 1; i <= LESSONS; i++) {
        const id = `les_backup_${String(i).padStart(2, "0")}`;
        const [status, body] = await saveThroughPage(page, notebook(id, `Bài ${i}`));
        assert.equal(status, 200, body);
        // A picture stored in the notebook's folder under its content's name, as the core stores one.
        const bytes = randomBytes(PICTURE_BYTES);
        const assets = join(session.dir, "data", "lessons", id, "assets");
        mkdirSync(assets, { recursive: true });
        writeFileSync(join(assets, `${createHash("sha256").update(bytes).digest("hex")}.png`), bytes);
      }

      await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Cài đặt" });
      await dialog.getByRole("button", { name: "Sao lưu (.vellorabackup)" }).click();
      const line = dialog.locator(".backup-progress");
      await line.getByText(new RegExp(`^Đang ghi bản sao lưu… \\d+/${LESSONS} sổ \\(\\d+%\\)$`)).waitFor();
      const [text, bar] = await line.evaluate((el) => {
        const progress = el.querySelector("progress");
        return [el.querySelector("p").textContent, [progress.value, progress.max]];
      });
      const [, done, percent] = text.match(/(\d+)\/\d+ sổ \((\d+)%\)/).map(Number);
      assert.deepEqual(bar, [done, LESSONS], text);
      assert.equal(percent, Math.floor((100 * done) / LESSONS), text);

      // The window asks the page to close, as the desktop host does, while the package is written:
      // the question says what closing would stop.
      assert.equal(
        await page.evaluate(() => window.dispatchEvent(new Event("vellora:close-request", { cancelable: true }))),
        false,
      );
      const question = page.getByRole("dialog", { name: "Xác nhận" });
      await question.waitFor();
      assert.match(await question.locator("p").textContent(), /^Bản sao lưu vẫn đang được ghi\. .*Vẫn đóng\?$/);
      await question.getByRole("button", { name: "Huỷ" }).click();

      // Kept open, the backup finishes, and its line goes.
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().toasts.length > 0);
      assert.deepEqual(
        await page.evaluate(() => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => [t.kind, t.text])),
        [["ok", `Đã sao lưu ${LESSONS} sổ, 0 thư mục.`]],
      );
      await line.waitFor({ state: "detached" });
      assert.ok(existsSync(join(session.dir, "Lớp 5A.vellorabackup")));
      assert.deepEqual(
        readdirSync(session.dir).filter((name) => name.endsWith(".tmp")),
        [],
      );
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await session.close();
    }
  });
});
