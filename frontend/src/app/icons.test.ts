import { describe, expect, it } from 'vitest';
import * as icons from './icons';

const entries = Object.entries(icons) as Array<[string, string]>;

describe('icon set', () => {
  it('holds the 22 named icons, each one complete SVG element', () => {
    expect(entries).toHaveLength(22);
    for (const [name, markup] of entries) {
      const holder = document.createElement('div');
      holder.innerHTML = markup;
      expect(holder.children.length, name).toBe(1);
      expect(holder.firstElementChild!.tagName.toLowerCase(), name).toBe('svg');
      expect(holder.firstElementChild!.getAttribute('viewBox'), name).toMatch(/^0 0 \d+ \d+$/);
    }
  });

  it('paints in the current colour, except the volume icon in its fixed grey', () => {
    for (const [name, markup] of entries) {
      if (name === 'SVG_VOLUME') {
        expect(markup).not.toContain('currentColor');
        expect(markup).toContain('#777');
      } else {
        expect(markup, name).toContain('currentColor');
        expect(markup, name).not.toMatch(/#[0-9a-f]{3,6}/i);
      }
    }
  });

  it('makes the five small icons follow the text size', () => {
    const small = entries.filter(([, markup]) => markup.includes('class="svg-icon'));
    expect(small.map(([name]) => name).sort()).toEqual(['SVG_CHECK', 'SVG_PANEL', 'SVG_STAR_EMPTY', 'SVG_STAR_FILLED', 'SVG_WARNING']);
    for (const [, markup] of small) expect(markup).toContain('width="1em" height="1em"');
  });
});
