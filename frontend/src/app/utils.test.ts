import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  formatBitDepthLong, formatBitDepthShort, formatDateTime, formatFileSize, formatKilobytes, formatMinutesSeconds,
  formatNumber, isAudioFileName, isInteractionOptEnabled, isScrollRafEnabled, isWaveformDeferEnabled, naturalCompare,
  throttle,
} from './utils';
import { popModal, pushModal, isAnyModalOpen } from './modal-registry';

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('page helpers', () => {
  it.each([
    ['track2', 'track10', -1],
    ['a1', 'a01', -1],
    ['Mix', 'mix', 0],
    ['b', 'a', 1],
    ['take', 'take 2', -1],
  ])('naturalCompare(%s, %s) has sign %d', (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });

  it.each([
    ['._take.wav', false], ['TAKE.WAV', true], ['a.aif', true], ['a.opus', false], ['notes.trn2', false],
  ])('isAudioFileName(%s) is %s', (name, expected) => {
    expect(isAudioFileName(name)).toBe(expected);
  });

  it.each([
    [formatKilobytes(1), '1 KB'], [formatKilobytes(0), '0 KB'], [formatFileSize(1048576), '1.0 MB'], [formatFileSize(1023), '1023 B'],
    [formatFileSize(null), ''], [formatMinutesSeconds(65.25), '01:05.3'], [formatMinutesSeconds(119.96), '02:00.0'],
    [formatMinutesSeconds(59.95), '01:00.0'], [formatNumber(Number.NaN, 2, ''), '-'], [formatNumber(null), '-'], [formatNumber(-1.234, 2), '-1.23'],
    [formatBitDepthShort(32, 'Float'), '32f'], [formatBitDepthShort(24, 'pcm'), '24'], [formatBitDepthLong(0, 'pcm'), '-'],
    [formatBitDepthLong(32, 'float'), '32 bit float'], [formatDateTime(new Date(2024, 2, 7, 9, 5)), '2024/03/07 09:05'],
  ])('formats %s', (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it('reads the performance switches, each overriding the general one', () => {
    expect([isScrollRafEnabled(), isWaveformDeferEnabled(), isInteractionOptEnabled()]).toEqual([true, false, false]);
    localStorage.setItem('performanceOptimization', 'enabled');
    localStorage.setItem('interactionOpt', 'disabled');
    expect([isScrollRafEnabled(), isWaveformDeferEnabled(), isInteractionOptEnabled()]).toEqual([true, true, false]);
    localStorage.setItem('performanceOptimization', 'disabled');
    localStorage.setItem('scrollRaf', 'enabled');
    expect([isScrollRafEnabled(), isWaveformDeferEnabled()]).toEqual([true, false]);
  });

  it('throttle runs at once, then once at the end of the interval with the latest arguments', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const run = throttle(fn, 50);
    run(1);
    run(2);
    run(3);
    expect(fn.mock.calls).toEqual([[1]]);
    vi.advanceTimersByTime(50);
    expect(fn.mock.calls).toEqual([[1], [3]]);
    run(4);
    run.cancel();
    vi.advanceTimersByTime(100);
    expect(fn.mock.calls).toEqual([[1], [3]]);
  });

  it('the modal registry counts nested openings of one id', () => {
    pushModal('confirm-dialog');
    pushModal('confirm-dialog');
    popModal('confirm-dialog');
    expect(isAnyModalOpen()).toBe(true);
    popModal('confirm-dialog');
    popModal('confirm-dialog');
    expect(isAnyModalOpen()).toBe(false);
  });
});
