// Injected by the desktop test host for reads-window.sh, after
// page-helpers.js: once the home screen shows, stores files of the sizes
// where a reader of parts meets a file's end through the window's ipc:
// scheme, and reads each back whole and as the board reads a picture, in
// parts. Says "read SIZE whole|parts ok|wrong|failed …" for each, the
// asset_read requests it sent past a file's end, then "reads done".
(() => {
  const say = (text) => console.log("vellora-reads: " + text);
  const PART = 1 << 20;
  const SIZES = [0, 1, PART - 1, PART, PART + 1, 2 * PART];
  // Only catches a reply that never ends; a slow machine takes a fraction of it.
  const LIMIT_MS = 30_000;
  const within = (promise) =>
    Promise.race([promise, new Promise((_, no) => setTimeout(() => no(new Error(`no end within ${LIMIT_MS} ms`)), LIMIT_MS))]);
  const made = (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 12)) & 0xff;
    return bytes;
  };
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  // Every part the page asks for, by file.
  const asked = [];
  const fetched = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (String(input).endsWith("/asset_read") && typeof init?.body === "string") asked.push(JSON.parse(init.body));
    return fetched(input, init);
  };
  const run = async () => {
    const services = await velloraPage.until(() => window.__VELLORA_PREVIEW__?.services);
    await velloraPage.until(() => document.querySelector(".blank-card"));
    const lessonId = services.engine.doc.id;
    for (const size of SIZES) {
      const bytes = made(size);
      const ref = await services.io.putAsset(lessonId, bytes, "bin");
      const tell = async (road, read) => {
        try {
          const back = await within(read());
          say(`read ${size} ${road} ${same(back, bytes) ? "ok" : `wrong (${back.length} bytes)`}`);
        } catch (error) {
          say(`read ${size} ${road} failed: ${String(error?.message ?? error)}`);
        }
      };
      await tell("whole", async () => {
        const res = await velloraPage.command("asset_read", { lessonId, hash: ref.assetHash, ext: ref.ext });
        return new Uint8Array(await res.arrayBuffer());
      });
      await tell("parts", () => services.readAsset(ref));
      const past = asked.filter((a) => a.hash === ref.assetHash && a.offset !== undefined && a.offset >= Math.max(1, size));
      say(`past the end of ${size}: ${past.length}`);
    }
    say("reads done");
  };
  run().catch((error) => say(`failed: ${String(error?.stack ?? error).replace(/\s+/g, " ")}`));
})();
