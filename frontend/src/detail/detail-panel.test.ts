// The detail panel and the anomaly marks: shared and differing values, issue lines and
// bounded entries, the clipboard table with hostile texts, regions merged per pixel, the
// highlight switches, and the panel's own behaviour (text only, debounce, folding, events).
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { anomalyRegions, renderAnomalyMarkers, renderAnomalyOverlay, setAnomalyHighlightEnabled, startAnomalyHighlightSync } from '../analysis/anomaly-display';
import { buildAnomalyInfo, neutralAnomalyInfo, type AnomalyInfo } from '../analysis/two-phase';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { installFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import type { AudioInfo, ListRow } from '../filelist/types';
import { DetailPanel } from './detail-panel';
import { basicFields, boundedIssues, clipboardCell, issueClipboardTable, issueSummaryLines, loopFields, metadataFields } from './detail-rules';

const kHostile = '<img src=x onerror=window.__pwned=1>';

function info(overrides: Partial<AudioInfo> = {}): AudioInfo {
  return {
    fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 10, encoding: 'pcm', totalSamples: 480000,
    dataStartOffset: 44, channelMask: null, metadata: {}, bitRate: null, lufs: -20, truePeak: -1, samplePeak: -1.5,
    anomalyInfo: neutralAnomalyInfo(), ...overrides,
  };
}

function row(id: string, overrides: Partial<ListRow> = {}, audio: Partial<AudioInfo> = {}): ListRow {
  return {
    id, file: new File([], `${id}.wav`), name: `${id}.wav`, size: 2048, lastModified: Date.UTC(2024, 0, 2, 3, 4), fullPath: `/music/${id}.wav`,
    gain: 0, initialGain: null, status: 'ready', audioInfo: info(audio), ...overrides,
  };
}

function clips(n: number, frames: number, length = 1): AnomalyInfo {
  const events = Array.from({ length: n }, (_, i) => ({ channel: i % 2, startSample: Math.floor((i * frames) / n), endSample: Math.floor((i * frames) / n) + length - 1 }));
  return buildAnomalyInfo({ clipEvents: events, distortionEvents: [] }, null);
}

let shell: FakeShell;
beforeAll(async () => {
  shell = installFakeShell({ get_config: () => sampleConfig(), is_fresh_install: () => false, set_config: () => null });
  await configService.init();
  await setLocale('en');
  startAnomalyHighlightSync();
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('fields of one or several rows', () => {
  it('shows shared values once and differing ones as "(multiple values)"', () => {
    const rows = [row('a'), row('b', {}, { sampleRate: 44100 })];
    const basic = Object.fromEntries(basicFields(rows).map((f) => [f.label, f.value]));
    expect(basic['detailPanel.field.sampleRate']).toBe('(multiple values)');
    expect(basic['detailPanel.field.name']).toBe('(multiple values)');
    expect(basic['detailPanel.field.folder']).toBe('/music');
    expect(basic['detailPanel.field.bitDepth']).toBe('24 bit');
    expect(basic['detailPanel.field.format']).toBe('WAV');
  });

  it('reads the loop in frames and the seven metadata texts as they are', () => {
    const r = row('a', {}, { loopStartSample: 4800, loopEndSample: 95999, metadata: { title: kHostile, artist: 'A\tB', genre: 'Noise', album: 'ignored' } });
    expect(loopFields([r]).map((f) => f.value)).toEqual(['Present', '4800 (00:00.100)', '95999 (00:02.000)']);
    expect(loopFields([row('b')]).map((f) => f.value)).toEqual(['None']);
    expect(metadataFields([r]).map((f) => f.value)).toEqual([kHostile, 'A\tB', '-', '-', '-', '-', 'Noise']);
  });
});

describe('issues', () => {
  it('counts by type, tells the silences and names the clean types', () => {
    const anomaly = buildAnomalyInfo({ clipEvents: [{ channel: 0, startSample: 10, endSample: 12 }], distortionEvents: [] }, { startSilenceMs: 500, endSilenceMs: 0 });
    expect(issueSummaryLines([row('a', {}, { anomalyInfo: anomaly })])).toEqual([
      'Clip: 1 locations', 'Leading silence: 500ms', 'No issues: Distortion, Non-zero cross, Effectively mono',
    ]);
    expect(issueSummaryLines([row('a')])).toEqual(['No issues found']);
    expect(issueSummaryLines([row('a', { status: 'analyzing' })])).toEqual([]);
  });

  it('lists a bounded number of a hundred thousand events in time order and counts the rest', () => {
    const anomaly = buildAnomalyInfo(
      { clipEvents: clips(100_000, 480_000).events.map((e) => ({ ...e })), distortionEvents: [{ channel: 1, startSample: 7, endSample: 9 }] },
      { startSilenceMs: 0, endSilenceMs: 20 },
    );
    const { shown, more } = boundedIssues(row('a', {}, { anomalyInfo: anomaly }), 100);
    expect(shown).toHaveLength(100);
    expect(more).toBe(100_002 - 100);
    expect(shown.slice(0, 3).map((i) => [i.type, i.startSample])).toEqual([['clip', 0], ['clip', 4], ['distortion', 7]]);
  });
});

describe('the clipboard table', () => {
  it('keeps its columns whatever the names hold, one line per issue and "No issues" for a clean file', () => {
    const anomaly = buildAnomalyInfo(
      { clipEvents: [{ channel: 1, startSample: 48000, endSample: 48047 }], distortionEvents: [], hasNonZeroCrossStart: true, nonZeroCrossStartValue: 0.25 },
      { startSilenceMs: 0, endSilenceMs: 0 },
    );
    const dirty = row('a', { name: 'tab\there\nnew\r\nline.wav', fullPath: '/x\ty/tab\there\nnew\r\nline.wav' }, { anomalyInfo: anomaly });
    const lines = issueClipboardTable([dirty, row('clean'), row('waiting', { status: 'analyzing' })]).split('\n');
    expect(lines).toHaveLength(4);
    for (const line of lines) expect(line.split('\t')).toHaveLength(12);
    expect(lines[0]!.split('\t')[0]).toBe('No.');
    expect(lines[1]!.split('\t')).toEqual(['1', 'tab here new line.wav', '/x y', 'Non-zero cross (start)', '', '00:00.000', '00:00.000', '0', '0', '1', '0.0', 'Start value: 0.25']);
    expect(lines[2]!.split('\t')).toEqual(['2', 'tab here new line.wav', '/x y', 'Clip', '2', '00:01.000', '00:01.001', '48000', '48047', '48', '1.0', '']);
    expect(lines[3]!.split('\t').slice(0, 4)).toEqual(['', 'clean.wav', '/music', 'No issues']);
    expect(clipboardCell('a\u2028b')).toBe('a b');
  });
});

describe('anomaly regions', () => {
  const source = (anomalyInfo: AnomalyInfo) => ({ anomalyInfo, sampleRate: 48000, totalSamples: 480_000, duration: 10 });
  const all = new Set(['clip', 'distortion', 'non-zero-cross', 'silence-start', 'silence-end', 'channel'] as const);

  it('places each event on its pixels and merges events that share or touch a pixel', () => {
    const anomaly = buildAnomalyInfo(
      { clipEvents: [{ channel: 0, startSample: 0, endSample: 0 }, { channel: 1, startSample: 100, endSample: 200 }, { channel: 0, startSample: 240_000, endSample: 240_000 }] },
      { startSilenceMs: 1000, endSilenceMs: 0 },
    );
    expect(anomalyRegions(source(anomaly), 1000, all)).toEqual([
      { kind: 'clip', x0: 0, x1: 1 }, { kind: 'clip', x0: 500, x1: 501 }, { kind: 'silence-start', x0: 0, x1: 100 },
    ]);
  });

  it('draws a hundred thousand events as at most one region per pixel', () => {
    const regions = anomalyRegions(source(clips(100_000, 480_000)), 800, all);
    expect(regions).toEqual([{ kind: 'clip', x0: 0, x1: 800 }]);
    const sparse = anomalyRegions(source(clips(100, 480_000)), 800, all);
    expect(sparse).toHaveLength(100);
  });

  it('leaves out types switched off, and the overlay and markers hide with the master switch', async () => {
    const anomaly = buildAnomalyInfo({ clipEvents: [{ channel: 0, startSample: 10, endSample: 20 }], hasChannelMismatch: true }, null);
    expect(anomalyRegions(source(anomaly), 100, new Set(['channel'])).map((r) => r.kind)).toEqual(['channel']);
    const overlay = document.createElement('div');
    const markers = document.createElement('div');
    document.body.append(overlay, markers);
    renderAnomalyOverlay(overlay, source(anomaly), 100);
    renderAnomalyMarkers(markers, source(anomaly), 100);
    expect(overlay.querySelectorAll('.anomaly-region--clip')).toHaveLength(1);
    expect(overlay.classList.contains('hidden')).toBe(false);
    setAnomalyHighlightEnabled(false);
    expect(overlay.classList.contains('hidden')).toBe(true);
    expect(markers.hidden).toBe(true);
    expect(configService.get('anomalyHighlight').enabled).toBe(false);
    await configService.set('anomalyHighlight', { enabled: true, types: { clip: { enabled: false, color: 'red' } } });
    expect(overlay.classList.contains('hidden')).toBe(false);
    expect(overlay.querySelectorAll('.anomaly-region--clip')).toHaveLength(0);
    expect(overlay.querySelectorAll('.anomaly-region--channel')).toHaveLength(1);
    await configService.set('anomalyHighlight', { enabled: true });
  });

  it('reads the switches once for a screenful of overlays, and again after a change in the same pass', async () => {
    const anomaly = buildAnomalyInfo({ clipEvents: [{ channel: 0, startSample: 10, endSample: 20 }] }, null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const reads = vi.spyOn(configService, 'get');
    try {
      const overlays = Array.from({ length: 40 }, () => document.createElement('div'));
      for (const overlay of overlays) renderAnomalyOverlay(overlay, source(anomaly), 200);
      expect(reads.mock.calls.filter(([section]) => section === 'anomalyHighlight')).toHaveLength(1);
      expect(overlays.every((o) => !o.classList.contains('hidden') && o.querySelectorAll('.anomaly-region--clip').length === 1)).toBe(true);
      setAnomalyHighlightEnabled(false);
      const after = document.createElement('div');
      renderAnomalyOverlay(after, source(anomaly), 200);
      expect(after.classList.contains('hidden')).toBe(true);
      await new Promise((resolve) => setTimeout(resolve, 0));
      // The next pass reads the stored switches again.
      reads.mockClear();
      renderAnomalyOverlay(document.createElement('div'), source(anomaly), 200);
      expect(reads.mock.calls.filter(([section]) => section === 'anomalyHighlight')).toHaveLength(1);
    } finally {
      reads.mockRestore();
      setAnomalyHighlightEnabled(true);
    }
  });
});

describe('DetailPanel', () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  function mount(): DetailPanel {
    const host = document.createElement('div');
    document.body.append(host);
    return new DetailPanel(host);
  }

  it('shows file texts as text, never as markup', async () => {
    const panel = mount();
    panel.setItems([row('a', { name: kHostile, fullPath: `/${kHostile}/${kHostile}` }, { metadata: { comment: kHostile } })]);
    await frame();
    expect(document.querySelector('img')).toBeNull();
    const values = [...document.querySelectorAll('.detail-value')].map((v) => v.textContent);
    expect(values.filter((v) => v === kHostile)).toHaveLength(2);
    expect(values).toContain(`/${kHostile}`);
  });

  it('renders two or more rows only after the selection has rested 150 ms', () => {
    vi.useFakeTimers();
    const panel = mount();
    const spy = vi.spyOn(panel, 'setItems');
    panel.setItemsDebounced([row('a'), row('b')]);
    vi.advanceTimersByTime(100);
    panel.setItemsDebounced([row('a'), row('c')]);
    vi.advanceTimersByTime(149);
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(panel.getCurrentItemIds()).toEqual(['a', 'c']);
    panel.setItemsDebounced([row('d')]);
    expect(panel.getCurrentItemIds()).toEqual(['d']);
  });

  it('folds sections and stores them, seeks from an entry, copies the table', async () => {
    const panel = mount();
    const anomaly = buildAnomalyInfo({ clipEvents: [{ channel: 0, startSample: 24000, endSample: 24010 }] }, null);
    panel.setItems([row('a', {}, { anomalyInfo: anomaly })]);
    await frame();
    const clicks: number[] = [];
    const copies: boolean[] = [];
    panel.on('anomaly-click', ({ startTime }) => clicks.push(startTime));
    panel.on('copy-clicked', ({ success }) => copies.push(success));
    document.querySelector<HTMLElement>('.anomaly-event')!.click();
    expect(clicks).toEqual([0.5]);

    document.querySelector<HTMLElement>('.detail-section[data-section="metadata"] .section-title')!.click();
    expect(document.querySelector('.detail-section[data-section="metadata"]')!.classList.contains('collapsed')).toBe(true);
    expect(configService.get('ui').detailPanelCollapsed).toEqual(['metadata']);

    let copied = '';
    (window.__tarn as unknown as { clipboard: unknown }).clipboard = { writeText: async (text: string) => void (copied = text) };
    document.querySelector<HTMLElement>('.copy-anomaly-btn')!.click();
    await vi.waitFor(() => expect(copies).toEqual([true]), { timeout: 15_000 });
    expect(copied.split('\n')[1]).toContain('\tClip\t1\t00:00.500\t');
    delete (window.__tarn as unknown as { clipboard?: unknown }).clipboard;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.querySelector<HTMLElement>('.copy-anomaly-btn')!.click();
    await vi.waitFor(() => expect(copies).toEqual([true, false]), { timeout: 15_000 });
    void shell;
  });
});
