import { describe, expect, it } from 'vitest';
import { formatDbFileSize } from './db-settings';
import { checkThreshold, clampTyped, GAIN_FIELDS, intervalMsFromTyped, intervalSecondsText, resetGainConfig } from './settings-rules';

const fine = GAIN_FIELDS.find((f) => f.key === 'gainStepFine')!;

describe('settings rules', () => {
  it.each([
    ['a value above the fine step is clamped', '0.2', { ok: true, value: 0.1, clamped: true }],
    ['a value below it is clamped to the minimum', '0', { ok: true, value: 0.001, clamped: true }],
    ['a value inside is kept', '0.05', { ok: true, value: 0.05, clamped: false }],
    ['letters are refused', 'abc', { ok: false }],
    ['a blank is refused, not read as 0', '  ', { ok: false }],
  ])('%s', (_, text, expected) => {
    expect(clampTyped(text, fine)).toEqual(expected);
  });

  it.each([
    ['non-zero-cross below its floor is raised to -96', 'nonZeroCrossThresholdDb', '-100', 1, { ok: true, value: -96 }],
    ['silence below -96 is refused with its range', 'silenceThresholdDb', '-97', 1, { ok: false, error: 'range', min: -96, max: -20 }],
    ['letters are refused as not a number', 'mergeIntervalMs', 'x', 0, { ok: false, error: 'number' }],
    ['a count is rounded to a whole number', 'clipConsecutiveSamples', '2.6', 0, { ok: true, value: 3 }],
    ['a decibel value keeps one decimal', 'distortionThresholdDb', '-0.25', 1, { ok: true, value: -0.2 }],
    ['correlation above 100 % is refused', 'channelMismatchCorrelationPercent', '100.5', 1, { ok: false, error: 'range', min: 90, max: 100 }],
  ] as const)('%s', (_, key, text, decimals, expected) => {
    expect(checkThreshold(key, text, decimals)).toEqual(expected);
  });

  it.each([
    ['7 s is clamped to 5000 ms', '7', { ms: 5000, clamped: true }, '5.0'],
    ['1.25 s is 1250 ms and shows as 1.3', '1.25', { ms: 1250, clamped: false }, '1.3'],
    ['a negative interval is clamped to 0', '-1', { ms: 0, clamped: true }, '0.0'],
  ])('continuous interval: %s', (_, text, expected, shown) => {
    const result = intervalMsFromTyped(text);
    expect(result).toEqual(expected);
    expect(intervalSecondsText(result!.ms)).toBe(shown);
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ])('a cache file of %i bytes shows as %s', (bytes, text) => {
    expect(formatDbFileSize(bytes)).toBe(text);
  });

  it('the gain reset keeps the LUFS colouring as the user left it', () => {
    const reset = resetGainConfig({ targetLufs: -14, lufsColoringEnabled: false, lufsColorLightness: 55, lufsChannelCorrection: true });
    expect(reset).toEqual({
      targetLufs: -6, normalizeTarget: -2, gainStepNormal: 0.1, gainStepFine: 0.01, useTruePeak: true,
      lufsRangeMin: -14, lufsRangeMax: -6, lufsColoringEnabled: false, lufsColorLightness: 55, lufsChannelCorrection: true,
    });
    expect(resetGainConfig(null)).toMatchObject({ lufsColoringEnabled: true, lufsColorLightness: 40, lufsChannelCorrection: false });
  });
});
