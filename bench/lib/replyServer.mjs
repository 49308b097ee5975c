// The floor of a reply's road: a trivial node http server, in a process of
// its own, answering every POST with the same bytes from memory (their
// length, one write), chosen by the path's last part (`/string`, `/value`)
// or the `x-lesson-form` header; a small page at any GET, or at
// /time?form=F&times=N one that times its own fetches of a form and posts the
// figures back (for a browser no test driver watches). Any origin may read
// it, so a page served elsewhere can fetch from it without a preflight.
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { createInterface } from "node:readline";

const SOURCE = `
const http = require("node:http");
const fs = require("node:fs");
const bodies = JSON.parse(process.argv[2]);
for (const form of Object.keys(bodies)) bodies[form] = fs.readFileSync(bodies[form]);
// A page that fetches a form's bytes a number of times and posts how long each took.
const timingPage = (q) => \`<!doctype html><script>(async () => {
  const out = [];
  for (let i = 0; i < \${Number(q.get("times"))}; i++) {
    const t0 = performance.now();
    await (await fetch("/\${q.get("form") === "value" ? "value" : "string"}", { method: "POST", body: "{}" })).arrayBuffer();
    out.push(performance.now() - t0);
  }
  await fetch("/figures", { method: "POST", body: JSON.stringify(out) });
})();</script>\`;
http.createServer((req, res) => {
  if (req.method === "GET") {
    res.writeHead(200, { "content-type": "text/html", "cache-control": "no-store" });
    return res.end(req.url.startsWith("/time?") ? timingPage(new URL(req.url, "http://h").searchParams) : "<!doctype html><title>reply</title>");
  }
  if (req.url === "/figures") {
    let text = "";
    req.on("data", (d) => (text += d));
    return req.on("end", () => (res.end("ok"), console.log("figures " + text)));
  }
  req.resume();
  req.on("end", () => {
    const form = req.url.split("/").pop() in bodies ? req.url.split("/").pop() : req.headers["x-lesson-form"] ?? "string";
    const body = bodies[form];
    res.writeHead(200, { "content-type": "application/json", "content-length": body.length, "access-control-allow-origin": "*" });
    res.end(body);
  });
}).listen(0, "127.0.0.1", function () { console.log("http://127.0.0.1:" + this.address().port + "/"); });`;

/** Serves `bodies` ({ form: bytes }) from a child process; gives its url and stop(). */
export async function startReplyServer(dir, bodies) {
  const script = join(dir, "reply-server.cjs");
  await writeFile(script, SOURCE);
  const files = {};
  for (const [form, bytes] of Object.entries(bodies)) {
    files[form] = join(dir, `reply-${form}.json`);
    await writeFile(files[form], bytes);
  }
  const child = spawn(process.execPath, [script, JSON.stringify(files)], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once("line", (l) => resolve(l.trim()));
    child.once("exit", (code) => reject(new Error(`the reply server exited with ${code}`)));
  });
  // The figures the next timing page posts (GET /time?form=value&times=N).
  const nextFigures = () => new Promise((ok) => lines.once("line", (l) => ok(JSON.parse(l.slice("figures ".length)))));
  const sizes = Object.fromEntries(Object.entries(bodies).map(([form, bytes]) => [form, bytes.length]));
  return { url, nextFigures, sizes, stop: () => new Promise((ok) => (child.once("exit", ok), child.kill("SIGTERM"))) };
}
