// The page's own modal dialogs (never native ones):
//
//   if (await showConfirmDialog({ title, message, danger: true })) ...
//   const name = await showPromptDialog({ title, defaultValue, validate: (s) => s ? undefined : '...' });
//   await showInfoPopup({...})   // from './info-popup', loaded on first use
//
// Every caller text is inserted escaped (line breaks of messages become visible breaks).
// While open, each dialog is registered in the modal registry and owns Escape and Enter
// through a capture-phase key handler; closing gives the focus back to where it was.

import { t } from './i18n';
import { html, type SafeHtml } from './markup';
import { holdKeys, popModal, pushModal, releaseKeys } from './modal-registry';

export interface ConfirmDialogOptions {
  title?: string;
  message: string;
  confirmText?: string;
  /** An empty text means no cancel button (Escape and the overlay then do nothing). */
  cancelText?: string;
  danger?: boolean;
}

export interface PromptDialogOptions {
  title?: string;
  message?: string;
  placeholder?: string;
  defaultValue?: string;
  confirmText?: string;
  cancelText?: string;
  /** Answers an error text for an unacceptable (trimmed) value, nothing when it is fine. */
  validate?: (value: string) => string | null | undefined;
}

/** Escaped text with its line breaks shown as breaks. */
export function multiline(text: string): SafeHtml {
  return html`${text.split('\n').map((line, i) => (i === 0 ? html`${line}` : html`<br>${line}`))}`;
}

function mount(markup: SafeHtml): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = markup.toString();
  const overlay = holder.firstElementChild as HTMLElement;
  document.body.appendChild(overlay);
  return overlay;
}

function restoreFocus(previous: Element | null): void {
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
}

function swallow(event: KeyboardEvent): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

export function showConfirmDialog(options: ConfirmDialogOptions): Promise<boolean> {
  const confirmText = options.confirmText ?? t('dialog.ok');
  const cancelText = options.cancelText ?? t('dialog.cancel');
  const hasCancel = cancelText !== '';
  const previous = document.activeElement;
  const overlay = mount(html`<div class="modal-overlay confirm-dialog-overlay">
  <div class="modal-dialog confirm-dialog" role="dialog" aria-modal="true">
    ${options.title !== undefined ? html`<div class="text-title confirm-dialog-title">${options.title}</div>` : ''}
    <div class="text-message confirm-dialog-message">${multiline(options.message)}</div>
    <div class="confirm-dialog-buttons">
      ${hasCancel ? html`<button type="button" class="btn btn-cancel confirm-dialog-btn" data-role="cancel">${cancelText}</button>` : ''}
      <button type="button" class="btn ${options.danger ? 'btn-danger' : 'btn-primary'} confirm-dialog-btn" data-role="confirm">${confirmText}</button>
    </div>
  </div>
</div>`);
  pushModal('confirm-dialog');
  const box = overlay.querySelector<HTMLElement>('.confirm-dialog')!;
  const confirmButton = overlay.querySelector<HTMLButtonElement>('[data-role="confirm"]')!;
  confirmButton.focus();

  return new Promise((resolve) => {
    const close = (result: boolean) => {
      releaseKeys(onKey);
      overlay.remove();
      popModal('confirm-dialog');
      restoreFocus(previous);
      resolve(result);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        swallow(event);
        if (hasCancel) close(false);
      } else if (event.key === 'Enter') {
        swallow(event);
        close(true);
      }
    };
    holdKeys(onKey);
    confirmButton.addEventListener('click', () => close(true));
    overlay.querySelector('[data-role="cancel"]')?.addEventListener('click', () => close(false));
    overlay.addEventListener('click', (event) => {
      if (hasCancel && !box.contains(event.target as Node)) close(false);
    });
  });
}

export function showPromptDialog(options: PromptDialogOptions): Promise<string | null> {
  const previous = document.activeElement;
  const overlay = mount(html`<div class="modal-overlay prompt-dialog-overlay">
  <div class="modal-dialog prompt-dialog" role="dialog" aria-modal="true">
    ${options.title !== undefined ? html`<div class="text-title prompt-dialog-title">${options.title}</div>` : ''}
    ${options.message !== undefined ? html`<div class="text-message prompt-dialog-message">${options.message}</div>` : ''}
    <input type="text" class="input-field prompt-dialog-input" placeholder="${options.placeholder ?? ''}" value="${options.defaultValue ?? ''}">
    <div class="text-error prompt-dialog-error" hidden></div>
    <div class="prompt-dialog-buttons">
      <button type="button" class="btn btn-cancel prompt-dialog-btn" data-role="cancel">${options.cancelText ?? t('dialog.cancel')}</button>
      <button type="button" class="btn btn-primary prompt-dialog-btn" data-role="confirm">${options.confirmText ?? t('dialog.ok')}</button>
    </div>
  </div>
</div>`);
  pushModal('prompt-dialog');
  const box = overlay.querySelector<HTMLElement>('.prompt-dialog')!;
  const input = overlay.querySelector<HTMLInputElement>('.prompt-dialog-input')!;
  const errorLine = overlay.querySelector<HTMLElement>('.prompt-dialog-error')!;
  input.focus();
  input.select();

  return new Promise((resolve) => {
    const close = (result: string | null) => {
      releaseKeys(onKey);
      overlay.remove();
      popModal('prompt-dialog');
      restoreFocus(previous);
      resolve(result);
    };
    const refuse = (message: string) => {
      errorLine.textContent = message;
      errorLine.hidden = false;
      input.focus();
    };
    const confirm = () => {
      const value = input.value.trim();
      if (value === '') return refuse(t('dialog.inputRequired'));
      const problem = options.validate?.(value);
      if (problem) return refuse(problem);
      errorLine.hidden = true;
      close(value);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        swallow(event);
        close(null);
      } else if (event.key === 'Enter') {
        swallow(event);
        confirm();
      }
    };
    holdKeys(onKey);
    input.addEventListener('input', () => {
      errorLine.hidden = true;
    });
    overlay.querySelector('[data-role="confirm"]')!.addEventListener('click', confirm);
    overlay.querySelector('[data-role="cancel"]')!.addEventListener('click', () => close(null));
    overlay.addEventListener('click', (event) => {
      if (!box.contains(event.target as Node)) close(null);
    });
  });
}
