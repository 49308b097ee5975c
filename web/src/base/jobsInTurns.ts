// Many small jobs that come due together (a board full of 3-D frames whose
// library just arrived) run over several tasks: a turn runs jobs until its
// budget is spent, then the window gets a turn (input, painting, timers)
// before the next. No job runs in the task that queued it, so the work that
// made them due is never lengthened by them.
import { nextTask } from "./nextTask";

export interface JobsInTurnsOptions {
  /** Time a turn may run jobs before the rest wait for the next turn; at least one job runs each turn. */
  budgetMs: number;
  now?: () => number;
  /** Resolves in a later task. */
  turn?: () => Promise<void>;
  /** A job that threw; the jobs after it still run. */
  onError?: (error: unknown) => void;
}

export class JobsInTurns {
  private readonly queue: (() => void)[] = [];
  private running = false;
  private readonly budgetMs: number;
  private readonly now: () => number;
  private readonly turn: () => Promise<void>;
  private readonly onError: (error: unknown) => void;

  constructor(options: JobsInTurnsOptions) {
    this.budgetMs = options.budgetMs;
    this.now = options.now ?? (() => performance.now());
    this.turn = options.turn ?? nextTask;
    // Thrown again where nothing catches it, as an uncaught error of its own.
    this.onError =
      options.onError ??
      ((error) =>
        queueMicrotask(() => {
          throw error;
        }));
  }

  /** Queues a job to run in a later task, after those queued before it. */
  add(job: () => void): void {
    this.queue.push(job);
    if (!this.running) void this.run();
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      while (this.queue.length > 0) {
        await this.turn();
        const start = this.now();
        do {
          const job = this.queue.shift()!;
          try {
            job();
          } catch (error) {
            this.onError(error);
          }
        } while (this.queue.length > 0 && this.now() - start <= this.budgetMs);
      }
    } finally {
      this.running = false;
    }
  }
}
