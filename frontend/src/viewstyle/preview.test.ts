import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../app/i18n';
import { installFakeShell } from '../app/testing/fake-shell';
import { makeRowElement } from '../filelist/cells';
import type { AudioInfo, ListRow } from '../filelist/types';
import { filterFileList } from './filter-service';
import { previewColumns, renderPreviewTable, type ColumnSettings } from './preview';

beforeAll(async () => {
  await setLocale('en');
});
afterEach(() => document.body.replaceChildren());

const kAnomalies = ['col-clip', 'col-distortion', 'col-non-zero-cross', 'col-silence', 'col-channel-mismatch'];
const kDefault = ['col-name', 'col-duration', 'col-channels', 'col-bit-depth', 'col-sample-rate', 'col-loop', 'col-lufs', 'col-true-peak', ...kAnomalies];

describe('the preview\'s columns', () => {
  const cases: Array<[string, ColumnSettings, boolean, string[]]> = [
    ['nothing stored: the list\'s default order and default columns', {}, true, kDefault],
    ['an empty order is the default order', { columnOrder: [] }, true, kDefault],
    ['the stored order, then the columns it leaves out in their built-in order',
      { columnOrder: ['col-true-peak', 'col-lufs', 'col-name', 'col-silence'] }, true,
      ['col-true-peak', 'col-lufs', 'col-name', 'col-silence', 'col-duration', 'col-channels', 'col-bit-depth', 'col-sample-rate', 'col-loop', 'col-clip', 'col-distortion', 'col-non-zero-cross', 'col-channel-mismatch']],
    ['hidden columns are left out, shown ones put in',
      { columnVisibility: { col_duration: false, col_lufs: false, col_clip: false, col_samplePeak: true, col_date: true } }, true,
      ['col-name', 'col-channels', 'col-bit-depth', 'col-sample-rate', 'col-loop', 'col-true-peak', 'col-sample-peak', 'col-date', 'col-distortion', 'col-non-zero-cross', 'col-silence', 'col-channel-mismatch']],
    ['the name stays when every switch is off, wherever it stands',
      { columnOrder: ['col-loop', 'col-name'], columnVisibility: Object.fromEntries(['col_name', 'col_format', 'col_duration', 'col_channels', 'col_bitDepth', 'col_bitRate', 'col_sampleRate', 'col_loop', 'col_lufs', 'col_truePeak', 'col_samplePeak', 'col_waveform', 'col_gain', 'col_size', 'col_date', 'col_clip', 'col_distortion', 'col_nonZeroCross', 'col_silence', 'col_channelMismatch'].map((id) => [id, false])) }, true,
      ['col-name']],
    ['the thumbnail and the gain are left out even when shown and put first',
      { columnOrder: ['col-waveform', 'col-gain', 'col-status', 'col-duration'], columnVisibility: { col_waveform: true, col_gain: true } }, true,
      ['col-duration', 'col-name', 'col-channels', 'col-bit-depth', 'col-sample-rate', 'col-loop', 'col-lufs', 'col-true-peak', ...kAnomalies]],
    ['unknown, repeated and non-text entries of the order are passed over',
      { columnOrder: ['col-bogus', 'col-lufs', 42, 'col-lufs', null] as unknown as string[] }, true,
      ['col-lufs', ...kDefault.filter((c) => c !== 'col-lufs')]],
    ['the anomaly columns go with the anomaly detection, as in the list', { columnVisibility: { col_clip: true } }, false, kDefault.filter((c) => !kAnomalies.includes(c))],
  ];
  it.each(cases)('%s', (_, ui, anomalies, expected) => {
    expect(previewColumns(ui, anomalies).map((def) => def.cls)).toEqual(expected);
  });
});

const summary = { clipCount: 3, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
const info = (extra: Partial<AudioInfo> = {}): AudioInfo => ({
  fileType: 'flac', sampleRate: 96000, bitDepth: 24, channels: 2, duration: 61.25, encoding: 'flac', totalSamples: 1, dataStartOffset: 0,
  channelMask: null, metadata: null, bitRate: null, lufs: -20.04, truePeak: -1.234, samplePeak: -1.5, anomalyInfo: { hasAnomalies: true, events: [], summary },
  ...extra,
} as AudioInfo);
const row = (id: string, extra: Record<string, unknown> = {}): ListRow =>
  ({ id, name: `${id}.flac`, size: 150_000, lastModified: 1_700_000_000_000, fullPath: `/m/${id}.flac`, gain: -2, initialGain: null, status: 'ready', audioInfo: info(), ...extra }) as ListRow;

describe('the preview table', () => {
  it('reads as the list: field headings in the chosen order, the list\'s own cell texts, escaped names and the results\' colours', async () => {
    installFakeShell({
      filter_file_list: () => ({
        hostile: { visible: true, rowHighlightBg: null, rowHighlightText: null, cellHighlights: { duration: { bg: '#EF444480', text: null }, name: { bg: null, text: '#00FF00' } } },
        waiting: { visible: true, rowHighlightBg: null, rowHighlightText: null, cellHighlights: {} },
      }),
    });
    const rows = [row('hostile', { name: '<img src=x onerror=alert(1)>.flac' }), row('waiting', { status: 'pending', audioInfo: undefined })];
    const results = await filterFileList(rows.map((r) => ({ id: r.id, name: r.name, size: r.size, lastModified: r.lastModified })), null, '');
    const columns = previewColumns({ columnOrder: ['col-lufs', 'col-duration', 'col-name'], columnVisibility: { col_size: true, col_channels: false } }, true);
    const body = document.createElement('div');
    document.body.appendChild(body);
    renderPreviewTable(body, rows, results, columns);

    expect(Array.from(body.querySelectorAll('th'), (th) => th.textContent)).toEqual(
      ['LUFS', 'Duration', 'Name', 'Bit Depth', 'Sample Rate', 'Loop', 'True Peak', 'Size', 'Clip', 'Distortion', 'Non-zero cross', 'Silence', 'Effectively mono']);
    expect(document.querySelector('img')).toBeNull();
    for (const r of rows) {
      const listed = makeRowElement(r, false, false, false);
      const shown = body.querySelector<HTMLElement>(`tr[data-id="${r.id}"]`)!;
      const cellsOf = (tr: HTMLElement) => columns.map((def) => {
        const td = tr.querySelector<HTMLElement>(`td.${def.cls}`)!;
        return [def.cls, td.textContent, td.getAttribute('title'), td.querySelector('svg') !== null];
      });
      expect(cellsOf(shown), r.id).toEqual(cellsOf(listed));
    }
    // Values as the list writes them (gain added to the loudness), not raw numbers.
    const hostile = body.querySelector<HTMLElement>('tr[data-id="hostile"]')!;
    expect(['col-lufs', 'col-duration', 'col-true-peak'].map((c) => hostile.querySelector(`.${c}`)!.textContent)).toEqual(['-22.0', '01:01.3', '-3.23']);
    expect(hostile.querySelector('.col-name')!.textContent).toBe('<img src=x onerror=alert(1)>.flac');

    const duration = hostile.querySelector<HTMLElement>('[data-field="duration"]')!;
    expect(duration.classList.contains('has-text-color')).toBe(true);
    expect(duration.style.backgroundColor).not.toBe('');
    const name = hostile.querySelector<HTMLElement>('[data-field="name"]')!;
    expect([name.classList.contains('has-text-color'), name.style.backgroundColor]).toEqual([true, '']);
    expect(name.style.color).toMatch(/^(#00ff00|rgb\(0, 255, 0\))$/i);
    expect(body.querySelectorAll('tr[data-id="waiting"] .has-text-color')).toHaveLength(0);
  });
});
