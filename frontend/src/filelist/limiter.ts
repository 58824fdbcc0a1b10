// Keeps at most `limit` asynchronous requests in flight; the rest wait in order. A drop
// of thousands of files would otherwise open thousands of requests at once.

export class RequestLimiter {
  private active = 0;
  // A queue with a moving head: shifting a long array is linear, and a drop may queue
  // tens of thousands of requests.
  private waiting: Array<() => void> = [];
  private head = 0;

  constructor(private readonly limit: number) {}

  run<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.active += 1;
        task()
          .then(resolve, reject)
          .finally(() => {
            this.active -= 1;
            this.next()?.();
          });
      };
      if (this.active < this.limit) start();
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
