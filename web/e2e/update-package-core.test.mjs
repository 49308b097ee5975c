// An update whose manifest holds this platform's signed package, checked and
// installed by the real core against a release server on 127.0.0.1: the bell
// shows the package's own size, and the install hands the verified file to
// the desktop's package installer (here a script that records its arguments).
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { CLI, startServe } from "./core.mjs";

const VERSION = "2.1.0";
// 1.5 MiB: the bell shows "· 1.5 MB"; the Windows installer claims 50 MiB.
const PACKAGE = Buffer.alloc(1_572_864, 7);

/** A release server on 127.0.0.1 signing its manifest with a key made for the run. */
async function startReleaseServer() {
  const { privateKey } = generateKeyPairSync("ed25519");
  const publicHex = Buffer.from(privateKey.export({ format: "jwk" }).x, "base64url").toString("hex");
  const entry = (platform, url, bytes, sizeBytes) => {
    const digest = createHash("sha256").update(bytes).digest("hex");
    const text = `VELLORA-ART1\n${VERSION}\n${platform}\n${digest}`;
    return { url, sha256: digest, signature: sign(null, Buffer.from(text), privateKey).toString("base64url"), sizeBytes };
  };
  let packageHits = 0;
  const server = createServer((req, res) => {
    const { port } = server.address();
    if (req.url === "/releases/latest.json") {
      const manifest = {
        version: VERSION,
        title: "Vellora 2.1",
        notes: ["Sửa lỗi lưu sổ"],
        releasePageUrl: "https://download.ormivale.net/releases/2.1.0",
        platforms: {
          "windows-x86_64": entry("windows-x86_64", `http://127.0.0.1:${port}/files/Vellora.msi`, Buffer.from("msi"), 52_428_800),
          "linux-x86_64": entry("linux-x86_64", `http://127.0.0.1:${port}/files/vellora_2.1.0_amd64.deb`, PACKAGE, PACKAGE.length),
        },
      };
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(manifest));
    } else if (req.url === "/files/vellora_2.1.0_amd64.deb") {
      packageHits++;
      res.writeHead(200, { "content-type": "application/octet-stream" }).end(PACKAGE);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    host: `127.0.0.1:${server.address().port}`,
    publicHex,
    packageHits: () => packageHits,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

describe("an update with this platform's package", { skip: CLI ? false : "VELLORA_CLI is not set: no core to serve the page" }, () => {
  let browser;
  let core;
  let release;
  let dir;
  let told;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vellora-e2e-update-package-"));
    release = await startReleaseServer();
    told = join(dir, "installer-argv.txt");
    const installer = join(dir, "installer");
    writeFileSync(installer, `#!/bin/sh\n{ echo "$#"; printf '%s\\n' "$@"; } > '${told}'\n`, { mode: 0o755 });
    core = await startServe(join(dir, "data"), [], [
      "--release-host", release.host, "--release-http", "--release-key", release.publicHex,
      "--package-installer", installer,
    ]);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    await release?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const toldArgs = async () => {
    for (let i = 0; i < 200 && !existsSync(told); i++) await new Promise((ok) => setTimeout(ok, 50));
    return existsSync(told) ? readFileSync(told, "utf8").split("\n").filter(Boolean) : [];
  };

  it("shows the package's size in the bell and hands the verified package to the installer", async () => {
    const { page, pageErrors, offsite } = await openPage(browser.context, core.url);
    await page.locator(".update-bell.has-update").click();
    const popover = page.getByRole("dialog", { name: "Thông báo cập nhật Vellora" });
    await popover.getByText("Đã xác thực chữ ký số Ed25519 & mã băm SHA-256").waitFor();
    const banner = await popover.locator(".update-banner").innerText();
    assert.match(banner, /· 1\.5 MB/);
    assert.doesNotMatch(banner, /50\.0 MB/);

    await popover.getByRole("button", { name: `Tải và cài đặt v${VERSION}` }).click();
    await page.getByText("Đã xác minh chữ ký số và mở bộ cài đặt", { exact: false }).waitFor();
    const saved = join(dir, "data", "updates", "Vellora-2.1.0-update.deb");
    assert.deepEqual(await toldArgs(), ["1", saved]);
    assert.ok(readFileSync(saved).equals(PACKAGE));
    assert.equal(release.packageHits(), 1);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(offsite, []);
  });
});
