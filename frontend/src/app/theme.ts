// Theme and text size.
//
//   setThemeMode('auto' | 'light' | 'dark')  applies the theme and, for "auto", follows the
//                                            system (media query, shell event, 3 s poll)
//   getEffectiveTheme()                       "dark" | "light"
//   applyTextSize(percent) / getTextSize()    80..150 in steps of 10
//
// The style sheet keys its light colours on the root attribute `data-theme`; the text size
// is the root variable `--text-scale` (plus the two row heights that virtual lists read).
// Applying a theme also updates the canvas colours, the title bar (`set_titlebar_color`)
// and the help window ("theme-changed"); the document hears "lufs-color-settings-changed"
// {themeChanged: true} when the effective theme changes and "text-size-changed"
// {percent, scale} when the size changes.

import { DARK_CANVAS_COLORS, LIGHT_CANVAS_COLORS, setCanvasColors, setLufsColorLightMode } from './canvas-colors';
import type { ThemeMode } from './config';
import { dispatchPageEvent } from './events';
import { emitTo, invoke, listen, type UnlistenFn } from './ipc';

export type EffectiveTheme = 'dark' | 'light';

export const TITLEBAR_COLORS: Readonly<Record<EffectiveTheme, string>> = { dark: '#252525', light: '#ebebeb' };
export const TEXT_SIZE_MIN = 80;
export const TEXT_SIZE_MAX = 150;
export const TEXT_SIZE_STEP = 10;
export const TEXT_SIZE_DEFAULT = 100;
const kPollMs = 3000;
const kLightQuery = '(prefers-color-scheme: light)';

let mode: ThemeMode = 'dark';
let effective: EffectiveTheme = 'dark';
let textSize = TEXT_SIZE_DEFAULT;

let pollTimer: ReturnType<typeof setInterval> | null = null;
let shellUnlisten: UnlistenFn | null = null;
let shellSubscription = 0;
let mediaQuery: MediaQueryList | null = null;
let mediaListener: ((event: MediaQueryListEvent) => void) | null = null;

function systemPrefersLight(): boolean {
  try {
    return window.matchMedia(kLightQuery).matches;
  } catch {
    return false;
  }
}

function applyTheme(theme: EffectiveTheme): void {
  const previous = effective;
  effective = theme;
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  const colors = theme === 'light' ? LIGHT_CANVAS_COLORS : DARK_CANVAS_COLORS;
  setCanvasColors(colors);
  root.style.setProperty('--waveform-cursor', colors.playbackCursor);
  setLufsColorLightMode(theme === 'light');
  // Neither may hold the page up; there may be no help window at all.
  invoke('set_titlebar_color', { colorHex: TITLEBAR_COLORS[theme] }).catch(() => {});
  emitTo('help', 'theme-changed', { theme }).catch(() => {});
  if (theme !== previous) dispatchPageEvent('lufs-color-settings-changed', { themeChanged: true });
}

function stopFollowing(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  shellSubscription += 1;
  shellUnlisten?.();
  shellUnlisten = null;
  if (mediaQuery && mediaListener) mediaQuery.removeEventListener('change', mediaListener);
  mediaQuery = null;
  mediaListener = null;
}

async function poll(): Promise<void> {
  if (mode !== 'auto') return;
  try {
    const answer = await invoke('get_os_theme');
    if (mode === 'auto' && (answer === 'dark' || answer === 'light') && answer !== effective) applyTheme(answer);
  } catch {
    // The next poll tries again.
  }
}

function followSystem(): void {
  stopFollowing();
  if (mode !== 'auto') return;
  void poll();
  pollTimer = setInterval(() => void poll(), kPollMs);

  // The shell's appearance event for this window ("dark" or "light"), where it sends one.
  const subscription = shellSubscription;
  listen('window:theme-changed', (event) => {
    if (mode === 'auto' && (event.payload === 'dark' || event.payload === 'light')) applyTheme(event.payload);
  }).then(
    (unlisten) => {
      // Following may have stopped while the subscription was on its way.
      if (subscription === shellSubscription) shellUnlisten = unlisten;
      else unlisten();
    },
    () => {},
  );

  try {
    mediaQuery = window.matchMedia(kLightQuery);
    mediaListener = (event) => {
      if (mode === 'auto') applyTheme(event.matches ? 'light' : 'dark');
    };
    mediaQuery.addEventListener('change', mediaListener);
  } catch {
    mediaQuery = null;
    mediaListener = null;
  }
}

/** A mode other than the three (written by hand into the settings) is taken as "dark". */
export function setThemeMode(next: string): void {
  mode = next === 'auto' || next === 'light' ? next : 'dark';
  const theme: EffectiveTheme = mode === 'auto' ? (systemPrefersLight() ? 'light' : 'dark') : mode;
  applyTheme(theme);
  followSystem();
}

export function getThemeMode(): ThemeMode {
  return mode;
}

export function getEffectiveTheme(): EffectiveTheme {
  return effective;
}

export function normalizeTextSize(percent: number): number {
  const value = Number.isFinite(percent) ? percent : TEXT_SIZE_DEFAULT;
  const stepped = Math.floor(value / TEXT_SIZE_STEP + 0.5) * TEXT_SIZE_STEP;
  return Math.min(TEXT_SIZE_MAX, Math.max(TEXT_SIZE_MIN, stepped));
}

export function rowHeights(percent: number): { file: number; export: number } {
  const scale = percent / 100;
  return { file: Math.round(33 + (scale - 1) * 20), export: Math.round(25 + (scale - 1) * 20) };
}

export function applyTextSize(percent: number): void {
  const previous = textSize;
  textSize = normalizeTextSize(percent);
  const scale = textSize / 100;
  const heights = rowHeights(textSize);
  const root = document.documentElement.style;
  root.setProperty('--text-scale', String(scale));
  root.setProperty('--file-row-height', `${heights.file}px`);
  root.setProperty('--export-row-height', `${heights.export}px`);
  if (textSize !== previous) dispatchPageEvent('text-size-changed', { percent: textSize, scale });
}

export function getTextSize(): number {
  return textSize;
}
