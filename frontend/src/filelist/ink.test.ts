// Text on coloured rows reads at 4.5:1 or better in both themes: with the built-in styles'
// highlight colours and the loudness tint at every lightness the settings offer, in each
// state a row can be in. The theme's colours are read from the style sheet itself.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { lufsColor } from '../app/gain-rules';
import { contrastRatio, highlightInks, MIN_TEXT_CONTRAST, over, parseColour, requiredContrast, tintScrim, type Rgb, type Rgba, type RowPalette } from './ink';

const css = readFileSync(resolve(import.meta.dirname, '../../styles.css'), 'utf8');

function tokens(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf('}', start));
  return new Map(Array.from(body.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g), (m) => [m[1]!, m[2]!.trim()]));
}

function themeColour(theme: 'dark' | 'light', name: string): Rgba {
  const dark = tokens(':root');
  const own = theme === 'dark' ? dark : new Map([...dark, ...tokens('[data-theme=light]')]);
  return parseColour(own.get(name)!)!;
}

const rgb = (c: Rgba): Rgb => [c[0], c[1], c[2]];

function palette(theme: 'dark' | 'light'): RowPalette {
  const colour = (name: string) => themeColour(theme, name);
  return { surface: rgb(colour('--surface-secondary')), text: rgb(colour('--text-default')), states: [colour('--overlay-hover'), colour('--accent-selection-strong')] };
}

/** Text colours that show a state: a clipping gain or failed row, the playing row's name. */
const stateInks = (theme: 'dark' | 'light') => [rgb(themeColour(theme, '--status-error-text')), rgb(themeColour(theme, '--accent-primary'))];

const themes = ['dark', 'light'] as const;
// The highlight colours of the built-in view styles.
const kBuiltIn = ['#EF444480', '#22C55E80', '#EAB30880', '#F9731680', '#3B82F680', '#A855F780'];

/** Every background under a highlight: the surface, hovered, selected. */
function underHighlight(highlight: Rgba, p: RowPalette): Rgb[] {
  return [p.surface, ...p.states.map((s) => over(s, p.surface))].map((bg) => over(highlight, bg));
}

/** Every background under plain text on a tinted row, along the fade, in every state. */
function underTintedText(tint: Rgba, scrim: number, p: RowPalette): Rgb[] {
  const out: Rgb[] = [];
  for (let k = 0; k <= 40; k += 1) {
    const tinted = over([tint[0], tint[1], tint[2], (tint[3] * k) / 40], p.surface);
    const backed = over([p.surface[0], p.surface[1], p.surface[2], scrim], tinted);
    out.push(backed, ...p.states.map((s) => over(s, backed)));
  }
  return out;
}

const least = (ink: Rgb, bgs: Rgb[]) => Math.min(...bgs.map((bg) => contrastRatio(ink, bg)));

describe('colours the list reads', () => {
  it.each([
    ['#fff', [255, 255, 255, 1]],
    ['#EAB30880', [234, 179, 8, 128 / 255]],
    ['rgba(74, 158, 255, .2)', [74, 158, 255, 0.2]],
    ['rgb(234 179 8 / 50%)', [234, 179, 8, 0.5]],
    ['hsla(60, 60%, 40%, 0.7)', [163.2, 163.2, 40.8, 0.7]],
    ['hsla(-90, 100%, 50%, 1)', [127.5, 0, 255, 1]],
    ['transparent', [0, 0, 0, 0]],
  ])('%s', (text, expected) => {
    expect(parseColour(text)!.map((v) => Math.round(v * 100) / 100)).toEqual(expected.map((v) => Math.round(v * 100) / 100));
  });

  it.each(['', 'red', 'url(x)', '#12345', 'rgba(1, 2)', 'hsl(60, 60%, 40%) x'])('refuses %j', (text) => {
    expect(parseColour(text)).toBeNull();
  });

  it('measures contrast as WCAG does', () => {
    expect(contrastRatio([255, 255, 255], [0, 0, 0])).toBe(21);
    expect(contrastRatio([0x77, 0x77, 0x77], [255, 255, 255])).toBeCloseTo(4.48, 2);
  });
});

describe('text on highlights whose rule gives no text colour', () => {
  const cases = themes.flatMap((theme) => kBuiltIn.map((colour) => [theme, colour] as const));

  it.each(cases)('%s theme, %s: 4.5:1 at rest, hovered and selected', (theme, colour) => {
    const p = palette(theme);
    const highlight = parseColour(colour)!;
    const inks = highlightInks(highlight, p);
    underHighlight(highlight, p).forEach((bg, state) => expect(contrastRatio(inks[state] ?? p.text, bg), `state ${state}`).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST));
  });

  it('keeps the page\'s own text where it reads, and changes it, state by state, where it would not', () => {
    // Yellow in the dark theme is what read at 3.8:1 with the page's own text; no one
    // colour reads on it both at rest and selected.
    const dark = palette('dark');
    const yellow = parseColour('#EAB30880')!;
    expect(least(dark.text, underHighlight(yellow, dark))).toBeLessThan(MIN_TEXT_CONTRAST);
    expect(Math.max(least([255, 255, 255], underHighlight(yellow, dark)), least([0, 0, 0], underHighlight(yellow, dark)))).toBeLessThan(MIN_TEXT_CONTRAST);
    expect(highlightInks(yellow, dark).every((ink) => ink !== null)).toBe(true);
    // The light theme's dark text reads on every built-in colour: nothing changes there.
    const light = palette('light');
    for (const colour of kBuiltIn) expect(highlightInks(parseColour(colour)!, light)).toEqual([null, null, null]);
  });
});

describe('text on a row with a loudness tint', () => {
  // Loudness from far above the target to far below: every hue of the tint.
  const loudness = Array.from({ length: 29 }, (_, i) => -2 - i * 2);
  const cases = themes.flatMap((theme) => [10, 20, 30, 40, 50, 60].map((lightness) => [theme, lightness] as const));

  it.each(cases)('%s theme, lightness %i: 4.5:1 along the whole fade, in every state', (theme, lightness) => {
    const p = palette(theme);
    for (const lufs of loudness) {
      const tint = parseColour(lufsColor(lufs, { target: -6, saturation: 60, lightness, alpha: 0.7, light: theme === 'light' })!)!;
      const scrim = tintScrim(tint, p);
      expect(least(p.text, underTintedText(tint, scrim, p)), `${lufs} LUFS`).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
      // A row with a state colour: that text reads at least as well as on an untinted row.
      const withStates = tintScrim(tint, p, stateInks(theme));
      expect(withStates).toBeGreaterThanOrEqual(scrim);
      for (const ink of [p.text, ...stateInks(theme)]) {
        const untinted = least(ink, [p.surface, ...p.states.map((s) => over(s, p.surface))]);
        expect(requiredContrast(ink, p)).toBeCloseTo(Math.min(MIN_TEXT_CONTRAST, untinted), 6);
        expect(least(ink, underTintedText(tint, withStates, p)), `${lufs} LUFS, ink ${ink}`).toBeGreaterThanOrEqual(Math.min(MIN_TEXT_CONTRAST, untinted) - 1e-9);
      }
    }
  });

  it('adds no backing where the tint leaves the text readable, and some where it does not', () => {
    const tint = (lufs: number, lightness: number, theme: 'dark' | 'light') =>
      parseColour(lufsColor(lufs, { target: -6, saturation: 60, lightness, alpha: 0.7, light: theme === 'light' })!)!;
    // A deep violet row in the dark theme, every row in the light theme at the default lightness.
    expect(tintScrim(tint(-48, 40, 'dark'), palette('dark'))).toBe(0);
    for (const lufs of loudness) expect(tintScrim(tint(lufs, 40, 'light'), palette('light'))).toBe(0);
    // The yellow-olive row whose names read at 3.8:1.
    const olive = tint(-15.3, 40, 'dark');
    expect(least(palette('dark').text, underTintedText(olive, 0, palette('dark')))).toBeLessThan(MIN_TEXT_CONTRAST);
    expect(tintScrim(olive, palette('dark'))).toBeGreaterThan(0);
    expect(tintScrim(olive, palette('dark'))).toBeLessThan(1);
  });
});

