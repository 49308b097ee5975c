// The paired half of the placement bench (see run.mjs): two trees' bench
// pages, built, each call of the first timed against the same call of the
// second in turns. Run by run.mjs with the garbage collected on the main
// thread, so that each batch pays for the garbage it makes.
// Usage: node --single-threaded-gc paired.mjs OURS.mjs THEIRS.mjs ROUNDS
const [oursPath, theirsPath, roundsArg] = process.argv.slice(2);
const ours = await import(oursPath);
const theirs = await import(theirsPath);

/** CPU time of the process in ms, user and system. */
function cpuMs() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

/** The CPU time of one call, over a batch of `batch` calls in a row. */
function timed(run, batch) {
  const t0 = cpuMs();
  for (let k = 0; k < batch; k++) run();
  return (cpuMs() - t0) / batch;
}

const middle = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

/**
 * Each call of `ours` against the same call of `theirs`: after a warm-up,
 * `rounds` rounds, in each of which the two run a batch of calls back to
 * back, which of them goes first alternating round by round.
 */
function paired(ours, theirs, rounds) {
  const rows = [];
  for (let c = 0; c < ours.length; c++) {
    const a = ours[c];
    const b = theirs[c];
    for (let w = 0; w < 30; w++) (a.run(), b.run());
    // Batches of at least 20 ms of the dearer tree's CPU, so the clock's grain does not show.
    const probe = Math.max(timed(a.run, 3), timed(b.run, 3), 0.01);
    const batch = Math.max(1, Math.ceil(20 / probe));
    const ratios = [];
    const oursMs = [];
    const theirsMs = [];
    for (let r = 0; r < rounds; r++) {
      let t;
      let u;
      if (r % 2 === 0) (t = timed(a.run, batch), u = timed(b.run, batch));
      else (u = timed(b.run, batch), t = timed(a.run, batch));
      oursMs.push(t);
      theirsMs.push(u);
      ratios.push(t / u);
    }
    rows.push({ name: a.name, ours: middle(oursMs), theirs: middle(theirsMs), ratio: middle(ratios), low: Math.min(...ratios), high: Math.max(...ratios), found: [a.found(), b.found()] });
  }
  return rows;
}

const rows = paired(ours.placementCalls(), theirs.placementCalls(), Number(roundsArg));
const ms = (v) => v.toFixed(2).padStart(7);
console.log("page                            ours     theirs   paired ratio (median, range)   found: ours / theirs");
for (const r of rows) {
  console.log(`${r.name}  ${ms(r.ours)}  ${ms(r.theirs)}   ${r.ratio.toFixed(2).padStart(5)}× (${r.low.toFixed(2)}–${r.high.toFixed(2)})              ${r.found[0]} / ${r.found[1]}`);
}
