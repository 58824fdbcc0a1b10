// One tab's file list: its rows, their analysis, and their drawing through the virtual
// scroller.
//
//   const list = new FileList(containerEl, { tabId });
//   list.on('status-changed', (status) => statusBar.update(status));
//   list.handleExternalDrop(entries, includeSubfolders);   // from the event router
//   list.destroy();
//
// New rows start "pending" and join the list's analysis queue (analysis-queue.ts); the view
// styles and the search box decide which rows are shown and how (list-view-styles.ts).

import { configService } from '../app/config';
import { Emitter } from '../app/events';
import { backendErrorText, t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { showToast } from '../app/toast';
import { html, raw } from '../app/markup';
import { generateItemId, isMac, isWaveformDeferEnabled, modifierKeyLabel, naturalCompare } from '../app/utils';
import { makeRowElement, refillRowCells } from './cells';
import { ListDocuments, type DocumentSession } from './documents/session';
import { closeSessionMenu, installFileOpsButton } from './documents/list-menu';
import { trn2File } from './documents/service';
import { ColumnLayout, isHeaderDragActive, renderHeaderCells, sortIndicator } from './columns';
import { ActionsMenu, ContextMenu, type GainActions, type MenuOperations, type ReplaceableOperations } from './context-menu';
import { convertErrorMessage, copyFiles, copyInfo, copyPaths, pathsOf, plainLoudnessView, type LoudnessView } from './copy';
import { openInExternalEditor, showFileProperties, showInFileManager } from './file-actions';
import { handleListKeyDown, REFERENCE_PREFIX, type KeyHost } from './keyboard';
import { FileRowDrag } from './row-drag';
import * as sel from './selection';
import { isSortKey, nextSortState, sortRows, type SortKey, type SortState } from './sorting';
import { SVG_SLIDERS, ViewSettingsPopup } from './view-settings-popup';
import { cancelValidationsFor, getFileMetadata } from './intake';
import { RequestLimiter } from './limiter';
import { additionRecord, isRemovedRow, removalRecord, rowFromRemoval, type RemovedRow } from './removed-rows';
import { ReturningRows, withSavedValues } from './returning-rows';
import { GainHistory, type FileChange } from '../player/gain-history';
import { clampGain, getLufsHeaderLabel } from '../app/gain-rules';
import type { FileListEvents, ListRow, PathEntry, StatusRecord } from './types';
import { whenIdle, type ViewStyleFilter } from '../viewstyle/filter-service';
import type { ViewStyleManager } from '../viewstyle/manager';
import { refreshCellHighlights, searchBoxHtml, viewStyleButtonHtml } from './list-filter';
import { inkRow } from './row-ink';
import { ListViewStyles, readChannelCorrection } from './list-view-styles';
import { AnalysisQueue } from './analysis-queue';
import { DEFAULT_ROW_HEIGHT, VirtualScroller } from './virtual-scroller';
import { createAnomalyOverlay } from '../analysis/anomaly-display';
import { createThumbnailCanvas, drawWaveform, THUMBNAIL_WIDTH, type LoopInfo } from './waveform';

export const LIST_OVERSCAN = 20;
/** Metadata requests in flight across the whole page. */
export const MAX_METADATA_IN_FLIGHT = 16;

const metadataLimiter = new RequestLimiter(MAX_METADATA_IN_FLIGHT);
/** How long after the last scroll step the metadata requests start again. */
const kMetadataHoldMs = 150;
/** How long after the last scroll step the thumbnails postponed meanwhile are drawn. */
const kWaveformDeferMs = 150;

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

/**
 * Adds what other parts of the page show on a drawn row (playing mark, loudness colour).
 * Row elements are reused for other rows: the decorator sets every mark it manages each
 * time, and the row comes to it without the attributes and thumbnail overlays it added.
 */
export type RowDecorator = (tr: HTMLElement, row: ListRow, list: FileList) => void;
let rowDecorator: RowDecorator | null = null;

export function setRowDecorator(decorator: RowDecorator | null): void {
  rowDecorator = decorator;
}

/** Fills what other parts pin in a freshly drawn list (the reference row). */
let renderedHook: ((list: FileList) => void) | null = null;

export function setListRenderedHook(hook: ((list: FileList) => void) | null): void {
  renderedHook = hook;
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
  private visibleIndex: Map<string, number> | null = new Map();
  private selectedIds = new Set<string>();
  private focusedId: string | null = null;
  private selectionAnchorId: string | null = null;
  private pendingAnalyzingCount = 0;
  private readonly analysis = new AnalysisQueue({
    getRow: (id) => this.itemMap.get(id),
    updateItem: (id, changes) => this.updateItem(id, changes),
    onRowAnalysed: (id) => this.documents.onRowAnalysed(id),
    isHeldBack: () => this.batchLoadAborted,
  });
  private batchLoadAborted = false;
  /** Undo and redo of this list's gains, ranges, additions and removals. */
  private readonly gainHistory = new GainHistory();
  /** Which rows that leave and come back by undo and redo are rows of the saved document. */
  private readonly returning = new ReturningRows();
  /** True while rows are being appended (other code may read it to hold back work). */
  isAddingFiles = false;
  private destroyed = false;
  private statusFrame: number | null = null;
  /** True from a scroll step until 150 ms after the last one, while thumbnails may wait. */
  isScrolling = false;
  private scrollingTimer: ReturnType<typeof setTimeout> | null = null;
  /** Row elements drawn with an undrawn thumbnail while the list scrolled. */
  private readonly pendingWaveforms = new Set<HTMLElement>();
  private virtualScroller: VirtualScroller<ListRow> | null = null;
  private tbody: HTMLTableSectionElement | null = null;
  private dragTooltip: HTMLElement | null = null;
  private dirtiness: DocumentSession | null = null;
  /** Saving, closing and opening list documents (documents/session.ts). */
  readonly documents: ListDocuments;
  sortState: SortState | null = { column: 'name', direction: 'asc' };
  private pendingScrollToId: string | null = null;
  readonly columnLayout: ColumnLayout;
  readonly settingsPopup: ViewSettingsPopup;
  readonly contextMenu: ContextMenu;
  readonly actionsMenu: ActionsMenu;
  private readonly rowDrag: FileRowDrag;
  private gainActions: GainActions | null = null;
  private loudnessView: LoudnessView = plainLoudnessView;
  private readonly listActions = new Map<string, () => void>();
  columnSettingsDirty = false;
  isSyncingColumns = false;
  /** The view styles and the search box: which rows are shown, and their colours. */
  private readonly styles: ListViewStyles;
  private readonly filter: ViewStyleFilter<ListRow>;
  private readonly stopGainModeWatch: () => void;

  constructor(container: HTMLElement, options: FileListOptions = {}) {
    this.container = container;
    this.tabId = options.tabId ?? 'default';
    this.styles = new ListViewStyles({
      container,
      getItems: () => this.items,
      getRow: (id) => this.itemMap.get(id),
      showFiltered: (rows) => this.showFiltered(rows),
      showFirstRows: (rows) => this.setVisible(rows),
      rowsInViewFromTop: () => this.virtualScroller?.getVisibleRange().end ?? 0,
      updateRow: (row) => this.updateRow(row),
      isVisible: (id) => this.filteredIndexMap.has(id),
      appendVisible: (row) => this.appendVisible([row]),
      removeVisible: (id) => this.removeVisible(id),
      focusContainer: () => this.focusContainer(),
    });
    this.filter = this.styles.filter;
    container.classList.add('file-list');
    container.tabIndex = 0;
    this.documents = new ListDocuments(this);
    this.columnLayout = new ColumnLayout(container, { onChange: () => this.emitColumnSettingsChanged() });
    this.settingsPopup = new ViewSettingsPopup({
      onChange: (states) => {
        this.columnLayout.setVisibility(states);
        this.emitColumnSettingsChanged();
      },
      onResetOrder: () => {
        this.resetColumnOrder();
        this.emitColumnSettingsChanged();
      },
    });
    const refocus = () => this.focusContainer();
    this.contextMenu = new ContextMenu(this.menuOperations(), refocus);
    this.actionsMenu = new ActionsMenu(() => this.reloadAllFiles(), (path) => this.loadReferenceFromPath(path, 0), refocus);
    this.rowDrag = new FileRowDrag(container, {
      getFilePaths: (id) => this.dragPathsFor(id),
      isRowSelected: (id) => this.selectedIds.has(id),
      selectRow: (id) => this.selectOnly(id),
    });
    container.addEventListener('keydown', (e) => handleListKeyDown(this.keyHost(), e, container));
    // Switching the channel correction changes every loudness the filter compared.
    let correction = readChannelCorrection();
    this.stopGainModeWatch = configService.subscribe('gainMode', () => {
      if (readChannelCorrection() === correction) return;
      correction = readChannelCorrection();
      this.updateLufsHeader();
      this.styles.correctionChanged();
    });
    this.render();
  }

  on<K extends keyof FileListEvents>(name: K, handler: (payload: FileListEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  private emit<K extends keyof FileListEvents>(name: K, payload: FileListEvents[K]): void {
    if (!this.destroyed) this.events.emit(name, payload);
  }

  setTabSession(session: DocumentSession): void {
    this.dirtiness = session;
    this.documents.setSession(session);
  }

  saveSession = () => this.documents.saveSession();
  saveSessionAs = () => this.documents.saveSessionAs();
  closeSession = () => this.documents.closeSession();
  openSession = () => this.documents.openSession();
  openSessionFromPath = (path: string) => this.documents.openSessionFromPath(path);
  hasUnsavedChanges = () => this.documents.hasUnsavedChanges();

  notifySessionChanged(): void {
    this.emit('session-changed', null);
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

  /** How many rows the list shows now. */
  getAllItemsCount(): number {
    return this.filteredItems.length;
  }

  /** How many analyses run at once. */
  get maxConcurrentAnalysis(): number {
    return this.analysis.maxConcurrent;
  }

  /** The text of the search box. */
  get searchText(): string {
    return this.filter.getSearchText();
  }

  /** The list's view styles, once they are loaded. */
  getViewStyleManager(): ViewStyleManager | null {
    return this.styles.getManager();
  }

  getGainHistory(): GainHistory {
    return this.gainHistory;
  }

  getState() {
    return {
      items: this.items,
      selectedIds: this.selectedIds,
      focusedId: this.focusedId,
      pendingAnalyzingCount: this.pendingAnalyzingCount,
      activeAnalysisCount: this.analysis.activeCount,
      maxConcurrentAnalysis: this.analysis.maxConcurrent,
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

  onActive(): void {
    if (this.columnSettingsDirty) this.syncColumnSettings();
    else this.columnLayout.refit();
  }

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
      restoringProgress: this.documents.restoringProgress,
      openingFileName: this.documents.openingFileName,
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

  /** The loudness header says whether its values are referred to stereo (" [S]"). */
  private updateLufsHeader(): void {
    const label = this.container.querySelector('thead th.col-lufs')?.firstChild;
    if (label?.nodeType === Node.TEXT_NODE) label.textContent = getLufsHeaderLabel();
  }

  /** The text size changed the row height: the scroller lays its rows out anew. */
  handleTextSizeChanged(): void {
    this.virtualScroller?.setRowHeight(getRowHeightFromCSS());
  }

  /**
   * The anomaly settings changed. New thresholds make every row's anomalies stale, so the
   * rows are analysed again; switching detection on or off only redraws the rows.
   */
  handleAnomalyConfigChanged(detail: unknown): void {
    if (detail && typeof detail === 'object' && 'thresholds' in detail) this.reloadAllFiles();
    else this.virtualScroller?.refresh();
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
      const paths = await invoke('open_audio_files_dialog');
      if (!Array.isArray(paths) || paths.length === 0) return;
      const entries = [...paths].sort(naturalCompare).map((path) => ({ path, name: path.replace(/\\/g, '/').split('/').pop() ?? path, gain: 0 }));
      this.addFilesWithPath(entries);
    } catch (error) {
      console.error('[FileList] openFileDialog error:', error);
      showToast('error', backendErrorText(error));
    }
  }

  // ---- adding rows --------------------------------------------------------------

  addFilesWithPath(entries: PathEntry[], skipHistory = false, skipDedupe = false): ListRow[] {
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
    if (!skipHistory) this.gainHistory.recordFileAdd(added.map(additionRecord));
    this.pendingAnalyzingCount += added.length;
    this.isAddingFiles = true;
    if (this.filter.isIdle()) this.appendVisible(added);
    else this.filter.scheduleApplyFilter();
    this.filter.writeAhead();
    this.analysis.enqueue(added.map((r) => r.id));
    this.isAddingFiles = false;
    this.emit('session-changed', null);
    return added;
  }

  /** Rows rebuilt from a list document (already complete); `analyse` are queued in that order. */
  appendRestoredRows(rows: ListRow[], analyse: string[]): void {
    if (rows.length === 0) return;
    this.isAddingFiles = true;
    for (const row of rows) {
      this.items.push(row);
      this.itemMap.set(row.id, row);
      if (row.fullPath) this.pathMap.set(row.fullPath, row);
      if (row.status === 'pending' || row.status === 'analyzing') this.pendingAnalyzingCount += 1;
      this.emit('file-added', row);
    }
    if (this.filter.isIdle()) this.appendVisible(rows);
    else this.filter.scheduleApplyFilter();
    this.filter.writeAhead();
    this.queueForAnalysis(analyse);
    this.isAddingFiles = false;
    this.emit('session-changed', null);
  }

  /** Every row analysed again, in list order; analyses already running go on. */
  reloadAllFiles(): void {
    if (this.items.length === 0) return;
    this.analysis.dropWaiting();
    this.sendToAnalysisAgain(this.items);
    console.log(`[FileList] Reload all files: ${this.items.length} files queued for reanalysis`);
  }

  /** The selected rows analysed again. */
  reanalyzeSelected(): void {
    this.sendToAnalysisAgain(this.items.filter((row) => this.selectedIds.has(row.id)));
  }

  private sendToAnalysisAgain(rows: readonly ListRow[]): void {
    if (rows.length === 0) return;
    for (const row of rows) {
      if (row.status !== 'pending' && row.status !== 'analyzing') this.pendingAnalyzingCount += 1;
      row.status = 'pending';
      delete row.audioInfo;
    }
    this.virtualScroller?.refresh();
    const focused = this.focusedId ? this.itemMap.get(this.focusedId) : undefined;
    if (focused?.status === 'pending') this.emit('item-updated', focused);
    this.analysis.enqueueNow(rows.map((row) => row.id));
    this.emitStatusChanged();
  }

  queueForAnalysis(ids: string[]): void {
    if (ids.length === 0) return;
    // Rows queued after a clearing belong to the list that replaced the cleared one (a
    // reopened document): the flag set by the clearing must not hold them back.
    this.batchLoadAborted = false;
    this.analysis.enqueue(ids);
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
        return getFileMetadata(path);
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
    this.filter.writeAhead([row]);
    if (changes.status !== undefined || changes.size !== undefined) this.scheduleEmitStatusChanged();
    this.emit('item-updated', row);
  }

  updateRow(row: ListRow): void {
    const index = this.filteredIndexMap.get(row.id);
    if (index === undefined || !this.virtualScroller) return;
    this.virtualScroller.rerenderRow(index);
  }

  /**
   * Takes rows out of the list. Unless `skipHistory`, the removal is one undo step that
   * brings the rows back with their gains, ranges and analysis. The row that moves into the
   * first removed row's place (or the new last row) becomes the only selected and focused
   * row, so that Delete can be pressed again.
   */
  removeFiles(ids: string[], skipHistory = false): void {
    const gone = new Set(ids);
    let firstVisible = -1;
    for (const id of gone) {
      const at = this.filteredIndexMap.get(id);
      if (at !== undefined && (firstVisible < 0 || at < firstVisible)) firstVisible = at;
    }
    const removed: RemovedRow[] = [];
    for (let i = 0; i < this.items.length; i += 1) {
      const row = this.items[i]!;
      if (gone.has(row.id)) removed.push(removalRecord(row, i));
    }
    for (const record of removed) {
      const id = record.fileId;
      const row = this.itemMap.get(id)!;
      this.returning.left(row, this.dirtiness);
      if (row.status === 'pending' || row.status === 'analyzing') this.pendingAnalyzingCount -= 1;
      this.itemMap.delete(id);
      if (row.fullPath && this.pathMap.get(row.fullPath) === row) this.pathMap.delete(row.fullPath);
      this.selectedIds.delete(id);
      this.emit('file-removed', id);
    }
    this.items = this.items.filter((r) => !gone.has(r.id));
    this.analysis.remove(gone);
    if (!skipHistory) this.gainHistory.recordFileRemove(removed);
    if (this.focusedId && gone.has(this.focusedId)) this.focusedId = null;
    if (this.selectionAnchorId && gone.has(this.selectionAnchorId)) this.selectionAnchorId = null;
    this.setVisible(this.filteredItems.filter((r) => !gone.has(r.id)));
    if (firstVisible >= 0 && this.filteredItems.length > 0) {
      const next = this.filteredItems[Math.min(firstVisible, this.filteredItems.length - 1)]!.id;
      this.changeSelection((s) => sel.selectOnly(s, next));
    }
    if (ids.length > 0) {
      this.emitStatusChanged();
      this.emit('session-changed', null);
    }
  }

  /**
   * Brings back rows that a removal took out (undo of a removal, redo of an addition), in
   * the places they held, then sorts and filters the list again. Rows kept with their
   * analysis return as they were; the others are added again by path and analysed. Paths
   * already back in the list are not added twice.
   */
  restoreFiles(changes: readonly FileChange[]): void {
    const known = new Set<string>();
    for (const row of this.items) if (row.fullPath) known.add(row.fullPath);
    const kept = changes.filter(isRemovedRow).filter((c) => !known.has(c.filePath));
    const byPath = changes.filter((c) => !isRemovedRow(c));
    const placeholder = new File([], '');
    const analyse: string[] = [];
    const ordered = [...kept].sort((a, b) => (a.position ?? Infinity) - (b.position ?? Infinity));
    for (const change of ordered) {
      const { row, analyse: needsAnalysis } = rowFromRemoval(change, generateItemId(), placeholder);
      withSavedValues(row, this.returning.returned(change.fileId, row.id, this.dirtiness, row));
      this.items.splice(Math.min(change.position ?? this.items.length, this.items.length), 0, row);
      this.itemMap.set(row.id, row);
      this.pathMap.set(change.filePath, row);
      if (needsAnalysis) {
        this.pendingAnalyzingCount += 1;
        analyse.push(row.id);
      }
      this.emit('file-added', row);
      if (row.size === 0) void this.fetchFileMetadata(row.id, change.filePath);
    }
    const added = this.addFilesWithPath(byPath.map((c) => ({ path: c.filePath, name: c.filePath.replace(/\\/g, '/').split('/').pop() ?? c.filePath, gain: clampGain(c.gain) })), true);
    for (const row of added) {
      const change = byPath.find((c) => c.filePath === row.fullPath);
      if (!change) continue;
      withSavedValues(row, this.returning.returned(change.fileId, row.id, this.dirtiness, { initialGain: change.initialGain }));
      this.updateItem(row.id, {});
    }
    if (kept.length === 0 && added.length === 0) return;
    this.sortItems();
    if (this.filter.isIdle()) this.setVisible([...this.items]);
    else this.filter.scheduleApplyFilter();
    this.queueForAnalysis(analyse);
    this.filter.writeAhead();
    this.emitStatusChanged();
    this.emit('session-changed', null);
  }

  /**
   * Empties the list; only this tab's validations stop, other tabs' drops go on. The
   * document service forgets its current document unless `resetDocument` is false (an open
   * replacing the rows).
   */
  clearAllItems(resetDocument = true): void {
    this.batchLoadAborted = true;
    this.dirtiness?.cancelAutoUpdate();
    if (resetDocument) trn2File.resetSession();
    cancelValidationsFor(this.tabId);
    this.analysis.clear();
    this.pendingAnalyzingCount = 0;
    this.items = [];
    this.itemMap.clear();
    this.pathMap.clear();
    this.filteredItems = [];
    this.filteredIndexMap.clear();
    this.filter.reset();
    this.selectedIds.clear();
    this.focusedId = null;
    this.selectionAnchorId = null;
    this.gainHistory.clear();
    this.returning.clear();
    this.emit('list-cleared', null);
    this.render();
    this.emitStatusChanged();
    this.emit('session-changed', null);
  }

  /**
   * Visible row id → position. Replacing the visible rows (a sort, a filter pass) only
   * draws a screenful; the index of 100,000 ids is built after that frame, or at its
   * first use if that comes sooner.
   */
  private get filteredIndexMap(): Map<string, number> {
    if (this.visibleIndex === null) {
      // Filled by a loop: a pair array per row costs more than the map itself at 100,000 rows.
      const index = new Map<string, number>();
      const rows = this.filteredItems;
      for (let i = 0; i < rows.length; i += 1) index.set(rows[i]!.id, i);
      this.visibleIndex = index;
    }
    return this.visibleIndex;
  }

  private setVisible(rows: ListRow[]): void {
    this.filteredItems = rows;
    this.visibleIndex = null;
    // Built ahead while the page is idle, for the rows still shown then: a whole filter pass
    // shows the rows in view first and the whole answer a moment later, and building the
    // map of the rows it replaces would hold up reading that answer.
    whenIdle(() => {
      if (this.filteredItems === rows) void this.filteredIndexMap;
    });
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

  /** Gains of these rows changed (the gain tools): loudness conditions are evaluated again. */
  noteGainsChanged(ids: Iterable<string>): void {
    this.filter.noteGainsChanged(ids);
  }

  clearSearch(): void {
    this.styles.clearSearch();
  }

  // The list's filter operations, as the rest of the page knows them.
  applyFilter = (): Promise<void> => this.filter.applyFilter();
  /** How many rows have no view-style request text written ahead yet (0 once the list has settled). */
  rowsNotWrittenAhead = (): number => this.filter.countUnwrittenAhead();
  scheduleApplyFilter = (): void => this.filter.scheduleApplyFilter();
  applyFilterForGainChangedItems = (): Promise<void> => this.filter.applyFilterForGainChangedItems();
  updateFilterResultForItem = (row: ListRow): Promise<void> => this.filter.updateFilterResultForItem(row);
  toggleViewStyleBar = (): void => this.styles.toggleViewStyleBar();
  setViewStyleBarVisible = (visible: boolean): void => this.styles.setViewStyleBarVisible(visible);

  // ---- selection ----------------------------------------------------------------

  private selection(): sel.Selection {
    return { selected: this.selectedIds, focus: this.focusedId, anchor: this.selectionAnchorId };
  }

  /** Runs a change of the selection record, then announces and redraws it. */
  private changeSelection(change: (s: sel.Selection) => void): void {
    const previousFocus = this.focusedId;
    const s = this.selection();
    change(s);
    // Select all swaps in a new set rather than copying 100,000 ids into the old one.
    this.selectedIds = s.selected;
    this.focusedId = s.focus;
    this.selectionAnchorId = s.anchor;
    this.emit('selection-changed', [...this.selectedIds]);
    this.emitStatusChanged();
    this.updateSelectionClasses(previousFocus);
  }

  private visibleIds(): string[] {
    return this.filteredItems.map((r) => r.id);
  }

  select(id: string, additive = false): void {
    this.changeSelection((s) => sel.select(s, id, additive));
  }

  selectOnly(id: string): void {
    this.changeSelection((s) => sel.selectOnly(s, id));
  }

  selectRange(from: string, to: string): void {
    if (!this.filteredIndexMap.has(from) || !this.filteredIndexMap.has(to)) return;
    this.changeSelection((s) => sel.selectRange(s, this.visibleIds(), this.filteredIndexMap, from, to));
  }

  selectAll(): void {
    this.changeSelection((s) => sel.selectAll(s, this.visibleIds()));
  }

  clearSelection(): void {
    this.changeSelection((s) => sel.clearSelection(s));
  }

  deselect(id: string): void {
    if (!this.selectedIds.has(id)) return;
    this.changeSelection((s) => s.selected.delete(id));
  }

  selectAndScrollTo(id: string): boolean {
    const index = this.filteredIndexMap.get(id);
    if (index === undefined) return false;
    this.select(id);
    this.virtualScroller?.scrollToIndex(index, 'center');
    this.updateAllRowClasses();
    return true;
  }

  private onRowClick(row: ListRow, event: MouseEvent): void {
    this.changeSelection((s) =>
      sel.clickRow(s, this.visibleIds(), this.filteredIndexMap, row.id, { ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey }),
    );
  }

  private onRowContextMenu(row: ListRow, event: MouseEvent): void {
    if (!this.selectedIds.has(row.id)) this.select(row.id);
    this.showContextMenu(event.clientX, event.clientY);
  }

  updateSelectionClasses(previousFocus: string | null): void {
    // Only the drawn rows carry classes, and there are never more than a screenful of them.
    this.updateAllRowClasses();
    const target = this.pendingScrollToId ?? (this.focusedId !== previousFocus ? this.focusedId : null);
    this.pendingScrollToId = null;
    if (target === null || !this.virtualScroller) return;
    const index = this.filteredIndexMap.get(target);
    if (index === undefined) return;
    this.virtualScroller.scrollToIndex(index, 'nearest');
    requestAnimationFrame(() => this.updateAllRowClasses());
  }

  private updateAllRowClasses(): void {
    for (const tr of this.tbody?.querySelectorAll<HTMLElement>('tr[data-id]') ?? []) {
      const id = tr.dataset['id'] ?? '';
      const selected = this.selectedIds.has(id);
      tr.classList.toggle('selected', selected);
      tr.classList.toggle('focused', id === this.focusedId);
      tr.setAttribute('aria-selected', selected ? 'true' : 'false');
    }
  }

  /** The selected rows in the order they were selected (the gain tools work on this). */
  getSelectedItems(): ListRow[] {
    const out: ListRow[] = [];
    for (const id of this.selectedIds) {
      if (id.startsWith(REFERENCE_PREFIX)) continue;
      const row = this.itemMap.get(id);
      if (row) out.push(row);
    }
    return out;
  }

  /** The selected rows in list order (copying and dragging use this order). */
  getSelectedInListOrder(): ListRow[] {
    return this.items.filter((r) => this.selectedIds.has(r.id));
  }

  getFilteredSelectedItems(): ListRow[] {
    if (this.selectedIds.size === 0) return [];
    return this.filteredItems.filter((r) => this.selectedIds.has(r.id));
  }

  getNextFileId(id: string): string | null {
    const index = this.filteredIndexMap.get(id);
    if (index === undefined) return null;
    return this.filteredItems[index + 1]?.id ?? null;
  }

  getVisiblePageInfo(): sel.PageInfo {
    const box = this.container.querySelector<HTMLElement>('.file-list-table-container');
    const header = box?.querySelector<HTMLElement>('thead')?.offsetHeight ?? 0;
    const reference = box?.querySelector<HTMLElement>('tbody.reference-tbody')?.offsetHeight ?? 0;
    const usable = (box?.clientHeight ?? 0) - header - reference;
    return sel.visiblePageInfo(box?.scrollTop ?? 0, usable, getRowHeightFromCSS(), this.filteredItems.length);
  }

  // ---- sorting ------------------------------------------------------------------

  sort(key: SortKey): void {
    this.sortState = nextSortState(this.sortState, key);
    this.sortItems();
    this.updateSortIndicators();
    // The visible rows keep their set and take the new order (all rows when none is hidden).
    const all = this.filteredItems.length === this.items.length;
    this.setVisible(all ? [...this.items] : this.items.filter((r) => this.filteredIndexMap.has(r.id)));
  }

  sortItems(): void {
    if (!this.sortState) return;
    this.items = sortRows(this.items, this.sortState, this.loudnessView.adjusted);
  }

  clearSort(): void {
    this.sortState = null;
    this.updateSortIndicators();
  }

  updateSortIndicators(): void {
    for (const th of this.container.querySelectorAll<HTMLElement>('th.sortable')) {
      const key = th.dataset['sort'] ?? '';
      if (!isSortKey(key)) continue;
      th.querySelector('.sort-arrow')?.remove();
      th.insertAdjacentHTML('beforeend', sortIndicator(key, this.sortState).markup);
    }
  }

  // ---- columns ------------------------------------------------------------------

  private emitColumnSettingsChanged(): void {
    if (!this.isSyncingColumns) this.emit('column-settings-changed', null);
  }

  applyColumnVisibility(): void {
    this.columnLayout.applyVisibility();
  }

  markColumnSettingsDirty(): void {
    this.columnSettingsDirty = true;
    if (this.isTabActive()) this.syncColumnSettings();
  }

  syncColumnSettings(): void {
    this.columnSettingsDirty = false;
    this.isSyncingColumns = true;
    try {
      this.columnLayout.reload();
      this.settingsPopup.loadFromStorage();
      this.render();
    } finally {
      this.isSyncingColumns = false;
    }
  }

  resetColumnOrder(): void {
    this.columnLayout.resetOrder();
    this.render();
  }

  resetColumnWidths(): void {
    this.columnLayout.reloadWidths();
  }

  resetColumnVisibility(): void {
    let stored: unknown;
    try {
      stored = configService.get('ui').columnVisibility;
    } catch {
      stored = undefined;
    }
    this.settingsPopup.setToggleStates(stored);
    this.columnLayout.setVisibility(this.settingsPopup.getToggleStates());
  }

  // ---- menus and the header -------------------------------------------------------

  private interactionButtons() {
    return html`<button type="button" class="actions-menu-btn" tabindex="-1" title="${t('fileList.button.gainActions')}">⋯<span class="css-arrow css-arrow--down"></span></button><button type="button" class="display-settings-btn" tabindex="-1" title="${t('fileList.button.viewSettings')}">${raw(SVG_SLIDERS)}</button>`;
  }

  /** Wires the header and the table after each render. */
  private wireInteraction(): void {
    const actions = this.container.querySelector<HTMLElement>('.actions-menu-btn');
    const display = this.container.querySelector<HTMLElement>('.display-settings-btn');
    for (const button of [actions, display]) button?.addEventListener('mousedown', (e) => e.preventDefault());
    actions?.addEventListener('click', () => {
      this.actionsMenu.selectedCount = this.selectedIds.size;
      this.actionsMenu.hasReference = this.gainActions?.hasReference() ?? false;
      this.actionsMenu.toggle(actions);
    });
    display?.addEventListener('click', () => {
      this.settingsPopup.setColumnOrder(this.columnLayout.getColumnOrder());
      this.settingsPopup.open(display);
    });
    const thead = this.container.querySelector<HTMLElement>('thead');
    thead?.addEventListener('mousedown', (e) => {
      if (e.target instanceof Element && e.target.closest('th.sortable')) e.preventDefault();
    });
    thead?.addEventListener('click', (e) => {
      const th = e.target instanceof Element ? e.target.closest<HTMLElement>('th.sortable') : null;
      const key = th?.dataset['sort'] ?? '';
      if (!th || !isSortKey(key) || isHeaderDragActive()) return;
      if (th.getBoundingClientRect().right - e.clientX <= 5 && !/col-(status|waveform|loop|clip|distortion|non-zero-cross|silence|channel-mismatch)\b/.test(th.className)) return;
      this.sort(key);
    });
    thead?.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      this.settingsPopup.setColumnOrder(this.columnLayout.getColumnOrder());
      this.settingsPopup.openAt(e.clientX, e.clientY);
    });
    this.columnLayout.applyToTable(this.container.querySelector<HTMLTableElement>('table.file-list-table'));
    this.rowDrag.setupRowDrag();
  }

  showContextMenu(x: number, y: number): void {
    this.contextMenu.show(x, y, {
      selectedFiles: this.getSelectedInListOrder(),
      allFiles: [...this.items],
      hasReference: this.gainActions?.hasReference() ?? false,
      clickedFile: this.selectedIds.size === 1 ? (this.itemMap.get([...this.selectedIds][0]!) ?? null) : null,
    });
  }

  setContextMenuCallbacks(replace: ReplaceableOperations): void {
    this.contextMenu.updateCallbacks(replace);
  }

  /** The player's gain tools connect here; until then their menu entries are disabled. */
  setGainActions(gain: GainActions | null): void {
    this.gainActions = gain;
    this.contextMenu.setGainActions(gain);
    this.actionsMenu.setGainActions(gain);
  }

  /** The gain tools' loudness display (label and corrected values) for sorting and copying. */
  setLoudnessView(view: LoudnessView): void {
    this.loudnessView = view;
  }

  /**
   * Operations that other areas own (list documents: "save", "saveAs", "openSession";
   * the gain history: "undo", "redo"). The list's own "reanalyze" is built in.
   */
  setListAction(action: string, handler: (() => void) | null): void {
    if (handler) this.listActions.set(action, handler);
    else this.listActions.delete(action);
  }

  private runListAction(action: string): boolean {
    if (action === 'reanalyze') {
      this.reloadAllFiles();
      return true;
    }
    const handler = this.listActions.get(action);
    handler?.();
    return handler !== undefined;
  }

  loadReferenceFromPath(path: string, gain: number): void {
    const handler = this.listActions.get('loadReferenceFromPath') as ((p: string, g: number) => void) | undefined;
    handler?.(path, gain);
  }

  private menuOperations(): MenuOperations {
    return {
      play: () => {},
      stop: () => {},
      exportSelected: () => {},
      exportAll: () => {},
      selectAll: () => this.selectAll(),
      deleteSelected: () => this.removeFiles([...this.selectedIds]),
      copyFiles: () => void this.copySelectedFiles(),
      copyPaths: () => void this.copySelectedPaths(),
      copyInfo: () => void this.copySelectedInfo(),
      openInExternalEditor: (paths) => void openInExternalEditor(paths),
      showInFileManager: (paths) => void showInFileManager(paths),
      showFileProperties: (paths) => void showFileProperties(paths),
      reanalyzeSelected: () => this.reanalyzeSelected(),
      reloadAllFiles: () => this.reloadAllFiles(),
      loadReferenceFromPath: (path, gain) => this.loadReferenceFromPath(path, gain),
    };
  }

  // ---- copying and dragging out ---------------------------------------------------

  async copySelectedInfo(): Promise<void> {
    await copyInfo(this.getSelectedInListOrder(), this.loudnessView);
  }

  async copySelectedPaths(): Promise<void> {
    if (await copyPaths(this.getSelectedInListOrder())) {
      (window as unknown as { toast?: { info?: (s: string) => void } }).toast?.info?.(t('toast.clipboardCopied'));
    }
  }

  async copySelectedFiles(): Promise<void> {
    await copyFiles(this.getSelectedInListOrder());
  }

  convertErrorMessage(text: string): string {
    return convertErrorMessage(text);
  }

  openSelectedInExternalEditor(): void {
    const paths = pathsOf(this.getSelectedInListOrder());
    if (paths.length > 0) void openInExternalEditor(paths);
  }

  private dragPathsFor(id: string): string[] {
    const row = this.itemMap.get(id);
    if (!row?.fullPath) return [];
    return this.selectedIds.has(id) ? pathsOf(this.getSelectedInListOrder()) : [row.fullPath];
  }

  // ---- keys ---------------------------------------------------------------------

  private keyHost(): KeyHost {
    return {
      visibleCount: () => this.filteredItems.length,
      focusedIndex: () => (this.focusedId === null ? -1 : (this.filteredIndexMap.get(this.focusedId) ?? -1)),
      focusedId: () => this.focusedId,
      hasAnchorOrFocus: () => (this.selectionAnchorId ?? this.focusedId) !== null,
      pageInfo: () => this.getVisiblePageInfo(),
      moveTo: (index, range, scrollTo) => {
        const id = this.filteredItems[index]?.id;
        if (!id) return;
        if (scrollTo) this.pendingScrollToId = id;
        const from = this.selectionAnchorId ?? this.focusedId;
        if (range && from !== null) this.selectRange(from, id);
        else this.select(id);
      },
      scrollContainerToEdge: (edge) => {
        const box = this.container.querySelector<HTMLElement>('.file-list-table-container');
        if (!box) return;
        if (this.virtualScroller) this.virtualScroller.setScrollTop(edge === 'top' ? 0 : box.scrollHeight);
        else box.scrollTop = edge === 'top' ? 0 : box.scrollHeight;
      },
      selectAll: () => this.selectAll(),
      copySelectedFiles: () => void this.copySelectedFiles(),
      runAction: (action) => this.runKeyAction(action),
    };
  }

  private runKeyAction(action: string): boolean {
    const gain = this.gainActions;
    switch (action) {
      case 'copyInfo': void this.copySelectedInfo(); return true;
      case 'copyPaths': void this.copySelectedPaths(); return true;
      case 'addFiles': void this.openFileDialog(); return true;
      case 'deleteFiles':
        if ((this.focusedId ?? '').startsWith(REFERENCE_PREFIX)) {
          gain?.clearReference();
          return gain !== null;
        }
        this.removeFiles([...this.selectedIds]);
        return true;
      case 'search': {
        const box = this.container.querySelector<HTMLInputElement>('.file-list-search-input');
        if (!box) return false;
        box.focus();
        if (box.value) box.select();
        return true;
      }
      case 'gainUp': gain?.adjustGainForSelected(gain.getNormalStep()); return gain !== null;
      case 'gainDown': gain?.adjustGainForSelected(-gain.getNormalStep()); return gain !== null;
      case 'gainFineUp': gain?.adjustGainForSelected(gain.getFineStep()); return gain !== null;
      case 'gainFineDown': gain?.adjustGainForSelected(-gain.getFineStep()); return gain !== null;
      case 'gainReset': gain?.resetGainForSelected(); return gain !== null;
      case 'normalize': gain?.normalizeSelected(); return gain !== null;
      case 'normalizeRelative': gain?.relativeNormalizeSelected(); return gain !== null;
      case 'gainPopup': gain?.openGainPopup(); return gain !== null;
      case 'resetPlaybackRange': gain?.resetRangeForSelected(); return gain !== null;
      case 'normalizeAll': gain?.normalizeAll(); return gain !== null;
      case 'matchLufs': gain?.matchLufsAll(); return gain !== null;
      case 'referencePlay': gain?.playReference(); return gain !== null;
      case 'setReference': gain?.setSelectedAsReference(); return gain !== null;
      case 'clearReference': gain?.clearReference(); return gain !== null;
      default: return this.runListAction(action);
    }
  }

  // ---- drawing ------------------------------------------------------------------

  render(): void {
    this.virtualScroller?.destroy();
    this.virtualScroller = null;
    const empty = this.items.length === 0;
    const scrollClass = isMac() ? 'file-list-no-native-scrollbar' : 'themed-scrollbar';
    const header = renderHeaderCells(this.sortState, this.loudnessView.lufsHeader());
    const searchCaret = this.styles.searchCaret();
    this.container.innerHTML = html`<div class="file-list-header">${searchBoxHtml(this.searchText)}<div class="header-spacer"></div>${this.interactionButtons()}${viewStyleButtonHtml()}</div>
<div class="view-style-bar-container"></div>
<div class="file-list-table-container ${scrollClass}${empty ? ' file-list-table-container--empty' : ''}">
<table class="file-list-table" role="grid"><thead><tr>${header}</tr></thead><tbody class="reference-tbody"></tbody><tbody class="file-list-body"></tbody></table>
${empty ? html`<div class="file-list-empty"><div class="file-list-empty-title">${t('fileList.empty.title')}</div><div class="file-list-empty-hint">WAV / AIFF / FLAC / OGG / MP3 / M4A / AAC | ${modifierKeyLabel()}+Drop = ${t('fileList.folder.includeSubfolders')}</div></div>` : ''}
</div>`.markup;
    if (this.dragTooltip) this.container.appendChild(this.dragTooltip);
    installFileOpsButton(this.container.querySelector('.file-list-header'), this);
    renderedHook?.(this);
    this.styles.wireHeader(searchCaret);
    this.tbody = this.container.querySelector<HTMLTableSectionElement>('tbody.file-list-body');
    const scrollContainer = this.container.querySelector<HTMLElement>('.file-list-table-container');
    this.wireInteraction();
    if (empty || !this.tbody || !scrollContainer) return;
    // The rows' metadata answers wait while the list scrolls: the frames come first.
    scrollContainer.addEventListener('scroll', () => metadataLimiter.holdFor(kMetadataHoldMs), { passive: true });
    // Added before the scroller's own listener: rows drawn for this step see the flag.
    scrollContainer.addEventListener('scroll', () => this.noteScrollStep(), { passive: true });
    this.virtualScroller = new VirtualScroller<ListRow>({
      container: scrollContainer,
      tbody: this.tbody,
      rowHeight: getRowHeightFromCSS(),
      overscan: LIST_OVERSCAN,
      renderRow: (row) => this.createRowElement(row),
      refillRow: (tr, row) => this.refillRowElement(tr, row),
      onRowClick: (row, _index, event) => this.onRowClick(row, event),
      onRowDblClick: (row) => this.emit('file-activated', row.id),
      onRowContextMenu: (row, _index, event) => this.onRowContextMenu(row, event),
    });
    this.virtualScroller.setItems(this.filteredItems);
  }

  createRowElement(row: ListRow): HTMLElement {
    const tr = makeRowElement(row, this.selectedIds.has(row.id), this.focusedId === row.id, this.dirtiness?.isItemDirty(row) ?? false);
    // The element may show other rows later: the hover names the row it shows then.
    tr.addEventListener('pointerenter', () => this.emit('row-hover', tr.dataset['id'] ?? ''));
    refreshCellHighlights(tr, this.filter.getResult(row.id));
    if (this.deferringWaveforms()) this.createWaveformPlaceholder(tr, row);
    else this.renderWaveformForRow(tr, row);
    this.columnLayout.applyToRow(tr);
    rowDecorator?.(tr, row, this);
    inkRow(tr);
    return tr;
  }

  /**
   * Draws `row` into an element drawn for another row: only the cells that differ are made
   * anew, and the thumbnail is drawn into the same canvas.
   */
  refillRowElement(tr: HTMLElement, row: ListRow): void {
    const canvas = tr.querySelector<HTMLCanvasElement>('.col-waveform canvas.waveform-thumbnail');
    refillRowCells(tr, row, this.selectedIds.has(row.id), this.focusedId === row.id, this.dirtiness?.isItemDirty(row) ?? false);
    refreshCellHighlights(tr, this.filter.getResult(row.id));
    if (this.deferringWaveforms()) this.createWaveformPlaceholder(tr, row, canvas);
    else this.renderWaveformForRow(tr, row, canvas);
    // A row in the table took every change of the columns; one waiting aside did not.
    if (!tr.isConnected) this.columnLayout.applyToRow(tr);
    rowDecorator?.(tr, row, this);
    // After the decorator: the backing under the text follows the loudness tint it set.
    inkRow(tr);
  }

  /**
   * `canvas`: a thumbnail canvas to draw into again instead of making one. `draw` false
   * leaves the canvas undrawn (a reused one is cleared) for `renderPendingWaveforms`.
   */
  renderWaveformForRow(tr: HTMLElement, row: ListRow, canvas: HTMLCanvasElement | null = null, draw = true): void {
    const cell = tr.querySelector<HTMLElement>('.col-waveform');
    if (!cell) return;
    const box = document.createElement('div');
    box.className = 'waveform-container';
    const target = canvas ?? createThumbnailCanvas();
    box.appendChild(target);
    cell.replaceChildren(box);
    const waveform = row.audioInfo?.waveform;
    if (waveform && draw) drawWaveform(target, waveform, { loop: getLoopInfo(row), playing: false, gainDb: row.gain });
    else if (canvas) canvas.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
    if (row.status === 'ready' && row.audioInfo) box.appendChild(createAnomalyOverlay(row.audioInfo, THUMBNAIL_WIDTH));
  }

  /** The thumbnail cell with its overlays and an undrawn canvas, drawn once scrolling stops. */
  createWaveformPlaceholder(tr: HTMLElement, row: ListRow, canvas: HTMLCanvasElement | null = null): void {
    this.renderWaveformForRow(tr, row, canvas, false);
    this.pendingWaveforms.add(tr);
  }

  private deferringWaveforms(): boolean {
    return this.isScrolling && isWaveformDeferEnabled();
  }

  private noteScrollStep(): void {
    if (!isWaveformDeferEnabled()) return;
    this.isScrolling = true;
    if (this.scrollingTimer !== null) clearTimeout(this.scrollingTimer);
    this.scrollingTimer = setTimeout(() => {
      this.scrollingTimer = null;
      this.isScrolling = false;
      this.renderPendingWaveforms();
    }, kWaveformDeferMs);
  }

  /** Draws the postponed thumbnails of the rows still in the document, forgetting every one. */
  renderPendingWaveforms(): void {
    for (const tr of this.pendingWaveforms) {
      const row = tr.isConnected ? this.itemMap.get(tr.dataset['id'] ?? '') : undefined;
      const canvas = tr.querySelector<HTMLCanvasElement>('.col-waveform canvas.waveform-thumbnail');
      const waveform = row?.audioInfo?.waveform;
      // The playing row's thumbnail was drawn in its playing colour when it was decorated.
      if (row && canvas && waveform && !tr.classList.contains('playing')) drawWaveform(canvas, waveform, { loop: getLoopInfo(row), playing: false, gainDb: row.gain });
    }
    this.pendingWaveforms.clear();
  }

  /** The rows drawn in the document now (tests and benchmarks read it). */
  getDrawnRowCount(): number {
    return this.tbody?.querySelectorAll('tr[data-id]').length ?? 0;
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.analysis.stop();
    this.hideDragTooltip();
    this.documents.destroy();
    closeSessionMenu(this);
    this.contextMenu.close();
    this.actionsMenu.close();
    this.settingsPopup.destroy();
    this.columnLayout.destroy();
    this.rowDrag.destroy();
    if (this.statusFrame !== null) cancelAnimationFrame(this.statusFrame);
    if (this.scrollerRefreshFrame !== null) cancelAnimationFrame(this.scrollerRefreshFrame);
    if (this.scrollingTimer !== null) clearTimeout(this.scrollingTimer);
    this.pendingWaveforms.clear();
    this.styles.destroy();
    this.stopGainModeWatch();
    this.virtualScroller?.destroy();
    this.virtualScroller = null;
    this.events.clear();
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
