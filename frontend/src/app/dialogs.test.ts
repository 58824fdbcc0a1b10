import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { showConfirmDialog, showPromptDialog } from './dialogs';
import { setLocale } from './i18n';
import { showInfoPopup } from './info-popup';
import { isAnyModalOpen } from './modal-registry';
import { Toast } from './toast';

const hostile = '<img src=x onerror=alert(1)>"\'&';

function key(key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
}

beforeAll(async () => {
  await setLocale('en');
});
afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('confirm dialog', () => {
  it('shows caller texts as text, line breaks as breaks, and gives the focus back', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const result = showConfirmDialog({ title: hostile, message: `first ${hostile}\nsecond`, confirmText: hostile, danger: true });
    const box = document.querySelector('.confirm-dialog')!;
    expect(box.querySelector('img')).toBeNull();
    expect(box.querySelector('.confirm-dialog-title')!.textContent).toBe(hostile);
    expect(box.querySelector('.confirm-dialog-message')!.querySelectorAll('br')).toHaveLength(1);
    expect(box.querySelector('.btn-danger')!.textContent).toBe(hostile);
    expect(box.querySelector('.btn-cancel')!.textContent).toBe('Cancel');
    expect(isAnyModalOpen()).toBe(true);
    expect(document.activeElement).toBe(box.querySelector('.btn-danger'));
    key('Escape');
    await expect(result).resolves.toBe(false);
    expect(isAnyModalOpen()).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('without a cancel text has one button, ignores Escape and the overlay, and confirms on Enter', async () => {
    const result = showConfirmDialog({ message: 'done', cancelText: '' });
    expect(document.querySelectorAll('.confirm-dialog button')).toHaveLength(1);
    key('Escape');
    (document.querySelector('.confirm-dialog-overlay') as HTMLElement).click();
    expect(document.querySelector('.confirm-dialog')).not.toBeNull();
    const enter = key('Enter');
    expect(enter.defaultPrevented).toBe(true);
    await expect(result).resolves.toBe(true);
  });
});

describe('prompt dialog', () => {
  it('keeps quotes and angle brackets of the default value, refuses blanks and trims the answer', async () => {
    const result = showPromptDialog({ title: 'Name', defaultValue: hostile, placeholder: hostile, validate: (v) => (v === 'taken' ? 'Already used' : undefined) });
    const input = document.querySelector<HTMLInputElement>('.prompt-dialog-input')!;
    expect(input.value).toBe(hostile);
    expect(input.placeholder).toBe(hostile);
    const error = document.querySelector<HTMLElement>('.prompt-dialog-error')!;
    input.value = '   ';
    key('Enter');
    expect([error.hidden, error.textContent]).toEqual([false, 'Input required']);
    input.value = 'taken';
    key('Enter');
    expect(error.textContent).toBe('Already used');
    input.dispatchEvent(new Event('input'));
    expect(error.hidden).toBe(true);
    input.value = '  my name  ';
    key('Enter');
    await expect(result).resolves.toBe('my name');
  });

  it('answers nothing when cancelled', async () => {
    const result = showPromptDialog({});
    (document.querySelector('.prompt-dialog .btn-cancel') as HTMLElement).click();
    await expect(result).resolves.toBeNull();
  });
});

describe('info popup', () => {
  it('holds every key while open, closes on Enter and then highlights its target for a while', async () => {
    vi.useFakeTimers();
    const target = document.createElement('button');
    document.body.appendChild(target);
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    const closed = showInfoPopup({ icon: '<svg class="i"></svg>', title: hostile, message: 'a\nb', highlightEl: target, highlightDuration: 1000 });
    expect(document.querySelector('.info-popup-icon svg.i')).not.toBeNull();
    expect(document.querySelector('.info-popup-title')!.textContent).toBe(hostile);
    expect(document.querySelectorAll('.info-popup-message br')).toHaveLength(1);
    expect(key('a').defaultPrevented).toBe(true);
    key('Enter');
    await closed;
    expect(pageKeys).not.toHaveBeenCalled();
    expect(target.classList.contains('info-popup-highlight')).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(target.classList.contains('info-popup-highlight')).toBe(false);
    document.removeEventListener('keydown', pageKeys);
  });
});

describe('toast', () => {
  it('shows text, stays 5000 ms for errors and 3000 ms otherwise, and leaves 300 ms after hiding', () => {
    vi.useFakeTimers();
    const toast = new Toast();
    toast.error(hostile);
    toast.info('info');
    const [error, info] = Array.from(document.querySelectorAll<HTMLElement>('.toast'));
    expect(error!.className).toBe('toast toast-error');
    expect(error!.textContent).toBe(hostile);
    expect(document.querySelector('.toast img')).toBeNull();
    vi.advanceTimersByTime(3000);
    expect(info!.classList.contains('visible')).toBe(false);
    vi.advanceTimersByTime(300);
    expect(info!.isConnected).toBe(false);
    expect(error!.isConnected).toBe(true);
    vi.advanceTimersByTime(1700 + 300);
    expect(error!.isConnected).toBe(false);
  });

  it('goes at once when clicked, and dispose removes the container', () => {
    vi.useFakeTimers();
    const toast = new Toast();
    toast.success('saved');
    const el = document.querySelector<HTMLElement>('.toast-success')!;
    el.click();
    vi.advanceTimersByTime(300);
    expect(el.isConnected).toBe(false);
    toast.dispose();
    expect(document.querySelector('.toast-container')).toBeNull();
  });
});
