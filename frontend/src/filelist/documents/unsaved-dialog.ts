// The warning before a list's unsaved changes are discarded: Cancel keeps them, Continue
// goes on, and "Don't show this warning again" switches the warning off for later.
//
//   if (!(await showUnsavedWarningDialog(owner, () => list.focusContainer()))) return;
//
// One warning per owner at a time: asking again while one is open answers false at once.

import { configService } from '../../app/config';
import { t } from '../../app/i18n';
import { html } from '../../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../../app/modal-registry';

const MODAL_ID = 'unsaved-warning-dialog';
const openFor = new WeakSet<object>();

/** Whether discarding needs asking at all: the setting is on (the default). */
export function warnOnUnsavedClose(): boolean {
  return configService.get('general').warnOnUnsavedClose !== false;
}

export function showUnsavedWarningDialog(owner: object, refocus: () => void): Promise<boolean> {
  if (openFor.has(owner)) return Promise.resolve(false);
  openFor.add(owner);
  const holder = document.createElement('div');
  holder.innerHTML = html`<div class="modal-overlay close-confirm-overlay">
  <div class="modal-dialog close-confirm-dialog" role="dialog" aria-modal="true" aria-labelledby="unsaved-warning-title">
    <div class="text-title close-confirm-title" id="unsaved-warning-title">${t('fileList.unsaved.title')}</div>
    <div class="text-message close-confirm-message">${t('fileList.unsaved.message')}</div>
    <label class="close-confirm-suppress"><input type="checkbox" id="unsaved-warning-dont-ask"> ${t('fileList.unsaved.suppress')}</label>
    <div class="close-confirm-buttons">
      <button type="button" class="btn btn-cancel close-confirm-cancel">${t('common.cancel')}</button>
      <button type="button" class="btn btn-danger close-confirm-ok">${t('fileList.unsaved.continue')}</button>
    </div>
  </div>
</div>`.markup;
  const overlay = holder.firstElementChild as HTMLElement;
  document.body.appendChild(overlay);
  pushModal(MODAL_ID);
  const checkbox = overlay.querySelector<HTMLInputElement>('#unsaved-warning-dont-ask')!;
  const cancel = overlay.querySelector<HTMLButtonElement>('.close-confirm-cancel')!;
  const ok = overlay.querySelector<HTMLButtonElement>('.close-confirm-ok')!;
  const ring: HTMLElement[] = [checkbox, cancel, ok];
  cancel.focus();

  return new Promise<boolean>((resolve) => {
    let closed = false;
    const close = (answer: boolean) => {
      if (closed) return;
      closed = true;
      releaseKeys(onKey);
      overlay.remove();
      popModal(MODAL_ID);
      openFor.delete(owner);
      if (!answer) refocus();
      resolve(answer);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        close(false);
      } else if (event.key === 'Tab') {
        event.preventDefault();
        event.stopImmediatePropagation();
        const at = ring.indexOf(document.activeElement as HTMLElement);
        const next = (at + (event.shiftKey ? -1 : 1) + ring.length) % ring.length;
        ring[at < 0 ? 0 : next]!.focus();
      }
    };
    holdKeys(onKey);
    cancel.addEventListener('click', () => close(false));
    ok.addEventListener('click', () => {
      if (!checkbox.checked) return close(true);
      ok.disabled = true;
      configService
        .set('general', { ...configService.get('general'), warnOnUnsavedClose: false })
        .catch((error: unknown) => console.error('[FileList] 警告設定の保存に失敗:', error))
        .finally(() => close(true));
    });
  });
}
