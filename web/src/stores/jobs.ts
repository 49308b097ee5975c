// Long jobs that show their progress while the board stays usable: a PDF
// export or import, page k of n, with a way to cancel where the job has one.
import { create } from "zustand";

export interface Job {
  id: number;
  /** What runs, as the teacher reads it ("Đang xuất PDF"). */
  label: string;
  done: number;
  total: number;
  /** Asks the job to stop; absent when it cannot. */
  cancel?: () => void;
  /** For a job that writes a file, what closing the app would stop ("Bản sao lưu vẫn đang được ghi"). */
  writes?: string;
}

interface JobsState {
  jobs: Job[];
}

export const useJobStore = create<JobsState>()(() => ({ jobs: [] }));

let nextId = 1;

export interface JobHandle {
  readonly cancelled: boolean;
  /** Page `done` of `total` is finished. */
  progress(done: number, total: number): void;
  /**
   * The job's last step, which cannot be undone, begins: the card stops
   * offering "Huỷ" and says so. False (and nothing changes) when it was cancelled before.
   */
  commit(): boolean;
  finish(): void;
}

const COMMIT_TEXT = "đang ghi tệp";

/** Shows a job until `finish`; with `cancellable`, its card offers "Huỷ", which sets `cancelled`. */
export function startJob(label: string, cancellable: boolean, writes?: string): JobHandle {
  const id = nextId++;
  let cancelled = false;
  let committed = false;
  const patch = (fields: Partial<Job>) =>
    useJobStore.setState((s) => ({ jobs: s.jobs.map((j) => (j.id === id ? { ...j, ...fields } : j)) }));
  const job: Job = { id, label, done: 0, total: 0, ...(writes ? { writes } : {}) };
  if (cancellable) {
    job.cancel = () => {
      // A press that lands after the last step began (the card not yet redrawn) comes too late.
      if (committed) return;
      cancelled = true;
      patch({ cancel: undefined, label: `${label} — đang huỷ` });
    };
  }
  useJobStore.setState((s) => ({ jobs: [...s.jobs, job] }));
  return {
    get cancelled() {
      return cancelled;
    },
    progress: (done, total) => patch({ done, total }),
    commit: () => {
      if (cancelled) return false;
      committed = true;
      patch({ cancel: undefined, label: `${label} — ${COMMIT_TEXT}`, done: 0, total: 0 });
      return true;
    },
    finish: () => useJobStore.setState((s) => ({ jobs: s.jobs.filter((j) => j.id !== id) })),
  };
}

/** Whether a job with this label is running (a second PDF export waits for none: it is refused). */
export const jobRunning = (label: string): boolean => useJobStore.getState().jobs.some((j) => j.label.startsWith(label));

/** What the running jobs are still writing, for the close question. */
export const runningWrites = (): string[] =>
  useJobStore.getState().jobs.flatMap((j) => (j.writes ? [j.writes] : []));
