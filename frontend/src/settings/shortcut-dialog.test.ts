import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { fakeSettings, type FakeSettings, installFakeShell } from '../app/testing/fake-shell';
import { openShortcutDialogFor } from './shortcut-dialog';
import { KeyboardShortcutService } from '../app/shortcuts';

let settings: FakeSettings;
let service: KeyboardShortcutService;

function press(code: string, key = code, mods: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true, ...mods });
  document.dispatchEvent(event);
  return event;
}

const chips = (id: string) =>
  Array.from(document.querySelectorAll(`.shortcut-row[data-id="${id}"] .shortcut-chip-text`), (el) => el.textContent);
const click = (selector: string) => document.querySelector<HTMLElement>(selector)!.click();
const storedBindings = () => (settings.stored['shortcuts'] as { customBindings: Record<string, unknown[]> }).customBindings;

beforeAll(async () => {
  settings = fakeSettings();
  installFakeShell({
    ...settings.handlers,
  });
  await configService.init();
  await setLocale('en');
});

beforeEach(async () => {
  service = new KeyboardShortcutService(false);
  await service.init();
  service.resetAllBindings();
  openShortcutDialogFor(service);
});

afterEach(() => {
  // The close button ends a running capture too, so no key handler outlives its test.
  document.querySelectorAll<HTMLElement>('.shortcut-dialog-close').forEach((button) => button.click());
  document.body.innerHTML = '';
});

describe('shortcut editor', () => {
  it('stores a numpad key under its main-keyboard code, ignoring a lone modifier', async () => {
    click('.shortcut-row[data-id="seekForward"] .shortcut-chip');
    const shift = press('ShiftLeft', 'Shift', { shiftKey: true });
    expect(shift.defaultPrevented).toBe(true);
    expect(chips('seekForward')).toEqual(['Press a key...']);
    press('Numpad7', '7');
    await Promise.resolve();
    expect(chips('seekForward')).toEqual(['7']);
    expect(storedBindings()['seekForward']).toEqual([{ code: 'Digit7', ctrlOrCmd: false, ctrl: false, shift: false, alt: false }]);
  });

  it('refuses a conflicting key with the other action\'s name and keeps capturing', () => {
    click('.shortcut-row[data-id="gainUp"] .shortcut-add');
    press('ArrowRight', 'ArrowRight', { shiftKey: true });
    const chip = document.querySelector('.shortcut-row[data-id="gainUp"] .shortcut-chip.capturing')!;
    expect(chip.textContent).toContain('Conflicts with "Gain +0.01dB"');
    expect(chip.classList.contains('conflict')).toBe(true);
    expect(service.isCustomized('gainUp')).toBe(false);
  });

  it('removing the only binding leaves the action customised with no key; reset brings it back', () => {
    expect(document.querySelector<HTMLButtonElement>('.shortcut-row[data-id="play"] .shortcut-reset')!.disabled).toBe(true);
    click('.shortcut-row[data-id="play"] .shortcut-chip-remove');
    expect(chips('play')).toEqual([]);
    expect(service.matchAction({ code: 'Space', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false })).toBeNull();
    expect(document.querySelector<HTMLButtonElement>('.shortcut-row[data-id="play"] .shortcut-reset')!.disabled).toBe(false);
    click('.shortcut-row[data-id="play"] .shortcut-reset');
    expect(chips('play')).toEqual(['Space']);
  });

  it('Escape closes the editor when nothing is being captured', () => {
    press('Escape');
    expect(document.querySelector('.shortcut-dialog-overlay')).toBeNull();
  });
});
