import { useLayoutEffect, useState } from "react";
import { useJobStore } from "../stores/jobs";

/** Space between the top bar and the cards. */
const GAP = 2;

/**
 * Where the cards start: just under the window's top bar, whatever its height,
 * so they never lie over its buttons; the top of the window when it has none
 * (the presentation mode).
 */
function useTopBarBottom(active: boolean): number {
  const [bottom, setBottom] = useState(0);
  useLayoutEffect(() => {
    if (!active) return;
    // Asked afresh each time: the screens put up a new top bar as they change.
    const measure = () => setBottom(document.querySelector("header[role=banner]")?.getBoundingClientRect().bottom ?? 0);
    const bar = document.querySelector("header[role=banner]");
    measure();
    const observer = bar && typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (bar) observer?.observe(bar);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [active]);
  return bottom;
}

/**
 * The running jobs, page k of n, each with its cancel button where it has one.
 * The stack stays mounted, empty, when none runs: the desktop window repaints
 * all of itself (some 25 ms, several times that on a busy machine) when a
 * fixed box leaves the page, but only the card's place when a card leaves it.
 */
export function JobProgress() {
  const jobs = useJobStore((s) => s.jobs);
  const top = useTopBarBottom(jobs.length > 0) + GAP;
  return (
    <div className="job-host" role="status" aria-live="polite" style={{ top }}>
      {jobs.map((job) => (
        <div key={job.id} className="job-card">
          <span className="job-text">
            {job.label}
            {job.total > 0 ? ` — trang ${job.done} / ${job.total}` : "…"}
          </span>
          <progress className="job-bar" max={Math.max(1, job.total)} value={job.done} />
          {job.cancel && (
            <button type="button" className="btn job-cancel" onClick={job.cancel}>
              Huỷ
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
