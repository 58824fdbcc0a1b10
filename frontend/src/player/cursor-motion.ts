// A playing cursor that the compositor moves: from the position it is given it glides on
// at the playing speed as a linear transform animation, which costs the page's main thread
// no frame at all. The page touches the element again only when a position it is given
// strays from the glide by more than its slack (a seek, a loop, a poll that corrects the
// estimate, a new speed), when the position is held (it is then placed standing), or when
// the cursor stands still at a new whole pixel.

// How far a glide may stray before it is placed again: two pixels, or the travel of 30 ms
// of sound when that is more (a poll's answer moves the estimate by about as much, and
// every new glide costs the page two frames).
const kSlackPx = 2;
const kSlackMs = 30;
// A glide runs at most this far ahead of the last position given. A stalled engine is not
// run past: the player holds the position after a second without an answer, and a held
// position stops the glide. Every new glide costs the page two frames while the compositor
// takes it over, and one that ends several more, so a glide lasts long.
const kHorizonMs = 60_000;

export class CursorMotion {
  private glide: Animation | null = null;
  private from = 0;
  private to = 0;
  private since = 0;
  /** Pixels per millisecond of the running glide. */
  private velocity = 0;
  private shown: number | null = null;

  constructor(private readonly element: HTMLElement) {}

  /** Puts the cursor at `x` px, gliding on at `pxPerSecond` (0: standing) up to `maxX`. */
  place(x: number, pxPerSecond: number, maxX: number): void {
    const v = Number.isFinite(pxPerSecond) && pxPerSecond > 0 && x < maxX ? pxPerSecond / 1000 : 0;
    if (v > 0 && this.glide && v === this.velocity) {
      const at = Math.min(this.to, this.from + (performance.now() - this.since) * v);
      if (Math.abs(at - x) <= Math.max(kSlackPx, v * kSlackMs)) return;
    }
    if (v === 0 && !this.glide && Math.round(x) === this.shown) return;
    this.stop();
    this.shown = Math.round(x);
    const start = `translateX(${v > 0 ? x : this.shown}px)`;
    this.element.style.transform = start;
    if (v === 0 || typeof this.element.animate !== 'function') return;
    this.from = x;
    this.to = Math.min(maxX, x + v * kHorizonMs);
    this.velocity = v;
    this.glide = this.element.animate([{ transform: start }, { transform: `translateX(${this.to}px)` }], {
      duration: (this.to - x) / v,
      easing: 'linear',
      fill: 'forwards',
    });
    // Started now on the page's clock, not at the next frame, so that the glide and the
    // positions given keep one time base and agree within the slack.
    this.since = performance.now();
    this.glide.startTime = this.since;
  }

  /** Ends the glide; the cursor stays where it was last placed. */
  stop(): void {
    this.glide?.cancel();
    this.glide = null;
    this.velocity = 0;
  }

  /** Forgets the shown place, so that the next placement writes it. */
  reset(): void {
    this.stop();
    this.shown = null;
  }
}
