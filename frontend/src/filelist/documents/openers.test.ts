import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../../app/config';
import { setLocale } from '../../app/i18n';
import { fakeSettings, installFakeShell, removeFakeShell, type FakeSettings, type FakeShell } from '../../app/testing/fake-shell';
import { TabManager } from '../tabs';
import { closeTabList, openListInNewTab, openListInTab } from './openers';
import { trn2File } from './service';

// Conditions, not clocks: generous waits for a busy machine.
const kWait = { timeout: 15_000 };
// Nothing here waits on a clock: a test's time is the work of building real tab frames in
// the simulated document (every tab a whole file list, every open rendering its table and
// measuring its columns), a few hundred ms on an idle machine and many times that on a
// loaded one. The test's limit therefore sits above the waits' own, not at Vitest's 5 s.
const kTestLimit = { timeout: 60_000 };
let shell: FakeShell;
let settings: FakeSettings;
const docs = new Map<string, string>();

function doc(paths: string[]): string {
  return JSON.stringify({ version: 2, files: paths.map((filePath) => ({ filePath, gain: 0, fileSize: 1, lastModified: 1, audioInfo: null, loudness: null, anomalySummary: null })) });
}

beforeEach(async () => {
  settings = fakeSettings();
  docs.clear();
  docs.set('/l/a.trn2', doc(['/m/1.wav', '/m/2.wav']));
  docs.set('/l/b.trn2', doc(['/m/3.wav']));
  shell = installFakeShell({
    ...settings.handlers,
    load_trn2_file: (args) => {
      const text = docs.get(args['path'] as string);
      if (text === undefined) throw '{"code":"rustError.file.read","detail":"No such file or directory (os error 2)"}';
      return text;
    },
    get_detection_config_hash: () => 'h',
    verify_and_fetch_batch: (args) => (args['entries'] as Array<{ path: string }>).map(({ path }) => ({ path, status: 'not_cached' })),
    parse_audio_header: () => new Promise(() => {}),
    get_file_metadata: () => new Promise(() => {}),
    'window.set_title': () => null,
  });
  await configService.init();
  await setLocale('en');
  document.body.innerHTML = '<div id="area"></div>';
  trn2File.resetSession();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const names = (tabs: TabManager) => tabs.getTabs().map((tab) => tab.session.displayName);

describe('document openers', kTestLimit, () => {
  it('switches to a tab that already shows the document instead of reading it again', async () => {
    const tabs = new TabManager(document.getElementById('area')!);
    const first = tabs.addTab();
    expect(await openListInTab(tabs, first, '/l/a.trn2')).toBe('opened');
    tabs.addTab();
    await openListInNewTab(tabs, '/L/A.trn2');
    expect(tabs.getActiveTab()).toBe(first);
    expect(shell.callsOf('load_trn2_file')).toHaveLength(1);
    await openListInNewTab(tabs, '/l/b.trn2');
    expect(names(tabs)).toEqual(['a', 'New List', 'b']);
  });

  it('asks before replacing unsaved rows; Cancel keeps them and reads nothing', async () => {
    const tabs = new TabManager(document.getElementById('area')!);
    const tab = tabs.addTab();
    tab.fileList.addFilesWithPath([{ path: '/m/mine.wav', name: 'mine.wav', gain: 0 }]);
    const answer = openListInTab(tabs, tab, '/l/a.trn2');
    await vi.waitFor(() => expect(document.querySelector('.close-confirm-dialog')).not.toBeNull(), kWait);
    document.querySelector<HTMLElement>('.close-confirm-cancel')!.click();
    expect(await answer).toBe('cancelled');
    expect(tab.fileList.getAllRows().map((r) => r.name)).toEqual(['mine.wav']);
    expect(shell.callsOf('load_trn2_file')).toHaveLength(0);
  });

  it('leaves the tab as it was when the document cannot be read, and drops it from the recent lists', async () => {
    const tabs = new TabManager(document.getElementById('area')!);
    const tab = tabs.addTab();
    tab.fileList.addFilesWithPath([{ path: '/m/mine.wav', name: 'mine.wav', gain: 0 }]);
    settings.stored['general'] = { ...(settings.stored['general'] as object), warnOnUnsavedClose: false };
    await configService.set('general', settings.stored['general'] as never);
    trn2File.addToRecentFiles('/l/gone.trn2');
    expect(trn2File.getRecentFiles()[0]!.path).toBe('/l/gone.trn2');
    expect(await openListInTab(tabs, tab, '/l/gone.trn2')).toBe('failed');
    expect(tab.fileList.getAllRows().map((r) => r.name)).toEqual(['mine.wav']);
    expect(trn2File.getRecentFiles().map((r) => r.path)).not.toContain('/l/gone.trn2');
  });

  it('closes the only tab\'s list, or the tab itself when there are several', async () => {
    const tabs = new TabManager(document.getElementById('area')!);
    const first = tabs.addTab();
    await openListInTab(tabs, first, '/l/a.trn2');
    await closeTabList(tabs, first);
    expect([tabs.getTabCount(), first.fileList.getAllRows().length, first.session.filePath]).toEqual([1, 0, null]);
    const second = tabs.addTab();
    await closeTabList(tabs, second);
    expect(tabs.getTabs()).toEqual([first]);
  });
});
