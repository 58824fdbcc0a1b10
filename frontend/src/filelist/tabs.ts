// Tabs: each holds one file list, its status bar and its document state.
//
//   const tabs = new TabManager(contentAreaEl);
//   const bar = new TabBar(tabBarEl, tabs);
//   tabs.addTab();
//   tabs.on('tab-switched', ({ toTabId }) => ...);
//
// There is always at least one tab. Panels keep their creation order in the document;
// dragging a header changes only the header order.

import { configService } from '../app/config';
import { Emitter } from '../app/events';
import { t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { html } from '../app/markup';
import { isAnyModalOpen } from '../app/modal-registry';
import { keyboardShortcutService } from '../app/shortcuts';
import { showUnsavedWarningDialog } from './documents/unsaved-dialog';
import { cancelValidationsFor } from './intake';
import { FileList } from './file-list';
import { StatusBar } from './status-bar';
import type { ListRow } from './types';

export const PRODUCT_NAME = 'Tarn 2';
const AUTO_UPDATE_MS = 2000;

/** A tab's link to its list document and what was saved in it. */
export class TabSession {
  filePath: string | null = null;
  lastCreatedAt: string | null = null;
  private savedFileIds = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  get displayName(): string {
    if (!this.filePath) return t('tab.newList');
    const base = this.filePath.split(/[/\\]/).pop() ?? this.filePath;
    const dot = base.lastIndexOf('.');
    return dot > 0 ? base.slice(0, dot) : base;
  }

  isItemDirty(row: ListRow): boolean {
    if (row.initialGain === null) return true;
    if (row.gain !== row.initialGain) return true;
    return (row.rangeStartPercent ?? 0) !== (row.initialRangeStartPercent ?? 0) || (row.rangeEndPercent ?? 1) !== (row.initialRangeEndPercent ?? 1);
  }

  isDirty(rows: readonly ListRow[]): boolean {
    if (rows.some((r) => this.isItemDirty(r))) return true;
    if (this.savedFileIds.size === 0) return false;
    // Row ids are unique, so a saved row is gone exactly when fewer saved ids are
    // present than were saved; counting needs no set of every row per status event.
    let kept = 0;
    for (const r of rows) if (this.savedFileIds.has(r.id)) kept += 1;
    return kept < this.savedFileIds.size;
  }

  getTabLabel(rows: readonly ListRow[]): string {
    return (this.isDirty(rows) ? '*' : '') + this.displayName;
  }

  getTitleBarText(rows: readonly ListRow[]): string {
    if (this.isDirty(rows)) return `*${this.displayName} - ${PRODUCT_NAME}`;
    return this.filePath ? `${this.displayName} - ${PRODUCT_NAME}` : PRODUCT_NAME;
  }

  markAsSaved(path: string, createdAt: string | null, rows: readonly ListRow[]): void {
    this.filePath = path;
    this.lastCreatedAt = createdAt;
    this.savedFileIds = new Set(rows.map((r) => r.id));
  }

  markAsLoaded(path: string, createdAt: string | null, rows: readonly ListRow[]): void {
    this.markAsSaved(path, createdAt, rows);
  }

  hasSavedFileId(id: string): boolean {
    return this.savedFileIds.has(id);
  }

  addToSavedFileIds(id: string): void {
    this.savedFileIds.add(id);
  }

  /** Whether `id` was among the saved rows. */
  removeFromSavedFileIds(id: string): boolean {
    return this.savedFileIds.delete(id);
  }

  reset(): void {
    this.filePath = null;
    this.lastCreatedAt = null;
    this.savedFileIds.clear();
    this.cancelAutoUpdate();
  }

  scheduleAutoUpdate(callback: () => void): void {
    if (this.disposed) return;
    this.cancelAutoUpdate();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.disposed) callback();
    }, AUTO_UPDATE_MS);
  }

  cancelAutoUpdate(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelAutoUpdate();
  }
}

export interface Tab {
  id: string;
  fileList: FileList;
  statusBar: StatusBar;
  session: TabSession;
  containerEl: HTMLElement;
}

interface TabEvents {
  [name: string]: unknown;
  'tab-added': { tabId: string };
  'tab-switched': { fromTabId: string; toTabId: string };
  'tab-removed': { tabId: string };
}

let tabCounter = 0;

export class TabManager {
  private readonly tabs: Tab[] = [];
  private activeTabId: string | null = null;
  private readonly events = new Emitter<TabEvents>();
  private readonly closing = new Set<string>();
  onDisplayUpdate: ((tabId: string) => void) | null = null;
  private shownTitle: string | null = null;

  constructor(private readonly contentArea: HTMLElement) {}

  on<K extends keyof TabEvents>(name: K, handler: (payload: TabEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  emit<K extends keyof TabEvents>(name: K, payload: TabEvents[K]): void {
    this.events.emit(name, payload);
  }

  addTab(): Tab {
    tabCounter += 1;
    const id = `tab-${tabCounter}`;
    const panel = document.createElement('div');
    panel.className = 'tab-panel';
    panel.dataset['tabId'] = id;
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', `tab-header-${id}`);
    panel.style.display = 'none';
    const listEl = document.createElement('div');
    listEl.className = 'file-list';
    const statusEl = document.createElement('div');
    statusEl.className = 'status-bar';
    panel.append(listEl, statusEl);
    this.contentArea.appendChild(panel);
    const fileList = new FileList(listEl, { tabId: id });
    const statusBar = new StatusBar(statusEl);
    const session = new TabSession();
    fileList.setTabSession(session);
    const tab: Tab = { id, fileList, statusBar, session, containerEl: panel };
    this.tabs.push(tab);
    this.emit('tab-added', { tabId: id });
    this.switchTab(id);
    if (this.activeTabId === null) {
      // A modal kept the first tab from becoming active; there must be one all the same.
      this.activate(tab, '');
    }
    return tab;
  }

  async removeTab(tabId: string): Promise<boolean> {
    const tab = this.findTabById(tabId);
    if (!tab || this.tabs.length <= 1) return false;
    if (this.closing.has(tabId)) return false;
    if (tab.session.isDirty(tab.fileList.getAllRows()) && configService.get('general').warnOnUnsavedClose !== false) {
      this.closing.add(tabId);
      try {
        const go = await showUnsavedWarningDialog(tab.fileList.documents, () => tab.fileList.focusContainer());
        if (!go) return false;
      } finally {
        this.closing.delete(tabId);
      }
      if (!this.findTabById(tabId) || this.tabs.length <= 1) return false;
    }
    const index = this.tabs.indexOf(tab);
    if (this.activeTabId === tabId) {
      const neighbour = this.tabs[index + 1] ?? this.tabs[index - 1]!;
      this.deactivate(tab);
      this.activate(neighbour, tabId);
    }
    this.tabs.splice(this.tabs.indexOf(tab), 1);
    tab.session.dispose();
    cancelValidationsFor(tab.id);
    tab.fileList.destroy();
    tab.statusBar.destroy();
    tab.containerEl.remove();
    this.emit('tab-removed', { tabId });
    return true;
  }

  switchTab(tabId: string): void {
    if (this.isTabSwitchBlocked() || tabId === this.activeTabId) return;
    const next = this.findTabById(tabId);
    if (!next) return;
    const current = this.getActiveTab();
    if (current) this.deactivate(current);
    this.activate(next, current?.id ?? '');
  }

  private deactivate(tab: Tab): void {
    tab.containerEl.style.display = 'none';
    tab.fileList.onInactive();
  }

  private activate(tab: Tab, fromTabId: string): void {
    this.activeTabId = tab.id;
    tab.containerEl.style.display = '';
    tab.fileList.onActive();
    this.emit('tab-switched', { fromTabId, toTabId: tab.id });
    this.updateTitleBar(tab);
    tab.fileList.focusContainer();
  }

  switchToNext(): void {
    this.step(1);
  }

  switchToPrev(): void {
    this.step(-1);
  }

  private step(delta: number): void {
    if (this.tabs.length < 2) return;
    const i = this.tabs.findIndex((tab) => tab.id === this.activeTabId);
    const next = this.tabs[(i + delta + this.tabs.length) % this.tabs.length]!;
    this.switchTab(next.id);
  }

  reorderTab(draggedId: string, targetId: string, side: 'before' | 'after'): void {
    if (draggedId === targetId) return;
    const from = this.tabs.findIndex((tab) => tab.id === draggedId);
    if (from < 0 || !this.findTabById(targetId)) return;
    const [dragged] = this.tabs.splice(from, 1);
    const at = this.tabs.findIndex((tab) => tab.id === targetId);
    this.tabs.splice(side === 'before' ? at : at + 1, 0, dragged!);
  }

  getActiveTab(): Tab | null {
    return this.tabs.find((tab) => tab.id === this.activeTabId) ?? null;
  }

  getActiveFileList(): FileList | null {
    return this.getActiveTab()?.fileList ?? null;
  }

  findTabById(id: string | null | undefined): Tab | null {
    return this.tabs.find((tab) => tab.id === id) ?? null;
  }

  findTabByTrn2Path(path: string): Tab | null {
    if (!path) return null;
    const norm = (p: string) => p.replace(/\\/g, '/').toLowerCase();
    return this.tabs.find((tab) => tab.session.filePath && norm(tab.session.filePath) === norm(path)) ?? null;
  }

  getTabCount(): number {
    return this.tabs.length;
  }

  getTabs(): Tab[] {
    return this.tabs;
  }

  isTabSwitchBlocked(): boolean {
    return isAnyModalOpen();
  }

  updateDisplay(tabId: string): void {
    this.onDisplayUpdate?.(tabId);
    const tab = this.getActiveTab();
    if (tab && tab.id === tabId) this.updateTitleBar(tab);
  }

  updateTitleBar(tab: Tab): void {
    const title = tab.session.getTitleBarText(tab.fileList.getAllRows());
    // Status changes come once a frame while a list is analysed; the window is told only of a new title.
    if (title === this.shownTitle) return;
    this.shownTitle = title;
    document.title = title;
    invoke('window.set_title', { title }).catch((error: unknown) => console.error('[TabManager] タイトル更新エラー:', error));
  }

  renderAllTabs(): void {
    for (const tab of this.tabs) tab.fileList.render();
  }
}

/** " (Ctrl + N)" for an action with bindings, nothing without. */
function shortcutSuffix(actionId: string): string {
  const text = keyboardShortcutService.formatBinding(actionId);
  return text ? ` (${text})` : '';
}

const DRAG_THRESHOLD_PX = 5;
const TARGET_SLACK_PX = 20;

interface HeaderDrag {
  tabId: string;
  x: number;
  y: number;
  started: boolean;
  ghost: HTMLElement | null;
  line: HTMLElement | null;
  targetId: string | null;
  side: 'before' | 'after' | null;
}

export class TabBar {
  private drag: HeaderDrag | null = null;
  private swallowClick = false;
  private readonly cleanups: Array<() => void> = [];
  private readonly onMove = (e: PointerEvent) => this.pointerMove(e);
  private readonly onUp = () => this.pointerUp();

  constructor(private readonly container: HTMLElement, private readonly tabs: TabManager) {
    container.setAttribute('role', 'tablist');
    const rerender = () => this.render();
    this.cleanups.push(tabs.on('tab-added', rerender), tabs.on('tab-switched', rerender), tabs.on('tab-removed', rerender));
    document.addEventListener('locale-changed', rerender);
    this.cleanups.push(() => document.removeEventListener('locale-changed', rerender));
    this.cleanups.push(keyboardShortcutService.subscribe(rerender));
    container.addEventListener('click', (e) => {
      if (e.target === container) tabs.getActiveFileList()?.focusContainer();
    });
  }

  render(): void {
    const active = this.tabs.getActiveTab();
    const many = this.tabs.getTabCount() > 1;
    const headers = this.tabs.getTabs().map((tab) => {
      const isActive = tab === active;
      const closeTitle = t('tab.close') + (isActive ? shortcutSuffix('closeList') : '');
      return html`<div class="tab-bar__tab${isActive ? ' tab-bar__tab--active' : ''}" data-tab-id="${tab.id}" id="tab-header-${tab.id}" role="tab" aria-selected="${isActive ? 'true' : 'false'}" tabindex="${isActive ? '0' : '-1'}"><span class="tab-bar__label">${tab.session.getTabLabel(tab.fileList.getAllRows())}</span>${
        many ? html`<button class="tab-bar__close-btn" aria-label="${t('tab.close')}" title="${closeTitle}">×</button>` : ''
      }</div>`;
    });
    const add = html`<button class="tab-bar__add-btn" aria-label="${t('tab.addNew')}" title="${t('tab.addNew') + shortcutSuffix('newTab')}">+</button>`;
    this.container.innerHTML = html`${headers}${add}`.markup;
    for (const header of this.container.querySelectorAll<HTMLElement>('.tab-bar__tab')) {
      const id = header.dataset['tabId']!;
      header.querySelector('.tab-bar__close-btn')?.addEventListener('click', (e) => {
        e.stopPropagation();
        void this.tabs.removeTab(id);
      });
      header.addEventListener('click', () => {
        if (this.swallowClick) {
          this.swallowClick = false;
          return;
        }
        this.tabs.switchTab(id);
        this.tabs.getActiveFileList()?.focusContainer();
      });
      header.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || (e.target as Element).closest('.tab-bar__close-btn')) return;
        this.drag = { tabId: id, x: e.clientX, y: e.clientY, started: false, ghost: null, line: null, targetId: null, side: null };
        document.addEventListener('pointermove', this.onMove);
        document.addEventListener('pointerup', this.onUp);
      });
    }
    this.container.querySelector('.tab-bar__add-btn')?.addEventListener('click', () => this.tabs.addTab());
  }

  updateTabLabel(tabId: string): void {
    const tab = this.tabs.findTabById(tabId);
    const label = this.container.querySelector(`.tab-bar__tab[data-tab-id="${CSS.escape(tabId)}"] .tab-bar__label`);
    if (tab && label) label.textContent = tab.session.getTabLabel(tab.fileList.getAllRows());
  }

  private pointerMove(e: PointerEvent): void {
    const d = this.drag;
    if (!d) return;
    if (!d.started) {
      if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_THRESHOLD_PX) return;
      d.started = true;
      const header = this.container.querySelector<HTMLElement>(`.tab-bar__tab[data-tab-id="${CSS.escape(d.tabId)}"]`);
      header?.classList.add('tab-bar__tab--dragging');
      d.ghost = document.createElement('div');
      d.ghost.className = 'tab-bar__drag-ghost';
      d.ghost.textContent = this.tabs.findTabById(d.tabId)?.session.displayName ?? '';
      document.body.appendChild(d.ghost);
      d.line = document.createElement('div');
      d.line.className = 'tab-bar__drop-line';
      d.line.style.display = 'none';
      this.container.appendChild(d.line);
    }
    d.ghost!.style.left = `${e.clientX + 12}px`;
    d.ghost!.style.top = `${e.clientY - 10}px`;
    d.targetId = null;
    d.side = null;
    for (const header of this.container.querySelectorAll<HTMLElement>('.tab-bar__tab')) {
      if (header.dataset['tabId'] === d.tabId) continue;
      const r = header.getBoundingClientRect();
      if (e.clientX < r.left - TARGET_SLACK_PX || e.clientX > r.right + TARGET_SLACK_PX || e.clientY < r.top - TARGET_SLACK_PX || e.clientY > r.bottom + TARGET_SLACK_PX) continue;
      d.targetId = header.dataset['tabId'] ?? null;
      d.side = e.clientX < r.left + r.width / 2 ? 'before' : 'after';
      const bar = this.container.getBoundingClientRect();
      d.line!.style.display = '';
      d.line!.style.left = `${(d.side === 'before' ? r.left : r.right) - bar.left}px`;
      d.line!.style.top = `${r.top - bar.top}px`;
      d.line!.style.height = `${r.height}px`;
      return;
    }
    d.line!.style.display = 'none';
  }

  private pointerUp(): void {
    const d = this.drag;
    this.drag = null;
    document.removeEventListener('pointermove', this.onMove);
    document.removeEventListener('pointerup', this.onUp);
    if (!d) return;
    d.ghost?.remove();
    d.line?.remove();
    this.container.querySelector('.tab-bar__tab--dragging')?.classList.remove('tab-bar__tab--dragging');
    if (!d.started) return;
    this.swallowClick = true;
    setTimeout(() => (this.swallowClick = false), 100);
    if (d.targetId && d.side) {
      this.tabs.reorderTab(d.tabId, d.targetId, d.side);
      this.render();
      this.tabs.getActiveFileList()?.focusContainer();
    }
  }

  destroy(): void {
    for (const stop of this.cleanups) stop();
  }
}
