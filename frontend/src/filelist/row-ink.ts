// Puts the list's readable-text choices (ink.ts) on drawn rows: the backing under the text of
// a row with a loudness tint, and the text colour of a highlight whose rule gives none. The
// theme's colours are read from the style sheet once per theme; a change of theme redraws
// every row, which chooses again.

import { highlightInks, parseColour, rgbText, tintScrim, type Rgb, type Rgba, type RowPalette } from './ink';

interface ThemeColours {
  palette: RowPalette;
  /** Text colours that show a state: clipping and failed rows, the playing row's name. */
  error: Rgb | null;
  playing: Rgb | null;
}

let cached: { theme: string; colours: ThemeColours | null } | null = null;

function token(style: CSSStyleDeclaration, name: string): Rgba | null {
  return parseColour(style.getPropertyValue(name));
}

function opaque(colour: Rgba | null): Rgb | null {
  return colour && colour[3] === 1 ? [colour[0], colour[1], colour[2]] : null;
}

/** The current theme's colours of the list's rows, or null where the style sheet gives none. */
function currentColours(): ThemeColours | null {
  const theme = document.documentElement.getAttribute('data-theme') ?? '';
  if (cached?.theme === theme) return cached.colours;
  const style = getComputedStyle(document.documentElement);
  // The tab area's surface, which lies under every list and under the text's backing.
  const surface = opaque(token(style, '--surface-secondary'));
  const text = opaque(token(style, '--text-default'));
  // In the order of INK_PROPERTIES after the bare surface.
  const hover = token(style, '--overlay-hover');
  const selected = token(style, '--accent-selection-strong');
  const states = hover && selected ? [hover, selected] : null;
  const colours = surface && text && states ? { palette: { surface, text, states }, error: opaque(token(style, '--status-error-text')), playing: opaque(token(style, '--accent-primary')) } : null;
  cached = { theme, colours };
  return colours;
}

function currentPalette(): RowPalette | null {
  return currentColours()?.palette ?? null;
}

/** The state colours among a drawn row's texts. */
function stateInks(tr: HTMLElement, colours: ThemeColours): Rgb[] {
  const inks: Array<Rgb | null> = [];
  if (tr.classList.contains('playback-error') || tr.querySelector('td.col-clipping')) inks.push(colours.error);
  if (tr.classList.contains('playing')) inks.push(colours.playing);
  return inks.filter((ink): ink is Rgb => ink !== null);
}

/** The backing under the text of a drawn row, from its loudness tint (none without one). */
export function inkRow(tr: HTMLElement): void {
  const colours = currentColours();
  const tint = tr.classList.contains('lufs-colored') ? parseColour(tr.style.getPropertyValue('--lufs-bg')) : null;
  const scrim = colours && tint ? tintScrim(tint, colours.palette, stateInks(tr, colours)) : 0;
  if (scrim > 0) tr.style.setProperty('--ink-scrim', String(scrim));
  else tr.style.removeProperty('--ink-scrim');
}

/** Where the style sheet takes a highlight's text colour for each of `highlightInks`' backgrounds. */
const INK_PROPERTIES = ['--highlight-ink', '--highlight-ink-hover', '--highlight-ink-selected'] as const;

/** The text colours of a highlighted cell whose rule gives its background but no text colour. */
export function inkHighlight(span: HTMLElement): void {
  const palette = currentPalette();
  const bg = span.classList.contains('has-text-color') && span.style.color === '' ? parseColour(span.style.backgroundColor) : null;
  const inks = palette && bg && bg[3] > 0 ? highlightInks(bg, palette) : [];
  INK_PROPERTIES.forEach((property, i) => {
    const ink = inks[i];
    if (ink) span.style.setProperty(property, rgbText(ink));
    else span.style.removeProperty(property);
  });
}
