import { describe, expect, it } from 'vitest';
import { formatSelectionDuration, formatSelectionSize, getFormatDisplay, isListDocumentPath, summarizeRejected } from './format';
import { toTypedPeaks } from '../app/peaks';
import { laneOutline } from './waveform';
import { computeRange } from './virtual-scroller';
import { maxConcurrentAnalysisFor } from './analysis-queue';

describe('cell and status texts', () => {
  it.each([
    [{ fileType: 'wav' }, 'WAV'],
    [{ fileType: 'AIFC' }, 'AIFF'],
    [{ fileType: 'm4a' }, 'M4A AAC'],
    [{ fileType: 'ogg', encoding: 'opus' }, 'OGG Opus'],
    [{ fileType: 'ogg', encoding: 'speex' }, 'OGG SPEEX'],
    [{ fileType: 'caf' }, 'CAF'],
  ])('format of %o is %s', (info, text) => expect(getFormatDisplay(info)).toBe(text));

  it.each([
    [0, ''],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1073741824, '1.00 GB'],
  ])('selection size of %d bytes is "%s"', (bytes, text) => expect(formatSelectionSize(bytes)).toBe(text));

  it.each([
    [0, ''],
    [59.9, '0:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
  ])('selection duration of %d s is "%s"', (seconds, text) => expect(formatSelectionDuration(seconds)).toBe(text));

  it('names at most eight rejected files and counts the rest', () => {
    const ten = Array.from({ length: 10 }, (_, i) => ({ name: `f${i}.wav`, kind: 'unsupported', code: 'opus' }));
    expect(summarizeRejected(ten)).toBe(`${ten.slice(0, 8).map((f) => `${f.name}（opus）`).join(', ')} ほか2件`);
    expect(summarizeRejected(ten.slice(0, 1))).toBe('f0.wav（opus）');
  });

  it('counts .TRN2 as a list document', () => {
    expect([isListDocumentPath('/a/B.TRN2'), isListDocumentPath('/a/b.trn2.wav')]).toEqual([true, false]);
  });

  it.each([
    [1, 2],
    [4, 3],
    [16, 8],
    [undefined, 3],
  ])('with %s logical processors, %d analyses run at once', (cores, n) => expect(maxConcurrentAnalysisFor(cores)).toBe(n));
});

describe('thumbnail outline', () => {
  it('doubles the peaks at +6 dB and clips them at the lane edges', () => {
    const peaks = toTypedPeaks({ channels: [{ min: [-0.25, -0.75], max: [0.25, 0.75] }] })!;
    expect(peaks.channels[0]!.max).toBeInstanceOf(Float32Array);
    const points = laneOutline(peaks.channels[0]!, 200, 0, 28, 20 * Math.log10(2));
    // Upper edge: 0.5 → 7 px above the centre; 1.5 clips to 1 → the top of the lane.
    expect(points.map(([x, y]) => [x, Math.round(y * 100) / 100])).toEqual([
      [0, 7], [100, 0], [200, 0], [200, 28], [100, 28], [0, 21],
    ]);
  });

  it('draws nothing for a channel without peaks', () => {
    expect(laneOutline({ min: new Float32Array(0), max: new Float32Array(0) }, 200, 0, 28, 0)).toEqual([]);
  });
});

describe('drawn range', () => {
  it.each([
    ['top of a long list', 0, 1000, [0, 30]],
    ['middle', 3300, 1000, [80, 130]],
    ['end', 33000 - 330, 1000, [970, 1000]],
    ['shorter list than the view', 0, 3, [0, 3]],
  ])('%s', (_what, scrollTop, count, range) => expect(computeRange(scrollTop, 330, 33, 20, count)).toEqual(range));
});
