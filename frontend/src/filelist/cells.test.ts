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
  // Text a cell takes in place (entities) and text the parser rewrites (a carriage return).
  [row('e', { name: `Tom & "Jerry's" <take>.wav`, fullPath: `/m/a&b/"q".wav`, gain: 1.5, size: 99_999 }), false, false, false],
  [row('f', { name: 'two\r\nlines\r.wav', fullPath: '/m/cr\r.wav' }), false, false, false],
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

  it('takes a new text and title in place, and makes anew a cell whose markup differs otherwise', () => {
    const tr = makeRowElement(row('a'), false, false, false);
    const before = Array.from(tr.children);
    refillRowCells(tr, row('x&y', { gain: -2, size: 5_000_000 }), false, false, false);
    // The name, gain and size cells changed only in their text: the same elements show it.
    expect(Array.from(tr.children)).toEqual(before);
    expect(tr.querySelector('.col-name')!.getAttribute('title')).toBe('/m/x&y.wav');
    expect(tr.querySelector('.col-name .file-name')!.textContent).toBe('x&y.wav');
    // A waiting row's cells have other classes and content: made anew.
    refillRowCells(tr, row('p', { status: 'pending', audioInfo: undefined }), false, false, false);
    expect(tr.querySelector('.col-duration')).not.toBe(before.find((c) => c.classList.contains('col-duration')));
    expect(tr.outerHTML).toBe(makeRowElement(row('p', { status: 'pending', audioInfo: undefined }), false, false, false).outerHTML);
  });

  it.each([
    ['a number', 'col-gain', row('a', { gain: -1.5 }), true],
    ['a name and its title, with entities', 'col-name', row('<\'>', { fullPath: '/&"' }), true],
    ['another class', 'col-lufs', row('a', { status: 'pending', audioInfo: undefined }), false],
    ['markup instead of text', 'col-clip', row('a', { audioInfo: info({ anomalyInfo: { hasAnomalies: true, events: [], summary: { ...summary, clipCount: 1 } } }) }), false],
    ['a carriage return', 'col-name', row('a', { name: 'a\rb.wav' }), false],
    ['another status mark before the name', 'col-name', row('a', { status: 'error', errorMessage: 'e' }), false],
  ])('a cell changed by %s is kept only when its text and title are all that changed', (_, cls, to, kept) => {
    const tr = makeRowElement(row('a'), false, false, false);
    const before = tr.querySelector(`.${cls}`);
    refillRowCells(tr, to, false, false, false);
    expect(tr.querySelector(`.${cls}`) === before).toBe(kept);
    expect(tr.outerHTML).toBe(makeRowElement(to, false, false, false).outerHTML);
  });
});
