// The two splitters of the main window. Both remember their size in the "ui" settings.
//
//   new DetailPanelResizer(separator, panel)        width 200 px .. half the window
//   new WaveformResizer(separator, waveform, onHeightChange)   height 50 .. 400 px, default 90
//
// A drag gives the separator the class "dragging" and the body the resize cursor; the
// size is stored when the pointer is released, and again when a window resize had to
// shrink the panel.

import { configService } from './config';

export const DETAIL_PANEL_MIN_WIDTH = 200;
export const WAVEFORM_MIN_HEIGHT = 50;
export const WAVEFORM_MAX_HEIGHT = 400;
export const WAVEFORM_DEFAULT_HEIGHT = 90;

async function storeUi(key: 'gridSeparatorWidth' | 'waveformHeight', value: number): Promise<void> {
  try {
    const ui = configService.get('ui');
    ui[key] = value;
    await configService.set('ui', ui);
  } catch (error) {
    console.error(`[Resizer] ${key} の保存に失敗:`, error);
  }
}

function storedUi(key: 'gridSeparatorWidth' | 'waveformHeight'): number | null {
  try {
    const value = configService.get('ui')[key];
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  } catch {
    return null;
  }
}

interface Drag {
  start: number;
  size: number;
  cursor: string;
  userSelect: string;
}

abstract class Splitter {
  private drag: Drag | null = null;
  private readonly onMove = (event: MouseEvent) => this.move(event);
  private readonly onUp = () => this.release();
  private readonly onResize = () => this.fitWindow();

  protected constructor(
    protected readonly separator: HTMLElement,
    private readonly cursor: string,
  ) {
    separator.addEventListener('mousedown', (event) => this.press(event));
    window.addEventListener('resize', this.onResize);
  }

  protected abstract axis(event: MouseEvent): number;
  protected abstract currentSize(): number;
  protected abstract dragTo(startSize: number, startAt: number, now: number): void;
  protected abstract store(): void;
  protected abstract fitWindow(): void;

  private press(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    const body = document.body.style;
    this.drag = { start: this.axis(event), size: this.currentSize(), cursor: body.cursor, userSelect: body.userSelect };
    this.separator.classList.add('dragging');
    body.cursor = this.cursor;
    body.userSelect = 'none';
    document.addEventListener('mousemove', this.onMove);
    document.addEventListener('mouseup', this.onUp);
  }

  private move(event: MouseEvent): void {
    if (!this.drag) return;
    this.dragTo(this.drag.size, this.drag.start, this.axis(event));
  }

  private release(): void {
    if (!this.drag) return;
    const body = document.body.style;
    body.cursor = this.drag.cursor;
    body.userSelect = this.drag.userSelect;
    this.drag = null;
    this.separator.classList.remove('dragging');
    document.removeEventListener('mousemove', this.onMove);
    document.removeEventListener('mouseup', this.onUp);
    this.store();
  }

  destroy(): void {
    this.release();
    window.removeEventListener('resize', this.onResize);
  }
}

export class DetailPanelResizer extends Splitter {
  constructor(
    separator: HTMLElement,
    private readonly panel: HTMLElement,
  ) {
    super(separator, 'col-resize');
    const saved = storedUi('gridSeparatorWidth');
    if (saved !== null && saved >= DETAIL_PANEL_MIN_WIDTH) this.setWidth(saved);
  }

  setVisible(visible: boolean): void {
    this.separator.style.display = visible ? '' : 'none';
  }

  setWidth(width: number): void {
    const limit = Math.max(DETAIL_PANEL_MIN_WIDTH, window.innerWidth / 2);
    this.panel.style.width = `${Math.max(DETAIL_PANEL_MIN_WIDTH, Math.min(limit, width))}px`;
  }

  getWidth(): number {
    return this.panel.getBoundingClientRect().width;
  }

  protected axis(event: MouseEvent): number {
    return event.clientX;
  }

  protected currentSize(): number {
    return this.getWidth();
  }

  // Dragging left widens the panel, which sits right of the separator.
  protected dragTo(startSize: number, startAt: number, now: number): void {
    this.setWidth(startSize + (startAt - now));
  }

  protected store(): void {
    void storeUi('gridSeparatorWidth', Math.round(this.getWidth()));
  }

  // The style sheet already holds the drawn panel to half the row, so the width that can
  // be too wide is the one the panel was given (and was stored), not the one drawn.
  private givenWidth(): number {
    const given = parseFloat(this.panel.style.width);
    return Number.isFinite(given) ? given : this.getWidth();
  }

  protected fitWindow(): void {
    const half = window.innerWidth / 2;
    if (this.givenWidth() > half) {
      this.setWidth(half);
      void storeUi('gridSeparatorWidth', Math.round(this.givenWidth()));
    }
  }
}

export class WaveformResizer extends Splitter {
  constructor(
    separator: HTMLElement,
    private readonly waveform: HTMLElement,
    private readonly onHeightChange?: () => void,
  ) {
    super(separator, 'row-resize');
    this.setHeight(storedUi('waveformHeight') ?? WAVEFORM_DEFAULT_HEIGHT);
    this.onHeightChange?.();
  }

  setHeight(height: number): void {
    this.waveform.style.height = `${Math.max(WAVEFORM_MIN_HEIGHT, Math.min(WAVEFORM_MAX_HEIGHT, height))}px`;
  }

  getHeight(): number {
    return this.waveform.getBoundingClientRect().height;
  }

  resetToDefault(): void {
    this.setHeight(WAVEFORM_DEFAULT_HEIGHT);
    this.onHeightChange?.();
  }

  protected axis(event: MouseEvent): number {
    return event.clientY;
  }

  protected currentSize(): number {
    return this.getHeight();
  }

  protected dragTo(startSize: number, startAt: number, now: number): void {
    this.setHeight(startSize + (now - startAt));
    this.onHeightChange?.();
  }

  protected store(): void {
    void storeUi('waveformHeight', Math.round(this.getHeight()));
  }

  protected fitWindow(): void {
    if (this.getHeight() > WAVEFORM_MAX_HEIGHT) {
      this.setHeight(WAVEFORM_MAX_HEIGHT);
      void storeUi('waveformHeight', WAVEFORM_MAX_HEIGHT);
      this.onHeightChange?.();
    }
  }
}
