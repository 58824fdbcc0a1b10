// The tenths digit of the playing time, turned by the compositor: a column of the digits 0
// to 9 behind a window one digit high, stepped by a transform animation from the digit
// shown up to 9. A changed text costs the page's main thread a whole frame (style, layout,
// paint, commit), so the page writes the rest of the time text once a second and starts
// the column again from 0 then. The column holds at 9 until it does: a page that is late
// shows the last tenth a little longer, never a wrong time.

// How far a turning digit may stray from a position given before it is started again:
// 30 ms of sound (a poll's answer moves the estimate by about as much, and every new
// turn costs the page a frame).
const kSlackSeconds = 0.03;
// How long a turn lasts at least, holding its 9 once it gets there (milliseconds): the
// page starts the next one when the second changes, long before this runs out.
const kHoldMs = 5000;

/** The digits of the column, one a line. */
export const REEL_DIGITS = '0<br>1<br>2<br>3<br>4<br>5<br>6<br>7<br>8<br>9';

export class TenthsReel {
  private readonly column: HTMLElement;
  private glide: Animation | null = null;
  /** The shown whole second of the turn in progress; NaN while none is. */
  private second = NaN;
  private speed = 0;
  private from = 0;
  private since = 0;

  /** `box`: the element that shows one digit of its only child, the column. */
  constructor(private readonly box: HTMLElement) {
    this.column = box.firstElementChild as HTMLElement;
  }

  /**
   * Shows the tenth of `time` (seconds; the time shown is rounded to tenths) turning on at
   * `speed`, up to the end of its second. The element is touched only when the turn
   * strays from the position given or a new second begins.
   */
  turn(time: number, speed: number): void {
    const rate = Number.isFinite(speed) && speed > 0 ? speed : 1;
    const tenths = Math.max(0, time) * 10 + 0.5;
    const shown = Math.floor(tenths);
    const second = Math.floor(shown / 10);
    const now = performance.now();
    if (second === this.second && rate === this.speed) {
      const at = this.from + ((now - this.since) / 1000) * rate;
      if (Math.abs(at - time) <= kSlackSeconds) return;
    }
    this.glide?.cancel();
    this.glide = null;
    if (this.box.hidden) this.box.hidden = false;
    this.second = second;
    this.speed = rate;
    this.from = time;
    this.since = now;
    const digit = shown - second * 10;
    const start = `translateY(${-digit * 10}%)`;
    this.column.style.transform = start;
    if (digit === 9 || typeof this.column.animate !== 'function') return;
    // One step a tenth, from this digit to 9, where it stays until the next second. The
    // animation runs on well past that: one that ends costs the page several frames.
    const steps = 9 - digit;
    const stepping = (steps * 100) / rate;
    const duration = Math.max(kHoldMs, stepping * 2);
    this.glide = this.column.animate(
      [
        { transform: start, easing: `steps(${steps}, jump-end)` },
        { transform: 'translateY(-90%)', offset: stepping / duration },
        { transform: 'translateY(-90%)' },
      ],
      { duration, fill: 'forwards' },
    );
    // Started as far back as the position is into its tenth, on the page's clock, so that
    // the next step comes when the shown tenth changes.
    this.glide.startTime = now - ((tenths - shown) * 100) / rate;
  }

  /** Ends the turn and hides the column: the whole time is written as text again. */
  stop(): void {
    this.glide?.cancel();
    this.glide = null;
    this.second = NaN;
    if (!this.box.hidden) this.box.hidden = true;
  }
}
