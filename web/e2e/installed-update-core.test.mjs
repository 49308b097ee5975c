// An update installed while the program runs, against the real core: the
// file the core takes for its running program is replaced the way a package
// install replaces it, and the package database's status file lists the new
// version. When the window comes forward the page says so once, with the
// restart; the downloaded package is removed; the restart saves first and
// is then asked of the core.
import assert from "node:assert/strict";
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage } from "./browser.mjs";
import { CLI, launchProbedBrowser, startServe } from "./core.mjs";

const NEWS = "Đã cài Vellora v2.1.0 — đóng và mở lại để dùng bản mới";
const statusOf = (version) => `Package: vellora\nStatus: install ok installed\nVersion: ${version}\n\n`;

describe("an update installed while the program runs, against the real core", { skip: CLI ? false : "VELLORA_CLI is not set: no core to serve the page" }, () => {
  let dir;
  let core;
  let browser;
  const paths = {};
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-installed-"));
    Object.assign(paths, {
      program: join(dir, "vellora"),
      link: join(dir, "exe"),
      status: join(dir, "status"),
      data: join(dir, "data"),
    });
    paths.download = join(paths.data, "updates", "Vellora-2.1.0-update.deb");
    writeFileSync(paths.program, "the running program");
    symlinkSync(paths.program, paths.link);
    // A running program keeps its file: its inode is not given to the next
    // one written, which an install over it would otherwise look like.
    linkSync(paths.program, join(dir, "running"));
    writeFileSync(paths.status, statusOf("2.0.0~beta.2"));
    mkdirSync(join(paths.data, "updates"), { recursive: true });
    writeFileSync(paths.download, "the verified package");
    core = await startServe(paths.data, [], ["--program-link", paths.link, "--package-database", dir]);
    browser = await launchProbedBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("says once that the new version is installed, and the restart saves before it asks the core", async () => {
    const { page, pageErrors } = await openPage(browser.context, core.url);
    const notice = page.locator(".installed-update");
    const asked = () => page.waitForResponse((r) => r.url().endsWith("/update_installed"));
    // Two frames after the answer: whatever it shows is drawn by then.
    const drawn = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    await page.locator(".blank-card").waitFor();
    let answer = asked();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await answer;
    await drawn();
    assert.equal(await notice.count(), 0, "nothing is said before anything was installed");

    // The package installer replaces the program's file and records the version.
    writeFileSync(`${paths.program}.new`, "the installed program");
    renameSync(`${paths.program}.new`, paths.program);
    writeFileSync(paths.status, statusOf("2.1.0"));
    await page.evaluate(() => window.dispatchEvent(new Event("vellora:installed-check")));
    await notice.waitFor();
    assert.equal(await notice.locator("span").innerText(), NEWS);
    assert.equal(existsSync(paths.download), false, "the installed package was removed from the downloads");

    // Put off, it is not said again when the window comes forward.
    await notice.getByRole("button", { name: "Để sau" }).click();
    answer = asked();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await answer;
    await drawn();
    assert.equal(await notice.count(), 0);

    // Said again for a newer install, and this time the teacher restarts.
    writeFileSync(`${paths.program}.new`, "a newer program");
    renameSync(`${paths.program}.new`, paths.program);
    writeFileSync(paths.status, statusOf("2.2.0"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await notice.waitFor();
    assert.match(await notice.locator("span").innerText(), /^Đã cài Vellora v2\.2\.0 /);
    const restarted = page.waitForResponse((r) => r.url().endsWith("/update_restart"));
    await notice.getByRole("button", { name: "Khởi động lại" }).click();
    assert.equal((await restarted).status(), 200);
    const log = readFileSync(join(paths.data, "logs", "app.log"), "utf8");
    assert.match(log, /"cmd":"update_restart"/);
    assert.deepEqual(pageErrors, []);
  });
});
