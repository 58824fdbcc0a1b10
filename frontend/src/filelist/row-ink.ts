// Puts the list's readable-text choices (ink.ts) on drawn rows: the backing under the text of
// a row with a loudness tint, and the text colour of a highlight whose rule gives none. The
// theme's colours are read from the style sheet once per theme; a change of theme redraws
// every row, which chooses again.

import { highlightInk, parseColour, rgbText, tintScrim, type Rgb, type Rgba, type RowPalette } from './ink';

let cached: { theme: string; palette: RowPalette | null } | null = null;

function token(style: CSSStyleDeclaration, name: string): Rgba | null {
  return parseColour(style.getPropertyValue(name));
}

function opaque(colour: Rgba | null): Rgb | null {
  return colour && colour[3] === 1 ? [colour[0], colour[1], colour[2]] : null;
}

/** The current theme's colours under the list's text, or null where the style sheet gives none. */
function currentPalette(): RowPalette | null {
  const theme = document.documentElement.getAttribute('data-theme') ?? '';
  if (cached?.theme === theme) return cached.palette;
  const style = getComputedStyle(document.documentElement);
  const surface = opaque(token(style, '--surface-base'));
  const text = opaque(token(style, '--text-default'));
  const states = [token(style, '--overlay-hover'), token(style, '--accent-selection-strong')].filter((c): c is Rgba => c !== null);
  cached = { theme, palette: surface && text ? { surface, text, states } : null };
  return cached.palette;
}

/** The backing under the text of a drawn row, from its loudness tint (none without one). */
export function inkRow(tr: HTMLElement): void {
  const palette = currentPalette();
  const tint = tr.classList.contains('lufs-colored') ? parseColour(tr.style.getPropertyValue('--lufs-bg')) : null;
  const scrim = palette && tint ? tintScrim(tint, palette) : 0;
  if (scrim > 0) tr.style.setProperty('--ink-scrim', String(scrim));
  else tr.style.removeProperty('--ink-scrim');
}

/** The text colour of a highlighted cell whose rule gives its background but no text colour. */
export function inkHighlight(span: HTMLElement): void {
  const palette = currentPalette();
  const bg = span.classList.contains('has-text-color') && span.style.color === '' ? parseColour(span.style.backgroundColor) : null;
  const ink = palette && bg && bg[3] > 0 ? highlightInk(bg, palette) : null;
  if (ink) span.style.setProperty('--highlight-ink', rgbText(ink));
  else span.style.removeProperty('--highlight-ink');
}
