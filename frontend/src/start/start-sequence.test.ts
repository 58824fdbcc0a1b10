import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeSettings, type FakeSettings, type FakeShell, installFakeShell, removeFakeShell } from '../app/testing/fake-shell';

// The tab frame's own openers are tested with it; here the test gives its own.
vi.mock('../filelist/documents/openers', () => ({ installDocumentOpeners: () => () => {} }));

let shell: FakeShell;
let settings: FakeSettings;

function general(): Record<string, unknown> {
  return settings.stored['general'] as Record<string, unknown>;
}

function start(options: { fresh?: boolean; osLocale?: string; pending?: unknown } = {}) {
  settings = fakeSettings({ fresh: options.fresh ?? false });
  // Later starts skip the welcome popup; a fresh install shows it.
  general()['shownPopups'] = options.fresh ? [] : ['help-button-intro'];
  shell = installFakeShell({
    ...settings.handlers,
    get_os_locale: () => options.osLocale ?? 'en-US',
    get_os_theme: () => 'dark',
    set_titlebar_color: () => null,
    take_pending_open_files: () => options.pending ?? [],
    close_splashscreen: () => null,
    open_help_window: () => null,
    clear_db_cache: () => ({ deletedCount: 0 }),
  });
}

async function loadStartSequence() {
  vi.resetModules();
  document.body.innerHTML = '<div id="app"></div>';
  // Loaded ahead, so that the start sequence under fake timers waits for nothing real.
  await Promise.all([import('../../locales/en'), import('../../locales/zh-TW'), import('../app/info-popup'), import('../app/icons')]);
  // The start sequence with the registry that the features fill, from one module graph.
  return { ...(await import('./start-sequence')), ...(await import('../app/page-registry')) };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeShell();
  document.documentElement.removeAttribute('data-app-state');
});

// The first test to load the start sequence pays for transforming the whole page's
// modules (about 2 s on an idle machine), which a loaded one can stretch past the
// default 5 s; the waits inside the tests are on fake timers, so a longer limit hides nothing.
const kLoadTimeoutMs = 60_000;

describe('initializeApp', { timeout: kLoadTimeoutMs }, () => {
  it('builds the page, keeps the splash 2000 ms from its own start, then hands over', async () => {
    vi.useFakeTimers();
    start();
    const { initializeApp } = await loadStartSequence();
    const done = initializeApp();
    await vi.advanceTimersByTimeAsync(600);
    expect(document.querySelector('#app.app-container > #playback-panel + .waveform-separator + .main-area')).not.toBeNull();
    expect(document.querySelector('.main-area > .tab-area > .tab-bar + .tab-content-area')).not.toBeNull();
    expect(document.querySelector('.main-area > .grid-separator + #detail-panel.detail-panel-container')).not.toBeNull();
    expect(document.body.classList.contains('windows')).toBe(true);
    expect(shell.callsOf('close_splashscreen')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1390);
    expect(shell.callsOf('close_splashscreen')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    await done;
    expect(shell.callsOf('close_splashscreen')).toHaveLength(1);
    expect(document.documentElement.getAttribute('data-app-state')).toBe('ready');
    expect(shell.callsOf('clear_db_cache')).toEqual([{ olderThanDays: 180 }]);
  });

  it('on a fresh install takes the system language and stores it before anything renders', async () => {
    vi.useFakeTimers();
    start({ fresh: true, osLocale: 'zh-Hant-TW' });
    const { initializeApp } = await loadStartSequence();
    const { getLocale } = await import('../app/i18n');
    const done = initializeApp();
    await vi.advanceTimersByTimeAsync(2400);
    expect(getLocale()).toBe('zh-TW');
    expect(general()['locale']).toBe('zh-TW');
    // The welcome popup: shown once, then remembered in the settings.
    const ok = document.querySelector<HTMLElement>('.info-popup-ok-btn');
    expect(document.querySelector('.info-popup-title')!.textContent).toBe('關於使用者指南');
    expect(document.documentElement.getAttribute('data-app-state')).toBe('shown');
    ok!.click();
    await done;
    expect(general()['shownPopups']).toEqual(['help-button-intro']);
    expect(document.documentElement.getAttribute('data-app-state')).toBe('ready');
  });

  it('leaves the splash up when the settings cannot be loaded', async () => {
    start();
    shell.handle('get_config', () => {
      throw 'unreadable';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { initializeApp } = await loadStartSequence();
    await expect(initializeApp()).rejects.toBe('unreadable');
    expect(shell.callsOf('close_splashscreen')).toHaveLength(0);
  });

  it('hands only list documents to the openers, trimmed, and logs what it kept', async () => {
    vi.useFakeTimers();
    start({ pending: [' /docs/A List.TRN2 ', 'file:///docs/b.trn2', '/music/song.wav', ''] });
    const page = await loadStartSequence();
    const opened: string[] = [];
    page.setDocumentOpeners({
      activeTab: () => 'tab-1',
      openListInTab: async (tab, path) => {
        opened.push(`${tab} ${path}`);
        return 'opened';
      },
      openListInNewTab: async (path) => {
        opened.push(`new ${path}`);
      },
    });
    const done = page.initializeApp();
    await vi.advanceTimersByTimeAsync(2100);
    await done;
    expect(opened).toEqual(['tab-1 /docs/A List.TRN2']);
    expect(console.info).toHaveBeenCalledWith('[open-files]', { received: 4, normalized: 1, context: 'initial' });
    shell.push('open-files', ['/x/second.trn2']);
    await vi.waitFor(() => expect(opened.at(-1)).toBe('new /x/second.trn2'), { timeout: 15_000 });
  });

  it.each([
    ['at start, newTab', 'initial', 'newTab', 'opened', ['tab-1 /a.trn2', 'new /b.trn2']],
    ['running, newTab', 'running', 'newTab', 'opened', ['new /a.trn2', 'new /b.trn2']],
    ['running, currentTab', 'running', 'currentTab', 'opened', ['tab-1 /a.trn2', 'new /b.trn2']],
    ['the first kept unsaved changes', 'initial', 'newTab', 'cancelled', ['tab-1 /a.trn2']],
  ] as const)('opens a batch of two %s', async (_name, context, mode, firstResult, expected) => {
    start();
    general()['openSessionMode'] = mode;
    const page = await loadStartSequence();
    const { configService } = await import('../app/config');
    await configService.init();
    const opened: string[] = [];
    page.setDocumentOpeners({
      activeTab: () => 'tab-1',
      openListInTab: async (tab, path) => {
        opened.push(`${tab} ${path}`);
        return firstResult;
      },
      openListInNewTab: async (path) => {
        opened.push(`new ${path}`);
      },
    });
    await page.handleOpenFiles(['/a.trn2', '/b.trn2'], context);
    expect(opened).toEqual(expected);
  });

  it('routes global shortcuts, but not from text fields or Space on a button', async () => {
    vi.useFakeTimers();
    start();
    const page = await loadStartSequence();
    const done = page.initializeApp();
    await vi.advanceTimersByTimeAsync(2100);
    await done;
    const play = vi.fn();
    page.setShortcutHandler('play', play);
    const input = document.createElement('input');
    const button = document.createElement('button');
    document.body.append(input, button);
    const press = (target: HTMLElement, code: string, key = '') => {
      const event = new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event;
    };
    expect(press(document.body, 'Space', ' ').defaultPrevented).toBe(true);
    press(input, 'Space', ' ');
    press(button, 'Space', ' ');
    expect(play).toHaveBeenCalledOnce();
    press(document.body, 'F1', 'F1');
    await Promise.resolve();
    // Every start of this file has left its page handlers on the shared document.
    expect(shell.callsOf('open_help_window').at(-1)).toEqual({ lang: 'en', theme: 'dark' });
    // Escape stops without taking the key from others.
    expect(press(document.body, 'Escape', 'Escape').defaultPrevented).toBe(false);
  });

  it('shows a failed save as a toast in the language of the page once the window is up', async () => {
    vi.useFakeTimers();
    start();
    const page = await loadStartSequence();
    const { configService } = await import('../app/config');
    const done = page.initializeApp();
    await vi.advanceTimersByTimeAsync(100);
    shell.handle('set_config', () => {
      throw '{"code":"rustError.config.fileWrite","detail":"No space left on device (os error 28)"}';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(configService.set('general', { ...configService.get('general'), theme: 'light' })).rejects.toBeTypeOf('string');
    expect(configService.get('general').theme).toBe('dark');
    // Held back while the splash is up, shown after the hand-over.
    expect(document.querySelector('.toast')).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(document.querySelector('.toast-error')!.textContent).toBe('Config file write failed: No space left on device (os error 28)');
  });
});

describe('layout reset and focus return', { timeout: kLoadTimeoutMs }, () => {
  it('lets components reset, shows the stored detail panel state, returns to 100 % and says so', async () => {
    vi.useFakeTimers();
    start();
    const page = await loadStartSequence();
    const { configService } = await import('../app/config');
    const { getTextSize, applyTextSize } = await import('../app/theme');
    const done = page.initializeApp();
    await vi.advanceTimersByTimeAsync(2100);
    await done;
    applyTextSize(140);
    const seen: unknown[] = [];
    page.onLayoutReset((ui) => seen.push(ui.gridSeparatorWidth));
    page.onLayoutReset(() => {
      throw new Error('one broken component');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const colours: unknown[] = [];
    document.addEventListener('lufs-color-settings-changed', (e) => colours.push((e as CustomEvent).detail));
    await configService.resetLayout();
    page.applyLayoutReset();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([300]);
    expect(page.getPageLayout()!.detailPanel.hidden).toBe(true);
    expect(getTextSize()).toBe(100);
    expect(general()['textSize']).toBe(100);
    expect(colours).toContainEqual({ lightness: 40 });
    expect(document.querySelector('.toast-info')!.textContent).toBe('Layout has been reset');
  });

  it('keeps the keyboard with the list when the panels around it are pressed', async () => {
    vi.useFakeTimers();
    start();
    const page = await loadStartSequence();
    const done = page.initializeApp();
    await vi.advanceTimersByTimeAsync(2100);
    await done;
    // The page mounts its first tab's file list during start-up.
    const list = document.querySelector<HTMLElement>('.file-list')!;
    const panel = page.getPageLayout()!.playbackPanel;
    const button = document.createElement('button');
    panel.appendChild(button);
    const press = (target: Element) => {
      const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press(button)).toBe(false);
    expect(press(panel)).toBe(true);
    expect(document.activeElement).toBe(list);
  });
});
