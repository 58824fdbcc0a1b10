// A message with one button that can point at an element of the page once it closes (the
// welcome popup points at the help button). Loaded on first use. Every key is held while
// the popup is open, so no page shortcut fires behind it; Escape and Enter close it. The
// icon is the only markup a caller hands in (one of our own icons).

import { multiline } from './dialogs';
import { t } from './i18n';
import { html, raw } from './markup';
import { holdKeys, popModal, pushModal, releaseKeys } from './modal-registry';

export interface InfoPopupOptions {
  icon?: string;
  iconSize?: number;
  title: string;
  message: string;
  okText?: string;
  highlightEl?: HTMLElement | null;
  highlightDuration?: number;
}

export function showInfoPopup(options: InfoPopupOptions): Promise<void> {
  const holder = document.createElement('div');
  holder.innerHTML = html`<div class="modal-overlay info-popup-overlay">
  <div class="modal-dialog info-popup" role="dialog" aria-modal="true">
    ${options.icon !== undefined ? html`<div class="info-popup-icon">${raw(options.icon)}</div>` : ''}
    <div class="info-popup-title">${options.title}</div>
    <div class="info-popup-message">${multiline(options.message)}</div>
    <div class="info-popup-buttons">
      <button type="button" class="btn btn-primary info-popup-ok-btn">${options.okText ?? t('dialog.ok')}</button>
    </div>
  </div>
</div>`.toString();
  const overlay = holder.firstElementChild as HTMLElement;
  const iconBox = overlay.querySelector<HTMLElement>('.info-popup-icon');
  if (iconBox) {
    const size = `${options.iconSize ?? 48}px`;
    iconBox.style.width = size;
    iconBox.style.height = size;
  }
  document.body.appendChild(overlay);
  pushModal('info-popup');
  const button = overlay.querySelector<HTMLButtonElement>('.info-popup-ok-btn')!;
  button.focus();

  return new Promise((resolve) => {
    const close = () => {
      releaseKeys(onKey);
      overlay.remove();
      popModal('info-popup');
      const target = options.highlightEl;
      if (target) {
        target.classList.add('info-popup-highlight');
        setTimeout(() => target.classList.remove('info-popup-highlight'), options.highlightDuration ?? 3000);
      }
      resolve();
    };
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape' || event.key === 'Enter') close();
    };
    holdKeys(onKey);
    button.addEventListener('click', close);
  });
}
