// The import/export dialog: choose view styles to save to a file, load a file with a
// conflict rule for names that already exist.

import { t } from '../app/i18n';
import { html } from '../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import type { FilterPreset } from './model';
import type { ConflictRule } from './stored';

const kModalId = 'view-style-import-export';
const kRules: readonly ConflictRule[] = ['overwrite', 'skip', 'rename'];

export interface ImportExportCallbacks {
  onExport(ids: string[]): Promise<void>;
  /** Answers the new list and the imported ids, or nothing when nothing changed. */
  onImport(rule: ConflictRule): Promise<{ presets: FilterPreset[]; importedIds: string[] } | null>;
  onConflictChange(rule: ConflictRule): void;
  onClose(): void;
}

export class ViewStyleImportExportDialog {
  private readonly overlay: HTMLElement;
  private readonly previousFocus: Element | null;
  private presets: FilterPreset[];
  private chosen: Set<string>;
  private rule: ConflictRule;
  private closed = false;
  private readonly onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.close();
  };

  constructor(presets: readonly FilterPreset[], private readonly callbacks: ImportExportCallbacks, rule: ConflictRule = 'overwrite') {
    this.previousFocus = document.activeElement;
    this.presets = [...presets];
    this.chosen = new Set(this.presets.map((p) => p.id));
    this.rule = rule;
    this.overlay = document.createElement('div');
    this.overlay.className = 'modal-overlay view-style-ie-overlay';
    document.body.appendChild(this.overlay);
    pushModal(kModalId);
    holdKeys(this.onKey);
    this.overlay.addEventListener('click', (event) => this.onClick(event));
    this.overlay.addEventListener('change', (event) => this.onChange(event));
    this.render();
  }

  private render(): void {
    const list = this.presets.length === 0
      ? html`<div class="view-style-ie-empty">${t('viewStyle.importExport.noPresets')}</div>`
      : this.presets.map((p) => html`<label class="view-style-ie-item"><input type="checkbox" data-id="${p.id}" ${this.chosen.has(p.id) ? 'checked' : ''}><span>${p.name}</span></label>`);
    this.overlay.innerHTML = html`<div class="modal-dialog view-style-ie-dialog" role="dialog" aria-modal="true">
  <div class="view-style-ie-header"><span class="text-title">${t('viewStyle.importExport.title')}</span><button type="button" class="view-style-ie-close" data-role="close">×</button></div>
  <section class="view-style-ie-section">
    <h3>${t('viewStyle.importExport.exportSection')}</h3>
    <div class="view-style-ie-list">${list}</div>
    <div class="view-style-ie-row">
      <button type="button" class="btn" data-role="all">${t('viewStyle.importExport.selectAll')}</button>
      <button type="button" class="btn" data-role="none">${t('viewStyle.importExport.selectNone')}</button>
      <button type="button" class="btn btn-primary" data-role="export" ${this.chosen.size === 0 ? 'disabled' : ''}>${t('viewStyle.importExport.saveToFile')}</button>
    </div>
  </section>
  <section class="view-style-ie-section">
    <h3>${t('viewStyle.importExport.importSection')}</h3>
    <div class="view-style-ie-row">
      <span>${t('viewStyle.importExport.conflictLabel')}</span>
      ${kRules.map((rule) => html`<button type="button" class="btn view-style-ie-rule${rule === this.rule ? ' active' : ''}" data-rule="${rule}">${t(`viewStyle.importExport.${rule}`)}</button>`)}
    </div>
    <button type="button" class="btn btn-primary" data-role="import">${t('viewStyle.importExport.loadFromFile')}</button>
  </section>
  <div class="view-style-ie-footer"><button type="button" class="btn" data-role="close">${t('viewStyle.importExport.close')}</button></div>
</div>`.toString();
  }

  private onChange(event: Event): void {
    const box = event.target as HTMLInputElement;
    const id = box.dataset['id'];
    if (id === undefined) return;
    if (box.checked) this.chosen.add(id);
    else this.chosen.delete(id);
    this.overlay.querySelector<HTMLButtonElement>('[data-role="export"]')!.disabled = this.chosen.size === 0;
  }

  private onClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    if (target === this.overlay) return this.close();
    const button = target.closest<HTMLButtonElement>('button');
    if (!button || button.disabled) return;
    const rule = button.dataset['rule'] as ConflictRule | undefined;
    if (rule) {
      this.rule = rule;
      this.callbacks.onConflictChange(rule);
      this.render();
      return;
    }
    switch (button.dataset['role']) {
      case 'close':
        return this.close();
      case 'all':
        this.chosen = new Set(this.presets.map((p) => p.id));
        return this.render();
      case 'none':
        this.chosen.clear();
        return this.render();
      case 'export':
        void this.callbacks.onExport(this.presets.filter((p) => this.chosen.has(p.id)).map((p) => p.id));
        return;
      case 'import':
        void this.callbacks.onImport(this.rule).then((answer) => {
          if (!answer || this.closed) return;
          this.presets = answer.presets;
          this.chosen = new Set(this.presets.map((p) => p.id));
          this.render();
        });
        return;
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    releaseKeys(this.onKey);
    this.overlay.remove();
    popModal(kModalId);
    if (this.previousFocus instanceof HTMLElement && this.previousFocus.isConnected) this.previousFocus.focus();
    this.callbacks.onClose();
  }
}
