// The settings screen and the backups in Chromium against the real core
// (`vellora-cli serve`): a desktop without a keyring, and a library with a
// notebook that can no longer be read.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import { openPage } from "./browser.mjs";
import { describeWithCore, startCoreSession } from "./core.mjs";

const probe = (page, fn, arg) => page.evaluate(fn, arg);
const toasts = (page) => probe(page, () => window.__VELLORA_PREVIEW__.app.getState().toasts.map((t) => [t.kind, t.text]));

/** Starts a notebook from the gallery, names it, and waits until the library lists it; gives its id. */
async function startNotebook(page, title) {
  await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().libraryLoaded);
  const before = await probe(page, () => window.__VELLORA_PREVIEW__.app.getState().lessons.length);
  await page.locator('.template-card[data-paper="dots_5mm"]').click();
  await page.waitForSelector(".board-stack:not(.hidden)");
  await page.waitForFunction((n) => window.__VELLORA_PREVIEW__.app.getState().lessons.length === n + 1, before);
  const id = await probe(page, () => window.__VELLORA_PREVIEW__.services.engine.doc.id);
  await probe(
    page,
    async ({ title }) => {
      const { services } = window.__VELLORA_PREVIEW__;
      services.engine.commit({ ...services.engine.doc, title });
      await services.lessons.flushOrThrow();
    },
    { title },
  );
  return id;
}

describeWithCore("settings and backups against the core", () => {
  it("fills in every section it can read when the desktop keyring is missing, without a toast", async () => {
    // The core keeps keys in the desktop keyring, and no session bus answers here.
    const session = await startCoreSession("vellora-nokeyring-", {}, [], ["--keyring"], {
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/vellora-no-bus",
    });
    try {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      for (const opening of [1, 2]) {
        await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Cài đặt" });
        await dialog.getByTestId("ai-key-hint").getByText("Kho khoá của máy tính chưa sẵn sàng", { exact: false }).waitFor();
        await dialog.getByTestId("ai-quota-summary").getByText("Hạn mức AI hôm nay:", { exact: false }).waitFor();
        await dialog.getByTestId("telemetry-summary").getByText("Đo lường cục bộ:", { exact: false }).waitFor();
        await page.waitForFunction(
          () => !document.querySelector("[data-testid=recognition-line]").textContent.includes("Đang kiểm tra"),
        );
        assert.match(await dialog.getByTestId("ai-key-hint").textContent(), /GNOME Keyring/);
        assert.deepEqual(await toasts(page), [], `opening ${opening}`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
      }
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await session.close();
    }
  });

  it("shows a backup that skipped a broken notebook the same way from the command and from Settings", async () => {
    const session = await startCoreSession("vellora-partial-backup-", {}, ["first.vellorabackup", "second.vellorabackup"]);
    try {
      const { page, pageErrors } = await openPage(session.browser.context, session.core.url);
      const broken = await startNotebook(page, "Toán 7 hỏng");
      await page.getByRole("button", { name: "Trang chủ" }).first().click();
      await startNotebook(page, "Lý 8");
      // The first notebook's file and its previous save become unreadable.
      for (const name of ["lesson.json", "lesson.prev.json"]) {
        writeFileSync(join(session.dir, "data", "lessons", broken, name), "{ hỏng");
      }
      const expected = [
        "error",
        "Đã sao lưu 1 sổ, 0 thư mục. Bỏ qua 1 sổ hỏng không đọc được (“Toán 7 hỏng”: Tệp sổ bị hỏng): chưa nên xoá dữ liệu.",
      ];

      await page.keyboard.press("Control+k");
      await page.keyboard.type("Sao lưu toàn bộ thư viện");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().toasts.length > 0);
      assert.deepEqual((await toasts(page)).at(-1), expected);
      await probe(page, () => {
        const { toasts, dismissToast } = window.__VELLORA_PREVIEW__.app.getState();
        for (const t of toasts) dismissToast(t.id);
      });

      await page.getByRole("button", { name: "Cài đặt", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Cài đặt" });
      await dialog.getByRole("button", { name: "Sao lưu (.vellorabackup)" }).click();
      await page.waitForFunction(() => window.__VELLORA_PREVIEW__.app.getState().toasts.length > 0);
      assert.deepEqual((await toasts(page)).at(-1), expected);
      assert.deepEqual(pageErrors, []);
      await page.close();
    } finally {
      await session.close();
    }
  });
});
