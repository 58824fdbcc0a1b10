// The one-line bar under a tab's file list: counts and the selection on the left, work in
// progress on the right. It shows what `update` gives it and nothing else.

import { onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { html, raw, type SafeHtml } from '../app/markup';
import { formatSelectionDuration, formatSelectionSize } from './format';
import type { StatusRecord } from './types';

const EM = '\u2003';
const FUNNEL = raw('<svg class="status-filter-icon" viewBox="0 0 16 16" fill="currentColor"><path d="M1.5 1.5h13l-5 6v5.5l-3 1.5v-7z"/></svg>');

export class StatusBar {
  private values: StatusRecord = {
    totalFiles: 0,
    visibleFiles: 0,
    selectedFiles: 0,
    selectedTotalSize: 0,
    selectedTotalDuration: 0,
    analyzingCount: 0,
    restoringProgress: null,
    openingFileName: null,
  };
  private readonly stopLocale: () => void;

  constructor(private readonly container: HTMLElement) {
    container.classList.add('status-bar');
    this.render();
    this.stopLocale = onPageEvent('locale-changed', () => this.render());
  }

  update(partial: Partial<StatusRecord>): void {
    this.values = { ...this.values, ...partial };
    this.render();
  }

  render(): void {
    const v = this.values;
    const files =
      v.visibleFiles < v.totalFiles
        ? html`${FUNNEL}${t('statusBar.itemsFiltered', { visible: String(v.visibleFiles), total: String(v.totalFiles) })}`
        : html`${t('statusBar.items', { count: String(v.visibleFiles) })}`;
    let selection: SafeHtml | string = '';
    if (v.selectedFiles > 0) {
      const size = formatSelectionSize(v.selectedTotalSize);
      const duration = formatSelectionDuration(v.selectedTotalDuration);
      const total = size || duration ? `${EM}( ${t('statusBar.selectionTotal')}${size ? EM + size : ''}${duration ? EM + duration : ''} )` : '';
      selection = html`<span class="status-selection">${EM}${t('statusBar.selection', { count: String(v.selectedFiles) })}${total}</span>`;
    }
    const right: SafeHtml[] = [];
    // The locale text is trusted; the document name inside it is escaped by the template.
    if (v.openingFileName) right.push(html`<span class="status-analyzing">${t('statusBar.opening', { name: v.openingFileName })}</span>`);
    else if (v.restoringProgress)
      right.push(html`<span class="status-analyzing">${t('statusBar.restoring', { current: String(v.restoringProgress.current), total: String(v.restoringProgress.total) })}</span>`);
    if (v.analyzingCount > 0) right.push(html`<span class="status-analyzing">${t('statusBar.analyzingQueue', { count: String(v.analyzingCount) })}</span>`);
    const joined = right.map((part, i) => (i === 0 ? part : html`${EM}${part}`));
    this.container.innerHTML = html`<div class="status-left"><span class="status-files">${files}</span>${selection}</div><div class="status-right">${joined}</div>`.markup;
  }

  destroy(): void {
    this.stopLocale();
  }
}
