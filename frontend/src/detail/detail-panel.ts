// The detail panel beside the file list: what the selected rows are (basic facts, levels,
// loop, metadata) and what the analysis found in them (issues by type, silences, and the
// first entries, each a click away from its place in the player).
//
//   const details = new DetailPanel(document.getElementById('detail-panel')!);
//   details.on('anomaly-click', ({ startTime }) => player.seek(startTime));
//   details.on('copy-clicked', ({ success }) => ...);
//   details.setItems(rows);              // drawn on the next animation frame
//   details.setItemsDebounced(rows);     // two or more: 150 ms after the last call
//
// Every text that comes from a file (names, folders, metadata) is put in as text, never
// as markup. Sections fold by a click on their title; the folded ones are kept in the ui
// setting `detailPanelCollapsed`, the visibility in `detailPanelVisible`.

import { configService } from '../app/config';
import { Emitter, onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { writeClipboardText } from '../app/ipc';
import type { ListRow } from '../filelist/types';
import {
  basicFields,
  boundedIssues,
  formatEventTime,
  isAnalyzing,
  issueClipboardTable,
  issueLabel,
  issueSummaryLines,
  levelFields,
  loopFields,
  metadataFields,
  SECTION_IDS,
  SECTION_TITLE_KEYS,
  type FieldRow,
  type SectionId,
} from './detail-rules';

export interface DetailPanelEvents {
  [name: string]: unknown;
  'anomaly-click': { startTime: number };
  'copy-clicked': { success: boolean };
}

export const MULTI_SELECTION_DEBOUNCE_MS = 150;

const kCopyIcon =
  '<svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.4"><rect x="5" y="5" width="9" height="9" rx="1.5"/><path d="M3 11V3a1 1 0 0 1 1-1h7"/></svg>';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class DetailPanel {
  private items: ListRow[] = [];
  /** Where each shown id sits in `items`: list events arrive for every row, shown or not. */
  private indexById = new Map<string, number>();
  private readonly events = new Emitter<DetailPanelEvents>();
  private readonly content: HTMLElement;
  private readonly title: HTMLElement;
  private readonly collapsed: Set<string>;
  private frame: number | null = null;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private readonly cleanups: Array<() => void> = [];
  /** Full renders so far (benchmarks read it). */
  renderCount = 0;

  constructor(private readonly root: HTMLElement) {
    const ui = configService.get('ui');
    this.collapsed = new Set(Array.isArray(ui.detailPanelCollapsed) ? ui.detailPanelCollapsed : []);
    root.hidden = ui.detailPanelVisible !== true;
    const header = el('div', 'detail-panel-header');
    this.title = el('span', 'detail-panel-title');
    header.append(this.title);
    this.content = el('div', 'detail-panel-content themed-scrollbar');
    root.replaceChildren(header, this.content);
    this.content.addEventListener('click', (event) => this.onClick(event));
    this.cleanups.push(onPageEvent('locale-changed', () => this.render()));
    this.render();
  }

  on<K extends keyof DetailPanelEvents>(name: K, handler: (payload: DetailPanelEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  isVisible(): boolean {
    return !this.root.hidden;
  }

  /** Flips the visibility, stores it, and answers the new one. */
  toggle(): boolean {
    const visible = this.root.hidden;
    this.root.hidden = !visible;
    configService.set('ui', { ...configService.get('ui'), detailPanelVisible: visible }).catch((error: unknown) => console.error('[DetailPanel] 表示設定の保存に失敗:', error));
    if (visible) this.render();
    return visible;
  }

  /** Shows or hides the panel without storing (the layout reset stores for itself). */
  setVisible(visible: boolean): void {
    this.root.hidden = !visible;
  }

  clear(): void {
    this.setItems([]);
  }

  setItems(items: readonly ListRow[]): void {
    this.cancelDebounce();
    this.items = items.slice();
    this.indexById = new Map(this.items.map((item, i) => [item.id, i]));
    this.scheduleRender();
  }

  private scheduleRender(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.render();
    });
  }

  /** Two or more rows wait until the selection has rested for 150 ms; fewer go at once. */
  setItemsDebounced(items: readonly ListRow[]): void {
    if (items.length < 2) {
      this.setItems(items);
      return;
    }
    this.cancelDebounce();
    const kept = items.slice();
    this.debounce = setTimeout(() => {
      this.debounce = null;
      this.setItems(kept);
    }, MULTI_SELECTION_DEBOUNCE_MS);
  }

  setItem(item: ListRow | null | undefined): void {
    this.setItems(item ? [item] : []);
  }

  /** Replaces the shown row with the same id; the panel is drawn again on the next frame. */
  updateItem(item: ListRow): void {
    const at = this.indexById.get(item.id);
    if (at === undefined) return;
    this.items[at] = item;
    this.scheduleRender();
  }

  /** Takes the new rows of those shown and redraws their level figures only. */
  updateItemsAnalysisOnly(items: readonly ListRow[]): void {
    let changed = false;
    for (const item of items) {
      const at = this.indexById.get(item.id);
      if (at === undefined) continue;
      this.items[at] = item;
      changed = true;
    }
    if (!changed) return;
    const section = this.content.querySelector<HTMLElement>('.detail-section[data-section="analysis"]');
    if (section) this.fillLevel(section);
  }

  getCurrentItemId(): string | null {
    return this.items[0]?.id ?? null;
  }

  getCurrentItemIds(): string[] {
    return this.items.map((i) => i.id);
  }

  destroy(): void {
    this.cancelDebounce();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.events.clear();
    this.root.replaceChildren();
  }

  private cancelDebounce(): void {
    if (this.debounce !== null) clearTimeout(this.debounce);
    this.debounce = null;
  }

  // ---- drawing -----------------------------------------------------------------------

  private render(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.renderCount += 1;
    this.title.textContent = t('detailPanel.title');
    const rows = this.items;
    if (rows.length === 0) {
      this.content.replaceChildren(el('div', 'detail-empty-message', t('detailPanel.emptyMessage')));
      return;
    }
    const sections = SECTION_IDS.map((id) => this.section(id));
    this.content.replaceChildren(...sections);
  }

  private section(id: SectionId): HTMLElement {
    const section = el('div', 'detail-section');
    section.dataset['section'] = id;
    section.classList.toggle('collapsed', this.collapsed.has(id));
    const title = el('div', 'section-title');
    title.append(el('span', 'collapse-arrow'), el('span', 'section-title-text', t(SECTION_TITLE_KEYS[id])), el('span', 'section-extra'));
    section.append(title, el('div', 'detail-section-body'));
    if (id === 'analysis') this.fillLevel(section);
    else if (id === 'anomaly') this.fillIssues(section);
    else this.fillFields(section, id === 'basic' ? basicFields(this.items) : id === 'loop' ? loopFields(this.items) : metadataFields(this.items));
    return section;
  }

  private fillFields(section: HTMLElement, fields: readonly FieldRow[]): void {
    const body = section.querySelector('.detail-section-body')!;
    body.replaceChildren(
      ...fields.map((f) => {
        const row = el('div', 'detail-row');
        row.dataset['field'] = f.label;
        const value = el('span', 'detail-value', f.value);
        value.title = f.value;
        row.append(el('span', 'detail-label', t(f.label)), value);
        return row;
      }),
    );
  }

  private setSpinner(section: HTMLElement, busy: boolean): void {
    const extra = section.querySelector('.section-extra')!;
    const spinner = extra.querySelector('.analyzing-spinner');
    if (busy && !spinner) {
      const s = el('span', 'analyzing-spinner');
      s.title = t('common.analyzing');
      extra.prepend(s);
    } else if (!busy) spinner?.remove();
  }

  private fillLevel(section: HTMLElement): void {
    this.setSpinner(section, this.items.some(isAnalyzing));
    this.fillFields(section, levelFields(this.items));
  }

  private fillIssues(section: HTMLElement): void {
    const rows = this.items;
    this.setSpinner(section, rows.some(isAnalyzing));
    const copy = el('button', 'btn-icon-ghost copy-anomaly-btn');
    copy.type = 'button';
    copy.title = t('detailPanel.copyToClipboard');
    copy.innerHTML = kCopyIcon;
    section.querySelector('.section-extra')!.append(copy);

    const body = section.querySelector('.detail-section-body')!;
    const summary = el('div', 'anomaly-summary');
    summary.append(...issueSummaryLines(rows).map((line) => el('div', 'anomaly-summary-line', line)));
    body.replaceChildren(summary);
    // Entries belong to one file: their clicks seek that file in the player.
    if (rows.length !== 1 || rows[0]!.status !== 'ready') return;
    const row = rows[0]!;
    const rate = row.audioInfo?.sampleRate ?? 0;
    const { shown, more } = boundedIssues(row);
    if (shown.length === 0) return;
    const list = el('div', 'anomaly-event-list');
    for (const issue of shown) {
      const entry = el('div', 'anomaly-event');
      entry.classList.add(`anomaly-event--${issue.type}`);
      const startTime = rate > 0 ? issue.startSample / rate : 0;
      entry.dataset['startTime'] = String(startTime);
      entry.append(
        el('span', 'anomaly-event-time', formatEventTime(startTime)),
        el('span', 'anomaly-event-type', issueLabel(issue.type)),
        el('span', 'anomaly-event-channel', issue.channel === null ? '' : `ch${issue.channel}`),
      );
      if (issue.detail) entry.title = issue.detail;
      list.append(entry);
    }
    body.append(list);
    if (more > 0) body.append(el('div', 'anomaly-more', t('detailPanel.anomaly.moreItems', { count: more })));
  }

  // ---- clicks ------------------------------------------------------------------------

  private onClick(event: MouseEvent): void {
    const target = event.target as Element | null;
    if (!target) return;
    if (target.closest('.copy-anomaly-btn')) {
      void this.copyIssues();
      return;
    }
    const entry = target.closest<HTMLElement>('.anomaly-event');
    if (entry) {
      const startTime = Number(entry.dataset['startTime']);
      if (Number.isFinite(startTime)) this.events.emit('anomaly-click', { startTime });
      return;
    }
    const title = target.closest('.section-title');
    const section = title?.parentElement;
    const id = section?.dataset['section'];
    if (section && id) this.toggleSection(section, id);
  }

  private toggleSection(section: HTMLElement, id: string): void {
    if (this.collapsed.has(id)) this.collapsed.delete(id);
    else this.collapsed.add(id);
    section.classList.toggle('collapsed', this.collapsed.has(id));
    const list = SECTION_IDS.filter((s) => this.collapsed.has(s));
    configService.set('ui', { ...configService.get('ui'), detailPanelCollapsed: list }).catch((error: unknown) => console.error('[DetailPanel] 折りたたみ設定の保存に失敗:', error));
  }

  private async copyIssues(): Promise<void> {
    let success = true;
    try {
      await writeClipboardText(issueClipboardTable(this.items));
    } catch (error) {
      console.error('[DetailPanel] クリップボードへのコピーに失敗:', error);
      success = false;
    }
    this.events.emit('copy-clicked', { success });
  }
}
