import { describe, expect, it } from 'vitest';
import { makeRowElement, refillRowCells } from './cells';
import type { AudioInfo, ListRow } from './types';

const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
const info = (extra: Partial<AudioInfo> = {}): AudioInfo => ({
  fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 61.2, encoding: 'pcm', totalSamples: 1, dataStartOffset: 44,
  channelMask: null, metadata: null, bitRate: null, lufs: -20, truePeak: -1, samplePeak: -1.5, anomalyInfo: { hasAnomalies: false, events: [], summary },
  ...extra,
} as AudioInfo);
const row = (id: string, extra: Record<string, unknown> = {}): ListRow =>
  ({ id, name: `${id}.wav`, size: 1536, lastModified: 1_700_000_000_000, fullPath: `/m/${id}.wav`, gain: 0, initialGain: 0, status: 'ready', audioInfo: info(), ...extra }) as ListRow;

// Rows that differ in every way a cell can: waiting, failed, looped, clipped, hostile names.
const rows: Array<[ListRow, boolean, boolean, boolean]> = [
  [row('a'), false, false, false],
  [row('b', { status: 'pending', audioInfo: undefined, gain: -3 }), true, false, true],
  [row('c', { status: 'error', errorMessage: '<b>bad</b>', playbackError: 'failed' }), false, true, false],
  [row('d', { audioInfo: info({ loopStartSample: 10, loopEndSample: 900, lufs: null, bitRate: 320, anomalyInfo: { hasAnomalies: true, events: [], summary: { ...summary, clipCount: 2 } } }) }), true, true, false],
  [row('<img src=x onerror=alert(1)>', { name: '<img src=x onerror=alert(1)>.wav', fullPath: null }), false, false, true],
];

describe('refilling a row element', () => {
  it('shows exactly what a new element for the row shows, whatever row it showed before', () => {
    for (const [from] of rows) {
      for (const [to, selected, focused, dirty] of rows) {
        const tr = makeRowElement(from, false, false, false);
        tr.classList.add('lufs-colored');
        tr.style.setProperty('--lufs-bg', 'red');
        refillRowCells(tr, to, selected, focused, dirty);
        expect(tr.outerHTML, `${from.id} → ${to.id}`).toBe(makeRowElement(to, selected, focused, dirty).outerHTML);
      }
    }
    expect(document.querySelector('img')).toBeNull();
  });

  it('makes anew only the cells that differ, keeping their place, layout and the thumbnail cell', () => {
    const tr = makeRowElement(row('a'), false, false, false);
    const cells = Array.from(tr.children) as HTMLElement[];
    cells.reverse().forEach((c) => tr.appendChild(c));
    for (const c of cells) c.style.width = '50px';
    const made = refillRowCells(tr, row('b', { lastModified: 1_700_000_000_000 }), true, false, false);
    expect(made.map((c) => c.className)).toEqual(['col-name']);
    expect(Array.from(tr.children).map((c) => c.className)).toEqual(cells.map((c) => c.className));
    expect(tr.querySelector<HTMLElement>('.col-name')!.style.width).toBe('50px');
    expect(tr.querySelector<HTMLElement>('.col-waveform')).toBe(cells.find((c) => c.classList.contains('col-waveform')));
    expect(tr.querySelector<HTMLElement>('.col-waveform')!.dataset['waveformId']).toBe('b');
    expect(refillRowCells(tr, row('b'), true, false, false)).toEqual([]);
  });
});
