import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { dispatchPageEvent } from '../app/events';
import { setLocale } from '../app/i18n';
import { clampSelectWidth, ViewStyleBar } from './bar';
import { createPreset, type FilterPreset } from './model';

const style = (id: string, isFavorite: boolean): FilterPreset => ({ ...createPreset(`<b>${id}</b>`, 1), id, isFavorite });

beforeAll(async () => {
  await setLocale('en');
});
afterEach(async () => {
  document.body.replaceChildren();
  await setLocale('en');
});

describe('view-style bar', () => {
  it('toggles favourites, clears, shows names as text and follows the language', async () => {
    const container = document.createElement('div');
    document.body.appendChild(container);
    const onPresetSelect = vi.fn();
    const bar = new ViewStyleBar(container, { onPresetSelect, onPresetEdit: vi.fn(), onPresetReorder: vi.fn() });
    bar.setPresets([style('a', true), style('b', false), style('c', true)]);
    expect(Array.from(container.querySelectorAll('.view-style-fav'), (b) => b.textContent)).toEqual(['<b>a</b>', '<b>c</b>']);
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector<HTMLButtonElement>('[data-role="clear"]')!.disabled).toBe(true);
    container.querySelector<HTMLElement>('.view-style-fav[data-id="c"]')!.click();
    bar.setActivePreset('c');
    container.querySelector<HTMLElement>('.view-style-fav[data-id="c"]')!.click();
    container.querySelector<HTMLElement>('[data-role="clear"]')!.click();
    expect(onPresetSelect.mock.calls).toEqual([['c'], [null], [null]]);
    bar.setActivePreset(null);
    expect(container.querySelector('.custom-select-label')!.textContent).toBe('No style');
    await setLocale('ja');
    dispatchPageEvent('locale-changed');
    expect(container.querySelector('.custom-select-label')!.textContent).not.toBe('No style');
    bar.destroy();
    expect(container.children).toHaveLength(0);
  });

  it('keeps the selector width within 100 to 800 pixels', () => {
    expect([clampSelectWidth(undefined), clampSelectWidth(50), clampSelectWidth(300), clampSelectWidth(5000), clampSelectWidth(Number.NaN)]).toEqual([180, 100, 300, 800, 180]);
  });
});
