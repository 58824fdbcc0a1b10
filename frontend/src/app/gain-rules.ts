// The gain arithmetic: limits and rounding, matching peaks and loudness, the loudness of
// files with other channel counts referred to stereo, the adjusted values the list shows,
// and the row colour by loudness. Pure functions over a settings record, so that every
// rule is tested with a table.

import { configService } from './config';
import { t } from './i18n';
import { clamp } from './utils';

export const GAIN_MIN = -96;
export const GAIN_MAX = 96;
export const ADD_GAIN_LIMIT = 120;
export const LUFS_TARGET_MIN = -70;
export const LUFS_TARGET_MAX = 0;
export const PEAK_TARGET_MIN = -24;
export const PEAK_TARGET_MAX = 0;
export const GAIN_QUANTUM = 0.000001;
export const GAIN_COMPARE_EPSILON = 0.000000001;

export interface GainConfig {
  targetLufs: number;
  normalizeTarget: number;
  gainStepNormal: number;
  gainStepFine: number;
  useTruePeak: boolean;
  lufsChannelCorrection: boolean;
  lufsColoringEnabled: boolean;
  lufsColorLightness: number;
  lufsRangeMin: number;
  lufsRangeMax: number;
}

/** What the gain rules read of a list item. */
export interface GainItem {
  id: string;
  fullPath?: string | null;
  gain: number;
  audioInfo?: {
    channels: number;
    lufs?: number | null;
    truePeak?: number | null;
    samplePeak?: number | null;
  } | undefined;
}

export interface GainResult {
  fileId: string;
  filePath?: string;
  oldGain: number;
  newGain: number;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function readGainConfig(section: Record<string, unknown>): GainConfig {
  return {
    targetLufs: num(section['targetLufs'], -14),
    normalizeTarget: num(section['normalizeTarget'], -1),
    gainStepNormal: num(section['gainStepNormal'], 0.1),
    gainStepFine: num(section['gainStepFine'], 0.01),
    useTruePeak: section['useTruePeak'] !== false,
    lufsChannelCorrection: section['lufsChannelCorrection'] === true,
    lufsColoringEnabled: section['lufsColoringEnabled'] === true,
    lufsColorLightness: num(section['lufsColorLightness'], 40),
    lufsRangeMin: num(section['lufsRangeMin'], -14),
    lufsRangeMax: num(section['lufsRangeMax'], -6),
  };
}

export function getGainConfig(): GainConfig {
  return readGainConfig(configService.get('gainMode'));
}

export function toSafeFloor(v: number): number {
  if (!Number.isFinite(v)) return v;
  let q = Math.floor(v / GAIN_QUANTUM) * GAIN_QUANTUM;
  while (q > v) q -= GAIN_QUANTUM;
  return q;
}

export function toSafeCeil(v: number): number {
  if (!Number.isFinite(v)) return v;
  let q = Math.ceil(v / GAIN_QUANTUM) * GAIN_QUANTUM;
  while (q < v) q += GAIN_QUANTUM;
  return q;
}

/** A directly set gain: within ±96 dB, in hundredths. */
export function setGain(value: number): number {
  const v = Math.round(clamp(value, GAIN_MIN, GAIN_MAX) * 100) / 100;
  return Object.is(v, -0) ? 0 : v;
}

/** A stored gain that may not be a number (restored from history): not finite gives 0. */
export function clampGain(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? setGain(value) : 0;
}

const kCorrection: Readonly<Record<number, number>> = { 1: 3, 2: 0, 3: -1.8, 4: -3, 5: -3.5, 6: -4.3, 7: -4.8, 8: -5.3 };

export function getStereoReferenceCorrection(channels: number): number {
  return kCorrection[channels] ?? 0;
}

export function getLufsHeaderLabel(cfg: GainConfig = getGainConfig()): string {
  return t('fileList.header.lufs') + (cfg.lufsChannelCorrection ? ' [S]' : '');
}

function peakOf(item: GainItem, cfg: GainConfig): number | null {
  const info = item.audioInfo;
  const p = cfg.useTruePeak ? info?.truePeak : info?.samplePeak;
  return typeof p === 'number' && Number.isFinite(p) ? p : null;
}

/** The item's measured loudness, referred to stereo when the setting asks for it. */
function loudnessOf(item: GainItem, cfg: GainConfig): number | null {
  const l = item.audioInfo?.lufs;
  if (typeof l !== 'number' || !Number.isFinite(l)) return null;
  return cfg.lufsChannelCorrection ? l + getStereoReferenceCorrection(item.audioInfo!.channels) : l;
}

export interface AdjustedValues {
  lufs: number | null;
  truePeak: number | null;
  samplePeak: number | null;
  isClipping: boolean;
}

export function calculateAdjustedValues(item: GainItem, cfg: GainConfig): AdjustedValues {
  const add = (v: number | null | undefined) => (typeof v === 'number' ? v + item.gain : null);
  const lufs = loudnessOf(item, cfg);
  const truePeak = add(item.audioInfo?.truePeak);
  const samplePeak = add(item.audioInfo?.samplePeak);
  const peak = cfg.useTruePeak ? truePeak : samplePeak;
  return { lufs: lufs === null ? null : lufs + item.gain, truePeak, samplePeak, isClipping: peak !== null && peak > 0 };
}

export function calculateNormalizeGain(item: GainItem, cfg: GainConfig, target = cfg.normalizeTarget): number | null {
  const p = peakOf(item, cfg);
  return p === null ? null : toSafeFloor(target - p);
}

export function calculateLufsMatchGain(item: GainItem, cfg: GainConfig, target = cfg.targetLufs): number | null {
  const l = loudnessOf(item, cfg);
  return l === null ? null : toSafeFloor(target - l);
}

export function calculateLufsRangeGain(item: GainItem, cfg: GainConfig, a: number, b: number): number | null {
  const l = loudnessOf(item, cfg);
  if (l === null) return null;
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const current = l + item.gain;
  if (current < lo) return toSafeCeil(lo - l);
  if (current > hi) return toSafeFloor(hi - l);
  return item.gain;
}

function result(item: GainItem, newGain: number): GainResult {
  const r: GainResult = { fileId: item.id, oldGain: item.gain, newGain };
  if (item.fullPath) r.filePath = item.fullPath;
  return r;
}

function changed(items: readonly GainItem[], compute: (item: GainItem) => number | null): GainResult[] {
  const out: GainResult[] = [];
  for (const item of items) {
    const g = compute(item);
    if (g !== null && Math.abs(g - item.gain) >= GAIN_COMPARE_EPSILON) out.push(result(item, g));
  }
  return out;
}

export function normalizeMultiple(items: readonly GainItem[], cfg: GainConfig, target = cfg.normalizeTarget): GainResult[] {
  return changed(items, (item) => calculateNormalizeGain(item, cfg, target));
}

export function matchLufsMultiple(items: readonly GainItem[], cfg: GainConfig, target = cfg.targetLufs): GainResult[] {
  return changed(items, (item) => calculateLufsMatchGain(item, cfg, target));
}

export function matchLufsRangeMultiple(items: readonly GainItem[], cfg: GainConfig, a: number, b: number): GainResult[] {
  return changed(items, (item) => calculateLufsRangeGain(item, cfg, a, b));
}

/** Moves every item with a peak by one shift, so that the loudest lands on the target. */
export function relativeNormalize(items: readonly GainItem[], cfg: GainConfig, target = cfg.normalizeTarget): GainResult[] {
  const withPeak = items.filter((item) => peakOf(item, cfg) !== null && !isReferenceId(item.id));
  if (withPeak.length === 0) return [];
  const loudest = Math.max(...withPeak.map((item) => peakOf(item, cfg)! + item.gain));
  const shift = toSafeFloor(target - loudest);
  return changed(withPeak, (item) => toSafeFloor(item.gain + shift));
}

/** Direct steps: each item's gain + delta, only where it changes. */
export function adjustMultiple(items: readonly GainItem[], delta: number): GainResult[] {
  const out: GainResult[] = [];
  for (const item of items) {
    const g = setGain(item.gain + delta);
    if (g !== item.gain) out.push(result(item, g));
  }
  return out;
}

export function setMultiple(items: readonly GainItem[], value: number): GainResult[] {
  const g = setGain(value);
  return items.filter((item) => item.gain !== g).map((item) => result(item, g));
}

/** How many of the results would take their file's peak above 0 dB. */
export function countClipping(results: readonly GainResult[], items: ReadonlyMap<string, GainItem>, cfg: GainConfig): number {
  let n = 0;
  for (const r of results) {
    const item = items.get(r.fileId);
    const p = item ? peakOf(item, cfg) : null;
    if (p !== null && p + r.newGain > 0) n += 1;
  }
  return n;
}

export const REFERENCE_PREFIX = '__reference__';

export function isReferenceId(id: string): boolean {
  return id.startsWith(REFERENCE_PREFIX);
}

// ---- loudness colouring -----------------------------------------------------------------

export function lufsHue(lufs: number, target = -14): number {
  if (lufs >= target) return 0;
  if (lufs <= -48) return 270;
  return ((lufs - target) / (-48 - target)) * 270;
}

export function lufsColor(
  lufs: number | null | undefined,
  options: { target?: number; saturation?: number; lightness?: number; alpha?: number; light?: boolean } = {},
): string | null {
  if (typeof lufs !== 'number' || Number.isNaN(lufs)) return null;
  const { target = -14, saturation = 60, lightness = 25, alpha = 0.7, light = false } = options;
  const l = light ? 82 - lightness * 0.45 : lightness;
  const s = light ? Math.min(saturation * 1.3, 100) : saturation;
  const round = (v: number) => Math.round(v * 1000) / 1000;
  return `hsla(${round(lufsHue(lufs, target))}, ${round(s)}%, ${round(l)}%, ${alpha})`;
}
