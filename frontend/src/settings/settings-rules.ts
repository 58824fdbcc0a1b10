// The settings window's rules, apart from its DOM: the ranges of its number inputs, how
// a typed text becomes a stored value, the detection thresholds and their defaults, the
// gain-mode reset and the continuous-play interval in seconds.

export interface NumberRange {
  min: number;
  max: number;
}

/** A typed number after clamping: `value` is what is stored, `clamped` whether it moved. */
export type ClampResult = { ok: false } | { ok: true; value: number; clamped: boolean };

/** Reads a typed text as a number and clamps it; blank and non-numbers are refused. */
export function clampTyped(text: string, range: NumberRange): ClampResult {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: false };
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return { ok: false };
  const value = Math.min(range.max, Math.max(range.min, n));
  return { ok: true, value, clamped: value !== n };
}

export interface GainField extends NumberRange {
  key: 'targetLufs' | 'normalizeTarget' | 'gainStepNormal' | 'gainStepFine';
  labelKey: string;
  step: number;
  unit: string;
}

export const GAIN_FIELDS: readonly GainField[] = [
  { key: 'targetLufs', labelKey: 'settings.gain.targetLufs', min: -60, max: 0, step: 0.1, unit: 'LUFS' },
  { key: 'normalizeTarget', labelKey: 'settings.gain.normalizeTarget', min: -20, max: 0, step: 0.1, unit: 'dB' },
  { key: 'gainStepNormal', labelKey: 'settings.gain.stepNormalLabel', min: 0.01, max: 1, step: 0.01, unit: 'dB' },
  { key: 'gainStepFine', labelKey: 'settings.gain.stepFineLabel', min: 0.001, max: 0.1, step: 0.001, unit: 'dB' },
];

/** The settings the gain reset writes; the LUFS colouring keeps the user's own values. */
export function resetGainConfig(current: Record<string, unknown> | null): Record<string, unknown> {
  const keep = current ?? {};
  return {
    ...keep,
    targetLufs: -6,
    normalizeTarget: -2,
    gainStepNormal: 0.1,
    gainStepFine: 0.01,
    useTruePeak: true,
    lufsRangeMin: -14,
    lufsRangeMax: -6,
    lufsColoringEnabled: typeof keep['lufsColoringEnabled'] === 'boolean' ? keep['lufsColoringEnabled'] : true,
    lufsColorLightness: typeof keep['lufsColorLightness'] === 'number' ? keep['lufsColorLightness'] : 40,
    lufsChannelCorrection: typeof keep['lufsChannelCorrection'] === 'boolean' ? keep['lufsChannelCorrection'] : false,
  };
}

export type ThresholdKey =
  | 'clipConsecutiveSamples' | 'distortionThresholdDb' | 'distortionConsecutiveSamples' | 'nonZeroCrossThresholdDb'
  | 'silenceThresholdDb' | 'silenceReportThresholdMs' | 'channelMismatchCorrelationPercent' | 'mergeIntervalMs';

export const THRESHOLD_RANGES: Readonly<Record<ThresholdKey, NumberRange>> = {
  clipConsecutiveSamples: { min: 1, max: 100 },
  distortionThresholdDb: { min: -6, max: 0 },
  distortionConsecutiveSamples: { min: 1, max: 100 },
  nonZeroCrossThresholdDb: { min: -96, max: 0 },
  silenceThresholdDb: { min: -96, max: -20 },
  silenceReportThresholdMs: { min: 1, max: 5000 },
  channelMismatchCorrelationPercent: { min: 90, max: 100 },
  mergeIntervalMs: { min: 0, max: 1000 },
};

export const DEFAULT_THRESHOLDS: Readonly<Record<ThresholdKey | 'nonZeroCrossTarget', number | string>> = {
  clipConsecutiveSamples: 2,
  distortionThresholdDb: -0.2,
  distortionConsecutiveSamples: 3,
  nonZeroCrossThresholdDb: -40,
  nonZeroCrossTarget: 'both',
  silenceThresholdDb: -60,
  silenceReportThresholdMs: 50,
  channelMismatchCorrelationPercent: 99.9,
  mergeIntervalMs: 10,
};

export interface ThresholdInput {
  key: ThresholdKey;
  step: number;
  decimals: number;
  prefixKey?: string;
  suffixKey?: string;
}

export type DetectionId = 'clip' | 'distortion' | 'nonZeroCross' | 'silence' | 'channelMismatch';

export interface DetectionItemConfig {
  toggleId: `detect_${DetectionId}`;
  detection: DetectionId;
  labelKey: string;
  inputs: readonly ThresholdInput[];
}

export const DETECTION_ITEM_CONFIGS: readonly DetectionItemConfig[] = [
  {
    toggleId: 'detect_clip', detection: 'clip', labelKey: 'anomaly.clip',
    inputs: [{ key: 'clipConsecutiveSamples', step: 1, decimals: 0, suffixKey: 'settings.anomaly.clip.suffix' }],
  },
  {
    toggleId: 'detect_distortion', detection: 'distortion', labelKey: 'anomaly.distortion',
    inputs: [
      { key: 'distortionThresholdDb', step: 0.1, decimals: 1, suffixKey: 'settings.anomaly.distortion.suffix1' },
      { key: 'distortionConsecutiveSamples', step: 1, decimals: 0, suffixKey: 'settings.anomaly.distortion.suffix2' },
    ],
  },
  {
    toggleId: 'detect_nonZeroCross', detection: 'nonZeroCross', labelKey: 'anomaly.nonZeroCross',
    inputs: [{
      key: 'nonZeroCrossThresholdDb', step: 0.1, decimals: 1,
      prefixKey: 'settings.anomaly.nonZeroCross.prefix', suffixKey: 'settings.anomaly.nonZeroCross.suffix',
    }],
  },
  {
    toggleId: 'detect_silence', detection: 'silence', labelKey: 'anomaly.silence',
    inputs: [
      { key: 'silenceThresholdDb', step: 0.1, decimals: 1, suffixKey: 'settings.anomaly.silence.suffix1' },
      { key: 'silenceReportThresholdMs', step: 1, decimals: 0, suffixKey: 'settings.anomaly.silence.suffix2' },
    ],
  },
  {
    toggleId: 'detect_channelMismatch', detection: 'channelMismatch', labelKey: 'anomaly.channelMismatch',
    inputs: [{
      key: 'channelMismatchCorrelationPercent', step: 0.1, decimals: 1,
      prefixKey: 'settings.anomaly.channelMismatch.prefix', suffixKey: 'settings.anomaly.channelMismatch.suffix',
    }],
  },
];

export const MERGE_INPUT: ThresholdInput = { key: 'mergeIntervalMs', step: 1, decimals: 0 };

/** At or below this the non-zero-cross threshold means "any level" and shows as "-∞". */
export const NON_ZERO_CROSS_FLOOR = -96;

export type ThresholdCheck =
  | { ok: true; value: number }
  | { ok: false; error: 'number' }
  | { ok: false; error: 'range'; min: number; max: number };

/**
 * Checks a typed threshold. Values are rounded to the input's decimals (the counts are
 * whole numbers in the stored settings); the non-zero-cross level is raised to its floor
 * before the range is checked.
 */
export function checkThreshold(key: ThresholdKey, text: string, decimals: number): ThresholdCheck {
  const trimmed = text.trim();
  const parsed = trimmed === '' ? Number.NaN : Number(trimmed);
  if (!Number.isFinite(parsed)) return { ok: false, error: 'number' };
  const factor = 10 ** decimals;
  let value = Math.round(parsed * factor) / factor;
  if (key === 'nonZeroCrossThresholdDb' && value < NON_ZERO_CROSS_FLOOR) value = NON_ZERO_CROSS_FLOOR;
  const { min, max } = THRESHOLD_RANGES[key];
  if (value < min || value > max) return { ok: false, error: 'range', min, max };
  return { ok: true, value };
}

export const CONTINUOUS_INTERVAL_RANGE: NumberRange = { min: 0, max: 5 };

/** The stored interval (milliseconds) as the seconds the input shows. */
export function intervalSecondsText(ms: unknown): string {
  const value = typeof ms === 'number' && Number.isFinite(ms) ? ms : 100;
  return (value / 1000).toFixed(1);
}

/** Typed seconds as milliseconds to store, or null for a text that is not a number. */
export function intervalMsFromTyped(text: string): { ms: number; clamped: boolean } | null {
  const result = clampTyped(text, CONTINUOUS_INTERVAL_RANGE);
  if (!result.ok) return null;
  return { ms: Math.max(0, Math.round(result.value * 1000)), clamped: result.clamped };
}

/** Shows a button group's stored value, or its first choice for anything else. */
export function choiceOrFirst<T extends string>(value: unknown, choices: readonly T[]): T {
  return choices.includes(value as T) ? (value as T) : choices[0]!;
}
