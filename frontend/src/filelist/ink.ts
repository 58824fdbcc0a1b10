// What the list itself chooses so that text on a coloured row stays readable: the colours of
// the styles and of the loudness tint are the user's, but how strongly the tint shows
// under text, and the text colour of a highlight whose rule gives none, are ours. Both are
// chosen for WCAG contrast of at least 4.5:1 against everything the text can lie on: the
// page's surface, the tint anywhere along its fade, and each state a row can be in (plain,
// under the pointer, selected).
//
//   const scrim = tintScrim(parseColour(row's --lufs-bg), palette);   // 0 … 1
//   const [bare, hovered, selected] = highlightInks(parseColour(span's background), palette);

export type Rgb = readonly [number, number, number];
export type Rgba = readonly [number, number, number, number];

export const MIN_TEXT_CONTRAST = 4.5;

/** The theme's colours that lie under a row's text. */
export interface RowPalette {
  /** The page's surface under the list. */
  surface: Rgb;
  /** The page's own text colour. */
  text: Rgb;
  /** The backgrounds a row takes: under the pointer, selected (each over what lies below). */
  states: readonly Rgba[];
}

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];
/** Steps of the tint along its fade, from its full strength to none. */
const FADE_STEPS = 10;
/** Steps in which the backing under text grows. */
const SCRIM_STEPS = 20;

const kNumber = String.raw`([+-]?(?:\d+(?:\.\d*)?|\.\d+))(%?)`;
const kFunction = new RegExp(String.raw`^(rgba?|hsla?)\(\s*${kNumber}(?:deg)?\s*[,\s]\s*${kNumber}\s*[,\s]\s*${kNumber}\s*(?:[,/]\s*${kNumber}\s*)?\)$`, 'i');

/** A colour the style sheet or `element.style` writes: hex, rgb(a) or hsl(a); null for anything else. */
export function parseColour(text: string): Rgba | null {
  const value = text.trim().toLowerCase();
  if (value === 'transparent') return [0, 0, 0, 0];
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(value);
  if (hex) {
    let digits = hex[1]!;
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
    const part = (i: number) => parseInt(digits.slice(i * 2, i * 2 + 2), 16);
    return [part(0), part(1), part(2), digits.length === 8 ? part(3) / 255 : 1];
  }
  const fn = kFunction.exec(value);
  if (!fn) return null;
  const number = (i: number) => Number(fn[i]);
  const percent = (i: number) => fn[i + 1] === '%';
  const alpha = fn[8] === undefined ? 1 : clamp(percent(8) ? number(8) / 100 : number(8), 0, 1);
  if (fn[1]!.startsWith('rgb')) {
    const channel = (i: number) => clamp(percent(i) ? (number(i) * 255) / 100 : number(i), 0, 255);
    return [channel(2), channel(4), channel(6), alpha];
  }
  return [...hslToRgb(number(2), clamp(number(4), 0, 100) / 100, clamp(number(6), 0, 100) / 100), alpha];
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

function hslToRgb(hue: number, s: number, l: number): Rgb {
  const h = ((hue % 360) + 360) % 360;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))) * 255;
  };
  return [f(0), f(8), f(4)];
}

/** `top` painted over the opaque `under`. */
export function over(top: Rgba, under: Rgb): Rgb {
  const a = top[3];
  return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a)];
}

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** WCAG 2 contrast ratio of two opaque colours, 1 to 21. */
export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

function withAlpha(colour: Rgba, alpha: number): Rgba {
  return [colour[0], colour[1], colour[2], alpha];
}

/** Every colour a row's background can show at one point: bare, and in each state. */
function inStates(under: Rgb, palette: RowPalette): Rgb[] {
  return [under, ...palette.states.map((state) => over(state, under))];
}

/**
 * The backgrounds that text lies on along the tint's fade, with a backing of the surface at
 * `scrim` opacity between the tint and the row's state.
 */
function tintedBackgrounds(tint: Rgba, scrim: number, palette: RowPalette): Rgb[] {
  const backing: Rgba = [palette.surface[0], palette.surface[1], palette.surface[2], scrim];
  const out: Rgb[] = [];
  for (let i = 0; i <= FADE_STEPS; i += 1) {
    const tinted = over(withAlpha(tint, (tint[3] * i) / FADE_STEPS), palette.surface);
    out.push(...inStates(over(backing, tinted), palette));
  }
  return out;
}

function minContrast(ink: Rgb, backgrounds: readonly Rgb[]): number {
  let least = Infinity;
  for (const bg of backgrounds) least = Math.min(least, contrastRatio(ink, bg));
  return least;
}

/**
 * The contrast a text colour must keep on a tinted row: 4.5:1, or what it has on a row
 * without a tint when its own colour (a state such as clipping) reaches less there.
 */
export function requiredContrast(ink: Rgb, palette: RowPalette): number {
  return Math.min(MIN_TEXT_CONTRAST, minContrast(ink, inStates(palette.surface, palette)));
}

/**
 * How opaque a backing of the surface under the text of a row with loudness tint `tint`
 * must be (0 to 1, in steps of 0.05) for the page's text, and each other text colour the
 * row shows (`inks`), to keep its required contrast wherever the text lies on the fading
 * tint and whatever state the row is in. 0 when the tint alone allows it; a full backing
 * is the untinted row, so there is always an answer.
 */
export function tintScrim(tint: Rgba, palette: RowPalette, inks: readonly Rgb[] = []): number {
  const all = [palette.text, ...inks].map((ink) => ({ ink, required: requiredContrast(ink, palette) }));
  for (let step = 0; step < SCRIM_STEPS; step += 1) {
    const scrim = step / SCRIM_STEPS;
    const backgrounds = tintedBackgrounds(tint, scrim, palette);
    if (all.every(({ ink, required }) => minContrast(ink, backgrounds) >= required)) return scrim;
  }
  return 1;
}

/**
 * The text colours for a highlight of colour `highlight` whose rule gives none, one for each
 * background it lies on: the surface bare, then in each row state (the highlight's backing
 * keeps the tint from under it). Null where the page's own text colour reads well;
 * otherwise white or black, whichever reads better there. One background at a time: a
 * mid-light highlight may need white at rest and black on a selected row.
 */
export function highlightInks(highlight: Rgba, palette: RowPalette): Array<Rgb | null> {
  return inStates(palette.surface, palette).map((under) => {
    const bg = over(highlight, under);
    if (contrastRatio(palette.text, bg) >= MIN_TEXT_CONTRAST) return null;
    return contrastRatio(WHITE, bg) >= contrastRatio(BLACK, bg) ? WHITE : BLACK;
  });
}

export function rgbText(rgb: Rgb): string {
  return `rgb(${rgb.map((v) => Math.round(v)).join(', ')})`;
}
