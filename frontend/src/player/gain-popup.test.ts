// The gain dialog: values clamped into their limits, Enter that waits after a correction,
// Apply that clamps and applies at once, the clip warning, and Escape from anywhere in it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configService } from '../app/config';
import { isAnyModalOpen } from '../app/modal-registry';
import { installFakeShell, removeFakeShell, sampleConfig } from '../app/testing/fake-shell';
import { GainPopup } from './gain-popup';
import type { GainResult } from '../app/gain-rules';

const items = [
  { id: 'a', fullPath: '/a.wav', gain: 0, audioInfo: { channels: 2, lufs: -20, truePeak: -3, samplePeak: -3 } },
  { id: 'b', fullPath: '/b.wav', gain: 2, audioInfo: { channels: 2, lufs: -10, truePeak: -0.5, samplePeak: -0.5 } },
];

let applied: GainResult[][] = [];
let popup: GainPopup;
const field = (name: string) => document.querySelector<HTMLInputElement>(`.gain-input[data-field="${name}"]`)!;
const type = (name: string, value: string) => {
  field(name).value = value;
  field(name).dispatchEvent(new Event('input'));
};
const key = (name: string, k: string, shift = false) => field(name).dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true }));

beforeEach(async () => {
  installFakeShell({ get_config: () => sampleConfig(), is_fresh_install: () => false, set_config: () => null });
  await configService.init();
  applied = [];
  popup = new GainPopup();
  popup.onApply((results) => applied.push(results));
});

afterEach(() => {
  popup.close();
  removeFakeShell();
});

describe('GainPopup', () => {
  it('clamps 150 on Enter and waits; Apply with 150 applies 96 at once', () => {
    popup.open(items);
    expect(isAnyModalOpen()).toBe(true);
    type('set', '150');
    key('set', 'Enter');
    expect(field('set').value).toBe('96');
    expect(applied).toEqual([]);
    type('set', '150');
    document.querySelector<HTMLElement>('.gain-apply')!.click();
    expect(applied).toEqual([[
      { fileId: 'a', filePath: '/a.wav', oldGain: 0, newGain: 96 },
      { fileId: 'b', filePath: '/b.wav', oldGain: 2, newGain: 96 },
    ]]);
    expect(popup.isOpen()).toBe(false);
    expect(isAnyModalOpen()).toBe(false);
  });

  it('warns of the files that would clip, and keeps only changed files when adding', () => {
    popup.open(items);
    type('set', '1');
    expect(document.querySelector('.gain-popup-warning')!.textContent).toBe('gainPopup.clipWarning');
    key('set', 'Tab');
    type('add', '0');
    expect(document.querySelector('.gain-popup-warning')!.textContent).toBe('');
    key('add', 'Enter');
    expect(applied).toEqual([]);
  });

  it('swaps a loudness range given upside down and stores it ordered', async () => {
    popup.open(items);
    for (let i = 0; i < 3; i += 1) key(i === 0 ? 'set' : i === 1 ? 'add' : 'lufs', 'Tab');
    type('min', '-6');
    type('max', '-14');
    key('min', 'Enter');
    expect([field('min').value, field('max').value]).toEqual(['-14', '-6']);
    key('min', 'Enter');
    expect(applied[0]!.map((r) => r.fileId)).toEqual(['a']);
    await new Promise((r) => setTimeout(r, 0));
    expect([configService.get('gainMode')['lufsRangeMin'], configService.get('gainMode')['lufsRangeMax']]).toEqual([-14, -6]);
  });

  it('closes on Escape and gives the list the focus, from a field, a button or nothing', () => {
    const list = document.createElement('div');
    list.className = 'file-list';
    list.tabIndex = 0;
    document.body.append(list);
    const from: Array<() => void> = [
      () => field('set').focus(),
      () => document.querySelector<HTMLElement>('.gain-apply')!.focus(),
      () => (document.activeElement as HTMLElement | null)?.blur(),
    ];
    for (const focus of from) {
      popup.open(items);
      focus();
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      expect(popup.isOpen()).toBe(false);
      expect(isAnyModalOpen()).toBe(false);
      expect(document.activeElement).toBe(list);
    }
    expect(applied).toEqual([]);
    list.remove();
  });
});
