// The panel's large waveform: the peaks are rendered once into an offscreen canvas per
// file, gain, colour and size; a time update only moves the cursor element (a CSS
// translation that the compositor animates, see cursor-motion.ts), so playing redraws
// nothing.

import type { WaveformPeaks } from '../app/peaks';
import { drawLoopMarkers, paintWaveform, type LoopInfo } from '../filelist/waveform';
import { CursorMotion } from './cursor-motion';

export interface WaveformLook {
  peaks: WaveformPeaks | null;
  playing: boolean;
  gainDb: number;
  loop: LoopInfo | null;
}

export class LargeWaveform {
  readonly canvas: HTMLCanvasElement;
  readonly cursor: HTMLElement;
  private readonly offscreen: HTMLCanvasElement;
  private valid = false;
  private readonly motion: CursorMotion;
  private cursorShown = false;
  /** How often the waveform itself was rendered (benchmarks read it). */
  renderCount = 0;
  /** How often the rendered waveform was copied to the screen. */
  blitCount = 0;

  constructor(private readonly container: HTMLElement) {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'playback-waveform-canvas';
    this.cursor = document.createElement('div');
    this.cursor.className = 'waveform-playback-position';
    this.offscreen = document.createElement('canvas');
    this.motion = new CursorMotion(this.cursor);
    container.append(this.canvas, this.cursor);
  }

  /** Takes the container's size; answers whether it changed. */
  resize(): boolean {
    const w = Math.max(0, Math.round(this.container.clientWidth));
    const h = Math.max(0, Math.round(this.container.clientHeight));
    if (w === this.canvas.width && h === this.canvas.height) return false;
    this.canvas.width = w;
    this.canvas.height = h;
    this.offscreen.width = w;
    this.offscreen.height = h;
    this.valid = false;
    return true;
  }

  get width(): number {
    return this.canvas.width;
  }

  invalidate(): void {
    this.valid = false;
  }

  /** Renders the offscreen copy when it is out of date, then shows it. */
  draw(look: WaveformLook): void {
    if (!this.valid) this.render(look);
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (this.canvas.width > 0 && this.canvas.height > 0) ctx.drawImage(this.offscreen, 0, 0);
    this.blitCount += 1;
  }

  clear(): void {
    this.valid = false;
    this.canvas.getContext('2d')?.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.setCursor(null);
  }

  private render(look: WaveformLook): void {
    if (!this.offscreen.getContext('2d')) return;
    this.renderCount += 1;
    this.valid = true;
    paintWaveform(this.offscreen, look.peaks?.channels ?? [], look);
    if (look.loop) drawLoopMarkers(this.offscreen, look.loop);
  }

  /**
   * Moves the cursor to a fraction of the width, gliding on by `fractionPerSecond` while it
   * plays; null hides it. The element is written only when the glide strays from the
   * position given, or when a standing cursor moves to another whole pixel.
   */
  setCursor(fraction: number | null, fractionPerSecond = 0): void {
    if (fraction === null || !Number.isFinite(fraction)) {
      if (this.cursorShown) this.cursor.classList.remove('visible');
      this.cursorShown = false;
      this.motion.reset();
      return;
    }
    const w = this.canvas.width;
    this.motion.place(Math.max(0, Math.min(1, fraction)) * w, fractionPerSecond * w, w);
    if (!this.cursorShown) this.cursor.classList.add('visible');
    this.cursorShown = true;
  }
}
