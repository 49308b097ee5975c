// The reaper of one browser test file's process (fileEnd.mjs): waits for the
// pipe from it to close, which it does when that process ends however it
// ends, then kills each process group and each process marked as the
// file's, and removes each folder on its list. Given the test run's progress
// file and the test file's name, it then says there that the file has ended.
//
// It outlives a TERM sent to everything at once (the test run's budget), so
// that it still ends what the file started and removes its folders; the
// file is then not said to have ended.
import { appendFileSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { killMarked } from "./fileEnd.mjs";

const [folder, progress, name] = process.argv.slice(2);
// A TERM comes to the file's process and this one together; the file then
// was cut, not ended, and the run names it as still running.
let cut = false;
process.on("SIGTERM", () => {
  cut = true;
});
// Time for that TERM to be seen here after the pipe has closed.
const kCutSeenMs = 300;
process.stdin.resume();
process.stdin.on("close", () => {
  reap();
  if (!progress) return;
  setTimeout(() => {
    if (!cut) appendFileSync(progress, `end ${name}\n`);
  }, kCutSeenMs);
});

function reap() {
  let lines = [];
  try {
    lines = readFileSync(join(folder, "list"), "utf8").split("\n");
  } catch {
    // No list: nothing was started.
  }
  // What runs first, then the folders it may still have been writing.
  const entries = lines.map((line) => {
    const at = line.indexOf(" ");
    return [line.slice(0, at), line.slice(at + 1)];
  });
  for (const [what, value] of entries) {
    if (what === "group") {
      try {
        process.kill(-Number(value), "SIGKILL");
      } catch {
        // Ended already.
      }
    } else if (what === "mark") {
      const at = value.indexOf("=");
      killMarked(value.slice(0, at), value.slice(at + 1));
    }
  }
  for (const [what, value] of entries) if (what === "dir") rmSync(value, { recursive: true, force: true });
  rmSync(folder, { recursive: true, force: true });
}
