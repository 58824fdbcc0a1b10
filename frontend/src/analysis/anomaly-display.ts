// Where a file's anomalies are drawn over its waveforms: the overlay regions of the large
// waveform and of each row's small waveform, and the marker layer under the large one.
//
//   box.append(createAnomalyOverlay(row.audioInfo, 200));      // a row's waveform
//   renderAnomalyOverlay(container, audioInfo, widthPx);        // the large waveform
//   renderAnomalyMarkers(layer, audioInfo, widthPx);
//   setAnomalyHighlightEnabled(false);                          // the layout reset
//
// Everything follows the settings section "anomalyHighlight": its master switch hides every
// overlay and marker layer of the page, its per-type switches leave types out. A file can
// carry a hundred thousand events, so regions are merged per pixel of the waveform they are
// drawn on before any element is made: an overlay never holds more than one region per
// pixel and type, however many events the file has.

import { configService } from '../app/config';
import { onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import type { AnomalyInfo } from './two-phase';

/** The kinds of mark, as the style sheet names them ("anomaly-region--{kind}"). */
export type MarkKind = 'clip' | 'distortion' | 'non-zero-cross' | 'silence-start' | 'silence-end' | 'channel';

/** The settings' per-type switch that governs each kind of mark. */
const kTypeSwitch: Readonly<Record<MarkKind, string>> = {
  clip: 'clip',
  distortion: 'distortion',
  'non-zero-cross': 'nonZeroCross',
  'silence-start': 'silenceStart',
  'silence-end': 'silenceEnd',
  channel: 'channelMismatch',
};

const kKindLabel: Readonly<Record<MarkKind, string>> = {
  clip: 'anomaly.clip',
  distortion: 'anomaly.distortion',
  'non-zero-cross': 'anomaly.nonZeroCross',
  'silence-start': 'anomaly.silenceStart',
  'silence-end': 'anomaly.silenceEnd',
  channel: 'anomaly.channelMismatch',
};

/** What the marks need of an analysed file. */
export interface AnomalySource {
  anomalyInfo: AnomalyInfo;
  sampleRate: number;
  /** Frames of the file. */
  totalSamples: number;
  /** Seconds. */
  duration: number;
}

/** A run of pixels [x0, x1) of one kind of mark. */
export interface MarkRegion {
  kind: MarkKind;
  x0: number;
  x1: number;
}

// ---- the switches --------------------------------------------------------------------

type HighlightSection = { enabled?: unknown; types?: Record<string, { enabled?: unknown } | undefined> };

/** The switches as one drawing pass reads them. */
interface Switches {
  enabled: boolean;
  kinds: ReadonlySet<MarkKind>;
}

// Reading the settings copies the whole section, and scrolling draws a screenful of row
// overlays each frame: one pass (the current task) reads the switches once. They are read
// again in the next task, or at once when they change.
let switchesThisTask: Switches | null = null;

function currentSwitches(): Switches {
  if (switchesThisTask) return switchesThisTask;
  let section: HighlightSection;
  try {
    section = configService.get('anomalyHighlight') as HighlightSection;
  } catch {
    return { enabled: false, kinds: enabledMarkKinds({}) };
  }
  const switches = { enabled: section.enabled === true, kinds: enabledMarkKinds(section) };
  switchesThisTask = switches;
  queueMicrotask(() => {
    if (switchesThisTask === switches) switchesThisTask = null;
  });
  return switches;
}

export function isAnomalyHighlightEnabled(): boolean {
  return currentSwitches().enabled;
}

/** The kinds the settings let through (a type without a stored switch counts as on). */
export function enabledMarkKinds(section: HighlightSection): Set<MarkKind> {
  const kinds = new Set<MarkKind>();
  for (const [kind, key] of Object.entries(kTypeSwitch) as Array<[MarkKind, string]>) {
    if (section.types?.[key]?.enabled !== false) kinds.add(kind);
  }
  return kinds;
}

const listeners = new Set<() => void>();

/** Calls `listener` whenever what the marks show may have changed; answers the remover. */
export function onAnomalyHighlightChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function announce(): void {
  switchesThisTask = null;
  for (const listener of Array.from(listeners)) {
    try {
      listener();
    } catch (error) {
      console.error('[AnomalyDisplay] listener failed:', error);
    }
  }
  redrawOverlaysInDocument();
}

let wired = false;
/** Follows the settings window, the panel's button and "anomaly-config-changed" (once per page). */
export function startAnomalyHighlightSync(): void {
  if (wired) return;
  wired = true;
  configService.subscribe('anomalyHighlight', () => announce());
  onPageEvent('anomaly-config-changed', () => announce());
  // Marker tooltips are in the interface language.
  onPageEvent('locale-changed', () => redrawOverlaysInDocument());
}

/** Stores the master switch (without waiting for the save) and tells the listeners. */
export function setAnomalyHighlightEnabled(enabled: boolean): void {
  let saved: Promise<void> | null = null;
  try {
    saved = configService.set('anomalyHighlight', { ...configService.get('anomalyHighlight'), enabled });
    switchesThisTask = null;
  } catch (error) {
    console.error('[AnomalyDisplay] 異常ハイライト設定の保存に失敗:', error);
  }
  saved?.catch((error: unknown) => console.error('[AnomalyDisplay] 異常ハイライト設定の保存に失敗:', error));
  // The save tells the section's subscribers too; announcing now makes the change visible
  // at once, whatever the save's speed.
  announce();
}

// ---- regions --------------------------------------------------------------------------

/**
 * The marks of a file over `width` pixels: each kind's events become pixel runs, and runs
 * that touch or share a pixel become one. Linear in events plus pixels (no sorting), so a
 * hundred thousand events cost a few milliseconds.
 */
export function anomalyRegions(source: AnomalySource, width: number, kinds: ReadonlySet<MarkKind> = currentSwitches().kinds): MarkRegion[] {
  const info = source.anomalyInfo;
  if (!info) return [];
  // Rows are drawn again on every scroll, and one file is drawn at several widths (its row,
  // the large waveform): the answers for the same file are kept per width and switches.
  const key = `${Math.floor(width)}|${source.totalSamples}|${source.duration}|${[...kinds].join(',')}`;
  let kept = regionCache.get(info);
  if (!kept) {
    kept = new Map();
    regionCache.set(info, kept);
  }
  const known = kept.get(key);
  if (known) return known;
  const regions = computeRegions(source, width, kinds);
  if (kept.size >= kWidthsKept) kept.delete(kept.keys().next().value!);
  kept.set(key, regions);
  return regions;
}

const kWidthsKept = 4;
const regionCache = new WeakMap<AnomalyInfo, Map<string, MarkRegion[]>>();

function computeRegions(source: AnomalySource, width: number, kinds: ReadonlySet<MarkKind>): MarkRegion[] {
  const w = Math.floor(width);
  const frames = source.totalSamples;
  const info = source.anomalyInfo;
  if (!(w > 0) || !info) return [];
  const cover = new Map<MarkKind, Int32Array>();
  const add = (kind: MarkKind, from: number, to: number) => {
    if (!kinds.has(kind) || !(to > from) || !Number.isFinite(from) || !Number.isFinite(to)) return;
    let diff = cover.get(kind);
    if (!diff) {
      diff = new Int32Array(w + 1);
      cover.set(kind, diff);
    }
    // Every mark takes at least one pixel, however short it is.
    const x0 = Math.min(w - 1, Math.max(0, Math.floor(from * w)));
    const x1 = Math.max(x0 + 1, Math.min(w, Math.ceil(to * w)));
    diff[x0] += 1;
    diff[x1] -= 1;
  };
  if (frames > 0) {
    for (const e of info.events) {
      const kind: MarkKind | null = e.kind === 'clip' ? 'clip' : e.kind === 'distortion' ? 'distortion' : null;
      if (kind) add(kind, e.startSample / frames, (e.endSample + 1) / frames);
    }
  }
  const s = info.summary;
  const duration = source.duration;
  if (s.hasNonZeroCrossStart) add('non-zero-cross', 0, 1 / w);
  if (s.hasNonZeroCrossEnd) add('non-zero-cross', 1 - 1 / w, 1);
  if (duration > 0 && s.silenceStartMs > 0) add('silence-start', 0, Math.min(1, s.silenceStartMs / 1000 / duration));
  if (duration > 0 && s.silenceEndMs > 0) add('silence-end', Math.max(0, 1 - s.silenceEndMs / 1000 / duration), 1);
  if (s.hasChannelMismatch) add('channel', 0, 1);

  const regions: MarkRegion[] = [];
  for (const [kind, diff] of cover) {
    let depth = 0;
    let start = -1;
    for (let x = 0; x <= w; x += 1) {
      depth += diff[x]!;
      if (depth > 0 && start < 0) start = x;
      else if (depth <= 0 && start >= 0) {
        regions.push({ kind, x0: start, x1: x });
        start = -1;
      }
    }
  }
  return regions;
}

export function markLabel(kind: MarkKind): string {
  return t(kKindLabel[kind]);
}

// ---- elements -------------------------------------------------------------------------

const pct = (x: number, w: number) => `${((x / w) * 100).toFixed(4)}%`;

/** What an overlay or marker layer was last drawn from, so a settings change can redraw it. */
const drawnFrom = new WeakMap<HTMLElement, () => void>();

// Every mark of the page pulses in step: each one starts its 2 s blink as far into the cycle
// as the page's clock already is, whenever it was drawn (a row scrolled into view, a file
// loaded into the panel), instead of at the start of a cycle of its own.
const kBlinkMs = 2000;

function blinkDelay(): string {
  const now = document.timeline?.currentTime;
  const ms = typeof now === 'number' ? now : performance.now();
  return `${-(ms % kBlinkMs).toFixed(1)}ms`;
}

function fillOverlay(container: HTMLElement, source: AnomalySource | null, width: number): void {
  container.classList.add('waveform-anomaly-overlay');
  container.classList.toggle('hidden', !isAnomalyHighlightEnabled());
  const regions = source ? anomalyRegions(source, width) : [];
  const w = Math.floor(width);
  const delay = blinkDelay();
  const parts = regions.map((r) => {
    const el = document.createElement('div');
    el.className = `anomaly-region anomaly-region--${r.kind}`;
    el.style.left = pct(r.x0, w);
    el.style.width = pct(r.x1 - r.x0, w);
    el.style.animationDelay = delay;
    return el;
  });
  container.replaceChildren(...parts);
}

function fillMarkers(container: HTMLElement, source: AnomalySource | null, width: number): void {
  container.classList.add('waveform-marker-layer');
  container.hidden = !isAnomalyHighlightEnabled();
  const regions = source ? anomalyRegions(source, width) : [];
  const w = Math.floor(width);
  const duration = source?.duration ?? 0;
  const parts = regions.map((r) => {
    const el = document.createElement('div');
    el.className = `anomaly-marker anomaly-marker--${r.kind}`;
    el.style.left = pct((r.x0 + r.x1) / 2, w);
    // The tooltip is text: the kind and where it starts.
    const seconds = (r.x0 / w) * duration;
    el.title = `${markLabel(r.kind)} ${seconds.toFixed(3)}s`;
    return el;
  });
  container.replaceChildren(...parts);
}

/** Empties `container` and draws the file's regions in it (hidden while the highlight is off). */
export function renderAnomalyOverlay(container: HTMLElement, source: AnomalySource | null, width: number): void {
  drawnFrom.set(container, () => fillOverlay(container, source, width));
  fillOverlay(container, source, width);
}

/** Empties `container` and draws one marker per merged region (hidden while the highlight is off). */
export function renderAnomalyMarkers(container: HTMLElement, source: AnomalySource | null, width: number): void {
  drawnFrom.set(container, () => fillMarkers(container, source, width));
  fillMarkers(container, source, width);
}

/** A new overlay element over a waveform of `width` pixels. */
export function createAnomalyOverlay(source: AnomalySource, width: number): HTMLElement {
  const overlay = document.createElement('div');
  renderAnomalyOverlay(overlay, source, width);
  return overlay;
}

/** Redraws every overlay and marker layer in the document from what it was drawn from. */
function redrawOverlaysInDocument(): void {
  if (typeof document === 'undefined') return;
  for (const el of document.querySelectorAll<HTMLElement>('.waveform-anomaly-overlay, .waveform-marker-layer')) drawnFrom.get(el)?.();
}
