// Short messages that vanish by themselves, stacked at the bottom right.
//
//   const toast = new Toast();        // container at the end of the body (or of `parent`)
//   toast.error(text)                 // 5000 ms;  info / success: 3000 ms
//   toast.show(text, 'info', 1000)
//
// The message is set as text, never as markup. A click dismisses a toast at once; it
// leaves the document 300 ms after it stops being visible (the slide-out).
//
// The page shows its toasts one way: `showToast(type, text)` on the page-wide instance,
// which the start sequence makes (`installPageToast()`). While the splash is still up a
// toast waits and appears once the main window shows.

import { deferStartupToast } from './startup-toasts';

export type ToastType = 'error' | 'info' | 'success';

const kLeaveMs = 300;

export class Toast {
  private readonly container: HTMLElement;

  constructor(parent?: HTMLElement) {
    this.container = document.createElement('div');
    this.container.className = 'toast-container';
    (parent ?? document.body).appendChild(this.container);
  }

  show(message: string, type: ToastType = 'error', duration = 5000): void {
    const el = document.createElement('div');
    el.className = `toast toast-${type}`;
    el.textContent = message;
    el.setAttribute('role', type === 'error' ? 'alert' : 'status');
    this.container.appendChild(el);
    requestAnimationFrame(() => el.classList.add('visible'));

    let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => dismiss(), duration);
    const dismiss = () => {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      el.classList.remove('visible');
      setTimeout(() => el.remove(), kLeaveMs);
    };
    el.addEventListener('click', dismiss);
  }

  error(message: string, duration = 5000): void {
    this.show(message, 'error', duration);
  }

  info(message: string, duration = 3000): void {
    this.show(message, 'info', duration);
  }

  success(message: string, duration = 3000): void {
    this.show(message, 'success', duration);
  }

  dispose(): void {
    this.container.remove();
  }
}

let pageToast: Toast | null = null;

/** Makes the page-wide toast; the start sequence calls it once, before anything can fail. */
export function installPageToast(): Toast {
  pageToast = new Toast();
  return pageToast;
}

/** The page-wide toast, if the start sequence has made it. */
export function getPageToast(): Toast | null {
  return pageToast;
}

/**
 * Shows a toast on the page (errors 5000 ms, the others 3000 ms unless `duration` says).
 * `message` may be a function: a text whose language is not settled yet is then written
 * when the toast appears.
 */
export function showToast(type: ToastType, message: string | (() => string), duration = type === 'error' ? 5000 : 3000): void {
  deferStartupToast(() => pageToast?.show(typeof message === 'function' ? message() : message, type, duration));
}

declare global {
  interface Window {
    toast?: Toast;
  }
}
