import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfigService, SECTION_NAMES, type GeneralSettings } from './config';
import { fakeSettings, type FakeSettings, type FakeShell, installFakeShell, removeFakeShell, sampleConfig } from './testing/fake-shell';

let shell: FakeShell;
let settings: FakeSettings;

function startShell(overrides: { fresh?: boolean } = {}) {
  settings = fakeSettings({ fresh: overrides.fresh ?? false });
  shell = installFakeShell({
    ...settings.handlers,
    reset_config: () => {
      settings.stored = sampleConfig();
      return structuredClone(settings.stored);
    },
  });
}

async function ready(): Promise<ConfigService> {
  const service = new ConfigService();
  await service.init();
  return service;
}

beforeEach(() => {
  localStorage.clear();
  startShell();
});
afterEach(removeFakeShell);

describe('ConfigService', () => {
  it('hands out copies: editing one without set changes neither cache nor file', async () => {
    const service = await ready();
    const general = service.get('general');
    general.theme = 'light';
    expect(service.get('general').theme).toBe('dark');
    const given = { ...general };
    await service.set('general', given);
    given.theme = 'auto';
    expect(service.get('general').theme).toBe('light');
    expect((settings.stored['general'] as GeneralSettings).theme).toBe('light');
    expect(shell.callsOf('set_config')).toHaveLength(1);
  });

  it('sends saves one at a time, so an earlier save answered late never lands over a later one', async () => {
    const service = await ready();
    const waiting: Array<() => void> = [];
    let inFlight = 0;
    let most = 0;
    shell.handle('set_config', ({ config }) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      const sent = structuredClone(config as Record<string, unknown>);
      return new Promise((resolve) => {
        waiting.push(() => {
          settings.stored = sent;
          inFlight -= 1;
          resolve(null);
        });
      });
    });
    const saves = Promise.all([
      service.set('general', { ...service.get('general'), theme: 'light' }),
      service.set('general', { ...service.get('general'), theme: 'auto' }),
    ]);
    // The back end answers the newest call it holds first, as two connections may.
    for (let turn = 0; turn < 20 && (waiting.length > 0 || inFlight > 0 || turn < 2); turn += 1) {
      waiting.pop()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
    await saves;
    expect(most).toBe(1);
    expect((settings.stored['general'] as GeneralSettings).theme).toBe('auto');
  });

  it('shares one load between concurrent init calls and reports a fresh install', async () => {
    startShell({ fresh: true });
    const service = new ConfigService();
    await Promise.all([service.init(), service.init()]);
    expect(shell.callsOf('get_config')).toHaveLength(1);
    expect(service.isFreshInstall()).toBe(true);
  });

  it('refuses use before init and retries a failed load', async () => {
    const service = new ConfigService();
    expect(() => service.get('general')).toThrow('設定が初期化されていません。init() を呼び出してください。');
    await expect(service.resetLayout()).rejects.toThrow('設定が初期化されていません');
    shell.handle('get_config', () => {
      throw 'disk on fire';
    });
    await expect(service.init()).rejects.toBe('disk on fire');
    shell.handle('get_config', () => structuredClone(settings.stored));
    await service.init();
    expect(service.get('general').locale).toBe('en');
  });

  it('tells the subscribers of the changed section only, each with its own copy', async () => {
    const service = await ready();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    service.subscribe('general', first);
    service.subscribe('general', second);
    const stop = service.subscribe('ui', other);
    await service.set('general', { ...service.get('general'), locale: 'ja' });
    expect(first).toHaveBeenCalledOnce();
    expect(second).toHaveBeenCalledOnce();
    expect(first.mock.calls[0]![0]).toEqual(second.mock.calls[0]![0]);
    expect(first.mock.calls[0]![0]).not.toBe(second.mock.calls[0]![0]);
    expect(other).not.toHaveBeenCalled();
    stop();
    await service.set('ui', {});
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps telling the other subscribers when one throws, and the set still succeeds', async () => {
    const service = await ready();
    const seen: string[] = [];
    service.subscribe('general', () => {
      throw new Error('broken listener');
    });
    service.subscribe('general', (value) => seen.push(value.locale));
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(service.set('general', { ...service.get('general'), locale: 'zh-TW' })).resolves.toBeUndefined();
    expect(seen).toEqual(['zh-TW']);
    quiet.mockRestore();
  });

  it('puts the stored value back and reports the decoded error when a save fails', async () => {
    const service = await ready();
    const reported: unknown[] = [];
    service.onSaveError = (error) => reported.push(error);
    const listener = vi.fn();
    service.subscribe('general', listener);
    const failure = '{"code":"rustError.config.fileWrite","detail":"Permission denied (os error 13)"}';
    shell.handle('set_config', () => {
      throw failure;
    });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(service.set('general', { ...service.get('general'), theme: 'light' })).rejects.toBe(failure);
    await expect(service.setPath('general.textSize', 150)).rejects.toBe(failure);
    quiet.mockRestore();
    expect(service.get('general').theme).toBe('dark');
    expect(service.get('general').textSize).toBe(100);
    expect(listener).not.toHaveBeenCalled();
    expect(reported).toEqual([failure, failure]);
  });

  it('setPath stores one value, saves and tells the section subscribers; getPath reads it', async () => {
    const service = await ready();
    const listener = vi.fn();
    service.subscribe('general', listener);
    await service.setPath('general.theme', 'light');
    expect(listener).toHaveBeenCalledWith(expect.objectContaining({ theme: 'light', locale: 'en' }));
    expect(service.getPath('general.theme')).toBe('light');
    expect(service.getPath('general.missing')).toBeUndefined();
    expect(() => service.getPath('nope.deeper.key')).toThrow('パスが無効です: nope.deeper.key');
    await expect(service.setPath('general.', 1)).rejects.toThrow('パスが無効です: general.');
  });

  it('reset replaces the cache from the back end and tells every section in order', async () => {
    const service = await ready();
    await service.set('general', { ...service.get('general'), locale: 'ja' });
    const order: string[] = [];
    for (const name of SECTION_NAMES) service.subscribe(name, () => order.push(name));
    const fresh = await service.reset();
    expect(order).toEqual([...SECTION_NAMES]);
    expect(fresh.general.locale).toBe('en');
  });

  it('resetLayout rewrites the layout sections, keeps loop, volume and device, and tells nobody', async () => {
    const service = await ready();
    const listener = vi.fn();
    service.subscribe('playback', listener);
    await service.resetLayout();
    const saved = settings.stored as unknown as Record<string, Record<string, unknown>>;
    expect(saved['playback']).toMatchObject({ loop: true, volume: 0.5, deviceId: 'PulseAudio:sink', autoPlay: false, playbackSpeed: 1 });
    expect(saved['playback']).not.toHaveProperty('autoPlayTrigger');
    expect(saved['ui']).toMatchObject({ detailPanelVisible: false, gridSeparatorWidth: 300, viewStyleBarVisible: false });
    expect(saved['ui']!['columnOrder']).toHaveLength(20);
    expect(saved['gainMode']).toMatchObject({ lufsColoringEnabled: true, lufsColorLightness: 40, lufsChannelCorrection: false, targetLufs: -14 });
    expect(saved['analysis']!['anomalyDetectionEnabled']).toBe(false);
    expect(saved['anomalyHighlight']!['enabled']).toBe(false);
    expect(saved['general']!['textSize']).toBe(100);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    ['imports recent files into an empty list', '["/a.trn2","/b.trn2"]', [], ['/a.trn2', '/b.trn2']],
    ['keeps a list the settings already hold', '["/a.trn2"]', ['/kept.trn2'], ['/kept.trn2']],
    ['drops a value that is not JSON', '{not json', [], []],
  ])('migration %s and removes the old key', async (_name, old, current, expected) => {
    (settings.stored['recentFiles'] as { items: unknown[] }).items = current;
    localStorage.setItem('trn2_recent_files', old);
    const service = await ready();
    expect(service.get('recentFiles').items).toEqual(expected);
    expect(localStorage.getItem('trn2_recent_files')).toBeNull();
  });

  it('imports old export settings only when no output folder is set', async () => {
    localStorage.setItem('tarn2_export_settings', JSON.stringify({ outputDir: '/out', conflictPolicy: 'overwrite' }));
    const service = await ready();
    expect(service.get('exportSettings')).toMatchObject({
      outputDir: '/out',
      conflictPolicy: 'overwrite',
      formatSettings: { format: 'original', channels: null },
      advancedOptions: { preserveHierarchy: false },
    });
    (settings.stored['exportSettings'] as Record<string, unknown>)['outputDir'] = '/already';
    localStorage.setItem('tarn2_export_settings', JSON.stringify({ outputDir: '/other' }));
    const second = await ready();
    expect(second.get('exportSettings').outputDir).toBe('/already');
    expect(localStorage.getItem('tarn2_export_settings')).toBeNull();
  });
});
