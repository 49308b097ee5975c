// The paired half of the placement bench (see run.mjs): two trees' bench
// pages, built, each call of the first timed against the same call of the
// second in turns (see `pairedReport`). Run by run.mjs with the garbage
// collected on the main thread, so that each batch pays for the garbage it
// makes, and timed by the process's CPU time.
// Usage: node --single-threaded-gc paired.mjs OURS.mjs THEIRS.mjs ROUNDS
const [oursPath, theirsPath, roundsArg] = process.argv.slice(2);
const ours = await import(oursPath);
const theirs = await import(theirsPath);

/** CPU time of the process in ms, user and system. */
function cpuMs() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

console.log(ours.pairedReport(ours.placementCalls(), theirs.placementCalls(), Number(roundsArg), cpuMs));
