// Keeps at most `limit` asynchronous requests in flight; the rest wait in order. A drop
// of thousands of files would otherwise open thousands of requests at once. `holdFor`
// starts nothing new for a while (requests in flight go on): each answer costs the page's
// thread time that a scrolling list needs for its frames.

export class RequestLimiter {
  private active = 0;
  // A queue with a moving head: shifting a long array is linear, and a drop may queue
  // tens of thousands of requests.
  private waiting: Array<() => void> = [];
  private head = 0;
  private heldUntil = 0;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly limit: number) {}

  /** Starts no waiting request until `ms` milliseconds after the last call. */
  holdFor(ms: number): void {
    this.heldUntil = Date.now() + ms;
    if (this.releaseTimer === null) this.releaseTimer = setTimeout(() => this.release(), ms);
  }

  private held(): boolean {
    return this.heldUntil > Date.now();
  }

  private release(): void {
    const left = this.heldUntil - Date.now();
    if (left > 0) {
      this.releaseTimer = setTimeout(() => this.release(), left);
      return;
    }
    this.releaseTimer = null;
    while (this.active < this.limit) {
      const start = this.next();
      if (!start) break;
      start();
    }
  }

  run<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.active += 1;
        task()
          .then(resolve, reject)
          .finally(() => {
            this.active -= 1;
            if (!this.held()) this.next()?.();
          });
      };
      if (this.active < this.limit && !this.held()) start();
      else this.waiting.push(start);
    });
  }

  private next(): (() => void) | undefined {
    if (this.head >= this.waiting.length) return undefined;
    const start = this.waiting[this.head]!;
    this.head += 1;
    if (this.head > 1024 && this.head * 2 > this.waiting.length) {
      this.waiting = this.waiting.slice(this.head);
      this.head = 0;
    }
    return start;
  }

  get inFlight(): number {
    return this.active;
  }

  get queued(): number {
    return this.waiting.length - this.head;
  }
}
