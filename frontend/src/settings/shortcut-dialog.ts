// The keyboard-shortcut editor (`openShortcutDialog`): every action with its key chips,
// capture of a new key for a chip or an added one, conflicts refused with the other
// action's name, removal and reset. Every change is stored at once by the shortcut service.

import { t } from '../app/i18n';
import { html } from '../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { isMac } from '../app/utils';
import {
  keyboardShortcutService as service, normalizeCaptureCode, SHORTCUT_CATEGORIES, type KeyBinding, type KeyboardShortcutService,
} from '../app/shortcuts';

const kConflictShowMs = 1500;
const kBlurGraceMs = 100;
const kModifierKeys = new Set(['Control', 'Meta', 'Shift', 'Alt']);

/** The binding a key press in the editor stands for. */
export function bindingFromEvent(event: Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>, mac: boolean): KeyBinding {
  return {
    code: normalizeCaptureCode(event.code),
    ctrlOrCmd: mac ? event.metaKey : event.ctrlKey || event.metaKey,
    ctrl: mac ? event.ctrlKey : false,
    shift: event.shiftKey,
    alt: event.altKey,
  };
}

function sameBinding(a: KeyBinding, b: KeyBinding): boolean {
  return a.code === b.code && a.ctrlOrCmd === b.ctrlOrCmd && a.ctrl === b.ctrl && a.shift === b.shift && a.alt === b.alt;
}

interface Capture {
  actionId: string;
  /** The chip's position, or the list's length for a new binding. */
  index: number;
  conflictTimer: ReturnType<typeof setTimeout> | null;
  blurTimer: ReturnType<typeof setTimeout> | null;
}

class ShortcutDialog {
  private readonly overlay: HTMLElement;
  private readonly content: HTMLElement;
  private capture: Capture | null = null;
  private readonly previous: Element | null;
  private readonly mac = isMac();

  constructor(private readonly shortcuts: KeyboardShortcutService) {
    this.previous = document.activeElement;
    const holder = document.createElement('div');
    holder.innerHTML = html`<div class="modal-overlay shortcut-dialog-overlay">
  <div class="modal-dialog shortcut-dialog" role="dialog" aria-modal="true">
    <div class="shortcut-dialog-header">
      <span class="text-title">${t('shortcuts.dialog.title')}</span>
      <button type="button" class="shortcut-dialog-close" data-action="close">×</button>
    </div>
    <div class="shortcut-dialog-content themed-scrollbar"></div>
    <div class="shortcut-dialog-footer">
      <button type="button" class="btn btn-ghost" data-action="reset-all">${t('shortcuts.dialog.resetAll')}</button>
      <button type="button" class="btn btn-primary" data-action="close">${t('shortcuts.dialog.close')}</button>
    </div>
  </div>
</div>`.toString();
    this.overlay = holder.firstElementChild as HTMLElement;
    this.content = this.overlay.querySelector<HTMLElement>('.shortcut-dialog-content')!;
    const box = this.overlay.querySelector<HTMLElement>('.shortcut-dialog')!;
    this.overlay.addEventListener('click', (event) => {
      const target = event.target as HTMLElement;
      if (!box.contains(target)) {
        this.close();
        return;
      }
      this.onClick(target);
    });
    this.content.addEventListener('focusout', (event) => this.onChipBlur(event));
    holdKeys(this.onKey);
    pushModal('keyboard-shortcut-dialog');
    document.body.appendChild(this.overlay);
    this.render();
    this.overlay.querySelector<HTMLElement>('.shortcut-dialog-footer .btn-primary')?.focus();
  }

  private readonly onKey = (event: KeyboardEvent): void => {
    if (this.capture) {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (kModifierKeys.has(event.key)) return;
      this.captured(bindingFromEvent(event, this.mac));
      return;
    }
    if (event.key === 'Escape' && !document.querySelector('.confirm-dialog-overlay, .prompt-dialog-overlay')) {
      event.preventDefault();
      event.stopImmediatePropagation();
      this.close();
    }
  };

  private render(): void {
    const capture = this.capture;
    const sections = SHORTCUT_CATEGORIES.map((category) => {
      const definitions = this.shortcuts.getDefinitionsByCategory(category.id);
      if (definitions.length === 0) return '';
      return html`<div class="shortcut-category"><div class="shortcut-category-title">${t(category.labelKey)}</div>${definitions.map((d) => {
        const bindings = this.shortcuts.getEffectiveBindings(d.id);
        const capturing = capture?.actionId === d.id ? capture.index : -1;
        const chips = bindings.map((b, i) => html`<span class="shortcut-chip${i === capturing ? ' capturing' : ''}" tabindex="0" data-action="capture" data-id="${d.id}" data-index="${i}"><span class="shortcut-chip-text">${i === capturing ? t('shortcuts.dialog.pressKey') : this.shortcuts.formatKeyBinding(b)}</span><button type="button" class="shortcut-chip-remove" data-action="remove" data-id="${d.id}" data-index="${i}" tabindex="-1">×</button></span>`);
        const added = capturing === bindings.length
          ? html`<span class="shortcut-chip capturing" tabindex="0" data-action="capture" data-id="${d.id}" data-index="${bindings.length}"><span class="shortcut-chip-text">${t('shortcuts.dialog.pressKey')}</span></span>`
          : '';
        return html`<div class="shortcut-row" data-id="${d.id}"><span class="shortcut-label">${t(d.labelKey)}</span><span class="shortcut-chips">${chips}${added}</span><button type="button" class="btn-icon-ghost shortcut-add" data-action="add" data-id="${d.id}" title="${t('shortcuts.dialog.addBinding')}">+</button><button type="button" class="btn-icon-ghost shortcut-reset" data-action="reset" data-id="${d.id}" title="${t('common.reset')}"${this.shortcuts.isCustomized(d.id) ? '' : ' disabled'}>↺</button></div>`;
      })}</div>`;
    });
    this.content.innerHTML = html`${sections}`.toString();
    if (capture) this.capturingChip()?.focus();
  }

  private capturingChip(): HTMLElement | null {
    return this.content.querySelector<HTMLElement>('.shortcut-chip.capturing');
  }

  private onClick(target: HTMLElement): void {
    const el = target.closest<HTMLElement>('[data-action]');
    if (!el) return;
    const id = el.dataset['id'] ?? '';
    const index = Number(el.dataset['index'] ?? -1);
    switch (el.dataset['action']) {
      case 'close':
        this.close();
        return;
      case 'reset-all':
        this.endCapture();
        this.shortcuts.resetAllBindings();
        this.render();
        return;
      case 'reset':
        this.endCapture();
        this.shortcuts.resetBinding(id);
        this.render();
        return;
      case 'remove': {
        this.endCapture();
        const list = this.shortcuts.getEffectiveBindings(id);
        list.splice(index, 1);
        this.shortcuts.setCustomBinding(id, list);
        this.render();
        return;
      }
      case 'add':
        this.startCapture(id, this.shortcuts.getEffectiveBindings(id).length);
        return;
      case 'capture':
        if (this.capture?.actionId === id && this.capture.index === index) return;
        this.startCapture(id, index);
    }
  }

  private startCapture(actionId: string, index: number): void {
    this.endCapture();
    this.capture = { actionId, index, conflictTimer: null, blurTimer: null };
    this.render();
  }

  private endCapture(): void {
    const capture = this.capture;
    if (!capture) return;
    if (capture.conflictTimer) clearTimeout(capture.conflictTimer);
    if (capture.blurTimer) clearTimeout(capture.blurTimer);
    this.capture = null;
  }

  private onChipBlur(event: FocusEvent): void {
    const capture = this.capture;
    const chip = (event.target as HTMLElement).closest?.('.shortcut-chip.capturing');
    if (!capture || !chip) return;
    if (capture.blurTimer) clearTimeout(capture.blurTimer);
    capture.blurTimer = setTimeout(() => {
      if (this.capture !== capture) return;
      if (this.capturingChip() === document.activeElement) return;
      this.endCapture();
      this.render();
    }, kBlurGraceMs);
  }

  private captured(candidate: KeyBinding): void {
    const capture = this.capture!;
    const list = this.shortcuts.getEffectiveBindings(capture.actionId);
    if (list.some((b, i) => i !== capture.index && sameBinding(b, candidate))) {
      this.endCapture();
      this.render();
      return;
    }
    const other = this.shortcuts.findConflict(candidate, capture.actionId);
    if (other) {
      this.showConflict(capture, other);
      return;
    }
    if (capture.index < list.length) list[capture.index] = candidate;
    else list.push(candidate);
    this.endCapture();
    this.shortcuts.setCustomBinding(capture.actionId, list);
    this.render();
  }

  private showConflict(capture: Capture, otherId: string): void {
    const chip = this.capturingChip();
    const label = this.shortcuts.getAllDefinitions().find((d) => d.id === otherId)?.labelKey ?? otherId;
    if (chip) {
      chip.classList.add('conflict');
      chip.querySelector('.shortcut-chip-text')!.textContent = t('shortcuts.dialog.conflict', { action: t(label) });
      chip.focus();
    }
    if (capture.conflictTimer) clearTimeout(capture.conflictTimer);
    capture.conflictTimer = setTimeout(() => {
      capture.conflictTimer = null;
      if (this.capture !== capture) return;
      const current = this.capturingChip();
      if (!current) return;
      current.classList.remove('conflict');
      current.querySelector('.shortcut-chip-text')!.textContent = t('shortcuts.dialog.pressKey');
    }, kConflictShowMs);
  }

  close(): void {
    if (!this.overlay.isConnected) return;
    this.endCapture();
    releaseKeys(this.onKey);
    this.overlay.remove();
    popModal('keyboard-shortcut-dialog');
    if (this.previous instanceof HTMLElement && this.previous.isConnected) this.previous.focus();
  }
}

export function openShortcutDialog(): void {
  new ShortcutDialog(service);
}

/** For tests: the dialog over a service of their own. */
export function openShortcutDialogFor(shortcuts: KeyboardShortcutService): void {
  new ShortcutDialog(shortcuts);
}
