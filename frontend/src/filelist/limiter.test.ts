import { afterEach, describe, expect, it, vi } from 'vitest';
import { RequestLimiter } from './limiter';

afterEach(() => vi.useRealTimers());

describe('the request limiter', () => {
  it('keeps the limit, starts waiting requests in order, and starts none while held', async () => {
    vi.useFakeTimers();
    const limiter = new RequestLimiter(2);
    const started: number[] = [];
    const finish: Array<() => void> = [];
    const task = (n: number) => () => new Promise<number>((resolve) => {
      started.push(n);
      finish[n] = () => resolve(n);
    });
    const done = [1, 2, 3, 4, 5].map((n) => limiter.run(task(n)));
    expect(started).toEqual([1, 2]);
    limiter.holdFor(150);
    finish[1]!();
    await vi.advanceTimersByTimeAsync(100);
    // Held: the answer came, nothing new started.
    expect([started, limiter.inFlight, limiter.queued]).toEqual([[1, 2], 1, 3]);
    // Held again before the first hold ran out: it lasts 150 ms from the last call.
    limiter.holdFor(150);
    await vi.advanceTimersByTimeAsync(100);
    expect(started).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(60);
    expect(started).toEqual([1, 2, 3]);
    finish[2]!();
    finish[3]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual([1, 2, 3, 4, 5]);
    finish[4]!();
    finish[5]!();
    expect(await Promise.all(done)).toEqual([1, 2, 3, 4, 5]);
  });
});
