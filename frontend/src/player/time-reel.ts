// The last three characters of the playing time ("4.7" of "01:24.7"), turned by the
// compositor: a column of the hundred texts "0.0" to "9.9" behind a window one line high,
// stepped by a transform animation from the text shown to "9.9". A changed text costs
// the page's main thread a whole frame (style, layout, paint, commit), so the page writes
// the rest of the time text once every ten seconds and starts the column again from
// "0.0" then. The column holds at "9.9" until it does: a page that is late shows the last
// tenth a little longer, never a wrong time.

/** The column's lines: one a tenth of ten seconds. */
const kLines = 100;
/** The characters of the time that the column shows. */
export const REEL_CHARACTERS = 3;
/** The column's markup. */
export const REEL_LINES = Array.from({ length: kLines }, (_, i) => `${Math.floor(i / 10)}.${i % 10}`).join('<br>');

// How far a turning column may stray from a position given before it is started again:
// 30 ms of sound (a poll's answer moves the estimate by about as much, and every new turn
// costs the page two frames).
const kSlackSeconds = 0.03;
// How long a turn holds its last line at least (milliseconds): the page starts the next
// one when the ten seconds are over, long before this runs out. An animation that ends
// costs the page several frames.
const kHoldMs = 5000;

export class TimeReel {
  private readonly column: HTMLElement;
  private glide: Animation | null = null;
  /** The shown ten seconds of the turn in progress; NaN while none is. */
  private block = NaN;
  private speed = 0;
  private from = 0;
  private since = 0;

  /** `box`: the element that shows one line of its only child, the column. */
  constructor(private readonly box: HTMLElement) {
    this.column = box.firstElementChild as HTMLElement;
  }

  /**
   * Shows `time` (seconds; the time shown is rounded to tenths) turning on at `speed`, up
   * to the end of its ten seconds or to `end`, the file's end. The elements are touched
   * only when the turn strays from the position given or the next ten seconds begin.
   */
  turn(time: number, speed: number, end: number): void {
    const rate = Number.isFinite(speed) && speed > 0 ? speed : 1;
    const tenths = Math.max(0, time) * 10 + 0.5;
    const shown = Math.floor(tenths);
    const block = Math.floor(shown / kLines);
    const now = performance.now();
    if (block === this.block && rate === this.speed) {
      const at = this.from + ((now - this.since) / 1000) * rate;
      if (Math.abs(at - time) <= kSlackSeconds) return;
    }
    this.glide?.cancel();
    this.glide = null;
    if (this.box.hidden) this.box.hidden = false;
    this.block = block;
    this.speed = rate;
    this.from = time;
    this.since = now;
    const line = shown - block * kLines;
    const last = Math.min(kLines - 1, Math.floor(end * 10 + 0.5) - block * kLines);
    const start = `translateY(${-line}%)`;
    this.column.style.transform = start;
    const steps = last - line;
    if (steps <= 0 || typeof this.column.animate !== 'function') return;
    // One step a tenth, down to the last line, which stays until the next ten seconds.
    const stepping = (steps * 100) / rate;
    const duration = stepping + kHoldMs;
    this.glide = this.column.animate(
      [
        { transform: start, easing: `steps(${steps}, end)` },
        { transform: `translateY(${-last}%)`, offset: stepping / duration },
        { transform: `translateY(${-last}%)` },
      ],
      { duration, fill: 'forwards' },
    );
    // Started as far back as the position is into its tenth, on the page's clock, so that
    // each step comes when the shown tenth changes.
    this.glide.startTime = now - ((tenths - shown) * 100) / rate;
  }

  /** Ends the turn and hides the column: the whole time is written as text again. */
  stop(): void {
    this.glide?.cancel();
    this.glide = null;
    this.block = NaN;
    if (!this.box.hidden) this.box.hidden = true;
  }
}
