import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from './config';
import { fakeSettings, type FakeSettings, installFakeShell, removeFakeShell } from './testing/fake-shell';
import { binding, KeyboardShortcutService, keyName, normalizeCaptureCode } from './shortcuts';


let settings: FakeSettings;

function ev(code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) {
  return { code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

beforeEach(async () => {
  settings = fakeSettings();
  installFakeShell({
    ...settings.handlers,
  });
  await configService.init();
});
afterEach(removeFakeShell);

describe('KeyboardShortcutService matching', () => {
  it.each([
    ['numpad minus is volume down', false, ev('NumpadSubtract'), 'volumeDown'],
    ['Control with numpad minus is speed down elsewhere', false, ev('NumpadSubtract', { ctrlKey: true }), 'speedDown'],
    ['Command with numpad minus is speed down on macOS', true, ev('NumpadSubtract', { metaKey: true }), 'speedDown'],
    ['Control+E is smart export elsewhere', false, ev('KeyE', { ctrlKey: true }), 'exportSmart'],
    ['Meta+E is smart export elsewhere', false, ev('KeyE', { metaKey: true }), 'exportSmart'],
    ['Control+E is nothing on macOS', true, ev('KeyE', { ctrlKey: true }), null],
    ['Control+Tab switches tabs on macOS', true, ev('Tab', { ctrlKey: true }), 'switchTabNext'],
    ['Shift+ArrowRight is the fine gain step', false, ev('ArrowRight', { shiftKey: true }), 'gainFineUp'],
    ['numpad 4 seeks to the start', false, ev('Numpad4'), 'seekToStart'],
    ['an unbound key', false, ev('KeyQ'), null],
  ])('%s', (_name, mac, event, expected) => {
    expect(new KeyboardShortcutService(mac).matchAction(event)).toBe(expected);
  });

  it('formats bindings for each platform', () => {
    expect(new KeyboardShortcutService(false).formatBinding('seekToStart')).toBe('4 / .');
    expect(new KeyboardShortcutService(true).formatBinding('exportAll')).toBe('⌘ + Shift + E');
    expect(new KeyboardShortcutService(false).formatBinding('openExternalEditor')).toBe('Ctrl + Alt + E');
    expect(new KeyboardShortcutService(false).formatBinding('nope')).toBe('');
    expect([keyName('Backslash'), keyName('Numpad5'), keyName('F5'), normalizeCaptureCode('Numpad5')]).toEqual(['\\', '5', 'F5', 'Digit5']);
  });
});

describe('KeyboardShortcutService custom bindings', () => {
  it('reads stored lists, ignores unknown ids and drops them at the next store', async () => {
    (settings.stored['shortcuts'] as { customBindings: object }).customBindings = {
      play: [{ code: 'KeyP', ctrlOrCmd: false, shift: false, alt: false }],
      retired: [{ code: 'KeyZ', ctrlOrCmd: false, shift: false, alt: false }],
    };
    const service = new KeyboardShortcutService(false);
    vi.spyOn(configService, 'get').mockReturnValueOnce(structuredClone(settings.stored['shortcuts']) as never);
    await service.init();
    expect(service.matchAction(ev('KeyP'))).toBe('play');
    expect(service.matchAction(ev('Space'))).toBeNull();
    const told = vi.fn();
    service.subscribe(told);
    service.setCustomBinding('stop', []);
    await Promise.resolve();
    expect(told).toHaveBeenCalledOnce();
    const saved = (settings.stored['shortcuts'] as { customBindings: Record<string, unknown> }).customBindings;
    expect(Object.keys(saved)).toEqual(['play', 'stop']);
    expect(saved['stop']).toEqual([]);
    expect(service.isCustomized('stop')).toBe(true);
    expect(service.matchAction(ev('Escape'))).toBeNull();
  });

  it('gives a new action its default keys back from an older custom list', async () => {
    const service = new KeyboardShortcutService(false);
    vi.spyOn(configService, 'get').mockReturnValueOnce({
      customBindings: { normalizeAll: [{ code: 'KeyN', ctrlOrCmd: true, shift: false, alt: false }] },
    } as never);
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    await service.init();
    expect(info).toHaveBeenCalledWith('[ShortcutService] マイグレーション: normalizeAll のカスタムバインドが newTab と競合。リセットします。');
    expect(service.isCustomized('normalizeAll')).toBe(false);
    expect(service.matchAction(ev('KeyN', { ctrlKey: true }))).toBe('newTab');
    info.mockRestore();
  });

  it('names the first other action that already has a key', () => {
    const service = new KeyboardShortcutService(false);
    expect(service.findConflict(binding('Escape'), 'play')).toBe('stop');
    expect(service.findConflict(binding('ArrowRight', { shift: true }), 'gainUp')).toBe('gainFineUp');
    expect(service.findConflict(binding('Escape'), 'stop')).toBeNull();
  });
});
