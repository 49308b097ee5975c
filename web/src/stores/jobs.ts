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
  finish(): void;
}

/** Shows a job until `finish`; with `cancellable`, its card offers "Huỷ", which sets `cancelled`. */
export function startJob(label: string, cancellable: boolean): JobHandle {
  const id = nextId++;
  let cancelled = false;
  const patch = (fields: Partial<Job>) =>
    useJobStore.setState((s) => ({ jobs: s.jobs.map((j) => (j.id === id ? { ...j, ...fields } : j)) }));
  const job: Job = { id, label, done: 0, total: 0 };
  if (cancellable) {
    job.cancel = () => {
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
    finish: () => useJobStore.setState((s) => ({ jobs: s.jobs.filter((j) => j.id !== id) })),
  };
}

/** Whether a job with this label is running (a second PDF export waits for none: it is refused). */
export const jobRunning = (label: string): boolean => useJobStore.getState().jobs.some((j) => j.label.startsWith(label));
