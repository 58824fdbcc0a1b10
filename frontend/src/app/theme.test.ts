import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { canvasColors, isLufsColorLightMode } from './canvas-colors';
import { installFakeShell, removeFakeShell, type FakeShell } from './testing/fake-shell';
import { applyTextSize, getEffectiveTheme, normalizeTextSize, rowHeights, setThemeMode } from './theme';

let shell: FakeShell;
let osTheme = 'dark';
let prefersLight = false;
let mediaListeners: Array<(e: { matches: boolean }) => void> = [];

beforeEach(() => {
  osTheme = 'dark';
  prefersLight = false;
  mediaListeners = [];
  shell = installFakeShell({ get_os_theme: () => osTheme, set_titlebar_color: () => null });
  window.matchMedia = ((query: string) => ({
    matches: query === '(prefers-color-scheme: light)' && prefersLight,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => mediaListeners.push(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => {
      mediaListeners = mediaListeners.filter((x) => x !== l);
    },
  })) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  setThemeMode('dark');
  vi.useRealTimers();
  removeFakeShell();
});

function themeEvents(): Array<unknown> {
  const seen: unknown[] = [];
  document.addEventListener('lufs-color-settings-changed', (e) => seen.push((e as CustomEvent).detail));
  return seen;
}

describe('theme', () => {
  it('applies light everywhere it shows and announces only a change of theme', async () => {
    setThemeMode('dark');
    const seen = themeEvents();
    setThemeMode('dark');
    expect(seen).toEqual([]);
    setThemeMode('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--waveform-cursor')).toBe('#0891b2');
    expect(canvasColors.background).toBe('#f2f2f2');
    expect(isLufsColorLightMode()).toBe(true);
    expect(seen).toEqual([{ themeChanged: true }]);
    await Promise.resolve();
    expect(shell.callsOf('set_titlebar_color').map((a) => a['colorHex'])).toEqual(['#252525', '#252525', '#ebebeb']);
    expect(shell.emitted.at(-1)).toEqual({ window: 'help', event: 'theme-changed', payload: { theme: 'light' } });
  });

  it('in auto follows the system by poll and media query, and stops when left', async () => {
    vi.useFakeTimers();
    setThemeMode('dark');
    setThemeMode('auto');
    expect(getEffectiveTheme()).toBe('dark');
    osTheme = 'light';
    await vi.advanceTimersByTimeAsync(3000);
    expect(getEffectiveTheme()).toBe('light');
    mediaListeners.forEach((l) => l({ matches: false }));
    expect(getEffectiveTheme()).toBe('dark');

    setThemeMode('dark');
    const polls = shell.callsOf('get_os_theme').length;
    expect(mediaListeners).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(9000);
    expect(shell.callsOf('get_os_theme').length).toBe(polls);
    expect(getEffectiveTheme()).toBe('dark');
  });

  it('takes the system look at once in auto and treats an unknown mode as dark', () => {
    prefersLight = true;
    setThemeMode('auto');
    expect(getEffectiveTheme()).toBe('light');
    setThemeMode('sepia');
    expect(getEffectiveTheme()).toBe('dark');
  });
});

describe('text size', () => {
  it.each([
    [85, 90], [84, 80], [75, 80], [155, 150], [104.9, 100], [105, 110], [Number.NaN, 100],
  ])('%d normalises to %d', (given, expected) => {
    expect(normalizeTextSize(given)).toBe(expected);
  });

  it.each([
    [80, 29, 21], [100, 33, 25], [130, 39, 31], [150, 43, 35],
  ])('%d %% gives rows of %d and %d px', (percent, file, exp) => {
    expect(rowHeights(percent)).toEqual({ file, export: exp });
  });

  it('sets the variables every time and announces only a change', () => {
    applyTextSize(100);
    const seen: unknown[] = [];
    document.addEventListener('text-size-changed', (e) => seen.push((e as CustomEvent).detail));
    applyTextSize(150);
    const root = document.documentElement.style;
    expect([root.getPropertyValue('--text-scale'), root.getPropertyValue('--file-row-height'), root.getPropertyValue('--export-row-height')]).toEqual(['1.5', '43px', '35px']);
    root.removeProperty('--text-scale');
    applyTextSize(150);
    expect(root.getPropertyValue('--text-scale')).toBe('1.5');
    expect(seen).toEqual([{ percent: 150, scale: 1.5 }]);
    applyTextSize(100);
  });
});
