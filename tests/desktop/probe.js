// Injected by the desktop test host (tests/desktop/test_host.cpp) into the
// app's pages: reports what reaches the page on stdout through the console,
// tries a command without the key and with a wrong one, saves one notebook
// through the page itself, opens a picture's file dialog, then asks the AI
// tool a question that is still running when the test closes the window. (A frame of
// another origin cannot be made here without the network: the policy admits
// only https frames and no inline frame script.)
(() => {
  const say = (text) => console.log("vellora-probe: " + text);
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
    // One save through the page itself: a blank notebook from the home
    // screen, then a title edit that autosave writes.
    const until = async (find) => {
      for (let i = 0; i < 200; i++) {
        const found = find();
        if (found) return found;
        await new Promise((ok) => setTimeout(ok, 100));
      }
      return null;
    };
    const card = await until(() => document.querySelector(".blank-card"));
    if (!card) return say("no home screen");
    card.click();
    const field = await until(() => document.querySelector(".title-field"));
    if (!field) return say("no notebook opened");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(field, "Probe notebook");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const chip = () => document.querySelector(".save-chip [role=status]")?.textContent;
    const seen = await until(() => chip() === "Chưa lưu…" || chip() === "Đang lưu…");
    const saved = seen && (await until(() => chip() === "Đã lưu"));
    say(saved ? "saved Probe notebook" : "save failed: " + chip());
    // The open dialog of a picture, which the test looks at and closes.
    say("picker open");
    try {
      const res = await fetch(cfg.url + "file_pick_open", {
        method: "POST",
        headers: { "content-type": "application/json", "x-vellora-key": cfg.key },
        body: '{"kind":"image"}',
      });
      say("picker answered " + res.status + " " + (await res.text()));
    } catch (e) {
      say("picker failed");
    }
    // A question to the subscription tool (the test's fake `claude`, which
    // sleeps): the window is closed while it runs.
    const command = (name, body) =>
      fetch(cfg.url + name, {
        method: "POST",
        headers: { "content-type": "application/json", "x-vellora-key": cfg.key },
        body: JSON.stringify(body),
      });
    await command("ai_consent_set", { granted: true });
    const req = { requestId: "probe-ai", provider: "claude_cli", model: "default", actionKind: "explain", prompt: "Vì sao?", imagePngBase64: null };
    command("ai_ask", { req }).then(
      (res) => say("ai answered " + res.status),
      () => say("ai failed"),
    );
    say("ai asked");
  });
})();
