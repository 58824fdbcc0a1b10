// Play ranges and loop regions: the arithmetic (pure) and the draggable overlay that the
// panel's waveform and each row's thumbnail show while range play is on.

import { t } from '../app/i18n';
import { html } from '../app/markup';
import { clamp } from '../app/utils';

export interface PlaybackRange {
  startPercent: number;
  endPercent: number;
}

export interface RangeHolder {
  rangeStartPercent?: number;
  rangeEndPercent?: number;
}

export const FULL_RANGE: Readonly<PlaybackRange> = { startPercent: 0, endPercent: 1 };

/** An absent value reads as the file's start or end. */
export function effectiveRange(item: RangeHolder): PlaybackRange {
  return { startPercent: item.rangeStartPercent ?? 0, endPercent: item.rangeEndPercent ?? 1 };
}

export function rangesEqual(a: PlaybackRange, b: PlaybackRange): boolean {
  return a.startPercent === b.startPercent && a.endPercent === b.endPercent;
}

/** 65.25 s → "1:05.3"; 59.96 s → "1:00.0". */
export function formatRangeTime(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

export interface LoopSource extends RangeHolder {
  loopStartSample?: number | undefined;
  loopEndSample?: number | undefined;
  sampleRate?: number | undefined;
}

/**
 * The loop region to send for a file: its own loop points, clipped to the play range while
 * range play is on; null when there is none (no loop points, or none inside the range).
 */
export function loopRegionFor(file: LoopSource, duration: number, rangePlay: boolean): { start: number; end: number } | null {
  const { loopStartSample: ls, loopEndSample: le } = file;
  if (ls === undefined || le === undefined) return null;
  if (!rangePlay) return { start: ls, end: le };
  const rate = file.sampleRate && file.sampleRate > 0 ? file.sampleRate : 48000;
  const range = effectiveRange(file);
  const a = Math.floor(range.startPercent * duration * rate);
  const b = Math.floor(range.endPercent * duration * rate);
  const start = Math.max(a, ls);
  const end = Math.min(b, le);
  return start < end ? { start, end } : null;
}

/** Where a play starts with range play on: the range start for 0, else inside the range. */
export function rangedStart(requested: number, range: PlaybackRange, duration: number): { start: number; end: number } {
  const s = range.startPercent * duration;
  const e = range.endPercent * duration;
  return { start: requested === 0 ? s : clamp(requested, s, e), end: e };
}

// ---- the overlay ----------------------------------------------------------------------

export type RangeMarker = 'start' | 'end';

const overlays = new Set<HTMLElement>();
let rangePlayOn = false;

function readRange(overlay: HTMLElement): PlaybackRange {
  return {
    startPercent: Number(overlay.dataset['start'] ?? 0),
    endPercent: Number(overlay.dataset['end'] ?? 1),
  };
}

export function updateRangeOverlay(overlay: HTMLElement, range: PlaybackRange): void {
  overlay.dataset['start'] = String(range.startPercent);
  overlay.dataset['end'] = String(range.endPercent);
  showRange(overlay, range);
}

function showRange(overlay: HTMLElement, range: PlaybackRange): void {
  const s = range.startPercent * 100;
  const e = range.endPercent * 100;
  const q = (sel: string) => overlay.querySelector<HTMLElement>(sel);
  const left = q('.range-dim-left');
  const right = q('.range-dim-right');
  const start = q('.range-marker-start');
  const end = q('.range-marker-end');
  if (left) left.style.width = `${s}%`;
  if (right) {
    right.style.left = `${e}%`;
    right.style.width = `${100 - e}%`;
  }
  if (start) start.style.left = `${s}%`;
  if (end) end.style.left = `${e}%`;
}

export function setRangeOverlayVisible(overlay: HTMLElement, visible: boolean): void {
  overlay.style.display = visible ? '' : 'none';
}

export function registerRangeOverlay(overlay: HTMLElement): void {
  // Rows scrolled away leave their overlays behind; forget those now and then.
  if (overlays.size > 500) for (const old of Array.from(overlays)) if (!old.isConnected) overlays.delete(old);
  overlays.add(overlay);
}

/** Shows or hides every registered overlay after range play was switched. */
export function refreshRangeOverlays(on: boolean): void {
  rangePlayOn = on;
  for (const overlay of Array.from(overlays)) {
    if (!overlay.isConnected) overlays.delete(overlay);
    else setRangeOverlayVisible(overlay, on);
  }
}

export function isRangePlayShown(): boolean {
  return rangePlayOn;
}

export function createRangeOverlay(
  range: PlaybackRange,
  duration: number,
  onChange: (range: PlaybackRange) => void,
  onMarkerReset?: (marker: RangeMarker) => void,
): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html`<div class="waveform-range-overlay">
<div class="range-dim range-dim-left"></div><div class="range-dim range-dim-right"></div>
<div class="range-marker range-marker-start" data-marker="start"><div class="range-marker-line"></div><div class="range-marker-grip" title="${t('playback.range.start')}"></div></div>
<div class="range-marker range-marker-end" data-marker="end"><div class="range-marker-line"></div><div class="range-marker-grip" title="${t('playback.range.end')}"></div></div>
<div class="range-time-tooltip"></div></div>`.markup;
  const overlay = holder.firstElementChild as HTMLElement;
  updateRangeOverlay(overlay, range);
  setRangeOverlayVisible(overlay, rangePlayOn);
  const tooltip = overlay.querySelector<HTMLElement>('.range-time-tooltip')!;
  for (const grip of overlay.querySelectorAll<HTMLElement>('.range-marker-grip')) {
    grip.addEventListener('click', (e) => e.stopPropagation());
    grip.addEventListener('mousedown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      let marker = (grip.parentElement?.dataset['marker'] ?? 'start') as RangeMarker;
      if ((e.ctrlKey || e.metaKey) && onMarkerReset) {
        const next = readRange(overlay);
        if (marker === 'start') next.startPercent = 0;
        else next.endPercent = 1;
        updateRangeOverlay(overlay, next);
        onMarkerReset(marker);
        onChange(next);
        return;
      }
      const current = readRange(overlay);
      overlay.classList.add('dragging');
      tooltip.classList.add('visible');
      const move = (ev: MouseEvent) => {
        const box = overlay.getBoundingClientRect();
        const x = box.width > 0 ? clamp((ev.clientX - box.left) / box.width, 0, 1) : 0;
        if (marker === 'start') current.startPercent = x;
        else current.endPercent = x;
        if (current.startPercent > current.endPercent) {
          [current.startPercent, current.endPercent] = [current.endPercent, current.startPercent];
          marker = marker === 'start' ? 'end' : 'start';
        }
        showRange(overlay, current);
        tooltip.textContent = formatRangeTime(x * duration);
        const px = x * box.width;
        const at = marker === 'start' ? px + 4 : px - 54;
        tooltip.style.left = `${clamp(at, 0, Math.max(0, box.width - 50))}px`;
      };
      const up = () => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
        overlay.classList.remove('dragging');
        tooltip.classList.remove('visible');
        updateRangeOverlay(overlay, current);
        onChange({ ...current });
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    });
  }
  return overlay;
}

// ---- Alt-drag: a new range drawn across a waveform ------------------------------------

let altDragCancel: (() => void) | null = null;
let altKeysInstalled = false;

function installAltKeys(): void {
  if (altKeysInstalled) return;
  altKeysInstalled = true;
  const off = () => {
    document.body.classList.remove('alt-range-mode');
    altDragCancel?.();
  };
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Alt' && rangePlayOn) document.body.classList.add('alt-range-mode');
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === 'Alt') off();
  });
  window.addEventListener('blur', off);
}

/** Cancels an Alt-drag in progress (range play was switched off). */
export function cancelAltDrag(): void {
  altDragCancel?.();
}

/**
 * Alt with a drag across `container` draws a new play range while range play is on. A
 * press without movement (under 2 px) changes nothing; the click that ends the drag does
 * not reach the waveform.
 */
export function attachAltDragRange(
  container: HTMLElement,
  getOverlay: () => HTMLElement | null,
  onChange: (range: PlaybackRange) => void,
  onDragStart?: () => void,
  onDragEnd?: () => void,
): void {
  installAltKeys();
  container.addEventListener('mousedown', (e) => {
    const overlay = getOverlay();
    if (!e.altKey || !rangePlayOn || !overlay || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const box = container.getBoundingClientRect();
    if (box.width <= 0) return;
    const at = (x: number) => clamp((x - box.left) / box.width, 0, 1);
    const anchor = at(e.clientX);
    const startX = e.clientX;
    const remembered = readRange(overlay);
    let current: PlaybackRange = { startPercent: anchor, endPercent: anchor };
    const cursor = document.body.style.cursor;
    document.body.style.cursor = 'col-resize';
    showRange(overlay, current);
    onDragStart?.();
    const swallow = (ev: MouseEvent) => {
      ev.stopPropagation();
      ev.preventDefault();
    };
    container.addEventListener('click', swallow, { capture: true, once: true });
    const finish = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      document.body.style.cursor = cursor;
      altDragCancel = null;
      onDragEnd?.();
    };
    const cancel = () => {
      showRange(overlay, remembered);
      finish();
    };
    const move = (ev: MouseEvent) => {
      if (!rangePlayOn || !overlay.isConnected) return cancel();
      const x = at(ev.clientX);
      current = { startPercent: Math.min(anchor, x), endPercent: Math.max(anchor, x) };
      showRange(overlay, current);
    };
    const up = (ev: MouseEvent) => {
      if (Math.abs(ev.clientX - startX) < 2) return cancel();
      updateRangeOverlay(overlay, current);
      finish();
      onChange({ ...current });
    };
    altDragCancel = cancel;
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}
