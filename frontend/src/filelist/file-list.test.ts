import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { installFakeShell, removeFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import { FileList, MAX_METADATA_IN_FLIGHT } from './file-list';
import { AppEventRouter } from './router';
import { StatusBar } from './status-bar';
import { TabManager, TabSession } from './tabs';
import { drawWaveform } from './waveform';

vi.mock('./waveform', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./waveform')>();
  return { ...actual, drawWaveform: vi.fn(actual.drawWaveform) };
});

let shell: FakeShell;
// Answers held back until a test lets them go.
let held: Array<() => void>;

function header(path: string) {
  return {
    fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 61.2, encoding: 'pcm', totalSamples: 2937600,
    dataOffset: 44, loopStartSample: null, loopEndSample: null, channelMask: null, metadata: null, fileSize: 1536,
    modifiedAt: 1700000000, bitRate: null, path,
  };
}

function later<T>(value: T): Promise<T> {
  return new Promise((resolve) => held.push(() => resolve(value)));
}

beforeEach(async () => {
  held = [];
  shell = installFakeShell({
    get_config: () => sampleConfig(),
    is_fresh_install: () => false,
    set_config: () => null,
    get_file_metadata: () => later({ size: 1536, last_modified: 1700000000000 }),
    parse_audio_header: (args) => header(args['path'] as string),
    analyze_audio_cached: () =>
      later({ cacheHit: false, cacheStatus: 'miss', result: { integratedLufs: -20, truePeakDbtp: -1, samplePeakDb: null, waveform: null, silenceInfo: null, anomalyInfo: null } }),
    'window.set_title': () => null,
    is_ctrl_pressed: () => false,
  });
  await configService.init();
  await setLocale('en');
  document.body.innerHTML = '';
});

afterEach(async () => {
  // The metadata limit is page-wide: let every held request end before the next test.
  while (held.length) held.shift()!();
  await new Promise((resolve) => setTimeout(resolve, 0));
  removeFakeShell();
  vi.useRealTimers();
});

const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `/music/take${i}.wav`, name: `take${i}.wav`, gain: 0 }));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the loudness header', () => {
  it('says " [S]" as soon as the loudness is referred to stereo, and drops it again', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    new FileList(el);
    const header = () => el.querySelector('thead th.col-lufs')!.firstChild!.textContent;
    await configService.set('gainMode', { ...configService.get('gainMode'), lufsChannelCorrection: false });
    expect(header()).toBe('LUFS');
    await configService.set('gainMode', { ...configService.get('gainMode'), lufsChannelCorrection: true });
    expect(header()).toBe('LUFS [S]');
    await configService.set('gainMode', { ...configService.get('gainMode'), lufsChannelCorrection: false });
    expect(header()).toBe('LUFS');
  });
});

describe('removing rows and undoing it', () => {
  function restoredList() {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    list.clearSort();
    const waveform = { channels: [{ min: new Float32Array([-0.5]), max: new Float32Array([0.5]) }], totalSamples: 1, samplesPerPeak: 1 };
    const info = { ...header(''), dataStartOffset: 44, lufs: -20, truePeak: -1, samplePeak: -2, anomalyInfo: { hasAnomalies: false, events: [], summary: {} } } as never;
    const row = (name: string, over: object) => ({ id: `id-${name}`, file: new File([], name), name, size: 100, lastModified: 5, fullPath: `/m/${name}`, gain: 0, initialGain: 0, status: 'ready' as const, ...over });
    list.appendRestoredRows(
      [
        row('c.wav', { audioInfo: { ...(info as object), waveform } as never, gain: 2.5, rangeStartPercent: 0.25 }),
        row('a.wav', { status: 'error', errorMessage: 'File not found' }),
        row('b.wav', { status: 'pending', audioInfo: info }),
        row('d.wav', { audioInfo: { ...(info as object), waveform } as never }),
      ],
      [],
    );
    return list;
  }
  const names = (list: FileList) => list.getAllRows().map((r) => r.name);

  it('brings rows back where they stood, as they were: analysed, failed, or waiting for analysis', async () => {
    const list = restoredList();
    const before = list.getAllRows().map((r) => ({ ...r, id: '', file: null }));
    list.removeFiles(['id-c.wav', 'id-a.wav', 'id-b.wav']);
    expect(names(list)).toEqual(['d.wav']);
    expect(list.getState().pendingAnalyzingCount).toBe(0);
    const op = list.getGainHistory().undo()!;
    list.restoreFiles(op.fileChanges!);
    // No sort order: each row returns to its place.
    expect(list.getAllRows().map((r) => ({ ...r, id: '', file: null }))).toEqual(before);
    expect(list.getState().pendingAnalyzingCount).toBe(1);
    await flush();
    expect(shell.callsOf('parse_audio_header').map((c) => c['path'])).toEqual(['/m/b.wav']);
  });

  it('leaves a saved list clean when undo brings the removed rows back under new ids', () => {
    const list = restoredList();
    const session = new TabSession();
    list.setTabSession(session);
    // Saving takes the gain and range as the saved ones.
    list.updateItem('id-c.wav', { initialGain: 2.5, initialRangeStartPercent: 0.25 });
    session.markAsSaved('/m/saved.trn2', null, list.getAllRows());
    expect(session.getTabLabel(list.getAllRows())).toBe('saved');
    // b.wav (no thumbnail yet) comes back by path, the others as they were.
    list.removeFiles(['id-c.wav', 'id-a.wav', 'id-b.wav']);
    expect(session.getTabLabel(list.getAllRows())).toBe('*saved');
    list.restoreFiles(list.getGainHistory().undo()!.fileChanges!);
    expect(list.getAllRows().some((r) => r.id === 'id-c.wav')).toBe(false);
    expect(session.getTabLabel(list.getAllRows())).toBe('saved');
    // A row the saved document never held stays unsaved when it comes back.
    list.addFilesWithPath([{ path: '/m/new.wav', name: 'new.wav', gain: 0 }], true);
    const added = list.getAllRows().find((r) => r.name === 'new.wav')!;
    list.removeFiles([added.id]);
    list.restoreFiles(list.getGainHistory().undo()!.fileChanges!);
    expect(session.isDirty(list.getAllRows())).toBe(true);
  });

  it('sorts rows that come back into a sorted list, and adds no path twice', () => {
    const list = restoredList();
    list.sort('name');
    list.removeFiles(['id-c.wav', 'id-d.wav']);
    list.addFilesWithPath([{ path: '/m/c.wav', name: 'c.wav', gain: 0 }], true);
    list.restoreFiles(list.getGainHistory().undo()!.fileChanges!);
    expect(names(list)).toEqual(['a.wav', 'b.wav', 'c.wav', 'd.wav']);
    // The c.wav added again meanwhile stays; the removed one is not added beside it.
    expect(list.getAllRows().find((r) => r.name === 'c.wav')!.gain).toBe(0);
  });
});

describe('the search box', () => {
  it('keeps its text, caret and focus when the list draws itself anew', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    let box = el.querySelector<HTMLInputElement>('.file-list-search-input')!;
    box.focus();
    box.value = 'amb';
    box.dispatchEvent(new Event('input'));
    // An empty list draws itself again when its filter has run.
    await list.applyFilter();
    list.render();
    box = el.querySelector<HTMLInputElement>('.file-list-search-input')!;
    expect(document.activeElement).toBe(box);
    expect([box.value, box.selectionStart, box.selectionEnd]).toEqual(['amb', 3, 3]);
    // A selection the user made survives as it was.
    box.setSelectionRange(1, 2);
    list.render();
    box = el.querySelector<HTMLInputElement>('.file-list-search-input')!;
    expect([box.selectionStart, box.selectionEnd]).toEqual([1, 2]);
  });
});

describe('FileList', () => {
  it('shows hostile names and paths as text', () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    const name = '<img src=x onerror=window.__pwned=1>.wav';
    list.addFilesWithPath([{ path: `/m/"><b>${name}`, name, gain: 0 }]);
    const cell = el.querySelector('tr[data-id] .col-name')!;
    expect(cell.querySelector('img, b')).toBeNull();
    expect(cell.textContent).toContain(name);
    expect(cell.getAttribute('title')).toBe(`/m/"><b>${name}`);
  });

  it('gives path rows an empty placeholder file with the row\'s name', () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    const [row] = list.addFilesWithPath(entries(1));
    expect([row!.file instanceof File, row!.file.name, row!.file.type, row!.file.size]).toEqual([true, 'take0.wav', 'application/octet-stream', 0]);
    expect(row!.file).toBe(row!.file);
  });

  it('keeps metadata requests and analyses bounded however many files arrive', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    list.addFilesWithPath(entries(200));
    await flush();
    expect(shell.callsOf('get_file_metadata')).toHaveLength(MAX_METADATA_IN_FLIGHT);
    expect(shell.callsOf('analyze_audio_cached')).toHaveLength(list.maxConcurrentAnalysis);
    expect(list.getState().pendingAnalyzingCount).toBe(200);
    // Each answer lets exactly one waiting request go.
    held.shift()!();
    await flush();
    await flush();
    expect(shell.callsOf('get_file_metadata').length + shell.callsOf('analyze_audio_cached').length).toBe(MAX_METADATA_IN_FLIGHT + list.maxConcurrentAnalysis + 1);
  });

  it('adds a path once, shows the header, then the analysis, and counts down', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    const statuses: number[] = [];
    list.on('status-changed', (s) => statuses.push(s.analyzingCount));
    list.addFilesWithPath([...entries(1), ...entries(1)]);
    list.addFilesWithPath(entries(1));
    expect(list.getAllRows()).toHaveLength(1);
    await flush();
    await flush();
    const row = () => el.querySelector('tr[data-id]')!;
    expect(row().querySelector('.col-duration')!.textContent).toBe('01:01.2');
    expect(row().querySelector('.col-lufs .cell-spinner')).not.toBeNull();
    while (held.length) held.shift()!();
    await flush();
    await flush();
    expect(row().querySelector('.col-lufs')!.textContent).toBe('-20.0');
    expect(row().querySelector('.col-sample-peak')!.textContent).toBe('-∞');
    expect(row().querySelector('.col-size')!.textContent).toBe('2 KB');
    expect(list.getState().pendingAnalyzingCount).toBe(0);
  });

  it('ignores analysis answers that arrive after the list was cleared', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    list.addFilesWithPath(entries(3));
    await flush();
    list.clearAllItems();
    while (held.length) held.shift()!();
    await flush();
    expect(list.getState().pendingAnalyzingCount).toBe(0);
    expect(el.querySelector('tr[data-id]')).toBeNull();
    expect(el.querySelector('.file-list-empty')).not.toBeNull();
  });

  it('analyses every row again on reload, and only the selected rows on reanalyse selected', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const list = new FileList(el);
    list.addFilesWithPath(entries(3));
    const settle = async () => {
      for (let i = 0; i < 6; i += 1) {
        while (held.length) held.shift()!();
        await flush();
      }
    };
    await settle();
    const analysed = () => shell.callsOf('analyze_audio_cached').map((args) => args['path']);
    const done = analysed().length;
    expect(done).toBe(3);
    const [, second] = list.getAllRows();
    list.select(second!.id);
    list.reanalyzeSelected();
    expect([list.getState().pendingAnalyzingCount, second!.audioInfo]).toEqual([1, undefined]);
    await settle();
    expect(analysed().slice(done)).toEqual(['/music/take1.wav']);
    list.reloadAllFiles();
    expect(list.getState().pendingAnalyzingCount).toBe(3);
    await settle();
    expect(analysed().slice(done + 1)).toEqual(['/music/take0.wav', '/music/take1.wav', '/music/take2.wav']);
    expect(list.getAllRows().map((row) => [row.status, row.audioInfo?.lufs])).toEqual(Array(3).fill(['ready', -20]));
  });
});

describe('StatusBar', () => {
  it('shows the filter, the selection total and the escaped opening name', () => {
    const el = document.createElement('div');
    const bar = new StatusBar(el);
    bar.update({ totalFiles: 10, visibleFiles: 4, selectedFiles: 1, selectedTotalSize: 1536, selectedTotalDuration: 3725, openingFileName: '<b>.trn2', restoringProgress: { current: 1, total: 2 }, analyzingCount: 3 });
    expect(el.querySelector('.status-filter-icon')).not.toBeNull();
    expect(el.querySelector('.status-files')!.textContent).toBe('4 / 10 items shown');
    expect(el.querySelector('.status-selection')!.textContent).toBe('\u20031 selected\u2003( Total:\u20031.5 KB\u20031:02:05 )');
    expect(el.querySelector('.status-right b')).toBeNull();
    expect(el.querySelector('.status-right')!.textContent).toBe('Opening list... <b>.trn2\u2003Analyzing... 3');
    bar.update({ visibleFiles: 10, selectedTotalSize: 0, selectedTotalDuration: 0 });
    expect(el.querySelector('.status-filter-icon')).toBeNull();
    expect(el.querySelector('.status-selection')!.textContent).toBe('\u20031 selected');
  });
});

describe('tabs and the drop router', () => {
  function setup() {
    const area = document.createElement('div');
    document.body.appendChild(area);
    const tabs = new TabManager(area);
    const a = tabs.addTab();
    const b = tabs.addTab();
    return { tabs, a, b };
  }

  it('labels a new tab New List and marks it once a file is added; the title follows', async () => {
    const { tabs, b } = setup();
    expect(b.session.getTabLabel(b.fileList.getAllRows())).toBe('New List');
    expect(b.session.getTitleBarText(b.fileList.getAllRows())).toBe('Tarn 2');
    b.fileList.addFilesWithPath(entries(1));
    expect(b.session.getTitleBarText(b.fileList.getAllRows())).toBe('*New List - Tarn 2');
    tabs.updateDisplay(b.id);
    expect(document.title).toBe('*New List - Tarn 2');
  });

  it('cycles and closes tabs, keeping one active', async () => {
    const { tabs, a, b } = setup();
    const c = tabs.addTab();
    tabs.switchToNext();
    expect(tabs.getActiveTab()).toBe(a);
    tabs.switchToPrev();
    expect(tabs.getActiveTab()).toBe(c);
    expect(await tabs.removeTab(c.id)).toBe(true);
    expect(tabs.getActiveTab()).toBe(b);
    tabs.reorderTab(b.id, a.id, 'before');
    expect(tabs.getTabs().map((t) => t.id)).toEqual([b.id, a.id]);
    expect(await tabs.removeTab(a.id)).toBe(true);
    expect(await tabs.removeTab(b.id)).toBe(false);
  });

  it('sends a drop without a drag-enter, or for a closed tab, to the active tab', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.handle('classify_paths', (args) => ({ audioFiles: args['paths'], directories: [] }));
    await configService.set('general', { ...configService.get('general'), validateBeforeAdd: false });
    const { tabs, a, b } = setup();
    const router = new AppEventRouter();
    await router.init(tabs);
    shell.push('window:drag-drop', { paths: ['/x/one.wav'] });
    await vi.waitFor(() => expect(b.fileList.getAllRows()).toHaveLength(1), { timeout: 15_000 });
    // Emptying the list does not turn away the next drop, with or without a drag-enter.
    b.fileList.clearAllItems();
    shell.push('window:drag-drop', { paths: ['/x/one.wav'] });
    await vi.waitFor(() => expect(b.fileList.getAllRows()).toHaveLength(1), { timeout: 15_000 });

    // Drag enters over tab A; the tab closes before the drop's files arrive.
    tabs.switchTab(a.id);
    shell.push('window:drag-enter', null);
    let release!: () => void;
    shell.handle('classify_paths', (args) => new Promise((resolve) => (release = () => resolve({ audioFiles: args['paths'], directories: [] }))));
    shell.push('window:drag-drop', { paths: ['/x/two.wav'] });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'), { timeout: 15_000 });
    await tabs.removeTab(a.id);
    release();
    await vi.waitFor(() => expect(b.fileList.getAllRows().map((r) => r.name)).toEqual(['one.wav', 'two.wav']), { timeout: 15_000 });
    router.dispose();
  });
});

describe('thumbnails while the list scrolls', () => {
  it('with deferral on, rows drawn while scrolling get an undrawn thumbnail, drawn 150 ms after the last step while still shown', async () => {
    localStorage.setItem('waveformDefer', 'enabled');
    try {
      const el = document.createElement('div');
      document.body.appendChild(el);
      const list = new FileList(el);
      const rows = list.addFilesWithPath(entries(2), true);
      for (let i = 0; i < 5; i += 1) await flush();
      const waveform = { channels: [{ min: Float32Array.of(-0.5, -0.2), max: Float32Array.of(0.5, 0.2) }] };
      for (const row of rows) list.updateItem(row.id, { audioInfo: { ...row.audioInfo!, waveform } });
      vi.useFakeTimers();
      const draw = vi.mocked(drawWaveform);
      const scroll = () => el.querySelector('.file-list-table-container')!.dispatchEvent(new Event('scroll'));
      draw.mockClear();
      scroll();
      const shown = list.createRowElement(rows[0]!);
      document.body.appendChild(shown);
      list.createRowElement(rows[1]!); // never shown
      vi.advanceTimersByTime(100);
      scroll();
      vi.advanceTimersByTime(149);
      expect(draw).not.toHaveBeenCalled();
      expect(shown.querySelector('.waveform-container canvas')).not.toBeNull();
      vi.advanceTimersByTime(1);
      expect(draw.mock.calls.map((c) => c[0])).toEqual([shown.querySelector('canvas')]);
      // Once scrolling stopped, and with the switch off, rows are drawn at once.
      list.createRowElement(rows[1]!);
      localStorage.setItem('waveformDefer', 'disabled');
      scroll();
      list.createRowElement(rows[1]!);
      expect(draw).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
      localStorage.removeItem('waveformDefer');
    }
  });
});
