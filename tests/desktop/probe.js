// Injected by the desktop test host (tests/desktop/test_host.cpp) into the
// app's pages, after page-helpers.js: reports what reaches the page on stdout through the console,
// tries a command without the key and with a wrong one, sends a large body
// in parts and whole and compares the replies, saves one notebook through
// the page itself and draws a 3-D frame in it, opens a picture's file
// dialog, then asks the AI tool a question that is still running when the
// test closes the window. (A frame of another origin cannot be made here
// without the network: the policy admits only https frames and no inline
// frame script.)
(() => {
  const { until, sayer, command, openBlankNotebook } = window.velloraPage;
  const say = sayer("vellora-probe");
  window.addEventListener("app://flush-request", () => say("app://flush-request"));
  window.addEventListener("vellora:close-request", (e) => say("vellora:close-request"));
  window.addEventListener("load", async () => {
    const cfg = window.__VELLORA_IPC__;
    const post = async (label, headers) => {
      try {
        const res = await fetch(cfg.url + "folder_create", { method: "POST", headers, body: '{"name":"probe"}' });
        say(label + " " + res.status);
      } catch (e) {
        say(label + " failed");
      }
    };
    await post("no-key", { "content-type": "application/json" });
    await post("wrong-key", { "content-type": "application/json", "x-vellora-key": "0".repeat(cfg.key.length) });
    say("webgl " + !!document.createElement("canvas").getContext("webgl"));
    say("ready");
    // A 5 MiB picture in 2 MiB parts, as the front end sends large bodies:
    // the host joins them, so the reply is the one of the body sent whole
    // and the stored hash is the whole body's.
    const big = new Uint8Array(5 << 20);
    for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >> 12)) & 0xff;
    // Stored as a picture, so it is a whole one: a PNG of 2 by 1 pixels,
    // then a private chunk that holds the rest, then the PNG's end.
    const fromHex = (hex) => hex.match(/../g).map((b) => parseInt(b, 16));
    const picture = fromHex(
      "89504e470d0a1a0a0000000d4948445200000002000000010103000000ceecedc900000003504c54453366cc202224a9" +
        "0000000a4944415408d76360000000020001e221bc33",
    );
    const end = fromHex("0000000049454e44ae426082");
    const rest = big.length - picture.length - 8 - 4 - end.length;
    big.set(picture);
    big.set([rest >>> 24, (rest >>> 16) & 0xff, (rest >>> 8) & 0xff, rest & 0xff, 118, 108, 82, 97], picture.length);
    big.set(end, big.length - end.length);
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const digest = hex(await crypto.subtle.digest("SHA-256", big));
    const putHeaders = (extra) => ({
      "content-type": "application/octet-stream",
      "x-vellora-key": cfg.key,
      "x-lesson-id": "les_probeparts",
      "x-ext": "png",
      ...extra,
    });
    const put = (headers, body) => fetch(cfg.url + "asset_put", { method: "POST", headers, body });
    const part = (upload, index, count, extra) =>
      put(putHeaders({ "x-vellora-upload": upload, "x-vellora-part": `${index}/${count}`, ...extra }),
        big.subarray(index << 21, (index + 1) << 21));
    try {
      const whole = await (await put(putHeaders({}), big)).text();
      let joined = null;
      for (let i = 0; i < 3; i++) joined = await part("probe-1", i, 3);
      const text = await joined.text();
      const same = joined.status === 200 && text === whole && JSON.parse(text).assetHash === digest;
      say("parts " + (same ? "same" : `differ ${joined.status} ${text} / ${whole} / ${digest}`));
      const skipped = await part("probe-2", 1, 3);
      say("part out of order " + skipped.status + " " + (await skipped.text()));
      const keyless = await part("probe-3", 0, 3, { "x-vellora-key": "0".repeat(cfg.key.length) });
      say("part with a wrong key " + keyless.status);
    } catch (e) {
      say("parts failed " + e);
    }
    // One save through the page itself: a blank notebook from the home
    // screen, then a title edit that autosave writes.
    if (!(await openBlankNotebook(say))) return;
    const field = await until(() => document.querySelector(".title-field"));
    if (!field) return say("no notebook opened");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(field, "Probe notebook");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const chip = () => document.querySelector(".save-chip [role=status]")?.textContent;
    const seen = await until(() => chip() === "Chưa lưu…" || chip() === "Đang lưu…");
    const saved = seen && (await until(() => chip() === "Đã lưu"));
    say(saved ? "saved Probe notebook" : "save failed: " + chip());
    // A 3-D frame, whose library is a script of its own fetched when the
    // first frame needs it: it must come through the window's scheme.
    const named = (name) =>
      [...document.querySelectorAll("[role=tab], button")].find(
        (el) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim() === name,
      );
    (await until(() => named("Toán & 3D")))?.click();
    (await until(() => named("Hình chóp 3D")))?.click();
    const drawn = await until(() => document.querySelector(".three-d-frame canvas"));
    const message = document.querySelector(".three-d-message")?.textContent;
    say(drawn && !message ? "3d frame drawn" : "3d frame not drawn: " + (message ?? "no canvas"));
    // The open dialog of a picture, which the test looks at and closes.
    say("picker open");
    try {
      const res = await command("file_pick_open", { kind: "image" });
      say("picker answered " + res.status + " " + (await res.text()));
    } catch (e) {
      say("picker failed");
    }
    // A question to the subscription tool (the test's fake `claude`, which
    // sleeps): the window is closed while it runs.
    await command("ai_consent_set", { granted: true });
    const req = { requestId: "probe-ai", provider: "claude_cli", model: "default", actionKind: "explain", prompt: "Vì sao?", imagePngBase64: null };
    command("ai_ask", { req }).then(
      (res) => say("ai answered " + res.status),
      () => say("ai failed"),
    );
    say("ai asked");
  });
})();
