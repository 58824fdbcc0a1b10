import { afterEach, describe, expect, it, vi } from 'vitest';
import { closeCustomSelect, customSelectTriggerHtml, openCustomSelect } from './custom-select';
import { isAnyModalOpen } from './modal-registry';

const hostile = '<img src=x onerror=alert(1)>"\'';

function trigger(rect: Partial<DOMRect>): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = customSelectTriggerHtml({ field: 'mode', value: hostile, label: hostile, width: '120px', index: 2 }).toString();
  const el = holder.firstElementChild as HTMLElement;
  document.body.appendChild(el);
  el.getBoundingClientRect = () => ({ top: 0, bottom: 0, left: 0, right: 0, width: 100, height: 26, x: 0, y: 0, toJSON: () => ({}), ...rect });
  return el;
}

function press(key: string) {
  document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

afterEach(() => {
  closeCustomSelect();
  document.body.replaceChildren();
});

describe('custom select', () => {
  it('writes the trigger with escaped attributes and text', () => {
    const el = trigger({});
    expect(el.dataset['value']).toBe(hostile);
    expect(el.dataset['index']).toBe('2');
    expect(el.querySelector('.custom-select-label')!.textContent).toBe(hostile);
    expect(el.querySelector('img')).toBeNull();
  });

  it('groups options, skips disabled ones with the arrows and chooses with Enter', () => {
    const el = trigger({ top: 100, bottom: 126, left: 10 });
    const onSelect = vi.fn();
    openCustomSelect({
      trigger: el,
      value: 'b',
      onSelect,
      options: [
        { value: 'a', label: 'A', group: '' },
        { value: 'b', label: hostile, group: 'Mine' },
        { value: 'c', label: 'C', group: 'Mine', disabled: true },
        { value: 'd', label: 'D', group: 'Mine' },
      ],
    });
    const menu = document.querySelector('.custom-select-menu')!;
    expect(menu.querySelectorAll('.menu-separator')).toHaveLength(1);
    expect(menu.querySelector('.menu-group-label')!.textContent).toBe('Mine');
    expect(menu.querySelector('img')).toBeNull();
    expect(menu.querySelector('.menu-item--selected')!.getAttribute('data-value')).toBe('b');
    expect(isAnyModalOpen()).toBe(true);
    press('ArrowDown');
    press('ArrowDown');
    expect(menu.querySelector('.menu-item--focused')!.getAttribute('data-value')).toBe('d');
    press('Enter');
    expect(onSelect).toHaveBeenCalledWith('d');
    expect(document.querySelector('.custom-select-menu')).toBeNull();
    expect(isAnyModalOpen()).toBe(false);
  });

  it('opens upwards near the bottom edge and is pulled in from the right edge', () => {
    const el = trigger({ top: window.innerHeight - 30, bottom: window.innerHeight - 4, left: window.innerWidth - 20 });
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(200);
    const width = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(150);
    openCustomSelect({ trigger: el, value: '', onSelect: () => {}, options: [{ value: 'a', label: 'A' }] });
    const menu = document.querySelector<HTMLElement>('.custom-select-menu')!;
    expect(menu.style.top).toBe(`${window.innerHeight - 30 - 200 - 2}px`);
    expect(menu.style.left).toBe(`${window.innerWidth - 150 - 8}px`);
    height.mockRestore();
    width.mockRestore();
  });

  it('closes the first select when a second one opens, and on Escape', () => {
    const first = trigger({});
    const second = trigger({});
    openCustomSelect({ trigger: first, value: '', onSelect: () => {}, options: [{ value: 'a', label: 'A' }] });
    openCustomSelect({ trigger: second, value: '', onSelect: () => {}, options: [{ value: 'b', label: 'B' }] });
    expect(document.querySelectorAll('.custom-select-menu')).toHaveLength(1);
    expect(first.classList.contains('custom-select-trigger--open')).toBe(false);
    press('Escape');
    expect(document.querySelector('.custom-select-menu')).toBeNull();
    expect(isAnyModalOpen()).toBe(false);
  });
});
