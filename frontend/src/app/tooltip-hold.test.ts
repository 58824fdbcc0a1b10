import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTooltipHold } from './tooltip-hold';

let uninstall: () => void;
beforeEach(() => {
  uninstall = installTooltipHold();
  document.body.innerHTML = '<button id="menu" title="File Actions"><span id="icon">▾</span></button><button id="other" title="Gain"></button>';
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
});

const press = (id: string) => document.getElementById(id)!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
const leave = (id: string) => document.getElementById(id)!.dispatchEvent(new Event('pointerleave'));
const title = (id: string) => document.getElementById(id)!.getAttribute('title');

describe('tooltip of a pressed control', () => {
  it('is gone from a pressed button (also pressed on its icon) until the pointer leaves it', () => {
    press('icon');
    expect(title('menu')).toBeNull();
    expect(title('other')).toBe('Gain');
    press('menu');
    leave('menu');
    expect(title('menu')).toBe('File Actions');
    press('menu');
    expect(title('menu')).toBeNull();
  });

  it('gives way to a tooltip that the owner wrote while it was held', () => {
    press('menu');
    document.getElementById('menu')!.setAttribute('title', 'View Style: ON');
    leave('menu');
    expect(title('menu')).toBe('View Style: ON');
  });
});
