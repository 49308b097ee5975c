import { useJobStore } from "../stores/jobs";

/** The running jobs, page k of n, each with its cancel button where it has one. */
export function JobProgress() {
  const jobs = useJobStore((s) => s.jobs);
  if (jobs.length === 0) return null;
  return (
    <div className="job-host" role="status" aria-live="polite">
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
