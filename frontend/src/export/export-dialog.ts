// The export dialog: the files to export with their properties before and after, the
// destination, the format for all files or per file, the options; then one
// `start_export`, followed on "export:event" row by row, with cancel, a summary and
// verification of what was written.
//
//   await openExportDialog(rows)   // rows: ExportSourceRow[] (path, name, header values)
//
// One instance serves the page; each opening starts afresh.

import { t } from '../app/i18n';
import { invoke, listen, type UnlistenFn } from '../app/ipc';
import { html } from '../app/markup';
import { focusVisibleFileList, holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { Toast } from '../app/toast';
import { clearSelection, clickRow, select, selectAll, selectRange, type Selection } from '../filelist/selection';
import { loadExportSettings, saveExportSettings } from './export-settings';
import { ExportFormatPanel } from './format-panel';
import {
  STRIP_FLAGS,
  buildEntries,
  buildExportRequest,
  commonParentFolder,
  decodeCommandError,
  defaultAdvancedOptions,
  defaultFormatSettings,
  defaultMaxConcurrent,
  depthBits,
  effectiveSettings,
  formatDuration,
  formatGain,
  hasChanges,
  predictOutput,
  resolveOutputClashes,
  sanitizeFilenameAffix,
  sourceBitRateLabel,
  sourceDepthLabel,
  sourceFormatLabel,
  type AdvancedOptions,
  type ConflictPolicy,
  type ExportFileEntry,
  type ExportSourceRow,
  type FormatSettings,
  type OutputClash,
} from './model';
import { ExportVirtualList } from './virtual-list';
import type { ExportEventPayload, ExportLogEntry, ExportVerifyResult as VerifyResult } from '../app/commands';

export type { ExportLogEntry, VerifyResult };

const kModalId = 'export-dialog';
const kShortcutGraceMs = 1000;
const kEditGlyph = '⚙';

export async function verifyExport(entries: ExportLogEntry[]): Promise<VerifyResult[]> {
  return invoke('verify_export', { entries });
}

type SortKey = 'name' | 'duration' | 'beforeFormat' | 'beforeCh' | 'beforeBitDepth' | 'beforeBitRate' | 'beforeSampleRate'
  | 'afterFormat' | 'afterCh' | 'afterBitDepth' | 'afterBitRate' | 'afterSampleRate' | 'gain' | 'status';

interface Column {
  key: SortKey | null;
  label: string;
  cls: string;
}

const kColumns: Column[] = [
  { key: 'name', label: 'export.columnName', cls: 'name' },
  { key: 'duration', label: 'export.columnDuration', cls: 'duration' },
  { key: 'beforeFormat', label: 'export.columnFormat', cls: 'before' },
  { key: 'beforeCh', label: 'export.columnChannels', cls: 'before' },
  { key: 'beforeBitDepth', label: 'export.columnBitDepth', cls: 'before' },
  { key: 'beforeBitRate', label: 'export.columnBitRate', cls: 'before' },
  { key: 'beforeSampleRate', label: 'export.columnSampleRate', cls: 'before' },
  { key: 'afterFormat', label: 'export.columnFormat', cls: 'after' },
  { key: 'afterCh', label: 'export.columnChannels', cls: 'after' },
  { key: 'afterBitDepth', label: 'export.columnBitDepth', cls: 'after' },
  { key: 'afterBitRate', label: 'export.columnBitRate', cls: 'after' },
  { key: 'afterSampleRate', label: 'export.columnSampleRate', cls: 'after' },
  { key: 'gain', label: 'export.columnGain', cls: 'after' },
  { key: null, label: '', cls: 'edit' },
  { key: 'status', label: 'export.columnStatus', cls: 'status' },
];

class ExportDialog {
  private files: ExportFileEntry[] = [];
  private view: ExportFileEntry[] = [];
  private outputDir = '';
  private conflictPolicy: ConflictPolicy = 'rename';
  private exportChangedOnly = false;
  private globalSettings: FormatSettings = defaultFormatSettings();
  private advanced: AdvancedOptions = defaultAdvancedOptions();
  private advancedExpanded = false;
  private isExporting = false;
  private exportId: string | null = null;
  private cancelPending = false;
  private completed = 0;
  private errors = 0;
  private skipped = 0;
  private exportLog: ExportLogEntry[] = [];
  private verifyOutcome = new Map<string, VerifyResult>();
  // The list's own selection rules, over the ids in the order shown.
  private readonly selection: Selection = { selected: new Set(), focus: null, anchor: null };
  private viewIds: string[] = [];
  private viewIndex = new Map<string, number>();
  private sortKey: SortKey | null = null;
  private sortDir: 'asc' | 'desc' = 'asc';
  private openedAt = 0;
  private root: HTMLElement | null = null;
  private panel: ExportFormatPanel | null = null;
  private list: ExportVirtualList<ExportFileEntry> | null = null;
  private toast: Toast | null = null;
  private unlisten: UnlistenFn | null = null;
  private sub: { close: () => void } | null = null;
  private expandSaveTimer: ReturnType<typeof setTimeout> | null = null;
  private unfollowList: (() => void) | null = null;
  private readonly onKey = (event: KeyboardEvent) => this.handleKey(event);

  get isOpen(): boolean {
    return this.root !== null;
  }

  async open(rows: readonly ExportSourceRow[]): Promise<boolean> {
    if (this.root) return true;
    const files = buildEntries(rows);
    if (files.length === 0) {
      console.warn('[ExportDialog] エクスポート可能なファイルがありません');
      return false;
    }
    this.files = files;
    this.setView([...files]);
    clearSelection(this.selection);
    this.sortKey = null;
    this.sortDir = 'asc';
    this.isExporting = false;
    this.exportId = null;
    this.completed = this.errors = this.skipped = 0;
    this.exportLog = [];
    this.verifyOutcome.clear();
    this.outputDir = '';
    this.conflictPolicy = 'rename';
    this.exportChangedOnly = false;
    this.globalSettings = defaultFormatSettings();
    this.advanced = defaultAdvancedOptions();
    this.advancedExpanded = false;

    const saved = loadExportSettings();
    if (saved) {
      if (saved.outputDir) this.outputDir = saved.outputDir;
      // The dialog offers no "skip"; a saved one falls back to the default.
      this.conflictPolicy = saved.conflictPolicy === 'overwrite' ? 'overwrite' : 'rename';
      this.exportChangedOnly = saved.exportChangedOnly;
      this.globalSettings = saved.formatSettings;
      this.advanced = saved.advancedOptions;
      this.advancedExpanded = saved.advancedOptionsExpanded;
    }
    if (!this.outputDir) {
      try {
        const dir = await invoke('get_document_dir');
        if (dir) this.outputDir = dir;
      } catch {
        const first = files[0]!.fullPath;
        const cut = Math.max(first.lastIndexOf('/'), first.lastIndexOf('\\'));
        if (cut > 0) this.outputDir = first.slice(0, cut);
      }
    }
    this.build();
    pushModal(kModalId);
    this.openedAt = performance.now();
    holdKeys(this.onKey);
    try {
      this.unlisten = await listen('export:event', (e) => this.handleEvent(e.payload));
    } catch (error) {
      console.error('[ExportDialog] イベント購読エラー:', error);
    }
    return true;
  }

  close(): void {
    if (!this.root || this.isExporting) return;
    this.sub?.close();
    releaseKeys(this.onKey);
    this.unlisten?.();
    this.unlisten = null;
    if (this.expandSaveTimer) clearTimeout(this.expandSaveTimer);
    this.expandSaveTimer = null;
    this.unfollowList?.();
    this.unfollowList = null;
    this.list?.destroy();
    this.list = null;
    this.panel?.destroy();
    this.panel = null;
    this.toast?.dispose();
    this.toast = null;
    this.root.remove();
    this.root = null;
    popModal(kModalId);
    requestAnimationFrame(() => focusVisibleFileList());
  }

  // ---- building ----

  private q<T extends HTMLElement = HTMLElement>(selector: string): T {
    return this.root!.querySelector<T>(selector)!;
  }

  private build(): void {
    const overlay = document.createElement('div');
    overlay.className = 'export-dialog-overlay';
    overlay.innerHTML = html`
      <div class="export-dialog" role="dialog" aria-modal="true">
        <div class="export-header"><h2>${t('export.title')}</h2><button type="button" class="export-close" aria-label="${t('export.button.close')}">×</button></div>
        <div class="export-output-row">
          <label>${t('export.outputDir')}</label>
          <input type="text" class="export-output-dir" readonly>
          <button type="button" class="export-browse">...</button>
          <button type="button" class="export-open-folder" title="${t('export.openFolder')}">${t('export.openFolder')}</button>
        </div>
        <div class="export-panel-host"></div>
        <div class="export-table">
          <div class="export-table-head">
            <div class="export-head-groups"><span class="before">${t('export.columnBefore')}</span><span class="after">${t('export.columnAfter')}</span></div>
            <div class="export-head-cells">${kColumns.map((c) => html`<span class="export-cell ${c.cls}" data-sort="${c.key ?? ''}">${c.label ? t(c.label) : ''}</span>`)}</div>
          </div>
          <div class="export-list-host" tabindex="0"></div>
        </div>
        <div class="export-progress" hidden><div class="export-progress-bar"><div class="export-progress-fill"></div></div><span class="export-progress-text"></span></div>
        <div class="export-options">
          <div class="export-option"><span>${t('export.targetLabel')}</span>
            <button type="button" class="export-toggle" data-target="all">${t('export.target.all')}</button>
            <button type="button" class="export-toggle" data-target="changedOnly">${t('export.target.changedOnly')}</button></div>
          <div class="export-option"><span>${t('export.conflictLabel')}</span>
            <button type="button" class="export-toggle" data-conflict="overwrite">${t('export.conflict.overwrite')}</button>
            <button type="button" class="export-toggle" data-conflict="rename">${t('export.conflict.rename')}</button></div>
          <button type="button" class="export-advanced-toggle">${t('export.advancedOptions')}</button>
          <div class="export-advanced" hidden>
            <div class="export-option"><span>${t('export.hierarchyLabel')}</span>
              <button type="button" class="export-toggle" data-hierarchy="none">${t('export.hierarchy.none')}</button>
              <button type="button" class="export-toggle" data-hierarchy="preserve">${t('export.hierarchy.preserve')}</button></div>
            <div class="export-option"><span>${t('export.filenameLabel')}</span>
              <input type="text" class="export-prefix" maxlength="50" placeholder="${t('export.filename.prefix')}">
              <input type="text" class="export-suffix" maxlength="50" placeholder="${t('export.filename.suffix')}"></div>
            <div class="export-option"><span title="${t('export.metadataStrip.tip')}">${t('export.metadataStripLabel')}</span>
              <button type="button" class="export-toggle" data-strip="none" title="${t('export.metadataStrip.none.tip')}">${t('export.metadataStrip.none')}</button>
              <span class="export-sep"></span>
              ${STRIP_FLAGS.map((f) => html`<button type="button" class="export-toggle" data-strip="${f}" title="${t(`export.metadataStrip.${f}.tip`)}">${t(`export.metadataStrip.${f}`)}</button>`)}</div>
          </div>
        </div>
        <div class="export-actions">
          <button type="button" class="export-verify" hidden>${t('export.verify')}</button>
          <button type="button" class="export-close-btn">${t('export.button.close')}</button>
          <button type="button" class="export-start">${t('export.button.export')}</button>
        </div>
      </div>`.toString();
    document.body.appendChild(overlay);
    this.root = overlay;
    this.toast = new Toast(this.q('.export-dialog'));

    this.panel = new ExportFormatPanel({
      container: this.q('.export-panel-host'),
      settings: this.globalSettings,
      onChange: (s) => {
        this.globalSettings = s;
        this.optionChanged();
      },
    });
    this.globalSettings = this.panel.getSettings();
    const rowHeight = Number.parseInt(getComputedStyle(overlay).getPropertyValue('--export-row-height'), 10);
    this.list = new ExportVirtualList<ExportFileEntry>({
      container: this.q('.export-list-host'),
      rowHeight: Number.isNaN(rowHeight) ? 25 : rowHeight,
      overscan: 10,
      renderRow: (file, index, row) => this.renderRow(file, index, row),
      onRowClick: (index, event) => this.rowClick(index, event),
      onRowContextMenu: (index, event) => {
        event.preventDefault();
        this.editRow(index);
      },
    });
    this.followListScroll();
    this.q('.export-output-dir').setAttribute('value', this.outputDir);
    (this.q<HTMLInputElement>('.export-output-dir')).value = this.outputDir;
    this.q<HTMLInputElement>('.export-prefix').value = this.advanced.filenamePrefix;
    this.q<HTMLInputElement>('.export-suffix').value = this.advanced.filenameSuffix;
    overlay.addEventListener('click', (event) => this.handleClick(event));
    overlay.addEventListener('input', (event) => this.handleInput(event));
    this.resetExportState();
    this.renderOptions();
  }

  /**
   * Sizes each fixed column to what it shows in the current language and text size: its
   * header (wrapping between words, at most two lines where its script breaks anywhere)
   * and the widest of its values over every file, measured bold as a changed value is
   * drawn. Widths are kept in em, so they follow the text size; the header and every row
   * share them through one style property.
   */
  private fitColumns(): void {
    const table = this.q('.export-table');
    const head = this.q('.export-head-cells');
    const headers = Array.from(head.querySelectorAll<HTMLElement>('.export-cell'));
    const values = columnTexts(this.files, this.globalSettings);
    const probe = (cls: string, width: 'min-content' | 'max-content', content: string | HTMLElement) => {
      const el = document.createElement('span');
      el.className = `${cls} export-head-probe`;
      el.style.width = width;
      el.append(content);
      head.appendChild(el);
      return el;
    };
    const editButton = () => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'export-row-edit';
      button.textContent = kEditGlyph;
      return button;
    };
    const probes = headers.map((cell, i) => {
      const text = cell.textContent ?? '';
      const shown: (string | HTMLElement)[] = cell.classList.contains('edit') ? [editButton()] : values[i] ?? [];
      return {
        word: probe(cell.className, 'min-content', text),
        line: probe(cell.className, 'max-content', text),
        values: shown.map((v) => probe(`${cell.className} changed`, 'max-content', v)),
      };
    });
    // One layout for every probe: read all sizes before removing any.
    const sizeOf = (el: HTMLElement) => {
      const style = getComputedStyle(el);
      const padding = (Number.parseFloat(style.paddingLeft) || 0) + (Number.parseFloat(style.paddingRight) || 0);
      return { content: el.getBoundingClientRect().width - padding, padding, em: Number.parseFloat(style.fontSize) || 12 };
    };
    const tracks = probes.map(({ word, line, values: shown }) => {
      const w = sizeOf(word);
      const l = sizeOf(line);
      const header = Math.max(w.content, Math.min(l.content, l.content / 2 + l.em));
      const widest = Math.max(header, ...shown.map((el) => sizeOf(el).content));
      // Rounded up, with a pixel to spare, so that sub-pixel layout never cuts a value.
      return `calc(${Math.ceil((widest / l.em) * 1000) / 1000}em + ${l.padding + 1}px)`;
    });
    for (const p of probes) for (const el of [p.word, p.line, ...p.values]) el.remove();
    const fixed = (i: number, least: number) => `max(${least}px, ${tracks[i]})`;
    const least = ['160px', fixed(1, 64), ...tracks.slice(2, 13).map((_, i) => fixed(i + 2, 56)), fixed(13, 32), fixed(14, 40)];
    const columns = [`minmax(${least[0]}, 1fr)`, ...least.slice(1, -1), `minmax(${least.at(-1)}, 160px)`];
    table.style.setProperty('--export-columns', columns.join(' '));
    // Where the columns need more than the window gives (large text in a small window) the
    // list scrolls sideways, and its rows are drawn as wide as their columns.
    table.style.setProperty('--export-min-width', `calc(${least.join(' + ')})`);
  }

  /** Keeps the header over the columns of the list: its scroll bar's room, its sideways scroll. */
  private followListScroll(): void {
    const table = this.q('.export-table');
    const head = this.q('.export-table-head');
    const scroller = this.list!.element;
    const onScroll = () => {
      head.style.transform = scroller.scrollLeft === 0 ? '' : `translateX(${-scroller.scrollLeft}px)`;
    };
    const gutter = () => table.style.setProperty('--export-gutter', `${scroller.offsetWidth - scroller.clientWidth}px`);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(gutter);
    resize?.observe(scroller);
    gutter();
    this.unfollowList = () => {
      scroller.removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }

  // ---- rendering ----

  private renderRow(file: ExportFileEntry, index: number, row: HTMLElement): void {
    const s = effectiveSettings(file, this.globalSettings);
    const { before, after } = rowTexts(file, s);
    const changes = hasChanges(file, s);
    const verified = this.verifyOutcome.get(file.id);
    row.dataset.fileId = file.id;
    row.dataset.status = file.status;
    row.classList.toggle('selected', this.selection.selected.has(file.id));
    row.classList.toggle('focused', index === this.focusIndex());
    row.innerHTML = html`
      <span class="export-cell name" title="${file.fullPath}">${file.name}</span>
      <span class="export-cell duration">${formatDuration(file.duration)}</span>
      ${before.map((v) => html`<span class="export-cell before">${v}</span>`)}
      ${after.map((v, i) => html`<span class="export-cell after${v !== before[i] ? ' changed' : ''}">${v}</span>`)}
      <span class="export-cell after gain${file.gain !== 0 ? ' changed' : ''}">${formatGain(file.gain)}</span>
      <span class="export-cell edit"><button type="button" class="export-row-edit${file.overrideSettings ? ' custom' : ''}" title="${t('export.formatSettings.title')}">${kEditGlyph}</button></span>
      ${this.statusCell(file, changes, verified)}`.toString();
  }

  private statusCell(file: ExportFileEntry, changes: boolean, verified: VerifyResult | undefined) {
    switch (file.status) {
      case 'processing':
        return html`<span class="export-cell status" title="${t('export.status.processing')}"><span class="export-spinner"></span></span>`;
      case 'completed': {
        if (verified && !verified.passed) {
          return html`<span class="export-cell status verify-failed" title="${verified.issues.join('\n')}">✗ <span class="export-reason">${verified.issues[0] ?? ''}</span></span>`;
        }
        return html`<span class="export-cell status${verified ? ' verified' : ''}" title="${t('export.status.completed')}">✓</span>`;
      }
      case 'error': {
        const reason = file.errorMessage ?? t('export.status.error');
        return html`<span class="export-cell status error" title="${reason}">! <span class="export-reason">${reason}</span></span>`;
      }
      case 'skipped':
        return html`<span class="export-cell status" title="${t('export.status.skipped')}">-</span>`;
      case 'cancelled':
        return html`<span class="export-cell status cancelled" title="${t('export.status.cancelled')}">⊘</span>`;
      default:
        return changes
          ? html`<span class="export-cell status" title="${t('export.status.pending')}">⇧</span>`
          : html`<span class="export-cell status" title="${t('export.status.noChange')}">-</span>`;
    }
  }

  private rerenderFile(fileId: string): void {
    const index = this.view.findIndex((f) => f.id === fileId);
    if (index >= 0) this.list?.rerenderRow(index);
  }

  private renderAll(): void {
    this.list?.setItems(this.view);
  }

  private toConvertCount(): number {
    return this.files.filter((f) => hasChanges(f, effectiveSettings(f, this.globalSettings))).length;
  }

  private renderOptions(): void {
    if (!this.root) return;
    const busy = this.isExporting;
    const on = (sel: string, active: boolean) => this.root!.querySelector(sel)?.classList.toggle('active', active);
    on('[data-target="all"]', !this.exportChangedOnly);
    on('[data-target="changedOnly"]', this.exportChangedOnly);
    on('[data-conflict="overwrite"]', this.conflictPolicy === 'overwrite');
    on('[data-conflict="rename"]', this.conflictPolicy === 'rename');
    on('[data-hierarchy="none"]', !this.advanced.preserveHierarchy);
    on('[data-hierarchy="preserve"]', this.advanced.preserveHierarchy);
    const strip = this.advanced.metadataStrip;
    on('[data-strip="none"]', STRIP_FLAGS.every((f) => !strip[f]));
    for (const f of STRIP_FLAGS) on(`[data-strip="${f}"]`, strip[f]);
    this.q('.export-advanced').hidden = !this.advancedExpanded;
    const toggle = this.q('.export-advanced-toggle');
    toggle.classList.toggle('expanded', this.advancedExpanded);
    toggle.classList.toggle('customised', this.advanced.preserveHierarchy || this.advanced.filenamePrefix !== '' || this.advanced.filenameSuffix !== '' || STRIP_FLAGS.some((f) => strip[f]));
    toggle.classList.toggle('busy', busy);
    for (const el of this.root.querySelectorAll<HTMLButtonElement | HTMLInputElement>('.export-options button, .export-options input, .export-close, .export-close-btn, .export-browse, .export-open-folder')) {
      el.disabled = busy;
    }
    this.panel?.setDisabled(busy);
    this.panel?.updateFileCounts(this.files.length, this.toConvertCount());
    const start = this.q<HTMLButtonElement>('.export-start');
    if (!busy) {
      start.textContent = t('export.button.export');
      start.disabled = this.exportChangedOnly && this.toConvertCount() === 0;
    } else if (start.textContent !== t('export.cancelling')) {
      start.textContent = t('common.cancel');
      start.disabled = false;
    }
  }

  private setResult(text: string, isError: boolean): void {
    this.panel?.showResult(text, isError);
  }

  private updateProgress(): void {
    const done = this.completed + this.errors + this.skipped;
    const total = this.files.length;
    this.q<HTMLElement>('.export-progress-fill').style.width = `${total === 0 ? 0 : (done / total) * 100}%`;
    this.q('.export-progress-text').textContent = `${done} / ${total}`;
  }

  private resetExportState(): void {
    this.setResult('', false);
    for (const f of this.files) {
      f.status = 'pending';
      delete f.errorMessage;
    }
    this.verifyOutcome.clear();
    this.completed = this.errors = this.skipped = 0;
    this.updateProgress();
    this.q('.export-progress').hidden = true;
    // Every change of a format setting comes here: the values shown may have grown.
    this.fitColumns();
    this.renderAll();
  }

  private optionChanged(): void {
    void saveExportSettings(this.savedForm());
    this.resetExportState();
    this.renderOptions();
  }

  private savedForm() {
    return {
      outputDir: this.outputDir,
      conflictPolicy: this.conflictPolicy,
      formatSettings: { ...this.globalSettings },
      exportChangedOnly: this.exportChangedOnly,
      advancedOptions: structuredClone(this.advanced),
      advancedOptionsExpanded: this.advancedExpanded,
    };
  }

  private setExporting(on: boolean): void {
    this.isExporting = on;
    this.q('.export-progress').hidden = !on;
    if (on) this.setResult('', false);
    else this.exportId = null;
    this.cancelPending = false;
    this.renderOptions();
  }

  // ---- user input ----

  private handleClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    if (target === this.root) return; // the backdrop does not close the main dialog
    const el = target.closest<HTMLElement>('button, .export-cell[data-sort], .export-output-dir');
    if (!el || (el instanceof HTMLButtonElement && el.disabled)) return;
    const d = el.dataset;
    if (el.matches('.export-close, .export-close-btn')) this.close();
    else if (el.matches('.export-browse') || (el.matches('.export-output-dir') && !this.isExporting)) void this.browse();
    else if (el.matches('.export-open-folder')) void this.openFolder();
    else if (el.matches('.export-start')) void (this.isExporting ? this.cancel() : this.startExport());
    else if (el.matches('.export-verify')) void this.verify();
    else if (el.matches('.export-row-edit')) {
      const row = el.closest<HTMLElement>('.export-row');
      if (row && !this.isExporting) this.editRow(Number(row.dataset.index));
      event.stopPropagation();
    } else if (el.matches('.export-advanced-toggle')) {
      this.advancedExpanded = !this.advancedExpanded;
      this.renderOptions();
      if (this.expandSaveTimer) clearTimeout(this.expandSaveTimer);
      this.expandSaveTimer = setTimeout(() => void saveExportSettings(this.savedForm()), 300);
    } else if (d.target) {
      this.exportChangedOnly = d.target === 'changedOnly';
      this.optionChanged();
    } else if (d.conflict) {
      this.conflictPolicy = d.conflict as ConflictPolicy;
      this.optionChanged();
    } else if (d.hierarchy) {
      this.advanced.preserveHierarchy = d.hierarchy === 'preserve';
      this.optionChanged();
    } else if (d.strip) {
      const strip = this.advanced.metadataStrip;
      if (d.strip === 'none') for (const f of STRIP_FLAGS) strip[f] = false;
      else strip[d.strip as keyof typeof strip] = !strip[d.strip as keyof typeof strip];
      this.optionChanged();
    } else if (d.sort) this.sortBy(d.sort as SortKey);
  }

  private handleInput(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (!input.matches('.export-prefix, .export-suffix')) return;
    const clean = sanitizeFilenameAffix(input.value);
    if (clean !== input.value) input.value = clean;
    if (input.matches('.export-prefix')) this.advanced.filenamePrefix = clean;
    else this.advanced.filenameSuffix = clean;
    this.optionChanged();
  }

  private rowClick(index: number, event: MouseEvent): void {
    const file = this.view[index];
    if (!file || (event.target as HTMLElement).closest('.export-row-edit')) return;
    const before = this.selectionState();
    clickRow(this.selection, this.viewIds, this.viewIndex, file.id, { ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey });
    this.moveFocus(index, before);
  }

  private setView(view: ExportFileEntry[]): void {
    this.view = view;
    this.viewIds = view.map((f) => f.id);
    this.viewIndex = new Map(this.viewIds.map((id, i) => [id, i]));
  }

  private focusIndex(): number {
    return this.selection.focus === null ? -1 : this.viewIndex.get(this.selection.focus) ?? -1;
  }

  /** What the rows show now, so that only the rows a change touches are drawn again. */
  private selectionState(): { selected: Set<string>; focus: number } {
    return { selected: new Set(this.selection.selected), focus: this.focusIndex() };
  }

  private moveFocus(index: number, previous: { selected: Set<string>; focus: number }): void {
    this.selection.focus = this.viewIds[index] ?? null;
    const touched = new Set<number>([previous.focus, index]);
    this.view.forEach((f, i) => {
      if (previous.selected.has(f.id) !== this.selection.selected.has(f.id)) touched.add(i);
    });
    this.list?.rerenderRows([...touched].filter((i) => i >= 0));
    this.list?.scrollToIndex(index, 'nearest');
  }

  private sortBy(key: SortKey): void {
    if (this.sortKey === key) this.sortDir = this.sortDir === 'asc' ? 'desc' : 'asc';
    else {
      this.sortKey = key;
      this.sortDir = 'asc';
    }
    const value = (f: ExportFileEntry): string | number => sortValue(f, key, effectiveSettings(f, this.globalSettings));
    const dir = this.sortDir === 'asc' ? 1 : -1;
    this.setView(
      [...this.files].sort((a, b) => {
        const va = value(a);
        const vb = value(b);
        return (va < vb ? -1 : va > vb ? 1 : 0) * dir;
      }),
    );
    for (const cell of this.root!.querySelectorAll<HTMLElement>('.export-head-cells .export-cell')) {
      cell.classList.toggle('sorted-asc', cell.dataset.sort === key && this.sortDir === 'asc');
      cell.classList.toggle('sorted-desc', cell.dataset.sort === key && this.sortDir === 'desc');
    }
    this.selection.focus = null;
    this.selection.anchor = null;
    this.renderAll();
  }

  private handleKey(event: KeyboardEvent): void {
    if (!this.root || this.sub) return;
    const mod = event.ctrlKey || event.metaKey;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      this.close();
      return;
    }
    const inText = event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement;
    if (mod) {
      const k = event.key.toLowerCase();
      if (inText && ['a', 'c', 'v', 'x', 'z'].includes(k)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (k === 'e') {
        const start = this.q<HTMLButtonElement>('.export-start');
        if (!this.isExporting && !start.disabled && performance.now() - this.openedAt >= kShortcutGraceMs) void this.startExport();
      } else if (k === 'a') {
        const before = this.selectionState();
        selectAll(this.selection, this.viewIds);
        this.moveFocus(Math.max(0, before.focus), before);
      }
      return;
    }
    if (!this.q('.export-list-host').contains(event.target as Node)) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const n = this.view.length;
      const down = event.key === 'ArrowDown';
      const before = this.selectionState();
      const next = before.focus < 0 ? (down ? 0 : n - 1) : (before.focus + (down ? 1 : -1) + n) % n;
      const anchor = this.selection.anchor;
      if (event.shiftKey && anchor !== null) selectRange(this.selection, this.viewIds, this.viewIndex, anchor, this.viewIds[next]!);
      this.moveFocus(next, before);
    } else if (event.key === 'Enter' && !this.isExporting && this.selection.selected.size > 0) {
      event.preventDefault();
      this.openFormatSettings();
    }
  }

  private editRow(index: number): void {
    const file = this.view[index];
    if (!file || this.isExporting) return;
    if (!this.selection.selected.has(file.id)) {
      const before = this.selectionState();
      select(this.selection, file.id, false);
      this.moveFocus(index, before);
    }
    this.openFormatSettings();
  }

  private openFormatSettings(): void {
    if (!this.root || this.sub) return;
    this.resetExportState();
    const chosen = this.files.filter((f) => this.selection.selected.has(f.id));
    if (chosen.length === 0) return;
    const start = chosen.length === 1 ? chosen[0]!.overrideSettings : chosen.find((f) => f.overrideSettings)?.overrideSettings;
    const overlay = document.createElement('div');
    overlay.className = 'export-sub-overlay';
    overlay.innerHTML = html`<div class="export-sub" role="dialog" aria-modal="true">
      <div class="export-header"><h3>${t('export.formatSettings.title')}</h3><button type="button" class="export-sub-close">×</button></div>
      <div class="export-sub-target">${t('export.formatSettings.target')} ${chosen.length === 1 ? chosen[0]!.name : t('common.items', { count: chosen.length })}</div>
      <div class="export-sub-panel"></div>
      <div class="export-actions"><button type="button" class="export-sub-clear">${t('export.formatSettings.clear')}</button>
        <button type="button" class="export-sub-cancel">${t('common.cancel')}</button>
        <button type="button" class="export-sub-apply">${t('common.apply')}</button></div></div>`.toString();
    this.root.appendChild(overlay);
    const panel = new ExportFormatPanel({ container: overlay.querySelector('.export-sub-panel')!, settings: start ?? defaultFormatSettings(), onChange: () => {}, showGuide: false });
    pushModal(kModalId);
    const finish = (apply: ((f: ExportFileEntry) => void) | null) => {
      releaseKeys(onKey);
      panel.destroy();
      overlay.remove();
      popModal(kModalId);
      this.sub = null;
      if (apply) {
        chosen.forEach(apply);
        this.resetExportState();
        this.renderOptions();
      }
      this.q('.export-list-host').focus();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      finish(null);
    };
    holdKeys(onKey);
    overlay.addEventListener('click', (event) => {
      const target = event.target as HTMLElement;
      if (target === overlay || target.closest('.export-sub-close, .export-sub-cancel')) finish(null);
      else if (target.closest('.export-sub-apply')) finish((f) => (f.overrideSettings = panel.getSettings()));
      else if (target.closest('.export-sub-clear')) finish((f) => (f.overrideSettings = null));
    });
    this.sub = { close: () => finish(null) };
  }

  // ---- commands ----

  private async browse(): Promise<void> {
    try {
      const chosen = await invoke('open_export_folder_dialog', { defaultPath: this.outputDir || null });
      if (chosen && this.root) {
        this.outputDir = chosen;
        this.q<HTMLInputElement>('.export-output-dir').value = chosen;
        void saveExportSettings(this.savedForm());
      }
    } catch (error) {
      console.error('[ExportDialog] フォルダ選択エラー:', error);
      this.toast?.error(decodeCommandError(error));
    }
  }

  private async openFolder(): Promise<void> {
    if (!this.outputDir) {
      this.toast?.error(t('export.noOutputFolder'));
      return;
    }
    try {
      await invoke('open_folder', { path: this.outputDir });
    } catch {
      this.toast?.error(t('export.error.dirNotFound', { path: this.outputDir }));
    }
  }

  private async startExport(): Promise<void> {
    if (this.isExporting || !this.root) return;
    if (!this.outputDir) {
      this.toast?.error(t('export.noOutputFolder'));
      return;
    }
    let exists = false;
    try {
      exists = await invoke('check_directory_exists', { path: this.outputDir });
    } catch (error) {
      console.error('[Export] check_directory_exists failed:', error);
    }
    if (!exists) {
      this.toast?.error(t('export.error.dirNotFound', { path: this.outputDir }));
      return;
    }
    this.exportLog = [];
    const verifyBtn = this.q<HTMLButtonElement>('.export-verify');
    verifyBtn.hidden = true;
    verifyBtn.textContent = t('export.verify');
    verifyBtn.disabled = false;
    const chosen = this.exportChangedOnly ? this.files.filter((f) => hasChanges(f, effectiveSettings(f, this.globalSettings))) : this.files;
    if (chosen.length === 0) {
      this.toast?.error(t('export.error.noFiles'));
      return;
    }
    let base = '';
    if (this.advanced.preserveHierarchy) {
      base = commonParentFolder(chosen.map((f) => f.fullPath));
      if (!base) this.toast?.info(t('export.preserveHierarchyCrossDriveWarn'));
    }
    const built = buildExportRequest(chosen, {
      outputDir: this.outputDir,
      conflictPolicy: this.conflictPolicy,
      globalSettings: this.globalSettings,
      advanced: this.advanced,
      maxConcurrent: defaultMaxConcurrent(navigator.hardwareConcurrency),
    }, base);
    const { request, clashes } = resolveOutputClashes(built);
    this.exportId = null;
    this.resetExportState();
    if (clashes.length > 0) {
      this.refuseClashes(clashes);
      return;
    }
    this.setExporting(true);
    try {
      const id = await invoke('start_export', { request });
      console.log('[ExportDialog] エクスポート開始:', id);
      if (!this.isExporting) return;
      this.exportId = id;
      // A cancel pressed before the id was known is sent now.
      if (this.cancelPending) await this.cancel();
    } catch (error) {
      console.error('[ExportDialog] エクスポート開始エラー:', error);
      this.setExporting(false);
      this.toast?.error(decodeCommandError(error));
    }
  }

  /** Nothing has been written: the rows that would overwrite a source or each other say why. */
  private refuseClashes(clashes: OutputClash[]): void {
    const nameOf = (id: string | null) => this.files.find((f) => f.id === id)?.name ?? '';
    for (const clash of clashes) {
      const file = this.files.find((f) => f.id === clash.fileId);
      if (!file) continue;
      file.status = 'error';
      file.errorMessage = clash.kind === 'ownSource'
        ? t('export.error.outputIsSource')
        : clash.kind === 'otherSource'
          ? t('export.error.outputIsOtherSource', { name: nameOf(clash.otherId) })
          : t('export.error.outputTaken', { name: nameOf(clash.otherId) });
      this.rerenderFile(file.id);
    }
    const names = clashes.map((c) => nameOf(c.fileId)).join(', ');
    const text = t('export.error.outputClash', { name: names });
    this.setResult(text, true);
    this.toast?.error(text);
  }

  private async cancel(): Promise<void> {
    if (!this.isExporting) return;
    this.cancelPending = this.exportId === null;
    if (this.cancelPending) {
      this.showCancelling();
      return;
    }
    try {
      await invoke('cancel_export', { exportId: this.exportId });
      this.showCancelling();
      console.log('[ExportDialog] キャンセルリクエスト送信');
    } catch (error) {
      console.error('[ExportDialog] キャンセルエラー:', error);
    }
  }

  private showCancelling(): void {
    const start = this.q<HTMLButtonElement>('.export-start');
    start.textContent = t('export.cancelling');
    start.disabled = true;
  }

  private handleEvent(e: ExportEventPayload): void {
    if (!this.root || !this.isExporting) return;
    if (this.exportId !== null && e.exportId !== this.exportId) return;
    const file = e.fileId !== undefined ? this.files.find((f) => f.id === e.fileId) : undefined;
    switch (e.type) {
      case 'fileStarted':
        if (file) file.status = 'processing';
        break;
      case 'fileCompleted':
        if (!file) return;
        file.status = 'completed';
        this.completed += 1;
        this.exportLog.push({
          fileId: file.id,
          sourcePath: file.fullPath,
          outputPath: e.outputPath ?? '',
          gainDb: file.gain,
          outputSampleRate: effectiveSettings(file, this.globalSettings).sampleRate ?? file.originalSampleRate,
        });
        break;
      case 'fileError':
        if (!file) return;
        file.status = 'error';
        file.errorMessage = decodeCommandError(e.error ?? '');
        console.error(`[ExportDialog] エクスポートエラー: ${file.name}`, file.errorMessage);
        this.errors += 1;
        break;
      case 'fileSkipped':
        if (!file) return;
        file.status = 'skipped';
        this.skipped += 1;
        break;
      case 'exportCompleted':
        this.finishCompleted();
        return;
      case 'exportCancelled':
        this.finishCancelled();
        return;
    }
    if (file) this.rerenderFile(file.id);
    if (e.type !== 'fileStarted') this.updateProgress();
  }

  private finishCompleted(): void {
    this.setExporting(false);
    const parts = [t('export.result.completed', { count: this.completed })];
    if (this.skipped > 0) parts.push(t('export.result.skipped', { count: this.skipped }));
    if (this.errors > 0) parts.push(t('export.result.errors', { count: this.errors }));
    const text = parts.join(' / ');
    this.setResult(text, this.errors > 0);
    const message = `${t('export.result.summary')} ${text}`;
    if (this.errors > 0) this.toast?.error(message);
    else this.toast?.success(message);
    if (this.exportLog.length > 0) this.q('.export-verify').hidden = false;
  }

  private finishCancelled(): void {
    this.setExporting(false);
    // Files that never started stay visibly cancelled rather than "pending".
    for (const f of this.files) {
      if (f.status === 'pending' || f.status === 'processing') {
        f.status = 'cancelled';
        this.rerenderFile(f.id);
      }
    }
    const parts = [t('common.cancel')];
    if (this.completed > 0) parts.push(t('export.result.completed', { count: this.completed }));
    if (this.errors > 0) parts.push(t('export.result.errors', { count: this.errors }));
    const text = parts.join(' / ');
    this.setResult(text, false);
    this.toast?.info(`${t('export.result.summary')} ${text}`);
    console.log('[ExportDialog] エクスポートがキャンセルされました');
  }

  private async verify(): Promise<void> {
    if (this.exportLog.length === 0) {
      console.log('[ExportDialog] 検証対象のファイルがありません');
      return;
    }
    const button = this.q<HTMLButtonElement>('.export-verify');
    console.log('[ExportDialog] 検証開始:', this.exportLog.length, '件');
    button.disabled = true;
    button.textContent = t('export.button.verifying');
    try {
      const results = await verifyExport(this.exportLog);
      console.groupCollapsed('[ExportDialog] 検証結果');
      for (const r of results) {
        this.verifyOutcome.set(r.fileId, r);
        if (r.passed) {
          const snr = r.audio?.snrDb;
          console.log(`✔ ${r.sourcePath}`);
          console.log(`  → ${r.outputPath}`);
          console.log(`  SNR: ${typeof snr === 'number' ? snr.toFixed(1) : 'N/A'} dB, 差分: ${r.audio?.diffCount ?? 0} サンプル`);
        } else {
          console.warn(`✗ ${r.sourcePath}`);
          console.warn(`  → ${r.outputPath}`);
          console.warn('  問題点:', r.issues);
        }
        this.rerenderFile(r.fileId);
      }
      console.groupEnd();
      const failed = results.filter((r) => !r.passed).length;
      console.log(`[ExportDialog] 検証完了: 成功=${results.length - failed}, 失敗=${failed}`);
      if (!this.root) return;
      button.textContent = failed > 0 ? t('export.result.verifyFailed', { count: failed }) : t('export.result.verifyComplete');
      button.classList.toggle('failed', failed > 0);
      button.disabled = false;
    } catch (error) {
      console.error('[ExportDialog] 検証エラー:', error);
      if (!this.root) return;
      button.textContent = t('export.button.verifyError');
      button.disabled = false;
    }
  }
}

/** The before- and after-values a row shows, in column order. */
function rowTexts(file: ExportFileEntry, s: FormatSettings): { before: string[]; after: string[] } {
  const p = predictOutput(file, s);
  return {
    before: [sourceFormatLabel(file), String(file.originalChannels), sourceDepthLabel(file), sourceBitRateLabel(file), String(file.originalSampleRate)],
    after: [p.format, String(p.channels), p.bitDepth, p.bitRate, String(p.sampleRate)],
  };
}

// Values of one column that are this much shorter than its longest are never wider
// (the cells draw digits at one width); the longest few stand for all of them.
const kMeasuredPerColumn = 12;

/**
 * The texts each column shows over all files, by column index (the duration, the before-
 * and after-values, the gain); only the longest of each column.
 */
function columnTexts(files: readonly ExportFileEntry[], global: FormatSettings): string[][] {
  const seen: Set<string>[] = kColumns.map(() => new Set());
  // Files of the same source properties show the same values: predict each kind once.
  const kinds = new Set<string>();
  let longest = 0;
  let lowGain = 0;
  let highGain = 0;
  for (const f of files) {
    longest = Math.max(longest, f.duration);
    lowGain = Math.min(lowGain, f.gain);
    highGain = Math.max(highGain, f.gain);
    if (!f.overrideSettings) {
      const kind = `${f.originalFormat}|${f.originalChannels}|${f.originalBitDepth}|${f.originalEncoding}|${f.originalSampleRate}|${f.originalBitRate}`;
      if (kinds.has(kind)) continue;
      kinds.add(kind);
    }
    const { before, after } = rowTexts(f, effectiveSettings(f, global));
    before.forEach((v, i) => seen[2 + i]!.add(v));
    after.forEach((v, i) => seen[7 + i]!.add(v));
  }
  // Digits are drawn at one width: the longest duration and the extreme gains are the widest.
  if (files.length > 0) {
    seen[1]!.add(formatDuration(longest));
    seen[12]!.add(formatGain(lowGain)).add(formatGain(highGain));
  }
  return seen.map((set) => [...set].sort((a, b) => b.length - a.length).slice(0, kMeasuredPerColumn));
}

function sortValue(f: ExportFileEntry, key: SortKey, s: FormatSettings): string | number {
  const p = predictOutput(f, s);
  switch (key) {
    case 'name': return f.name.toLowerCase();
    case 'duration': return f.duration;
    case 'beforeFormat': return f.originalFormat.toLowerCase();
    case 'beforeCh': return f.originalChannels;
    case 'beforeBitDepth': return f.originalBitDepth;
    case 'beforeBitRate': return f.originalBitRate ?? 0;
    case 'beforeSampleRate': return f.originalSampleRate;
    case 'afterFormat': return s.format === 'original' ? f.originalFormat : s.format;
    case 'afterCh': return p.channels;
    case 'afterBitDepth': return s.bitDepth ? depthBits(s.bitDepth) : f.originalBitDepth;
    case 'afterBitRate': return Number.parseInt(p.bitRate, 10) || 0;
    case 'afterSampleRate': return p.sampleRate;
    case 'gain': return f.gain;
    case 'status': return f.status;
  }
}

let instance: ExportDialog | null = null;

/**
 * Opens the export dialog over the given rows (the file list's selected visible rows,
 * or all of them). Resolves false when none of them can be exported.
 */
export function openExportDialog(rows: readonly ExportSourceRow[]): Promise<boolean> {
  instance ??= new ExportDialog();
  return instance.open(rows);
}

export function isExportDialogOpen(): boolean {
  return instance?.isOpen ?? false;
}
