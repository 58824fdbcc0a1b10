// The list's columns: which are shown, how wide they are and in which order they stand.
// All three choices live in the settings section `ui` and are shared by every tab.
//
//   const columns = new ColumnLayout(listContainer, { onChange: () => list.emitColumnsChanged() });
//   columns.applyToTable(table);      // after every render
//   columns.applyToRow(tr);           // for every row drawn later
//   columns.destroy();
//
// `ColumnResizer` drags a header's right edge (a double press there fits the column to its
// longest text); `ColumnReorder` drags a header onto another. Both consume their presses, so
// neither sorts; the reorder's "just ended" flag keeps the click that ends a drag from sorting.

import { configService, kDefaultColumnWidths, type UiSettings } from '../app/config';
import { t } from '../app/i18n';
import { html, raw, type SafeHtml } from '../app/markup';
import { formatDateTime, formatFileSize } from '../app/utils';
import type { SortKey, SortState } from './sorting';

export interface ColumnDef {
  cls: string;
  /** The key of the visibility switch; none for the two columns that are always shown. */
  id: string | null;
  sortKey: SortKey | null;
  label: string;
  defaultShown: boolean;
  anomaly: boolean;
}

const col = (cls: string, id: string | null, sortKey: SortKey | null, label: string, defaultShown = true, anomaly = false): ColumnDef =>
  ({ cls, id, sortKey, label, defaultShown, anomaly });

export const COLUMN_DEFS: readonly ColumnDef[] = [
  col('col-status', null, null, ''),
  col('col-name', null, 'name', 'fileList.header.name'),
  col('col-format', 'col_format', 'format', 'fileList.header.format', false),
  col('col-duration', 'col_duration', 'duration', 'fileList.header.duration'),
  col('col-channels', 'col_channels', 'channels', 'fileList.header.channels'),
  col('col-bit-depth', 'col_bitDepth', 'bitDepth', 'fileList.header.bitDepth'),
  col('col-bit-rate', 'col_bitRate', 'bitRate', 'fileList.header.bitRate', false),
  col('col-sample-rate', 'col_sampleRate', 'sampleRate', 'fileList.header.sampleRate'),
  col('col-loop', 'col_loop', 'hasLoop', 'fileList.header.loop'),
  col('col-lufs', 'col_lufs', 'lufs', 'fileList.header.lufs'),
  col('col-true-peak', 'col_truePeak', 'truePeak', 'fileList.header.truePeak'),
  col('col-sample-peak', 'col_samplePeak', 'samplePeak', 'fileList.header.samplePeak', false),
  col('col-waveform', 'col_waveform', null, 'fileList.header.waveform'),
  col('col-gain', 'col_gain', 'gain', 'fileList.header.gain'),
  col('col-size', 'col_size', 'size', 'fileList.header.size', false),
  col('col-date', 'col_date', 'lastModified', 'fileList.header.lastModified', false),
  col('col-clip', 'col_clip', 'hasClip', 'fileList.header.clip', true, true),
  col('col-distortion', 'col_distortion', 'hasDistortion', 'fileList.header.distortion', true, true),
  col('col-non-zero-cross', 'col_nonZeroCross', 'hasNonZeroCross', 'fileList.header.nonZeroCross', true, true),
  col('col-silence', 'col_silence', 'hasSilence', 'fileList.header.silence', true, true),
  col('col-channel-mismatch', 'col_channelMismatch', 'hasChannelMismatch', 'fileList.header.channelMismatch', true, true),
];

/** Visibility switch id → CSS class. */
export const COLUMN_CLASS_MAP: Readonly<Record<string, string>> = Object.fromEntries(
  COLUMN_DEFS.filter((c) => c.id !== null).map((c) => [c.id!, c.cls]),
);

export const ANOMALY_LABELS: Readonly<Record<string, string>> = {
  col_clip: 'anomaly.clip',
  col_distortion: 'anomaly.distortion',
  col_nonZeroCross: 'anomaly.nonZeroCross',
  col_silence: 'anomaly.silence',
  col_channelMismatch: 'anomaly.channelMismatch',
};

export const DOUBLE_CLICK_THRESHOLD = 300;
const HANDLE_PX = 5;
const DRAG_START_PX = 5;

// Fixed columns: neither resized nor fitted; stored widths for them are ignored.
const FIXED_WIDTHS: Readonly<Record<string, number>> = { 'col-status': 29, 'col-waveform': 216 };
const SCALED_FIXED_WIDTHS: Readonly<Record<string, number>> = {
  'col-loop': 50, 'col-clip': 60, 'col-distortion': 60, 'col-non-zero-cross': 60, 'col-silence': 60, 'col-channel-mismatch': 60,
};
const MIN_WIDTHS: Readonly<Record<string, number>> = {
  'col-name': 100, 'col-format': 60, 'col-duration': 60, 'col-sample-rate': 80, 'col-bit-depth': 50, 'col-bit-rate': 60,
  'col-channels': 50, 'col-lufs': 60, 'col-true-peak': 70, 'col-sample-peak': 70, 'col-gain': 50, 'col-size': 70, 'col-date': 100,
};
const DEFAULT_WIDTHS: Readonly<Record<string, number>> = {
  'col-name': 200, 'col-format': 80, 'col-duration': 70, 'col-sample-rate': 90, 'col-bit-depth': 60, 'col-bit-rate': 80,
  'col-channels': 60, 'col-lufs': 70, 'col-true-peak': 80, 'col-sample-peak': 85, 'col-size': 80, 'col-date': 130,
};

// The widest text each resizable column shows in everyday use, in its cells' own forms.
const WIDEST_VALUES: Readonly<Record<string, readonly string[]>> = {
  'col-format': ['OGG Vorbis', 'M4A AAC'],
  'col-duration': ['00:00.0'],
  'col-channels': ['8'],
  'col-bit-depth': ['32f'],
  'col-bit-rate': ['320'],
  'col-sample-rate': ['192,000'],
  'col-lufs': ['-00.0'],
  'col-true-peak': ['-00.00'],
  'col-sample-peak': ['-00.00'],
  'col-gain': ['+00.00', '-00.00'],
  'col-size': [formatFileSize(1023.9 * 1024 ** 2)],
  'col-date': [formatDateTime(new Date(2000, 11, 28, 20, 58))],
};

/**
 * The width each resizable column needs for its header (with the sort arrow) and its
 * widest value, measured in a hidden copy of the table so that the list's own font, text
 * size and language count. Nothing is measured for a table that is not laid out.
 */
export function measureNeededWidths(table: HTMLTableElement): Record<string, number> {
  const probe = document.createElement('table');
  probe.className = table.className;
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden;table-layout:auto;width:auto;min-width:0;';
  const head = document.createElement('tr');
  const body = document.createElement('tr');
  body.dataset['id'] = '';
  for (const th of table.querySelectorAll<HTMLElement>('thead th')) {
    const cls = cellClassOf(th);
    if (!cls || isFixedColumn(cls) || !th.textContent?.trim()) continue;
    const copy = th.cloneNode(true) as HTMLElement;
    copy.removeAttribute('style');
    head.appendChild(copy);
    for (const value of WIDEST_VALUES[cls] ?? []) {
      const td = document.createElement('td');
      td.className = cls;
      const text = document.createElement('span');
      text.className = 'content-highlight';
      text.textContent = value;
      td.appendChild(text);
      body.appendChild(td);
    }
  }
  const thead = document.createElement('thead');
  thead.appendChild(head);
  const tbody = document.createElement('tbody');
  tbody.className = 'file-list-body';
  tbody.appendChild(body);
  probe.append(thead, tbody);
  (table.parentElement ?? document.body).appendChild(probe);
  const needed: Record<string, number> = {};
  for (const cell of probe.querySelectorAll<HTMLElement>('th, td')) {
    const cls = cellClassOf(cell);
    const width = Math.ceil(cell.getBoundingClientRect().width);
    if (cls && width > 0) needed[cls] = Math.max(needed[cls] ?? 0, width);
  }
  probe.remove();
  return needed;
}

export function isFixedColumn(cls: string): boolean {
  return cls in FIXED_WIDTHS || cls in SCALED_FIXED_WIDTHS;
}

export function textScale(): number {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--text-scale'));
  return Number.isFinite(value) ? value : 1;
}

/**
 * Every column's width: fixed ones first, then the defaults overlaid by the stored widths.
 * A column the user never sized (no stored width, or the one a fresh install stores) is
 * made at least as wide as its header and its widest value need (`needed`), so that the
 * defaults never cut a value or let headers run into each other at a larger text size.
 */
export function effectiveWidths(stored: Readonly<Record<string, unknown>>, scale: number, needed: Readonly<Record<string, number>> = {}): Record<string, number> {
  const out: Record<string, number> = { ...FIXED_WIDTHS };
  for (const [cls, w] of Object.entries(SCALED_FIXED_WIDTHS)) out[cls] = Math.round(w * scale);
  for (const [cls, w] of Object.entries({ ...DEFAULT_WIDTHS, ...stored })) {
    if (isFixedColumn(cls) || typeof w !== 'number' || !Number.isFinite(w) || w <= 0) continue;
    out[cls] = w;
  }
  for (const [cls, need] of Object.entries(needed)) {
    if (isFixedColumn(cls)) continue;
    const own = stored[cls];
    if (own !== undefined && own !== kDefaultColumnWidths[cls]) continue;
    out[cls] = Math.max(out[cls] ?? 0, need);
  }
  return out;
}

export function clampWidth(cls: string, width: number): number {
  return Math.max(MIN_WIDTHS[cls] ?? 0, Math.round(width));
}

/** The order after dropping `dragged` before or after `target` (positions counted after removing it). */
export function moveColumn(order: readonly string[], dragged: string, target: string, before: boolean): string[] {
  const out = order.filter((c) => c !== dragged);
  const at = out.indexOf(target);
  if (at < 0 || dragged === target) return [...order];
  out.splice(before ? at : at + 1, 0, dragged);
  return out;
}

/** Visibility from a stored map keyed by switch id; keys of any other form are ignored. */
export function visibilityFromIds(stored: unknown): Record<string, boolean> {
  const map = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const out: Record<string, boolean> = {};
  for (const def of COLUMN_DEFS) {
    if (!def.id) continue;
    const v = map[def.id];
    out[def.id] = typeof v === 'boolean' ? v : def.defaultShown;
  }
  return out;
}

/** Visibility from a map keyed by CSS class (the layout reset's form): absent means shown. */
export function visibilityFromClasses(stored: unknown): Record<string, boolean> {
  const map = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const out: Record<string, boolean> = {};
  for (const def of COLUMN_DEFS) {
    if (!def.id) continue;
    const v = map[def.cls];
    out[def.id] = typeof v === 'boolean' ? v : true;
  }
  return out;
}

export function anomalyDetectionOn(): boolean {
  try {
    return configService.get('analysis')['anomalyDetectionEnabled'] !== false;
  } catch {
    return true;
  }
}

export function isColumnShown(def: ColumnDef, visibility: Readonly<Record<string, boolean>>, anomalies: boolean): boolean {
  if (!def.id) return true;
  if (def.anomaly && !anomalies) return false;
  return visibility[def.id] !== false;
}

function readUi(): UiSettings {
  try {
    return configService.get('ui') ?? {};
  } catch {
    return {};
  }
}

export function storeUi(change: Partial<UiSettings>): void {
  const ui = { ...readUi(), ...change };
  configService.set('ui', ui).catch((error: unknown) => console.error('[FileList] column settings save failed:', error));
}

function storedOrder(): string[] {
  const order = readUi().columnOrder;
  return Array.isArray(order) ? order.filter((c): c is string => typeof c === 'string' && c !== 'col-status') : [];
}

export function sortIndicator(key: SortKey, state: SortState | null): SafeHtml {
  if (state && state.column === key) {
    return html`<span class="sort-arrow"><span class="css-arrow css-arrow--${state.direction === 'asc' ? 'up' : 'down'}"></span></span>`;
  }
  return raw('<span class="sort-arrow sort-arrow-hidden"><span class="css-arrow css-arrow--down"></span></span>');
}

/** The header row's cells in the built-in order; the layout is applied afterwards. */
export function renderHeaderCells(state: SortState | null, lufsLabel: string): SafeHtml[] {
  return COLUMN_DEFS.map((def) => {
    const label = def.cls === 'col-lufs' ? lufsLabel : def.label ? t(def.label) : '';
    const text = def.anomaly ? html`<span class="header-text">${label}</span>` : html`${label}`;
    const sortable = def.sortKey ? ' sortable' : '';
    return html`<th class="${def.cls}${sortable}"${def.sortKey ? html` data-sort="${def.sortKey}"` : ''}${def.anomaly ? html` title="${label}"` : ''}>${text}${def.sortKey ? sortIndicator(def.sortKey, state) : ''}</th>`;
  });
}

function cellClassOf(el: Element): string | null {
  for (const c of el.classList) if (c.startsWith('col-')) return c;
  return null;
}

export interface ColumnLayoutOptions {
  /** A finished resize, fit or reorder (not visibility: the popup reports that itself). */
  onChange(): void;
}

// A header drag that ended this turn: the click that follows it must not sort.
let headerDragRunning = false;
let headerDragJustEnded = false;

export function isHeaderDragActive(): boolean {
  return headerDragRunning || headerDragJustEnded;
}

export class ColumnLayout {
  visibility: Record<string, boolean>;
  private widths: Record<string, number>;
  private order: string[];
  private table: HTMLTableElement | null = null;
  private resize: { cls: string; startX: number; startWidth: number } | null = null;
  private lastHandlePress: { cls: string; time: number } | null = null;
  private swallowClick = false;
  private press: { cell: HTMLElement; cls: string; x: number; y: number } | null = null;
  private drag: { cls: string; ghost: HTMLElement; indicator: HTMLElement; cell: HTMLElement } | null = null;
  private restoreSelect = '';
  private cachedRowLayout: Map<string, { shown: boolean; width: string | null }> | null = null;
  /** The layout table and order each row was last laid out with (both are replaced on a change). */
  private readonly laidOut = new WeakMap<HTMLElement, { layout: ReadonlyMap<string, unknown>; order: readonly string[] }>();
  /** What each column's header and widest value need at the current text size and language. */
  private needed: Record<string, number> = {};
  private readonly removeListeners: Array<() => void> = [];

  constructor(private readonly container: HTMLElement, private readonly options: ColumnLayoutOptions) {
    this.visibility = visibilityFromIds(readUi().columnVisibility);
    this.widths = { ...(readUi().columnWidths ?? {}) };
    this.order = storedOrder();
    const listen = <K extends keyof DocumentEventMap>(target: EventTarget, name: K, fn: (e: DocumentEventMap[K]) => void, capture = false) => {
      target.addEventListener(name, fn as EventListener, capture);
      this.removeListeners.push(() => target.removeEventListener(name, fn as EventListener, capture));
    };
    listen(container, 'mousedown', (e) => this.onMouseDown(e), true);
    listen(container, 'mousemove', (e) => this.onHover(e));
    listen(container, 'click', (e) => {
      if (this.swallowClick) {
        this.swallowClick = false;
        e.stopPropagation();
        e.preventDefault();
      }
    }, true);
    listen(document, 'mousemove', (e) => this.onMouseMove(e));
    listen(document, 'mouseup', (e) => this.onMouseUp(e));
    listen(document, 'text-size-changed' as keyof DocumentEventMap, () => {
      this.measure();
      this.applyWidths();
    });
    // The anomaly columns follow the anomaly detection switch.
    listen(window, 'anomaly-config-changed' as keyof DocumentEventMap, () => this.applyVisibility());
  }

  getColumnOrder(): string[] {
    return [...this.order];
  }

  getColumnWidth(cls: string): number | undefined {
    return effectiveWidths(this.widths, textScale(), this.needed)[cls];
  }

  // ---- applying -------------------------------------------------------------------

  applyToTable(table: HTMLTableElement | null): void {
    this.cachedRowLayout = null;
    this.table = table;
    if (!table) return;
    this.measure();
    this.applyOrder();
    this.applyWidths();
    this.applyVisibility();
  }

  /**
   * Rows are drawn while scrolling, so their layout comes from a table worked out once per
   * change (reading the text scale forces a style pass, too slow to do per row).
   */
  private rowLayout(): Map<string, { shown: boolean; width: string | null }> {
    if (this.cachedRowLayout) return this.cachedRowLayout;
    const widths = effectiveWidths(this.widths, textScale(), this.needed);
    const anomalies = anomalyDetectionOn();
    const layout = new Map<string, { shown: boolean; width: string | null }>();
    for (const def of COLUMN_DEFS) {
      const w = widths[def.cls];
      layout.set(def.cls, { shown: isColumnShown(def, this.visibility, anomalies), width: w === undefined ? null : `${w}px` });
    }
    this.cachedRowLayout = layout;
    return layout;
  }

  applyToRow(tr: HTMLElement): void {
    const layout = this.rowLayout();
    // A row waiting aside while nothing changed keeps the layout it had: rows move in and
    // out of the table on every scroll step.
    const had = this.laidOut.get(tr);
    if (had && had.layout === layout && had.order === this.order) return;
    this.laidOut.set(tr, { layout, order: this.order });
    this.orderRow(tr);
    let last: HTMLElement | null = null;
    for (const cell of Array.from(tr.children) as HTMLElement[]) {
      const entry = layout.get(cellClassOf(cell) ?? '');
      if (!entry) continue;
      cell.style.display = entry.shown ? '' : 'none';
      if (entry.width !== null) {
        cell.style.width = entry.width;
        cell.style.minWidth = entry.width;
        cell.style.maxWidth = entry.width;
      }
      cell.classList.remove('last-visible-col');
      if (entry.shown) last = cell;
    }
    last?.classList.add('last-visible-col');
  }

  private rows(): HTMLElement[] {
    if (!this.table) return [];
    return Array.from(this.table.querySelectorAll<HTMLElement>('tr')).filter((tr) => !tr.classList.contains('virtual-spacer'));
  }

  /** Measures what the columns need; a table that is not laid out (a hidden tab) keeps the last figures. */
  private measure(): boolean {
    if (!this.table) return false;
    const needed = measureNeededWidths(this.table);
    if (Object.keys(needed).length === 0) return false;
    const changed = Object.keys(needed).some((cls) => needed[cls] !== this.needed[cls]);
    this.needed = needed;
    return changed;
  }

  /** The text size, the language or the tab's visibility changed: widths follow what the columns need. */
  refit(): void {
    if (this.measure()) this.applyWidths();
  }

  applyVisibility(): void {
    this.cachedRowLayout = null;
    if (!this.table) return;
    const anomalies = anomalyDetectionOn();
    for (const def of COLUMN_DEFS) {
      const shown = isColumnShown(def, this.visibility, anomalies);
      for (const el of this.table.querySelectorAll<HTMLElement>(`.${def.cls}`)) el.style.display = shown ? '' : 'none';
    }
    this.updateLastVisible();
  }

  updateLastVisible(): void {
    if (!this.table) return;
    for (const tr of this.rows()) markLastVisible(tr);
    this.table.style.setProperty('--table-content-width', `${this.table.getBoundingClientRect().width}px`);
  }

  applyWidths(): void {
    this.cachedRowLayout = null;
    if (!this.table) return;
    const widths = effectiveWidths(this.widths, textScale(), this.needed);
    for (const [cls, w] of Object.entries(widths)) {
      for (const el of this.table.querySelectorAll<HTMLElement>(`.${cls}`)) setCellWidth(el, w);
    }
  }

  applyOrder(): void {
    if (!this.table || this.order.length === 0) return;
    for (const tr of this.rows()) this.orderRow(tr);
  }

  private orderRow(tr: HTMLElement): void {
    if (this.order.length === 0 || tr.classList.contains('virtual-spacer')) return;
    const cells = Array.from(tr.children) as HTMLElement[];
    const byClass = new Map<string, HTMLElement>();
    for (const c of cells) {
      const cls = cellClassOf(c);
      if (cls) byClass.set(cls, c);
    }
    const placed = new Set<HTMLElement>();
    const sequence: HTMLElement[] = [];
    const put = (el: HTMLElement | undefined) => {
      if (el && !placed.has(el)) {
        placed.add(el);
        sequence.push(el);
      }
    };
    put(byClass.get('col-status'));
    for (const cls of this.order) put(byClass.get(cls));
    for (const c of cells) put(c);
    // Only move what is out of place: rows are drawn often while scrolling.
    if (sequence.every((el, i) => cells[i] === el)) return;
    for (const el of sequence) tr.appendChild(el);
  }

  // ---- settings ---------------------------------------------------------------------

  setVisibility(visibility: Record<string, boolean>): void {
    this.visibility = { ...visibility };
    this.applyVisibility();
  }

  resetOrder(): void {
    this.order = [];
    storeUi({ columnOrder: [] });
  }

  /** Re-reads what another tab (or the layout reset) stored. */
  reload(): void {
    this.cachedRowLayout = null;
    const ui = readUi();
    this.widths = { ...(ui.columnWidths ?? {}) };
    this.order = storedOrder();
    this.visibility = visibilityFromIds(ui.columnVisibility);
  }

  reloadWidths(): void {
    this.widths = { ...(readUi().columnWidths ?? {}) };
    this.applyWidths();
  }

  // ---- resizing and reordering --------------------------------------------------------

  private headerCellAt(target: EventTarget | null): HTMLElement | null {
    if (!(target instanceof Element)) return null;
    const th = target.closest<HTMLElement>('th');
    return th && this.container.contains(th) && th.closest('thead') ? th : null;
  }

  private onHandle(th: HTMLElement, clientX: number): boolean {
    const cls = cellClassOf(th);
    if (!cls || isFixedColumn(cls)) return false;
    return clientX >= th.getBoundingClientRect().right - HANDLE_PX;
  }

  private onHover(e: MouseEvent): void {
    if (this.resize || this.drag) return;
    const th = this.headerCellAt(e.target);
    for (const cell of this.container.querySelectorAll<HTMLElement>('thead th')) cell.style.cursor = '';
    if (th && this.onHandle(th, e.clientX)) th.style.cursor = 'col-resize';
  }

  private onMouseDown(e: MouseEvent): void {
    if (e.button !== 0) return;
    const th = this.headerCellAt(e.target);
    if (!th) return;
    const cls = cellClassOf(th);
    if (!cls) return;
    if (this.onHandle(th, e.clientX)) {
      e.preventDefault();
      e.stopPropagation();
      const now = Date.now();
      if (this.lastHandlePress && this.lastHandlePress.cls === cls && now - this.lastHandlePress.time < DOUBLE_CLICK_THRESHOLD) {
        this.lastHandlePress = null;
        this.swallowClick = true;
        this.autoFitColumn(cls);
        return;
      }
      this.lastHandlePress = { cls, time: now };
      this.resize = { cls, startX: e.clientX, startWidth: th.getBoundingClientRect().width };
      this.swallowClick = true;
      this.beginPointerMode('col-resize');
      return;
    }
    if (cls !== 'col-status') this.press = { cell: th, cls, x: e.clientX, y: e.clientY };
  }

  private beginPointerMode(cursor: string): void {
    document.body.style.cursor = cursor;
    this.restoreSelect = document.body.style.userSelect;
    document.body.style.userSelect = 'none';
  }

  private endPointerMode(): void {
    document.body.style.cursor = '';
    document.body.style.userSelect = this.restoreSelect;
  }

  private onMouseMove(e: MouseEvent): void {
    if (this.resize) {
      const width = clampWidth(this.resize.cls, this.resize.startWidth + (e.clientX - this.resize.startX));
      this.widths[this.resize.cls] = width;
      this.cachedRowLayout = null;
      for (const el of this.container.querySelectorAll<HTMLElement>(`.${this.resize.cls}`)) setCellWidth(el, width);
      return;
    }
    if (this.press && !this.drag) {
      if (Math.hypot(e.clientX - this.press.x, e.clientY - this.press.y) < DRAG_START_PX) return;
      this.startDrag(this.press.cell, this.press.cls);
    }
    if (this.drag) this.moveDrag(e);
  }

  private startDrag(cell: HTMLElement, cls: string): void {
    headerDragRunning = true;
    headerDragJustEnded = true;
    cell.classList.add('dragging');
    const ghost = document.createElement('div');
    ghost.className = 'column-drag-ghost';
    ghost.style.position = 'fixed';
    ghost.style.pointerEvents = 'none';
    ghost.style.zIndex = '10010';
    ghost.textContent = cell.textContent ?? '';
    const indicator = document.createElement('div');
    indicator.className = 'column-drop-indicator';
    indicator.style.position = 'fixed';
    indicator.style.width = '2px';
    indicator.style.pointerEvents = 'none';
    indicator.style.display = 'none';
    indicator.style.zIndex = '10010';
    document.body.append(ghost, indicator);
    this.drag = { cls, ghost, indicator, cell };
    this.beginPointerMode('grabbing');
  }

  private dropTarget(e: MouseEvent): { th: HTMLElement; cls: string; before: boolean } | null {
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const th = this.headerCellAt(under);
    const cls = th ? cellClassOf(th) : null;
    if (!th || !cls || cls === 'col-status' || !this.drag || cls === this.drag.cls) return null;
    const rect = th.getBoundingClientRect();
    return { th, cls, before: e.clientX < rect.left + rect.width / 2 };
  }

  private moveDrag(e: MouseEvent): void {
    const d = this.drag!;
    d.ghost.style.left = `${e.clientX + 10}px`;
    d.ghost.style.top = `${e.clientY + 10}px`;
    const target = this.dropTarget(e);
    if (!target) {
      d.indicator.style.display = 'none';
      return;
    }
    const rect = target.th.getBoundingClientRect();
    d.indicator.style.display = '';
    d.indicator.style.left = `${(target.before ? rect.left : rect.right) - 1}px`;
    d.indicator.style.top = `${rect.top}px`;
    d.indicator.style.height = `${rect.height}px`;
  }

  private onMouseUp(e: MouseEvent): void {
    if (this.resize) {
      this.resize = null;
      this.endPointerMode();
      storeUi({ columnWidths: { ...this.widths } });
      this.options.onChange();
      return;
    }
    this.press = null;
    if (!this.drag) return;
    const target = this.dropTarget(e);
    const d = this.drag;
    this.drag = null;
    d.ghost.remove();
    d.indicator.remove();
    d.cell.classList.remove('dragging');
    this.endPointerMode();
    headerDragRunning = false;
    setTimeout(() => {
      headerDragJustEnded = false;
    }, 0);
    if (!target) return;
    const current = Array.from(this.container.querySelectorAll<HTMLElement>('thead th'))
      .map((th) => cellClassOf(th))
      .filter((c): c is string => c !== null && c !== 'col-status');
    this.order = moveColumn(current, d.cls, target.cls, target.before);
    storeUi({ columnOrder: [...this.order] });
    this.applyOrder();
    this.updateLastVisible();
    this.options.onChange();
  }

  /** Fits a column to the longest text among its header and the body cells drawn now. */
  autoFitColumn(cls: string): void {
    if (isFixedColumn(cls)) return;
    const cells = Array.from(this.container.querySelectorAll<HTMLElement>(`.${cls}`));
    const body = cells.filter((c) => c.tagName === 'TD');
    if (body.length === 0) return;
    let longest = '';
    for (const c of cells) {
      const text = (c.textContent ?? '').trim();
      if (text.length > longest.length) longest = text;
    }
    const probe = document.createElement('span');
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;padding:2px 8px;font-size:${12 * textScale()}px`;
    probe.textContent = longest;
    document.body.appendChild(probe);
    const width = clampWidth(cls, probe.getBoundingClientRect().width);
    probe.remove();
    this.widths[cls] = width;
    this.cachedRowLayout = null;
    for (const el of cells) setCellWidth(el, width);
    storeUi({ columnWidths: { ...this.widths } });
    this.options.onChange();
  }

  destroy(): void {
    for (const remove of this.removeListeners.splice(0)) remove();
    if (this.drag) {
      this.drag.ghost.remove();
      this.drag.indicator.remove();
      this.drag = null;
      headerDragRunning = false;
      headerDragJustEnded = false;
    }
  }
}

function setCellWidth(el: HTMLElement, px: number): void {
  const w = `${px}px`;
  el.style.width = w;
  el.style.minWidth = w;
  el.style.maxWidth = w;
}

function markLastVisible(tr: HTMLElement): void {
  let last: HTMLElement | null = null;
  for (const cell of Array.from(tr.children) as HTMLElement[]) {
    cell.classList.remove('last-visible-col');
    if (cell.style.display !== 'none') last = cell;
  }
  last?.classList.add('last-visible-col');
}
