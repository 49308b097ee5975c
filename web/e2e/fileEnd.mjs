// Loaded by testLimit.mjs into each browser test file's process: what the
// file started ends with it, and an error after its last test fails it.
//
// Each child program it starts (a core served, a browser, a tool) is the
// head of a process group of its own, and the whole group is killed when the
// file's process ends, however it ends: at its end by this process, and by a
// reaper of its own when it is killed (at the file's limit) or dies, since a
// killed process runs nothing more. The reaper holds a pipe from this
// process, learns of its end when the pipe closes, and reads what to end from
// a list this process keeps on disk. Folders handed to `removeWithTheFile`
// (a browser's profile, a core's data) are removed the same way.
//
// A program can leave its group (a shell's job put in the background, a
// session of its own) and a program started from a worker thread never had
// one: every program the file starts carries a mark in its environment,
// unique to the file, and each process found with it is killed too. The
// file's temporary files (the browser's and its driver's among them) go in a
// temporary folder of its own, removed the same way.
//
// The runner ends a file's process as soon as its last test has reported,
// whatever it left open. That end waits until what the file started has
// ended and the errors that ending raised have come, for a moment more: an
// error thrown or a promise rejected then fails the file, under its name.
import { spawn } from "node:child_process";
import { appendFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
// How long a file's end waits for errors once what it started has ended.
const kSettleMs = 1_000;

/** The variable whose value marks every program one test file started. */
export const kFileMark = "VELLORA_E2E_FILE_MARK";

let list = null;
let mark = null;
const groups = new Set();
const children = new Set();
const dirs = new Set();

/** Removes `dir` when this test file's process ends, however it ends. */
export function removeWithTheFile(dir) {
  dirs.add(dir);
  if (list) appendFileSync(list, `dir ${dir}\n`);
}

/**
 * Kills every process but this one whose environment holds `name=value`,
 * again until none is found: one may start another meanwhile.
 */
export function killMarked(name, value) {
  const wanted = `${name}=${value}`;
  for (let round = 0; round < 10; round++) {
    let found = 0;
    for (const pid of readdirSync("/proc")) {
      if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
      let environ;
      try {
        environ = readFileSync(`/proc/${pid}/environ`, "latin1");
      } catch {
        continue; // Ended, or not ours to read.
      }
      if (!environ.split("\0").includes(wanted)) continue;
      try {
        process.kill(Number(pid), "SIGKILL");
        found++;
      } catch {
        // Ended already.
      }
    }
    if (found === 0) return;
  }
}

function endAll() {
  for (const pid of groups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // Ended already.
    }
  }
  groups.clear();
  if (mark) killMarked(kFileMark, mark);
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs.clear();
  // Nothing is left for the reaper.
  if (list) writeFileSync(list, "");
}

/** Starts the ending for this process (a test file's). */
export function endWithTheFile(file) {
  const folder = mkdtempSync(join(tmpdir(), "vellora-e2e-reaper-"));
  list = join(folder, "list");
  writeFileSync(list, "");
  // The whole test run's account of what runs (scripts/test): the file has
  // started, and the reaper says when it has ended.
  const progress = process.env.VELLORA_TEST_PROGRESS;
  const name = relative(process.cwd(), file);
  if (progress) appendFileSync(progress, `start ${name}\n`);
  const reaperArgs = progress ? [folder, progress, name] : [folder];
  const reaper = spawn(process.execPath, [fileURLToPath(new URL("./reaper.mjs", import.meta.url)), ...reaperArgs], {
    detached: true,
    stdio: ["pipe", "ignore", "inherit"],
  });
  reaper.unref();
  reaper.stdin.unref();

  // Set once the reaper, which must not carry the mark, has started.
  mark = `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  process.env[kFileMark] = mark;
  appendFileSync(list, `mark ${kFileMark}=${mark}\n`);
  // Short: Chromium's socket in it has a path of at most 107 bytes.
  const temporary = mkdtempSync(join(tmpdir(), "ve2e-"));
  removeWithTheFile(temporary);
  process.env.TMPDIR = temporary;

  const { ChildProcess } = require("node:child_process");
  const start = ChildProcess.prototype.spawn;
  ChildProcess.prototype.spawn = function (options) {
    const result = start.call(this, { ...options, detached: true });
    if (this.pid) {
      groups.add(this.pid);
      children.add(this);
      appendFileSync(list, `group ${this.pid}\n`);
      this.once("exit", () => children.delete(this));
    }
    return result;
  };

  process.on("exit", endAll);

  const exit = process.exit;
  let ending = false;
  process.exit = (code) => {
    if (ending) return exit.call(process, code);
    ending = true;
    if (code !== undefined) process.exitCode = code;
    const late = (error) => {
      writeSync(2, `\n✖ ${file}: an error came after its last test: ${error?.stack ?? error}\n`);
      process.exitCode = 1;
    };
    process.on("uncaughtException", late);
    process.on("unhandledRejection", late);
    const running = [...children].map((child) => new Promise((ok) => child.once("exit", ok)));
    endAll();
    Promise.all(running).then(() => setTimeout(() => exit.call(process), kSettleMs));
  };
}
