// Workers that answer requests: the one way the front end hands work to a
// worker and waits for its answer. Each request is numbered by the pool
// (its `id`), and the worker answers with the same number; a request goes
// to the worker with the fewest waiting.
//
// The rule every caller relies on: a request is always settled. A worker
// that cannot start, dies (an error it does not catch, a message that
// cannot be read) or is closed ends its whole pool: every request still
// waiting is told at once, and every later one is refused without being
// sent. Nothing a worker held comes back, so the caller then does that work
// its own way, mostly on the page's thread (`tryRequest` answers null for
// it). A request that cannot be sent over (a value a worker cannot take) is
// refused alone; the pool goes on.

/** A request the pool could not have answered: its worker is gone, or the request could not be sent. */
export class WorkerLost extends Error {}

/** A message as it travels: the caller's request with the pool's number. */
export type Numbered<T> = T & { id: number };

/** Who waits for a request's answer, which may come in several messages. */
export interface Waiter<Reply> {
  /** A message for this request; true when it is the last one. */
  reply(message: Reply): boolean;
  /** The request will have no more messages (see WorkerLost). */
  lost(error: Error): void;
}

interface Member {
  worker: Worker;
  busy: number;
}

export class WorkerPool<Request extends object, Reply extends { id: number }> {
  private readonly members: Member[];
  private readonly waiting = new Map<number, { waiter: Waiter<Reply>; member: Member }>();
  private lastId = 0;
  private ended: Error | null = null;

  /** `size` workers made by `start`, or null where no worker starts here. */
  static open<Request extends object, Reply extends { id: number }>(start: () => Worker, size = 1): WorkerPool<Request, Reply> | null {
    if (typeof Worker === "undefined") return null;
    const workers: Worker[] = [];
    try {
      while (workers.length < size) workers.push(start());
    } catch {
      for (const worker of workers) worker.terminate();
      return null;
    }
    return new WorkerPool(workers);
  }

  private constructor(workers: Worker[]) {
    this.members = workers.map((worker) => ({ worker, busy: 0 }));
    for (const member of this.members) {
      member.worker.onmessage = ({ data }: MessageEvent<Reply>) => {
        const entry = this.waiting.get(data?.id);
        if (!entry || !entry.waiter.reply(data)) return;
        this.waiting.delete(data.id);
        member.busy--;
      };
      const died = (event?: Event) => {
        // The pool answers for it: it need not reach the console as the page's error.
        event?.preventDefault();
        this.close(new WorkerLost("a worker stopped"));
      };
      member.worker.onerror = died;
      member.worker.onmessageerror = died;
    }
  }

  /** How many workers the pool has: how many requests are worked on at once. */
  get size(): number {
    return this.members.length;
  }

  /** Whether the pool still takes requests. */
  get open(): boolean {
    return this.ended === null;
  }

  /** Sends the request; the waiter hears each message for it, or that there will be none. */
  send(request: Request, transfer: Transferable[], waiter: Waiter<Reply>): void {
    if (this.ended) return waiter.lost(this.ended);
    const member = this.members.reduce((a, b) => (b.busy < a.busy ? b : a));
    const id = ++this.lastId;
    this.waiting.set(id, { waiter, member });
    member.busy++;
    try {
      member.worker.postMessage({ ...request, id }, transfer);
    } catch (error) {
      this.waiting.delete(id);
      member.busy--;
      waiter.lost(new WorkerLost(String(error)));
    }
  }

  /** The request's one reply; rejects with WorkerLost. */
  request(request: Request, transfer: Transferable[] = []): Promise<Reply> {
    return new Promise((resolve, reject) => this.send(request, transfer, { reply: (message) => (resolve(message), true), lost: reject }));
  }

  /** The request's one reply, or null where the pool could not answer it: the caller then does the work itself. */
  tryRequest(request: Request, transfer: Transferable[] = []): Promise<Reply | null> {
    return this.request(request, transfer).catch(() => null);
  }

  /** Ends the pool: its workers stop, and every request waiting or to come is lost. */
  close(error: Error = new WorkerLost("the workers were closed")): void {
    if (this.ended) return;
    this.ended = error;
    for (const { worker } of this.members) worker.terminate();
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    for (const { waiter } of waiting) waiter.lost(error);
  }
}
