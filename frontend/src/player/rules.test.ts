// The player's pure rules, each over a table: the position between polls, error kinds by
// code, the gain arithmetic and its history, loudness colours, speeds and ranges.
import { describe, expect, it } from 'vitest';
import { classifyError, playbackErrorMessage } from './errors';
import { GainHistory, MAX_HISTORY } from './gain-history';
import {
  calculateAdjustedValues, calculateLufsRangeGain, calculateNormalizeGain, lufsColor, lufsHue, matchLufsMultiple,
  readGainConfig, relativeNormalize, setGain, toSafeCeil, toSafeFloor, type GainItem,
} from '../app/gain-rules';
import { extrapolatePosition, nextTurnDelay } from './position';
import { formatPanelTime as shownTime } from './settings';
import { formatRangeTime, loopRegionFor, rangedStart } from './range';
import { formatPanelTime, nextRepeatMode, readPlaybackSettings, sliderFromSpeed, speedFromSlider, steppedSpeed } from './settings';

describe('position between polls', () => {
  const confirmed = { time: 10, timestamp: 1000 };
  it.each([
    ['advances at one second per second at speed 1', 1500, 1, 10.5],
    ['advances twice as fast at speed 2', 1500, 2, 11],
    ['advances a quarter as fast at speed 0.25', 1800, 0.25, 10.2],
    ['stops at the end of the file', 1900, 4, 12],
    ['holds after more than a second without an answer', 2001, 1, null],
    ['never runs backwards in time', 900, 1, null],
  ])('%s', (_name, now, speed, expected) => {
    const t = extrapolatePosition(confirmed, now, speed, 12);
    if (expected === null) expect(t).toBeNull();
    else expect(t).toBeCloseTo(expected, 9);
  });

  it('extrapolates nothing from an invalidated position or without a duration', () => {
    expect(extrapolatePosition({ time: 3, timestamp: 0 }, 500, 1, 10)).toBeNull();
    expect(extrapolatePosition(confirmed, 1100, 1, 0)).toBeNull();
  });
});

describe('the next turn of the position loop', () => {
  // The text changes every ten seconds of the shown time (rounded to tenths); the rest
  // turns on its own. [case, time, speed, poll due in ms, watched position, ms]
  it.each([
    ['comes just after the shown text changes', 9.5, 1, Infinity, null, 451],
    ['comes at once when the change is a hair away', 9.9499, 1, Infinity, null, 1.1],
    ['comes twice as soon at speed 2', 9.2, 2, Infinity, null, 376],
    ['comes no later than the longest pause', 1.2, 0.25, Infinity, null, 1000],
    ['comes at a watched position before the text changes', 7.42, 1, Infinity, 7.45, 31],
    ['ignores a watched position already passed', 9.46, 1, Infinity, 9.45, 491],
    ['comes when a poll is due', 0, 1, 20, null, 20],
  ])('%s', (_name, time, speed, pollIn, alarm, expected) => {
    expect(nextTurnDelay(time, speed, pollIn, alarm, 1000)).toBeCloseTo(expected, 6);
  });

  it('lands each turn on a new shown text', () => {
    const text = (time: number) => shownTime(time).slice(0, -3);
    for (const speed of [0.25, 1, 1.7, 4]) {
      let time = 0.0123;
      for (let i = 0; i < 40; i += 1) {
        const before = text(time);
        time += (Math.min(nextTurnDelay(time, speed, Infinity, null, Infinity), 1e9) / 1000) * speed;
        expect(text(time), `${speed} at ${time}`).not.toBe(before);
      }
    }
  });
});

describe('playback errors are classified by their code', () => {
  const payload = (code: string, detail: string) => JSON.stringify({ code, detail });
  it.each([
    [payload('rustError.file.sourceNotFound', 'x'), 'file-not-found'],
    [payload('rustError.file.open', 'x'), 'permission-denied'],
    [payload('rustError.audio.headerParse', 'x'), 'decode-failed'],
    [payload('rustError.playback.load', 'ファイルのチャンネル数が0です'), 'decode-failed'],
    [payload('rustError.playback.deviceSwitch', 'file not found'), 'unknown'],
    // Display texts say nothing, whatever words they hold.
    ['File not found: a.wav', 'unknown'],
    ['permission denied', 'unknown'],
    [new Error(payload('rustError.audio.decode', 'x')), 'decode-failed'],
    ['{not json', 'unknown'],
  ])('%s → %s', (error, type) => {
    expect(classifyError(error)).toBe(type);
  });

  it('shows the kind with the file name, or the decoded text of an unknown error', () => {
    expect(playbackErrorMessage('file-not-found', 'x', '<b>a.wav')).toBe('playbackError.fileNotFound: <b>a.wav');
    expect(playbackErrorMessage('unknown', 'plain text', 'a.wav')).toBe('plain text');
  });
});

const cfg = readGainConfig({ targetLufs: -14, normalizeTarget: -1, useTruePeak: true });
const item = (id: string, gain: number, info: Partial<NonNullable<GainItem['audioInfo']>> = {}): GainItem => ({
  id, fullPath: `/m/${id}.wav`, gain, audioInfo: { channels: 2, lufs: null, truePeak: null, samplePeak: null, ...info },
});

describe('gain arithmetic', () => {
  it.each([
    [95.99 + 0.1, 96],
    [-0.004, 0],
    [1.006, 1.01],
    [-200, -96],
  ])('a directly set gain %f becomes %f', (v, expected) => {
    expect(setGain(v)).toBe(expected);
    expect(Object.is(setGain(v), -0)).toBe(false);
  });

  it('quantises towards the safe side in steps of a millionth of a dB', () => {
    for (const v of [-0.7, 0.1 + 0.2, -13.3333333, 6.0206]) {
      const down = toSafeFloor(v);
      const up = toSafeCeil(v);
      expect(down).toBeLessThanOrEqual(v);
      expect(up).toBeGreaterThanOrEqual(v);
      expect(v - down).toBeLessThan(2e-6);
      expect(up - v).toBeLessThan(2e-6);
    }
  });

  it('matches a true peak of -0.3 dBTP to -1 without going above it', () => {
    const g = calculateNormalizeGain(item('a', 3, { truePeak: -0.3 }), cfg)!;
    expect(g).toBeCloseTo(-0.7, 5);
    expect(-0.3 + g).toBeLessThanOrEqual(-1);
  });

  it('keeps a loudness inside the range and lifts one below it to the lower bound or a hair above', () => {
    expect(calculateLufsRangeGain(item('a', 0, { lufs: -10 }), cfg, -6, -14)).toBe(0);
    const g = calculateLufsRangeGain(item('b', 0, { lufs: -20 }), cfg, -14, -6)!;
    expect(-20 + g).toBeGreaterThanOrEqual(-14);
    expect(-20 + g).toBeLessThan(-14 + 2e-6);
    expect(calculateLufsRangeGain(item('c', 0, { lufs: -2 }), cfg, -14, -6)! - 2).toBeLessThanOrEqual(-6);
  });

  it('refers mono and six-channel loudness to stereo when the correction is on', () => {
    const corrected = readGainConfig({ lufsChannelCorrection: true });
    expect(calculateAdjustedValues(item('m', 0, { channels: 1, lufs: -20 }), corrected).lufs).toBe(-17);
    expect(calculateAdjustedValues(item('s', 1, { channels: 6, lufs: -20 }), corrected).lufs).toBeCloseTo(-23.3, 9);
    expect(calculateAdjustedValues(item('m', 0, { channels: 1, lufs: -20 }), cfg).lufs).toBe(-20);
  });

  it('flags clipping by the adjusted peak that the setting chooses', () => {
    expect(calculateAdjustedValues(item('a', 1, { truePeak: -0.5, samplePeak: -1.5 }), cfg).isClipping).toBe(true);
    expect(calculateAdjustedValues(item('a', 1, { truePeak: -0.5, samplePeak: -1.5 }), readGainConfig({ useTruePeak: false })).isClipping).toBe(false);
  });

  it('raises all files by one shift in relative normalising, leaves out those without a peak and the reference', () => {
    const items = [item('a', 0, { truePeak: -3 }), item('b', 0, { truePeak: -6 }), item('c', 0, { truePeak: -9 }), item('d', 0), item('__reference__a', 0, { truePeak: 0 })];
    const results = relativeNormalize(items, cfg);
    expect(results.map((r) => r.fileId)).toEqual(['a', 'b', 'c']);
    for (const r of results) expect(r.newGain).toBeCloseTo(2, 5);
  });

  it('answers only the files whose gain changes, with their paths', () => {
    const results = matchLufsMultiple([item('a', 0, { lufs: -20 }), item('b', toSafeFloor(6), { lufs: -20 }), item('c', 0)], cfg);
    expect(results).toEqual([{ fileId: 'a', filePath: '/m/a.wav', oldGain: 0, newGain: toSafeFloor(6) }]);
  });
});

describe('gain history', () => {
  const op = (n: number) => [{ fileId: `f${n}`, oldGain: 0, newGain: n }];
  it('keeps the newest 100 operations', () => {
    const history = new GainHistory();
    for (let i = 1; i <= MAX_HISTORY + 1; i += 1) history.recordGainChange('gain_adjust', op(i));
    expect(history.size).toBe(MAX_HISTORY);
    const seen: number[] = [];
    for (let o = history.undo(); o; o = history.undo()) seen.push(o.gainChanges![0]!.newGain);
    expect(seen[0]).toBe(101);
    expect(seen[seen.length - 1]).toBe(2);
  });

  it('empties the redo stack when a new operation is recorded after an undo', () => {
    const history = new GainHistory();
    history.recordGainChange('set', op(1));
    history.recordGainChange('set', op(2));
    expect(history.undo()!.gainChanges![0]!.newGain).toBe(2);
    expect(history.canRedo()).toBe(true);
    history.recordGainChange('reset', op(3));
    expect(history.canRedo()).toBe(false);
    expect(history.redo()).toBeNull();
  });

  it('records nothing for an operation without changes', () => {
    const history = new GainHistory();
    history.recordGainChange('normalize', []);
    history.recordRangeChange([]);
    expect(history.canUndo()).toBe(false);
  });
});

describe('loudness colour', () => {
  it.each([
    [-14, 0], [-3, 0], [-48, 270], [-60, 270], [-31, 135],
  ])('%f LUFS has hue %f against -14', (lufs, hue) => {
    expect(lufsHue(lufs, -14)).toBeCloseTo(hue, 9);
  });

  it('lightens and saturates in the light theme, and colours nothing without a loudness', () => {
    expect(lufsColor(-31, { target: -14, lightness: 40, alpha: 0.7 })).toBe('hsla(135, 60%, 40%, 0.7)');
    expect(lufsColor(-31, { target: -14, lightness: 40, alpha: 0.7, light: true })).toBe('hsla(135, 78%, 64%, 0.7)');
    expect(lufsColor(null)).toBeNull();
  });
});

describe('speed, repeat and time', () => {
  it.each([[0, 0.25], [25, 0.5], [50, 1], [75, 2], [100, 4]])('slider %i is %f×, and back', (v, speed) => {
    expect(speedFromSlider(v)).toBeCloseTo(speed, 12);
    expect(sliderFromSpeed(speed)).toBeCloseTo(v, 9);
  });

  it.each([[3.95, 0.1, 4], [0.3, -0.1, 0.25], [1, 0.1, 1.1], [1.16, -0.1, 1.1]])('%f stepped by %f gives %f', (s, d, expected) => {
    expect(steppedSpeed(s, d)).toBeCloseTo(expected, 12);
  });

  it('cycles off → continuous → repeat → off', () => {
    expect(nextRepeatMode(false, false)).toEqual({ repeat: false, continuous: true });
    expect(nextRepeatMode(false, true)).toEqual({ repeat: true, continuous: false });
    expect(nextRepeatMode(true, false)).toEqual({ repeat: false, continuous: false });
  });

  it('reads the older speed key, unknown modes as their default, and a volume within 0..1', () => {
    const s = readPlaybackSettings({ speedRate: 1.5, spaceKeyMode: 'bogus', autoPlayTrigger: 'x', volume: 3 });
    expect([s.playbackSpeed, s.spaceKeyMode, s.autoPlayTrigger, s.volume]).toEqual([1.5, 'alwaysPlay', 'select', 1]);
  });

  it.each([[0, '00:00.0'], [65.25, '01:05.3'], [59.96, '01:00.0']])('panel time of %f is %s', (t, text) => {
    expect(formatPanelTime(t)).toBe(text);
  });

  it.each([[65.25, '1:05.3'], [59.96, '1:00.0'], [0, '0:00.0']])('range time of %f is %s', (t, text) => {
    expect(formatRangeTime(t)).toBe(text);
  });
});

describe('play ranges and loops', () => {
  const file = { rangeStartPercent: 0.25, rangeEndPercent: 0.75, loopStartSample: 48000, loopEndSample: 9 * 48000, sampleRate: 48000 };
  it('starts range play at the range start, and a later start inside the range', () => {
    expect(rangedStart(0, { startPercent: 0.25, endPercent: 0.75 }, 10)).toEqual({ start: 2.5, end: 7.5 });
    expect(rangedStart(9, { startPercent: 0.25, endPercent: 0.75 }, 10)).toEqual({ start: 7.5, end: 7.5 });
  });

  it('clips the file loop to the range, and sends none when they do not overlap', () => {
    expect(loopRegionFor(file, 10, false)).toEqual({ start: 48000, end: 9 * 48000 });
    expect(loopRegionFor(file, 10, true)).toEqual({ start: 2.5 * 48000, end: 7.5 * 48000 });
    expect(loopRegionFor({ ...file, loopStartSample: 0, loopEndSample: 48000 }, 10, true)).toBeNull();
    expect(loopRegionFor({ rangeStartPercent: 0.1 }, 10, true)).toBeNull();
  });
});
