// An update whose manifest holds this platform's signed package, checked and
// installed by the real core against a release server on 127.0.0.1: the bell
// shows the package's own size, and the install hands the verified file to
// the desktop's package installer (here a script that records its arguments
// and ends with the status the test sets). xdg-open, which opens the release
// page, is a script of the same kind on the core's PATH. Both end with 3 as
// xdg-open does when nothing on the desktop takes the file or the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { describeWithCore, startServe } from "./core.mjs";

const VERSION = "2.1.0";
const PAGE = "https://download.ormivale.net/releases/2.1.0";
const TAKEN = "Đã xác minh chữ ký số và mở bộ cài đặt — hãy đóng Vellora nếu bộ cài yêu cầu.";
const NOT_TAKEN =
  "Đã tải và xác minh gói cập nhật, nhưng máy này chưa có chương trình nào mở được gói cài đặt .deb. Bạn có thể " +
  "tải bản mới từ trang phát hành chính thức.";

/** A real package of this program at VERSION, about 1.5 MiB, built with dpkg-deb in `dir`. */
function buildPackage(dir) {
  const root = join(dir, "package");
  mkdirSync(join(root, "DEBIAN"), { recursive: true });
  mkdirSync(join(root, "usr/share/vellora"), { recursive: true });
  writeFileSync(
    join(root, "DEBIAN/control"),
    `Package: vellora\nVersion: ${VERSION}\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nDescription: test\n`,
  );
  writeFileSync(join(root, "usr/share/vellora/payload"), Buffer.alloc(1_572_864, 7));
  const out = join(dir, "vellora_2.1.0_all.deb");
  execFileSync("dpkg-deb", ["-Znone", "--build", root, out], { stdio: "ignore" });
  return readFileSync(out);
}

/**
 * A release server on 127.0.0.1 signing its manifest with a key made for the
 * run; with `forced` set, its signed minimum is this release.
 */
async function startReleaseServer(pkg) {
  const { privateKey } = generateKeyPairSync("ed25519");
  const publicHex = Buffer.from(privateKey.export({ format: "jwk" }).x, "base64url").toString("hex");
  const signed = (text) => sign(null, Buffer.from(text), privateKey).toString("base64url");
  const entry = (platform, url, bytes, sizeBytes) => {
    const digest = createHash("sha256").update(bytes).digest("hex");
    return { url, sha256: digest, signature: signed(`VELLORA-ART1\n${VERSION}\n${platform}\n${digest}`), sizeBytes };
  };
  let packageHits = 0;
  const release = { forced: false };
  const server = createServer((req, res) => {
    const { port } = server.address();
    if (req.url === "/releases/latest.json") {
      const manifest = {
        version: VERSION,
        title: "Vellora 2.1",
        notes: ["Sửa lỗi lưu sổ"],
        releasePageUrl: PAGE,
        platforms: {
          "windows-x86_64": entry("windows-x86_64", `http://127.0.0.1:${port}/files/Vellora.msi`, Buffer.from("msi"), 52_428_800),
          "linux-x86_64": entry("linux-x86_64", `http://127.0.0.1:${port}/files/vellora_2.1.0_amd64.deb`, pkg, pkg.length),
        },
      };
      if (release.forced) {
        manifest.minSupportedVersion = VERSION;
        manifest.controlSignature = signed(`VELLORA-CTL1\n${VERSION}\n${VERSION}\n\n`);
      }
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(manifest));
    } else if (req.url === "/files/vellora_2.1.0_amd64.deb") {
      packageHits++;
      res.writeHead(200, { "content-type": "application/octet-stream" }).end(pkg);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return Object.assign(release, {
    host: `127.0.0.1:${server.address().port}`,
    publicHex,
    packageHits: () => packageHits,
    close: () => new Promise((ok) => server.close(ok)),
  });
}

describeWithCore("an update with this platform's package", () => {
  let browser;
  let core;
  let release;
  let dir;
  let pkg;
  let told;
  let opened;
  /** The statuses the fake installer and the fake xdg-open end with. */
  let installerEnds;
  let openerEnds;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-update-package-"));
    pkg = buildPackage(dir);
    release = await startReleaseServer(pkg);
    told = join(dir, "installer-argv.txt");
    opened = join(dir, "opened.txt");
    installerEnds = join(dir, "installer-status");
    openerEnds = join(dir, "opener-status");
    const installer = join(dir, "installer");
    writeFileSync(installer, `#!/bin/sh\n{ echo "$#"; printf '%s\\n' "$@"; } > '${told}'\nexit $(cat '${installerEnds}')\n`, {
      mode: 0o755,
    });
    const bin = join(dir, "bin");
    mkdirSync(bin);
    writeFileSync(
      join(bin, "xdg-open"),
      `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\nexit $(cat '${openerEnds}')\n`,
      { mode: 0o755 },
    );
    core = await startServe(
      join(dir, "data"),
      [],
      ["--release-host", release.host, "--release-http", "--release-key", release.publicHex, "--package-installer", installer],
      { PATH: `${bin}:${process.env.PATH}` },
    );
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    await release?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** The next install and page opening end with these statuses; nothing handed over is left from before. */
  const ending = (installer, opener) => {
    writeFileSync(installerEnds, String(installer));
    writeFileSync(openerEnds, String(opener));
    rmSync(told, { force: true });
  };
  // The core answers only once the installer or opener has ended: what they wrote is whole by the toast.
  const toldArgs = () => (existsSync(told) ? readFileSync(told, "utf8").split("\n").filter(Boolean) : []);
  const openedPages = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
  const saved = () => join(dir, "data", "updates", "Vellora-2.1.0-update.deb");
  const toast = (page, kind, text) => page.locator(`.toast-${kind}`, { hasText: text }).first().waitFor();

  it("shows the package's size in the bell and hands the verified package to the installer", async () => {
    release.forced = false;
    ending(0, 0);
    const hits = release.packageHits();
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".update-bell.has-update").click();
    const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
    // What the check verified, in a teacher's words; the package is not downloaded yet.
    await popover.getByText("Thông tin bản cập nhật có chữ ký xác nhận của Vellora").waitFor();
    assert.equal(await popover.getByText(/Ed25519|SHA-256/).count(), 0);
    const banner = await popover.locator(".update-banner").innerText();
    assert.match(banner, new RegExp(`· ${(pkg.length / 1_048_576).toFixed(1).replace(".", "\\.")} MB`));
    assert.doesNotMatch(banner, /50\.0 MB/);

    await popover.getByRole("button", { name: `Tải và cài đặt v${VERSION}` }).click();
    await toast(page, "ok", TAKEN);
    assert.deepEqual(toldArgs(), ["1", saved()]);
    assert.ok(readFileSync(saved()).equals(pkg));
    assert.equal(release.packageHits(), hits + 1);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("says so in the bell when nothing takes the package, and shows the page's address when no browser opens it", async () => {
    release.forced = false;
    ending(3, 3);
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".update-bell.has-update").click();
    const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
    await popover.getByRole("button", { name: `Tải và cài đặt v${VERSION}` }).click();
    await toast(page, "info", NOT_TAKEN);
    assert.deepEqual(toldArgs(), ["1", saved()]);
    // The popover now offers the release page instead of a second try.
    await popover.getByText("Tải bản mới từ trang phát hành chính thức của Vellora").waitFor();
    await popover.getByRole("button", { name: "Mở trang tải bản mới" }).click();
    await toast(page, "error", "Không mở được trình duyệt");
    assert.equal(await popover.getByRole("textbox", { name: "Địa chỉ trang phát hành" }).inputValue(), PAGE);
    assert.equal(openedPages().at(-1), PAGE);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("keeps a way out of the forced-update dialog when nothing takes the package", async () => {
    release.forced = true;
    ending(3, 3);
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    const forced = page.getByRole("alertdialog", { name: "Cần cập nhật Vellora để tiếp tục" });
    await forced.getByRole("button", { name: `Cập nhật lên v${VERSION}` }).click();
    await toast(page, "info", NOT_TAKEN);
    await forced.getByText("Chưa cài tự động được.", { exact: false }).waitFor();
    const pageButton = forced.getByRole("button", { name: "Mở trang phát hành" });

    // No browser either: the address stays in the dialog, to copy.
    await pageButton.click();
    await toast(page, "error", "Không mở được trình duyệt");
    const address = forced.getByRole("textbox", { name: "Địa chỉ trang phát hành" });
    assert.equal(await address.inputValue(), PAGE);

    ending(3, 0);
    await pageButton.click();
    await toast(page, "info", "Đã mở trang phát hành chính thức của Vellora.");
    assert.equal(openedPages().at(-1), PAGE);
    assert.equal(await forced.isVisible(), true);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("still offers the release page in the forced-update dialog once the installer took the package", async () => {
    release.forced = true;
    ending(0, 0);
    const { page, pageErrors } = await openPage(browser.context, core.url);
    const forced = page.getByRole("alertdialog", { name: "Cần cập nhật Vellora để tiếp tục" });
    await forced.getByRole("button", { name: `Cập nhật lên v${VERSION}` }).click();
    await toast(page, "ok", TAKEN);
    assert.deepEqual(toldArgs(), ["1", saved()]);
    // An installer closed without installing leaves the teacher here: the page is still offered.
    await forced.getByRole("button", { name: "Mở trang phát hành" }).waitFor();
    assert.equal(await forced.getByText("Chưa cài tự động được.", { exact: false }).count(), 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
