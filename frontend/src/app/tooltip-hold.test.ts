import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltipHold } from './tooltip-hold';

let uninstall: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  uninstall = installTooltipHold();
  document.body.innerHTML = '<button id="menu" title="File Actions"><span id="icon">▾</span></button><button id="other" title="Gain"></button><div id="plain"></div>';
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const el = (id: string) => document.getElementById(id)!;
const pointer = (type: string, id: string, init: PointerEventInit = {}) =>
  el(id).dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: 5, clientY: 5, pointerType: 'mouse', ...init }));
/** The pointer goes from one element to another, as the engine reports it. */
const moveTo = (from: string, to: string) => {
  pointer('pointerout', from, { relatedTarget: el(to) });
  pointer('pointerover', to, { relatedTarget: el(from) });
};
const title = (id: string) => el(id).getAttribute('title');
const shown = () => Array.from(document.querySelectorAll('.page-tooltip'), (tip) => tip.textContent);
const rest = () => vi.advanceTimersByTime(600);

describe('tooltips drawn by the page', () => {
  it('shows a hovered element\'s text after a rest, never the engine\'s own, and gives the title back on leaving', () => {
    moveTo('plain', 'icon');
    // Held while hovered, so that the engine has nothing to show.
    expect(title('menu')).toBeNull();
    expect(shown()).toEqual([]);
    rest();
    expect(shown()).toEqual(['File Actions']);
    moveTo('icon', 'other');
    expect(title('menu')).toBe('File Actions');
    expect(title('other')).toBeNull();
    expect(shown()).toEqual([]);
    rest();
    expect(shown()).toEqual(['Gain']);
    moveTo('other', 'plain');
    expect([title('other'), shown()]).toEqual(['Gain', []]);
  });

  it.each([
    ['a press', () => pointer('pointerdown', 'menu')],
    ['a key', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a wheel turn', () => pointer('wheel', 'menu')],
  ])('takes the tooltip down at once on %s', (_, act) => {
    moveTo('plain', 'menu');
    rest();
    act();
    expect(shown()).toEqual([]);
  });

  it('keeps a pressed control\'s tooltip away until the pointer leaves, also when the pointer rests or moves on it', () => {
    moveTo('plain', 'menu');
    pointer('pointerdown', 'menu');
    rest();
    pointer('pointermove', 'icon');
    rest();
    expect(shown()).toEqual([]);
    moveTo('menu', 'plain');
    moveTo('plain', 'menu');
    rest();
    expect(shown()).toEqual(['File Actions']);
  });

  it('takes the tooltip down when its element goes or is covered while the pointer rests', () => {
    moveTo('plain', 'menu');
    rest();
    el('menu').remove();
    vi.advanceTimersToNextFrame();
    expect(shown()).toEqual([]);

    moveTo('plain', 'other');
    const cover = vi.spyOn(document, 'elementFromPoint').mockReturnValue(el('plain'));
    rest();
    expect(shown()).toEqual([]);
    cover.mockRestore();
  });

  it('holds a tooltip that the owner wrote while hovered, and gives the newest back', () => {
    moveTo('plain', 'menu');
    pointer('pointerdown', 'menu');
    el('menu').setAttribute('title', 'View Style: ON');
    pointer('pointermove', 'menu');
    expect(title('menu')).toBeNull();
    moveTo('menu', 'plain');
    expect(title('menu')).toBe('View Style: ON');
  });
});
