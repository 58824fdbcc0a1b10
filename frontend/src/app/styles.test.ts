// The style sheet's contract with the theme code: every colour token has a light value
// (except the few that stay the same in both themes), and text scales with --text-scale.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(resolve(import.meta.dirname, '../../styles.css'), 'utf8');

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf('}', start));
  return new Map(Array.from(body.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g), (m) => [m[1]!, m[2]!.trim()]));
}

const dark = block(':root');
const light = block('[data-theme=light]');
const notColours = ['--font-family', '--font-mono', '--text-scale', '--file-row-height', '--export-row-height'];
const sameInBoth = ['--toast-error', '--toast-info', '--toast-success', '--accent-btn-text', '--color-bg', '--color-fg', '--color-accent', '--color-success', '--color-warning', '--color-error'];

describe('style sheet', () => {
  it('gives every one of the 101 colour tokens a dark value and all but the fixed ones a light value', () => {
    const colours = Array.from(dark.keys()).filter((k) => !notColours.includes(k) && !k.startsWith('--spacing-'));
    expect(colours).toHaveLength(101);
    const expectedLight = colours.filter((k) => !sameInBoth.includes(k));
    expect(Array.from(light.keys()).sort()).toEqual(expectedLight.sort());
  });

  it.each([
    ['--surface-base', '#1a1a1a', '#f2f2f2'],
    ['--text-muted', '#aaa', '#656560'],
    ['--accent-primary', '#4a9eff', '#3578c8'],
    ['--selection-border', '#d0d0d0b0', '#404040d0'],
    ['--export-overlay-changed-col', 'rgba(200, 105, 50, .692)', 'rgba(234, 88, 12, .2)'],
    ['--anomaly-channel-solid', '#9c27b0', '#8b14ea'],
  ])('%s is %s dark and %s light', (token, darkValue, lightValue) => {
    expect([dark.get(token), light.get(token)]).toEqual([darkValue, lightValue]);
  });

  it('scales every font size with the text size, except the few fixed glyph sizes', () => {
    const sizes = Array.from(css.matchAll(/font-size:\s*([^;]+);/g), (m) => m[1]!.trim());
    const fixed = sizes.filter((s) => !s.includes('var(--text-scale, 1)'));
    expect(new Set(fixed)).toEqual(new Set(['14px', '18px']));
  });

  it('keeps the layers in their documented order', () => {
    const z = (selector: string) => Number(new RegExp(`${selector.replace(/[.[\]]/g, '\\$&')} \\{[^}]*z-index: (\\d+)`).exec(css)?.[1]);
    expect([z('.settings-popup-overlay'), z('.toast-container'), z('.modal-overlay'), z('.waveform-hover-position'), z('.waveform-playback-position')]).toEqual([999, 1000, 10000, 30, 20]);
  });
});
