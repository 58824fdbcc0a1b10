// Highlight colours: the swatches of the pickers, what counts as "no colour", and the one
// check every colour passes before it is stored or reaches an element. Colours arrive
// from pasted text and imported files, so only the forms the style sheet itself writes
// are accepted, and they are applied through `element.style`, never through markup.

const kHex = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const kNumber = String.raw`\s*(?:\d+(?:\.\d+)?|\.\d+)%?\s*`;
const kRgba = new RegExp(`^rgba\\((?:${kNumber},){3}${kNumber}\\)$`, 'i');

export const DEFAULT_SURFACE = '#1a1a1a';
export const DEFAULT_TEXT = '#e0e0e0';

export const BACKGROUND_SWATCHES = [
  '#ef444480', '#f9731680', '#eab30880', '#22c55e80', '#3b82f680', '#a855f780',
  '#e0e0e080', '#fca5a580', '#fdba7480', '#fde04780', '#86efac80', '#93c5fd80', '#d8b4fe80',
] as const;
export const TEXT_SWATCHES = [
  '#ef4444', '#f97316', '#eab308', '#22c55e', '#3b82f6', '#a855f7',
  '#ffffff', '#fca5a5', '#fdba74', '#fde047', '#86efac', '#93c5fd', '#d8b4fe',
] as const;

/** True for `#RGB`, `#RRGGBB`, `#RRGGBBAA` and `rgba(r, g, b, a)`; nothing else. */
export function isSafeColor(value: unknown): value is string {
  return typeof value === 'string' && (kHex.test(value) || kRgba.test(value));
}

export type ColorRole = 'background' | 'text';

function themeColor(property: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(property).trim();
  return value === '' ? fallback : value;
}

/** The page's own surface and text colours, first in the swatch rows. */
export function surfaceColor(): string {
  return themeColor('--surface-base', DEFAULT_SURFACE);
}

export function textColor(): string {
  return themeColor('--text-default', DEFAULT_TEXT);
}

export function swatches(role: ColorRole): string[] {
  return role === 'background' ? [surfaceColor(), ...BACKGROUND_SWATCHES] : [textColor(), ...TEXT_SWATCHES];
}

/**
 * The colour to store for a pick: null when it is empty or the page's own colour for
 * that role (picking it means "no colour"), or when it is not a colour we accept.
 */
export function storedColor(picked: string | null | undefined, role: ColorRole, themeOwn?: string): string | null {
  if (!picked) return null;
  const lower = picked.toLowerCase();
  const defaults = role === 'background' ? [DEFAULT_SURFACE] : [DEFAULT_TEXT];
  if (themeOwn) defaults.push(themeOwn.toLowerCase());
  if (defaults.includes(lower)) return null;
  return isSafeColor(picked) ? picked : null;
}

/** Colours an element; anything that is not an accepted colour is left out. */
export function applyHighlight(element: HTMLElement, bg: string | null | undefined, text: string | null | undefined): void {
  element.style.backgroundColor = isSafeColor(bg) ? bg : '';
  element.style.color = isSafeColor(text) ? text : '';
}
