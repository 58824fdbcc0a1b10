// One tab's file list: its rows, their analysis, and their drawing through the virtual
// scroller.
//
//   const list = new FileList(containerEl, { tabId });
//   list.on('status-changed', (status) => statusBar.update(status));
//   list.handleExternalDrop(entries, includeSubfolders);   // from the event router
//   list.destroy();
//
// New rows start "pending" and join the list's analysis queue, which runs at most
// `maxConcurrentAnalysis` analyses at a time; the header values are shown as soon as they
// arrive, the loudness, peaks, anomaly marks and the thumbnail when the analysis ends.
// Answers that arrive after their row was removed or the list cleared change nothing.

import { analyzeAudioTwoPhaseAsync, neutralAnomalyInfo, type AudioHeader, type LoudnessResult } from '../analysis/two-phase';
import { configService } from '../app/config';
import { Emitter } from '../app/events';
import { t } from '../app/i18n';
import { errorText, invoke } from '../app/ipc';
import { html } from '../app/markup';
import { generateItemId, isMac, modifierKeyLabel, naturalCompare } from '../app/utils';
import { ViewStyleFilter } from '../viewstyle/filter-service';
import { ViewStyleManager } from '../viewstyle/manager';
import type { FilterPreset } from '../viewstyle/model';
import { COLUMNS, renderRow } from './cells';
import { cancelValidationsFor } from './intake';
import { RequestLimiter } from './limiter';
import { applyCellHighlights, rowToListItem, searchBoxHtml, viewStyleButtonHtml, viewStyleButtonState, wireSearchBox } from './list-filter';
import type { AudioInfo, FileListEvents, ListRow, PathEntry, RowDirtiness, StatusRecord } from './types';
import { DEFAULT_ROW_HEIGHT, VirtualScroller } from './virtual-scroller';
import { createThumbnailCanvas, drawWaveform, type LoopInfo } from './waveform';

export const LIST_OVERSCAN = 20;
/** Metadata requests in flight across the whole page. */
export const MAX_METADATA_IN_FLIGHT = 16;

const metadataLimiter = new RequestLimiter(MAX_METADATA_IN_FLIGHT);

export function maxConcurrentAnalysisFor(cores: number | undefined): number {
  const n = typeof cores === 'number' && cores > 0 ? cores : 4;
  return Math.min(Math.max(2, n - 1), 8);
}

export function createPlaceholderFile(name: string): File {
  return new File([], name, { type: 'application/octet-stream', lastModified: Date.now() });
}

/**
 * Gives a row made from a path its placeholder file on first use: making a browser file
 * costs a round trip to the browser's blob registry, which for a drop of thousands of
 * files took longer than everything else the page does for them.
 */
export function withLazyPlaceholderFile<T extends { name: string }>(row: T): T & { file: File } {
  let file: File | null = null;
  Object.defineProperty(row, 'file', {
    get: () => (file ??= createPlaceholderFile(row.name)),
    set: (value: File) => {
      file = value;
    },
    enumerable: true,
    configurable: true,
  });
  return row as T & { file: File };
}

export interface FileListOptions {
  tabId?: string;
}

export class FileList {
  readonly tabId: string;
  readonly container: HTMLElement;
  private readonly events = new Emitter<FileListEvents>();
  private items: ListRow[] = [];
  private readonly itemMap = new Map<string, ListRow>();
  private readonly pathMap = new Map<string, ListRow>();
  private filteredItems: ListRow[] = [];
  private filteredIndexMap = new Map<string, number>();
  private readonly selectedIds = new Set<string>();
  private focusedId: string | null = null;
  private selectionAnchorId: string | null = null;
  private pendingAnalyzingCount = 0;
  private activeAnalysisCount = 0;
  readonly maxConcurrentAnalysis = maxConcurrentAnalysisFor(navigator.hardwareConcurrency);
  private analysisQueue: string[] = [];
  private queueScheduled = false;
  private batchLoadAborted = false;
  /** True while rows are being appended (other code may read it to hold back work). */
  isAddingFiles = false;
  private destroyed = false;
  private statusFrame: number | null = null;
  private virtualScroller: VirtualScroller<ListRow> | null = null;
  private tbody: HTMLTableSectionElement | null = null;
  private dragTooltip: HTMLElement | null = null;
  private dirtiness: RowDirtiness | null = null;
  // Bumped by clearing, so that analyses of the old rows never touch the new ones.
  private generation = 0;
  // Which rows are visible (view style and search text) and the colours of their cells.
  private readonly filter = new ViewStyleFilter<ListRow>({
    getItems: () => this.items,
    setVisibleItems: (rows) => this.showFiltered(rows),
    renderRow: (id) => {
      const row = this.itemMap.get(id);
      if (row) this.updateRow(row);
    },
    toListItem: rowToListItem,
    isVisible: (id) => this.filteredIndexMap.has(id),
    appendVisible: (row) => this.appendVisible([row]),
    removeVisible: (row) => this.removeVisible(row.id),
  });
  private viewStyles: ViewStyleManager | null = null;
  private viewStylesLoading = false;
  private viewStyleBarVisible = false;
  private searchFocused = false;

  constructor(container: HTMLElement, options: FileListOptions = {}) {
    this.container = container;
    this.tabId = options.tabId ?? 'default';
    container.classList.add('file-list');
    container.tabIndex = 0;
    this.viewStyleBarVisible = readBarVisible();
    this.render();
  }

  on<K extends keyof FileListEvents>(name: K, handler: (payload: FileListEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  private emit<K extends keyof FileListEvents>(name: K, payload: FileListEvents[K]): void {
    if (!this.destroyed) this.events.emit(name, payload);
  }

  setTabSession(session: RowDirtiness): void {
    this.dirtiness = session;
  }

  getAllRows(): readonly ListRow[] {
    return this.items;
  }

  getItem(id: string): ListRow | undefined {
    return this.itemMap.get(id);
  }

  getAllItems(): ListRow[] {
    return [...this.filteredItems];
  }

  /** The text of the search box. */
  get searchText(): string {
    return this.filter.getSearchText();
  }

  getActiveViewStyle(): FilterPreset | null {
    return this.filter.getPreset();
  }

  /** The list's view styles, once they are loaded. */
  getViewStyleManager(): ViewStyleManager | null {
    return this.viewStyles;
  }

  getState() {
    return {
      items: this.items,
      selectedIds: this.selectedIds,
      focusedId: this.focusedId,
      pendingAnalyzingCount: this.pendingAnalyzingCount,
      activeAnalysisCount: this.activeAnalysisCount,
      maxConcurrentAnalysis: this.maxConcurrentAnalysis,
      batchLoadAborted: this.batchLoadAborted,
      tabId: this.tabId,
    };
  }

  isTabActive(): boolean {
    const panel = this.container.closest<HTMLElement>('.tab-panel');
    return !panel || panel.style.display !== 'none';
  }

  focusContainer(): void {
    this.container.focus({ preventScroll: true });
  }

  onActive(): void {}

  onInactive(): void {
    this.container.classList.remove('dragover');
    this.hideDragTooltip();
  }

  // ---- status -------------------------------------------------------------------

  getStatus(): StatusRecord {
    let size = 0;
    let duration = 0;
    let selected = 0;
    for (const id of this.selectedIds) {
      const row = this.itemMap.get(id);
      if (!row) continue;
      selected += 1;
      size += row.size;
      duration += row.audioInfo?.duration ?? 0;
    }
    return {
      totalFiles: this.items.length,
      visibleFiles: this.filteredItems.length,
      analyzingCount: this.pendingAnalyzingCount,
      restoringProgress: null,
      openingFileName: null,
      selectedFiles: selected,
      selectedTotalSize: size,
      selectedTotalDuration: duration,
    };
  }

  emitStatusChanged(): void {
    this.emit('status-changed', this.getStatus());
  }

  scheduleEmitStatusChanged(): void {
    if (this.statusFrame !== null) return;
    this.statusFrame = requestAnimationFrame(() => {
      this.statusFrame = null;
      this.emitStatusChanged();
    });
  }

  // ---- drag and drop ------------------------------------------------------------

  handleDragStateChange(state: 'enter' | 'over' | 'leave', includeSubfolders = false): void {
    if (state === 'enter') {
      this.batchLoadAborted = false;
      this.container.classList.add('dragover');
    } else if (state === 'over') {
      this.showDragTooltip(includeSubfolders);
    } else {
      this.container.classList.remove('dragover');
      this.hideDragTooltip();
    }
  }

  showDragTooltip(includeSubfolders: boolean): void {
    if (!this.dragTooltip) {
      this.dragTooltip = document.createElement('div');
      this.dragTooltip.className = 'tooltip drag-tooltip';
      this.container.appendChild(this.dragTooltip);
    }
    this.dragTooltip.classList.toggle('recursive', includeSubfolders);
    this.dragTooltip.textContent = t(includeSubfolders ? 'fileList.folder.includeSubfolders' : 'fileList.folder.directOnly');
  }

  hideDragTooltip(): void {
    this.dragTooltip?.remove();
    this.dragTooltip = null;
  }

  /**
   * A new drop arrived for this list. Portions of drops made before a clearing are dropped
   * by the intake itself, so a drop without a drag-enter (the shell may send none) is
   * accepted like one with it.
   */
  beginDrop(): void {
    this.batchLoadAborted = false;
  }

  handleExternalDrop(entries: PathEntry[], includeSubfolders: boolean): void {
    this.container.classList.remove('dragover');
    this.hideDragTooltip();
    if (this.batchLoadAborted) return;
    console.info(`[FileList] External drop: ${entries.length} files (subfolders: ${includeSubfolders})`);
    if (entries.length === 0) return;
    this.container.classList.add('processing');
    const sorted = [...entries].sort((a, b) => naturalCompare(a.name, b.name));
    this.addFilesWithPath(sorted);
    this.container.classList.remove('processing');
  }

  async openFileDialog(): Promise<void> {
    try {
      const paths = await invoke<string[]>('open_audio_files_dialog');
      if (!Array.isArray(paths) || paths.length === 0) return;
      const entries = [...paths].sort(naturalCompare).map((path) => ({ path, name: path.replace(/\\/g, '/').split('/').pop() ?? path, gain: 0 }));
      this.addFilesWithPath(entries);
    } catch (error) {
      console.error('[FileList] openFileDialog error:', error);
    }
  }

  // ---- adding rows --------------------------------------------------------------

  addFilesWithPath(entries: PathEntry[], _skipHistory = false, skipDedupe = false): ListRow[] {
    this.batchLoadAborted = false;
    const known = new Set<string>();
    if (!skipDedupe) for (const row of this.items) if (row.fullPath) known.add(row.fullPath);
    const added: ListRow[] = [];
    const now = Date.now();
    for (const entry of entries) {
      if (!skipDedupe) {
        if (known.has(entry.path)) continue;
        known.add(entry.path);
      }
      const gain = Number.isFinite(entry.gain) ? entry.gain : 0;
      const row: ListRow = withLazyPlaceholderFile({
        id: generateItemId(),
        name: entry.name,
        size: 0,
        lastModified: now,
        fullPath: entry.path,
        gain,
        initialGain: entry.fromSession ? gain : null,
        status: 'pending' as const,
      });
      this.items.push(row);
      this.itemMap.set(row.id, row);
      this.pathMap.set(entry.path, row);
      added.push(row);
      this.emit('file-added', row);
      void this.fetchFileMetadata(row.id, entry.path);
    }
    if (added.length === 0) return added;
    this.pendingAnalyzingCount += added.length;
    this.isAddingFiles = true;
    if (this.filter.isIdle()) this.appendVisible(added);
    else this.filter.scheduleApplyFilter();
    this.analysisQueue.push(...added.map((r) => r.id));
    this.scheduleProcessAnalysisQueue();
    this.isAddingFiles = false;
    this.emit('session-changed', null);
    return added;
  }

  private appendVisible(rows: ListRow[]): void {
    const before = this.filteredItems.length;
    for (const [i, row] of rows.entries()) {
      this.filteredItems.push(row);
      this.filteredIndexMap.set(row.id, before + i);
    }
    if (this.virtualScroller) this.virtualScroller.notifyItemsAppended(rows.length);
    else this.render();
    this.emitStatusChanged();
  }

  /** One row leaves the visible rows (its filter result stopped matching). */
  private removeVisible(id: string): void {
    const at = this.filteredIndexMap.get(id);
    if (at === undefined) return;
    this.filteredItems.splice(at, 1);
    this.filteredIndexMap.delete(id);
    for (let i = at; i < this.filteredItems.length; i += 1) this.filteredIndexMap.set(this.filteredItems[i]!.id, i);
    this.scheduleScrollerRefresh();
    this.scheduleEmitStatusChanged();
  }

  async fetchFileMetadata(id: string, path: string): Promise<void> {
    try {
      const meta = await metadataLimiter.run(() => {
        // A row removed while it waited needs no request at all.
        if (!this.itemMap.has(id)) return Promise.resolve(null);
        return invoke<{ size: number; last_modified: number }>('get_file_metadata', { path });
      });
      if (meta && this.itemMap.has(id)) this.updateItem(id, { size: meta.size, lastModified: meta.last_modified });
    } catch (error) {
      console.warn('[FileList] Failed to get file metadata:', path, error);
    }
  }

  // ---- changing rows ------------------------------------------------------------

  updateItem(id: string, changes: Partial<ListRow>): void {
    const row = this.itemMap.get(id);
    if (!row) return;
    const wasWaiting = row.status === 'pending' || row.status === 'analyzing';
    Object.assign(row, changes);
    const isWaiting = row.status === 'pending' || row.status === 'analyzing';
    if (wasWaiting !== isWaiting) this.pendingAnalyzingCount += isWaiting ? 1 : -1;
    if (changes.audioInfo !== undefined && this.filter.getPreset()) void this.filter.updateFilterResultForItem(row);
    else this.updateRow(row);
    if (changes.gain !== undefined) this.filter.noteGainsChanged([id]);
    if (changes.status !== undefined || changes.size !== undefined) this.scheduleEmitStatusChanged();
    this.emit('item-updated', row);
  }

  updateRow(row: ListRow): void {
    const index = this.filteredIndexMap.get(row.id);
    if (index === undefined || !this.virtualScroller) return;
    this.virtualScroller.rerenderRow(index);
  }

  removeFiles(ids: string[]): void {
    const gone = new Set(ids);
    for (const id of ids) {
      const row = this.itemMap.get(id);
      if (!row) continue;
      if (row.status === 'pending' || row.status === 'analyzing') this.pendingAnalyzingCount -= 1;
      this.itemMap.delete(id);
      if (row.fullPath && this.pathMap.get(row.fullPath) === row) this.pathMap.delete(row.fullPath);
      this.selectedIds.delete(id);
      this.emit('file-removed', id);
    }
    this.items = this.items.filter((r) => !gone.has(r.id));
    this.analysisQueue = this.analysisQueue.filter((id) => !gone.has(id));
    if (this.focusedId && gone.has(this.focusedId)) this.focusedId = null;
    if (this.selectionAnchorId && gone.has(this.selectionAnchorId)) this.selectionAnchorId = null;
    this.setVisible(this.filteredItems.filter((r) => !gone.has(r.id)));
    if (ids.length > 0) {
      this.emitStatusChanged();
      this.emit('session-changed', null);
    }
  }

  /** Empties the list; only this tab's validations stop, other tabs' drops go on. */
  clearAllItems(): void {
    this.batchLoadAborted = true;
    cancelValidationsFor(this.tabId);
    this.generation += 1;
    this.analysisQueue = [];
    this.pendingAnalyzingCount = 0;
    this.activeAnalysisCount = 0;
    this.items = [];
    this.itemMap.clear();
    this.pathMap.clear();
    this.filteredItems = [];
    this.filteredIndexMap.clear();
    this.filter.reset();
    this.selectedIds.clear();
    this.focusedId = null;
    this.selectionAnchorId = null;
    this.emit('list-cleared', null);
    this.render();
    this.emitStatusChanged();
    this.emit('session-changed', null);
  }

  private setVisible(rows: ListRow[]): void {
    this.filteredItems = rows;
    this.filteredIndexMap = new Map(rows.map((r, i) => [r.id, i]));
    if (this.items.length === 0 || !this.virtualScroller) this.render();
    else this.virtualScroller.setItems(this.filteredItems);
  }

  // ---- filtering ----------------------------------------------------------------

  /** A whole filter pass gave the visible rows. */
  private showFiltered(rows: ListRow[]): void {
    const previous = this.filteredItems.length;
    this.setVisible(rows);
    this.emitStatusChanged();
    if (rows.length > previous && !this.isAddingFiles && this.selectedIds.size > 0) {
      requestAnimationFrame(() => {
        const first = this.filteredItems.findIndex((r) => this.selectedIds.has(r.id));
        if (first >= 0) this.virtualScroller?.scrollToIndex(first, 'nearest');
      });
    }
  }

  private scrollerRefreshFrame: number | null = null;

  /** Single rows left the visible rows: the scroller takes the new rows once per frame. */
  private scheduleScrollerRefresh(): void {
    if (this.scrollerRefreshFrame !== null) return;
    this.scrollerRefreshFrame = requestAnimationFrame(() => {
      this.scrollerRefreshFrame = null;
      if (this.virtualScroller) this.virtualScroller.setItems(this.filteredItems);
      else this.render();
    });
  }

  applyFilter(): Promise<void> {
    return this.filter.applyFilter();
  }

  scheduleApplyFilter(): void {
    this.filter.scheduleApplyFilter();
  }

  applyFilterForGainChangedItems(): Promise<void> {
    return this.filter.applyFilterForGainChangedItems();
  }

  updateFilterResultForItem(row: ListRow): Promise<void> {
    return this.filter.updateFilterResultForItem(row);
  }

  /** The active view style changed: results are evaluated anew. */
  private onViewStyleChange(preset: FilterPreset | null): void {
    void this.filter.setPreset(preset);
    this.updateViewStyleToggleButton();
  }

  setViewStyleBarVisible(visible: boolean): void {
    this.viewStyleBarVisible = visible;
    const bar = this.container.querySelector<HTMLElement>('.view-style-bar-container');
    if (bar) bar.hidden = !visible;
    this.updateViewStyleToggleButton();
  }

  toggleViewStyleBar(): void {
    this.setViewStyleBarVisible(!this.viewStyleBarVisible);
    configService
      .set('ui', { ...configService.get('ui'), viewStyleBarVisible: this.viewStyleBarVisible })
      .catch((error: unknown) => console.error('UI設定の保存に失敗:', error));
  }

  updateViewStyleToggleButton(): void {
    const button = this.container.querySelector<HTMLElement>('.view-style-toggle-btn');
    if (!button) return;
    const state = viewStyleButtonState(this.viewStyleBarVisible, this.filter.getPreset());
    button.classList.toggle('active', state.active);
    button.classList.toggle('has-style', state.hasStyle);
    button.title = state.title;
  }

  clearSearch(): void {
    const input = this.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (input) input.value = '';
    void this.filter.clearSearch();
    this.updateSearchClearButton();
  }

  focusSearchBox(): void {
    const input = this.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (!input) return;
    input.focus();
    if (input.value !== '') input.select();
  }

  updateSearchClearButton(): void {
    const clear = this.container.querySelector<HTMLElement>('.file-list-search-clear');
    if (clear) clear.hidden = this.searchText === '';
  }

  private setupSearchBoxListeners(): void {
    const box = this.container.querySelector<HTMLElement>('.file-list-search-box');
    if (!box) return;
    wireSearchBox(box, {
      onInput: (text) => {
        this.filter.setSearchText(text);
        this.updateSearchClearButton();
      },
      onLeave: (clear) => {
        if (clear) this.clearSearch();
        this.focusContainer();
      },
      onClear: () => {
        this.clearSearch();
        this.focusSearchBox();
      },
      onFocusChange: (focused) => {
        this.searchFocused = focused;
        this.container.classList.toggle('search-focused', focused);
      },
    });
  }

  /** Puts the view-style bar into its container: made once, moved on every later render. */
  private mountViewStyles(container: HTMLElement): void {
    container.hidden = !this.viewStyleBarVisible;
    if (this.viewStyles) {
      this.viewStyles.remount(container);
      return;
    }
    if (this.viewStylesLoading) return;
    this.viewStylesLoading = true;
    ViewStyleManager.create({
      container,
      onFilterChange: (preset) => this.onViewStyleChange(preset),
      getPreviewItems: () => this.items.map(rowToListItem),
      onEditorClosed: () => this.focusContainer(),
    })
      .then((manager) => {
        if (this.destroyed) {
          manager.destroy();
          return;
        }
        this.viewStyles = manager;
        // The list may have been drawn again while the styles loaded.
        const current = this.container.querySelector<HTMLElement>('.view-style-bar-container');
        if (current && current !== container) manager.remount(current);
        this.updateViewStyleToggleButton();
      })
      .catch((error: unknown) => console.error('[FileList] view styles failed to load:', error))
      .finally(() => {
        this.viewStylesLoading = false;
      });
  }

  // ---- analysis -----------------------------------------------------------------

  scheduleProcessAnalysisQueue(): void {
    if (this.queueScheduled) return;
    this.queueScheduled = true;
    setTimeout(() => {
      this.queueScheduled = false;
      if (!this.batchLoadAborted) this.processAnalysisQueue();
    }, 0);
  }

  processAnalysisQueue(): void {
    let taken = 0;
    while (!this.destroyed && this.activeAnalysisCount < this.maxConcurrentAnalysis && taken < this.analysisQueue.length) {
      const id = this.analysisQueue[taken]!;
      taken += 1;
      const row = this.itemMap.get(id);
      if (!row || row.status !== 'pending' || !row.fullPath) continue;
      this.activeAnalysisCount += 1;
      const generation = this.generation;
      void this.analyzeRow(id, row.fullPath).finally(() => {
        if (generation !== this.generation) return;
        this.activeAnalysisCount -= 1;
        this.processAnalysisQueue();
      });
    }
    // One cut for the whole pass: shifting a long queue row by row is quadratic.
    if (taken > 0) this.analysisQueue = this.analysisQueue.slice(taken);
  }

  private async analyzeRow(id: string, path: string): Promise<void> {
    const generation = this.generation;
    const current = () => generation === this.generation && this.itemMap.has(id) && !this.destroyed;
    this.updateItem(id, { status: 'analyzing' });
    try {
      await analyzeAudioTwoPhaseAsync(path, {
        onHeaderParsed: (header) => {
          if (current()) this.updateItem(id, { audioInfo: audioInfoFromHeader(header), size: header.fileSize });
        },
        onLoudnessAnalyzed: (result) => {
          if (!current()) return;
          const info = this.itemMap.get(id)?.audioInfo;
          if (info) this.updateItem(id, { status: 'ready', audioInfo: withLoudness(info, result) });
        },
      });
      if (current() && this.itemMap.get(id)?.status === 'analyzing') this.updateItem(id, { status: 'ready' });
    } catch (error) {
      if (current()) this.updateItem(id, { status: 'error', errorMessage: errorText(error) });
    }
  }

  // ---- selection ----------------------------------------------------------------

  private onRowClick(row: ListRow, index: number, event: MouseEvent): void {
    if (event.ctrlKey || event.metaKey) {
      if (this.selectedIds.has(row.id)) this.selectedIds.delete(row.id);
      else this.selectedIds.add(row.id);
      this.selectionAnchorId = row.id;
    } else if (event.shiftKey && this.focusedId) {
      const anchor = this.filteredIndexMap.get(this.selectionAnchorId ?? this.focusedId) ?? index;
      this.selectedIds.clear();
      for (let i = Math.min(anchor, index); i <= Math.max(anchor, index); i += 1) this.selectedIds.add(this.filteredItems[i]!.id);
    } else {
      this.selectedIds.clear();
      this.selectedIds.add(row.id);
      this.selectionAnchorId = row.id;
    }
    this.focusedId = row.id;
    this.updateRowClasses();
    this.emit('selection-changed', [...this.selectedIds]);
    this.emitStatusChanged();
  }

  private updateRowClasses(): void {
    for (const tr of this.tbody?.querySelectorAll<HTMLElement>('tr[data-id]') ?? []) {
      const id = tr.dataset['id'] ?? '';
      const selected = this.selectedIds.has(id);
      tr.classList.toggle('selected', selected);
      tr.classList.toggle('focused', id === this.focusedId);
      tr.setAttribute('aria-selected', selected ? 'true' : 'false');
    }
  }

  // ---- drawing ------------------------------------------------------------------

  render(): void {
    this.virtualScroller?.destroy();
    this.virtualScroller = null;
    const empty = this.items.length === 0;
    const scrollClass = isMac() ? 'file-list-no-native-scrollbar' : 'themed-scrollbar';
    const header = COLUMNS.map((c) => html`<th class="${c.cls}" data-column="${c.id}">${c.label ? t(c.label) : ''}</th>`);
    const searchHadFocus = this.searchFocused;
    this.container.innerHTML = html`<div class="file-list-header">${searchBoxHtml(this.searchText)}<div class="header-spacer"></div>${viewStyleButtonHtml()}</div>
<div class="view-style-bar-container"></div>
<div class="file-list-table-container ${scrollClass}${empty ? ' file-list-table-container--empty' : ''}">
<table class="file-list-table" role="grid"><thead><tr>${header}</tr></thead><tbody class="reference-tbody"></tbody><tbody class="file-list-body"></tbody></table>
${empty ? html`<div class="file-list-empty"><div class="file-list-empty-title">${t('fileList.empty.title')}</div><div class="file-list-empty-hint">WAV / AIFF / FLAC / OGG / MP3 / M4A / AAC | ${modifierKeyLabel()}+Drop = ${t('fileList.folder.includeSubfolders')}</div></div>` : ''}
</div>`.markup;
    if (this.dragTooltip) this.container.appendChild(this.dragTooltip);
    this.wireHeader(searchHadFocus);
    this.tbody = this.container.querySelector<HTMLTableSectionElement>('tbody.file-list-body');
    const scrollContainer = this.container.querySelector<HTMLElement>('.file-list-table-container');
    if (empty || !this.tbody || !scrollContainer) return;
    this.virtualScroller = new VirtualScroller<ListRow>({
      container: scrollContainer,
      tbody: this.tbody,
      rowHeight: getRowHeightFromCSS(),
      overscan: LIST_OVERSCAN,
      renderRow: (row) => this.createRowElement(row),
      onRowClick: (row, index, event) => this.onRowClick(row, index, event),
      onRowDblClick: (row) => this.emit('file-activated', row.id),
    });
    this.virtualScroller.setItems(this.filteredItems);
  }

  private wireHeader(searchHadFocus: boolean): void {
    const barContainer = this.container.querySelector<HTMLElement>('.view-style-bar-container');
    if (barContainer) this.mountViewStyles(barContainer);
    const toggle = this.container.querySelector<HTMLElement>('.view-style-toggle-btn');
    // Pressing a header button keeps the focus where it was (in the list).
    toggle?.addEventListener('mousedown', (event) => event.preventDefault());
    toggle?.addEventListener('click', () => this.toggleViewStyleBar());
    this.updateViewStyleToggleButton();
    this.setupSearchBoxListeners();
    if (searchHadFocus) this.focusSearchBox();
  }

  createRowElement(row: ListRow): HTMLElement {
    const holder = document.createElement('tbody');
    const dirty = this.dirtiness?.isItemDirty(row) ?? false;
    holder.innerHTML = renderRow(row, this.selectedIds.has(row.id), this.focusedId === row.id, dirty).markup;
    const tr = holder.firstElementChild as HTMLElement;
    applyCellHighlights(tr, this.filter.getResult(row.id));
    this.renderWaveformForRow(tr, row);
    tr.addEventListener('pointerenter', () => this.emit('row-hover', row.id));
    return tr;
  }

  renderWaveformForRow(tr: HTMLElement, row: ListRow): void {
    const cell = tr.querySelector<HTMLElement>('.col-waveform');
    if (!cell) return;
    const box = document.createElement('div');
    box.className = 'waveform-container';
    const canvas = createThumbnailCanvas();
    box.appendChild(canvas);
    cell.replaceChildren(box);
    const waveform = row.audioInfo?.waveform;
    if (waveform) drawWaveform(canvas, waveform, { loop: getLoopInfo(row), playing: false, gainDb: row.gain });
  }

  /** The rows drawn in the document now (tests and benchmarks read it). */
  getDrawnRowCount(): number {
    return this.tbody?.querySelectorAll('tr[data-id]').length ?? 0;
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.generation += 1;
    this.hideDragTooltip();
    if (this.statusFrame !== null) cancelAnimationFrame(this.statusFrame);
    if (this.scrollerRefreshFrame !== null) cancelAnimationFrame(this.scrollerRefreshFrame);
    this.filter.destroy();
    this.viewStyles?.destroy();
    this.viewStyles = null;
    this.virtualScroller?.destroy();
    this.virtualScroller = null;
    this.events.clear();
  }
}

function readBarVisible(): boolean {
  try {
    return configService.get('ui').viewStyleBarVisible === true;
  } catch {
    return false;
  }
}

export function getRowHeightFromCSS(): number {
  const value = parseInt(getComputedStyle(document.documentElement).getPropertyValue('--file-row-height'), 10);
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_ROW_HEIGHT;
}

export function getLoopInfo(row: ListRow): LoopInfo | null {
  const info = row.audioInfo;
  if (!info || info.loopStartSample === undefined || info.loopEndSample === undefined) return null;
  return { loopStartSample: info.loopStartSample, loopEndSample: info.loopEndSample, sampleRate: info.sampleRate, duration: info.duration };
}

export function audioInfoFromHeader(header: AudioHeader): AudioInfo {
  const info: AudioInfo = {
    fileType: header.fileType,
    sampleRate: header.sampleRate,
    bitDepth: header.bitDepth,
    channels: header.channels,
    duration: header.duration,
    encoding: header.encoding,
    totalSamples: header.totalSamples,
    dataStartOffset: header.dataOffset ?? 0,
    channelMask: header.channelMask,
    metadata: header.metadata,
    bitRate: header.bitRate,
    lufs: null,
    truePeak: null,
    samplePeak: null,
    anomalyInfo: neutralAnomalyInfo(),
  };
  if (typeof header.loopStartSample === 'number' && typeof header.loopEndSample === 'number') {
    info.loopStartSample = header.loopStartSample;
    info.loopEndSample = header.loopEndSample;
  }
  return info;
}

/** A measurement the analysis could not give (silence) stays null; a ready row shows it as "-∞". */
export function withLoudness(info: AudioInfo, result: LoudnessResult): AudioInfo {
  return {
    ...info,
    lufs: result.loudness.integratedLufs,
    truePeak: result.loudness.truePeakDbtp,
    samplePeak: result.loudness.samplePeakDb,
    waveform: result.waveform,
    anomalyInfo: result.anomalyInfo,
  };
}
