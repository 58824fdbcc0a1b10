import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../../app/config';
import { setLocale } from '../../app/i18n';
import { isAnyModalOpen } from '../../app/modal-registry';
import { fakeSettings, installFakeShell, removeFakeShell, type FakeSettings, type FakeShell } from '../../app/testing/fake-shell';
import { FileList } from '../file-list';
import { TabSession } from '../tabs';
import type { ListRow } from '../types';
import { gainToolsFor, type GainTools } from '../../player/gain-tools';
import type { ListDocument, ListDocumentEntry } from './document';
import { closeSessionMenu, showFileOpsMenu } from './list-menu';
import { trn2File } from './service';
import { showUnsavedWarningDialog } from './unsaved-dialog';

// Conditions, not clocks: generous waits for a busy machine.
const kWait = { timeout: 15_000 };
let shell: FakeShell;
let settings: FakeSettings;
let files: Map<string, string>;
let held: Array<() => void>;

const kInfo = { fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 1, encoding: 'pcm', totalSamples: 48000, dataStartOffset: 44 };
const kSummary = { clipCount: 1, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };

function entry(i: number, over: Partial<ListDocumentEntry> = {}): ListDocumentEntry {
  return { filePath: `/m/${i}.wav`, gain: 0, fileSize: 100, lastModified: 5, audioInfo: kInfo, loudness: { lufs: -20, truePeak: -1, samplePeak: -2 }, anomalySummary: kSummary, ...over };
}

function document2(n: number, over: Partial<ListDocument> = {}): ListDocument {
  return { version: 2, createdAt: 'c0', detectionConfigHash: 'hash-now', files: Array.from({ length: n }, (_, i) => entry(i)), ...over };
}

function makeList(): { list: FileList; session: TabSession } {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const list = new FileList(el, { tabId: 'tab-x' });
  const session = new TabSession();
  list.setTabSession(session);
  return { list, session };
}

beforeEach(async () => {
  held = [];
  settings = fakeSettings();
  files = new Map();
  shell = installFakeShell({
    ...settings.handlers,
    get_detection_config_hash: () => 'hash-now',
    get_cache_ids_batch: (args) => (args['paths'] as string[]).map((path) => ({ path, cacheId: null })),
    save_trn2_file: (args) => {
      files.set(args['path'] as string, args['content'] as string);
      return null;
    },
    load_trn2_file: (args) => {
      const text = files.get(args['path'] as string);
      if (text === undefined) throw '{"code":"rustError.file.read","detail":"No such file or directory (os error 2)"}';
      return text;
    },
    verify_and_fetch_batch: (args) => (args['entries'] as Array<{ path: string }>).map(({ path }) => ({ path, status: 'valid' })),
    parse_audio_header: () => new Promise(() => {}),
    get_file_metadata: () => new Promise(() => {}),
    'window.set_title': () => null,
  });
  await configService.init();
  await setLocale('en');
  document.body.innerHTML = '';
  trn2File.resetSession();
});

afterEach(() => {
  while (held.length) held.shift()!();
  removeFakeShell();
  vi.useRealTimers();
});

describe('reopening a document', () => {
  it('shows the stored rows at once, then checks them 200 entries a call', { timeout: 30_000 }, async () => {
    const { list, session } = makeList();
    await list.documents.openFromData(document2(450), '/lists/big.trn2', 'c0');
    expect(list.getAllRows()).toHaveLength(450);
    expect(list.getAllRows().every((r) => r.status === 'ready')).toBe(true);
    expect(session.filePath).toBe('/lists/big.trn2');
    expect(session.isDirty(list.getAllRows())).toBe(false);
    await vi.waitFor(() => expect(list.documents.isOpening()).toBe(false), kWait);
    expect(shell.callsOf('verify_and_fetch_batch').map((c) => [(c['entries'] as unknown[]).length, c['configChanged']])).toEqual([
      [200, false],
      [200, false],
      [50, false],
    ]);
    expect(list.getStatus().restoringProgress).toBeNull();
  });

  it('marks the list unsaved when a saved row is removed, and not before', async () => {
    const { list, session } = makeList();
    await list.documents.openFromData(document2(3), '/lists/small.trn2', 'c0');
    await vi.waitFor(() => expect(list.documents.isOpening()).toBe(false), kWait);
    expect(session.isDirty(list.getAllRows())).toBe(false);
    list.removeFiles([list.getAllRows()[1]!.id]);
    expect(session.isDirty(list.getAllRows())).toBe(true);
  });

  it('turns each answer into the row it names: cached values, an error row, or a new analysis', async () => {
    shell.handle('get_detection_config_hash', () => 'hash-changed');
    shell.handle('verify_and_fetch_batch', () => [
      { path: '/m/0.wav', status: 'valid', waveform: { channels: [{ min: [-0.5], max: [0.5] }], totalSamples: 1, samplesPerPeak: 1 }, anomalyInfo: { clipEvents: [{ channel: 0, startSample: 1, endSample: 2 }], distortionEvents: [] }, chunks: '[{"id":"fmt ","offset":12,"size":16}]' },
      { path: '/m/1.wav', status: 'missing' },
      { path: '/m/2.wav', status: 'config_changed' },
      { path: '/m/3.wav', status: 'changed' },
    ]);
    shell.handle('parse_audio_header', (args) => ({ ...kInfo, fileType: 'wav', fileSize: 100, path: args['path'] }));
    shell.handle('analyze_audio_cached', () => ({ cacheHit: false, cacheStatus: 'miss', result: { integratedLufs: -23, truePeakDbtp: -1, samplePeakDb: -2, waveform: null, silenceInfo: null, anomalyInfo: null } }));
    const { list } = makeList();
    const info = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const doc = document2(4, { files: [entry(0), entry(1), entry(2), entry(3, { anomalySummary: { ...kSummary, clipCount: null } as never })] });
    await list.documents.openFromData(doc, '/l.trn2', null);
    // The entry with an incomplete summary waits for analysis from the start.
    expect(list.getAllRows().map((r) => r.status)).toEqual(['ready', 'ready', 'ready', 'pending']);
    await vi.waitFor(() => expect(list.documents.isOpening()).toBe(false), kWait);
    const [valid, missing, changed, incomplete] = list.getAllRows();
    expect(valid!.audioInfo?.waveform).toBeDefined();
    expect(valid!.audioInfo?.anomalyInfo.events).toHaveLength(1);
    expect(valid!.audioInfo?.anomalyInfo.summary.clipCount).toBe(1);
    expect(valid!.audioInfo?.chunks).toEqual([{ id: 'fmt ', offset: 12, size: 16 }]);
    expect([missing!.status, missing!.errorMessage]).toEqual(['error', 'File not found']);
    // The rows that need it are analysed, although the open began by clearing the list.
    expect(changed!.audioInfo?.anomalyInfo.summary.clipCount).toBe(0);
    await vi.waitFor(() => expect(list.getStatus().analyzingCount).toBe(0), kWait);
    expect([changed!.status, incomplete!.status]).toEqual(['ready', 'ready']);
    expect([changed!.audioInfo?.lufs, incomplete!.audioInfo?.lufs]).toEqual([-23, -23]);
    expect(shell.callsOf('analyze_audio_cached').map((c) => c['path']).sort()).toEqual(['/m/2.wav', '/m/3.wav']);
    expect(shell.callsOf('verify_and_fetch_batch')[0]!['configChanged']).toBe(true);
    info.mockRestore();
    // The analyses scheduled a rewrite of the document; it must not run into the next test.
    list.clearAllItems();
  });

  it('runs four checks at once and stops when the list is closed while they run', { timeout: 30_000 }, async () => {
    shell.handle('verify_and_fetch_batch', (args) => new Promise((resolve) => held.push(() => resolve((args['entries'] as Array<{ path: string }>).map(({ path }) => ({ path, status: 'missing' }))))));
    const { list } = makeList();
    await list.documents.openFromData(document2(2000), '/l.trn2', null);
    // Four of the ten checks run at once, no more.
    await vi.waitFor(() => expect(held).toHaveLength(4), kWait);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(held).toHaveLength(4);
    list.clearAllItems();
    while (held.length) held.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(shell.callsOf('verify_and_fetch_batch')).toHaveLength(4);
    expect(list.getAllRows()).toHaveLength(0);
    expect(list.getStatus().restoringProgress).toBeNull();
  });
});

describe('unsaved changes across undo and redo', () => {
  const kPath = '/lists/chain.trn2';
  type Step = string;

  /** What a document holds of each file, and what the list shows of it now. */
  const docView = () =>
    new Map((JSON.parse(files.get(kPath)!) as ListDocument).files.map((e) => [e.filePath, `${e.gain}|${e.rangeStartPercent ?? 0}|${e.rangeEndPercent ?? 1}`]));
  const rowView = (r: ListRow) => `${r.gain}|${r.rangeStartPercent ?? 0}|${r.rangeEndPercent ?? 1}`;
  // Saving lists them among the recent lists, which outlive a test.
  afterEach(async () => configService.set('recentFiles', { items: [] }));

  async function chainList() {
    const { list, session } = makeList();
    const doc = document2(3);
    files.set(kPath, JSON.stringify(doc));
    await list.documents.openFromData(doc, kPath, 'c0');
    await vi.waitFor(() => expect(list.documents.isOpening()).toBe(false), kWait);
    return { list, session, tools: gainToolsFor(list) };
  }

  async function run(list: FileList, tools: GainTools, step: Step): Promise<void> {
    const [verb, arg, amount] = step.split(':');
    const row = () => list.getAllRows().find((r) => r.fullPath === `/m/${arg}.wav`);
    if (verb === 'undo') tools.undo();
    else if (verb === 'redo') tools.redo();
    else if (verb === 'save') await list.saveSession();
    else if (verb === 'add') list.addFilesWithPath([{ path: `/m/${arg}.wav`, name: `${arg}.wav`, gain: 0 }]);
    else if (verb === 'del' && row()) list.removeFiles([row()!.id]);
    else if (verb === 'gain' && row()) {
      list.selectOnly(row()!.id);
      tools.adjustGainForSelected(Number(amount));
    }
  }

  /**
   * After every step, the tab is unsaved exactly when the rows differ from the document last
   * written (a file more or less, another gain or range), and each row's mark says whether
   * the document holds that file as the row now is.
   */
  function expectAgreesWithDocument(list: FileList, session: TabSession, after: string): void {
    const doc = docView();
    const rows = list.getAllRows();
    const differs = rows.length !== doc.size || rows.some((r) => doc.get(r.fullPath!) !== rowView(r));
    expect(session.isDirty(rows), `unsaved after ${after}`).toBe(differs);
    expect(session.getTitleBarText(rows).startsWith('*'), `title after ${after}`).toBe(differs);
    for (const r of rows) expect(session.isItemDirty(r), `mark of ${r.name} after ${after}`).toBe(doc.get(r.fullPath!) !== rowView(r));
  }

  const kChains: Array<[string, Step[]]> = [
    ['delete, undo, redo, undo', ['del:1', 'undo', 'redo', 'undo']],
    ['the same removal undone and redone many times', ['del:0', 'undo', 'redo', 'undo', 'redo', 'undo', 'redo', 'undo']],
    ['two rows deleted apart, both undone, one redone and undone', ['del:0', 'del:2', 'undo', 'undo', 'redo', 'undo', 'redo', 'redo', 'undo', 'undo']],
    ['a gain changed, undone, redone, undone', ['gain:1:1.5', 'undo', 'redo', 'undo']],
    ['a gain changed and its row deleted, both undone and redone', ['gain:1:2', 'del:1', 'undo', 'undo', 'redo', 'redo', 'undo', 'undo']],
    ['a removal saved, then undone: the document lacks the row', ['del:1', 'save', 'undo', 'save', 'del:1', 'undo']],
    ['a saved row deleted, undone, then saved, deleted again and undone', ['del:2', 'undo', 'save', 'del:2', 'undo', 'redo', 'undo']],
    ['an added file saved, then its addition undone and redone', ['add:new', 'save', 'undo', 'redo', 'undo', 'redo']],
    ['a gain saved, then undone and redone past the save', ['gain:0:1', 'save', 'undo', 'redo', 'del:0', 'undo', 'undo']],
  ];

  it.each(kChains)('%s', { timeout: 30_000 }, async (_name, steps) => {
    const { list, session, tools } = await chainList();
    expectAgreesWithDocument(list, session, 'opening');
    for (const [i, step] of steps.entries()) {
      await run(list, tools, step);
      expectAgreesWithDocument(list, session, `step ${i + 1} (${step})`);
    }
  });

  it('holds over a long random chain of removals, additions, gains, saves, undo and redo', { timeout: 120_000 }, async () => {
    const { list, session, tools } = await chainList();
    // A fixed seed: a failure names the step, and the same chain runs again.
    let seed = 42;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return (seed >>> 16) % n;
    };
    const kinds = ['undo', 'undo', 'redo', 'redo', 'del', 'gain', 'add', 'save'];
    const done: Step[] = [];
    // Files are added once each: a file added anew is unsaved even when the document holds it.
    const added: string[] = [];
    for (let i = 0; i < 200; i += 1) {
      const kind = kinds[next(kinds.length)]!;
      const file = added.length > 0 && next(3) === 0 ? added[next(added.length)]! : String(next(3));
      if (kind === 'add') added.push(`new${added.length}`);
      const step = kind === 'add' ? `add:${added.at(-1)!}` : kind === 'del' ? `del:${file}` : kind === 'gain' ? `gain:${file}:${next(2) ? 1 : -0.5}` : kind;
      done.push(step);
      await run(list, tools, step);
      expectAgreesWithDocument(list, session, done.slice(-12).join(' '));
    }
  });
});

describe('an older document', () => {
  it('stops its validation when the list is cleared, and adds nothing the old channel sends later', async () => {
    let channel: { onmessage(m: unknown): void } | null = null;
    shell.handle('validate_audio_files_streaming', (args) => {
      channel = args['onProgress'] as typeof channel;
      return new Promise(() => {});
    });
    shell.handle('cancel_validation_task', () => true);
    const { list } = makeList();
    await list.documents.openFromData({ version: 1, files: [entry(0), entry(1)] }, '/old.trn2', null);
    expect(list.documents.isOpening()).toBe(true);
    list.clearAllItems();
    expect(list.documents.isOpening()).toBe(false);
    expect(shell.callsOf('cancel_validation_task')).toEqual([{ onProgress: channel }]);
    channel!.onmessage({ validFiles: ['/m/0.wav'], invalidFiles: ['/m/1.wav'], invalidFileDetails: [{ name: '1.wav', kind: 'cannotRead', code: 'notFound' }], done: true, progress: 2, total: 2 });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(list.getAllRows()).toEqual([]);
  });
});

describe('saving', () => {
  async function savedDoc(path: string) {
    return JSON.parse(files.get(path)!) as ListDocument;
  }

  it('keeps createdAt on a second save, takes a new one on save-as, and clears the unsaved mark', async () => {
    const { list, session } = makeList();
    await list.documents.openFromData(document2(2), '/l.trn2', 'c0');
    list.getAllRows()[0]!.gain = 3;
    expect(list.hasUnsavedChanges()).toBe(true);
    expect(await list.saveSession()).toBe(true);
    expect((await savedDoc('/l.trn2')).createdAt).toBe('c0');
    expect(list.hasUnsavedChanges()).toBe(false);
    expect(await list.saveSession()).toBe(false);
    shell.handle('open_trn2_save_dialog', () => '/other.trn2');
    await list.saveSessionAs();
    expect((await savedDoc('/other.trn2')).createdAt).not.toBe('c0');
    expect(session.displayName).toBe('other');
    expect(trn2File.getRecentFiles().map((r) => r.path)).toEqual(['/other.trn2', '/l.trn2']);
  });

  it('shows why a save failed and keeps the unsaved mark', async () => {
    shell.handle('save_trn2_file', () => {
      throw '{"code":"rustError.file.write","detail":"Permission denied (os error 13)"}';
    });
    const { installPageToast } = await import('../../app/toast');
    installPageToast();
    const toasts = () => Array.from(document.querySelectorAll('.toast-error'), (el) => el.textContent);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const startup = await import('../../app/startup-toasts');
    startup.flushStartupToasts();
    const { list } = makeList();
    await list.documents.openFromData(document2(1), '/l.trn2', null);
    list.getAllRows()[0]!.gain = 1;
    expect(await list.saveSession()).toBe(false);
    expect(toasts()).toEqual(['Cannot save list: File write error: Permission denied (os error 13)']);
    expect(list.hasUnsavedChanges()).toBe(true);
  });

  it('writes two quick saves one after the other; the second content wins', async () => {
    const order: string[] = [];
    shell.handle('save_trn2_file', (args) => new Promise((resolve) => {
      order.push(`start ${(JSON.parse(args['content'] as string) as ListDocument).files[0]!.gain}`);
      held.push(() => {
        files.set(args['path'] as string, args['content'] as string);
        order.push('end');
        resolve(null);
      });
    }));
    const { list } = makeList();
    await list.documents.openFromData(document2(1), '/l.trn2', null);
    const rows = list.getAllRows();
    const first = trn2File.saveTo('/l.trn2', [{ ...rows[0]!, gain: 1 }], null);
    const second = trn2File.saveTo('/l.trn2', [{ ...rows[0]!, gain: 2 }], null);
    await vi.waitFor(() => expect(held).toHaveLength(1), kWait);
    held.shift()!();
    await vi.waitFor(() => expect(held).toHaveLength(1), kWait);
    held.shift()!();
    await Promise.all([first, second]);
    expect(order).toEqual(['start 1', 'end', 'start 2', 'end']);
    expect((await savedDoc('/l.trn2')).files[0]!.gain).toBe(2);
  });

  it('keeps ten recent lists, newest first, without duplicates', () => {
    for (let i = 0; i < 11; i += 1) trn2File.addToRecentFiles(`/l${i}.trn2`);
    trn2File.addToRecentFiles('/l5.trn2');
    const paths = trn2File.getRecentFiles().map((r) => r.path);
    expect(paths).toHaveLength(10);
    expect(paths.slice(0, 2)).toEqual(['/l5.trn2', '/l10.trn2']);
    expect(paths).not.toContain('/l0.trn2');
  });
});

describe('the delayed rewrite', () => {
  it('waits until an open has finished checking before it writes', async () => {
    vi.useFakeTimers();
    files.set('/l.trn2', JSON.stringify(document2(2)));
    shell.handle('verify_and_fetch_batch', (args) => new Promise((resolve) => held.push(() => resolve((args['entries'] as Array<{ path: string }>).map(({ path }) => ({ path, status: 'valid' }))))));
    const { list } = makeList();
    const opening = list.documents.openFromData(document2(2), '/l.trn2', null);
    await vi.advanceTimersByTimeAsync(0);
    await opening;
    list.documents.onRowAnalysed();
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.callsOf('save_trn2_file')).toHaveLength(0);
    held.shift()!();
    // The answer is applied at the next frame; the waiting rewrite comes round every 2 s.
    await vi.advanceTimersByTimeAsync(4100);
    expect(shell.callsOf('save_trn2_file')).toHaveLength(1);
  });
});

describe('the warning and the menu', () => {
  it('answers false at once to a second warning, and stores "don\'t show again"', async () => {
    const owner = {};
    const first = showUnsavedWarningDialog(owner, () => {});
    expect(await showUnsavedWarningDialog(owner, () => {})).toBe(false);
    expect(document.querySelectorAll('.close-confirm-dialog')).toHaveLength(1);
    document.querySelector<HTMLInputElement>('#unsaved-warning-dont-ask')!.checked = true;
    document.querySelector<HTMLElement>('.close-confirm-ok')!.click();
    expect(await first).toBe(true);
    expect((settings.stored['general'] as Record<string, unknown>)['warnOnUnsavedClose']).toBe(false);
    expect(isAnyModalOpen()).toBe(false);
  });

  it('shows one menu with ten recent lists, and Escape closes it before the list hears the key', () => {
    for (let i = 0; i < 11; i += 1) trn2File.addToRecentFiles(`/lists/<b>${i}.trn2`);
    const { list } = makeList();
    const keys: string[] = [];
    list.container.addEventListener('keydown', (e) => keys.push(e.key));
    const button = list.container.querySelector<HTMLElement>('.file-ops-btn')!;
    showFileOpsMenu(list, button);
    showFileOpsMenu(list, button);
    expect(document.querySelectorAll('.file-ops-menu')).toHaveLength(1);
    const recent = [...document.querySelectorAll<HTMLElement>('.session-menu-recent')];
    expect(recent).toHaveLength(10);
    expect(recent[0]!.textContent).toBe('<b>10');
    expect(recent[0]!.title).toBe('/lists/<b>10.trn2');
    expect([...document.querySelectorAll('.file-ops-menu .menu-item')].slice(0, 5).map((e) => (e as HTMLElement).dataset['action'])).toEqual(['add-files', 'save', 'save-as', 'close', 'open']);
    list.container.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(document.querySelectorAll('.file-ops-menu')).toHaveLength(0);
    expect(keys).toEqual([]);
    expect(isAnyModalOpen()).toBe(false);
    closeSessionMenu(list);
  });
});
