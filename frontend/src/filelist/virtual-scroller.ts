// Keeps only the rows near the visible part of the table in the document; two spacer rows
// stand in for the others, so scrolling, appending and redrawing stay cheap however long
// the list is.
//
//   const scroller = new VirtualScroller({ container, tbody, rowHeight, overscan, renderRow, ... });
//   scroller.setItems(rows);            // full redraw
//   scroller.notifyItemsAppended(n);    // rows were pushed onto the same array
//   scroller.destroy();

import { isScrollRafEnabled } from '../app/utils';

export const DEFAULT_ROW_HEIGHT = 33;
export const DEFAULT_OVERSCAN = 5;
// How long scrolling must pause before the overscan is drawn after a jump.
const kOverscanDelayMs = 100;

export interface VirtualScrollerOptions<T> {
  container: HTMLElement;
  tbody: HTMLTableSectionElement;
  rowHeight: number;
  overscan?: number;
  renderRow: (item: T, index: number) => HTMLElement;
  onRowClick?: (item: T, index: number, event: MouseEvent) => void;
  onRowDblClick?: (item: T, index: number) => void;
  onRowContextMenu?: (item: T, index: number, event: MouseEvent) => void;
}

/** The drawn range for a scroll position: the rows in view and `overscan` rows either side. */
export function computeRange(scrollTop: number, height: number, rowHeight: number, overscan: number, count: number): [number, number] {
  const start = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + overscan);
  return [start, Math.max(start, end)];
}

export class VirtualScroller<T> {
  private items: T[] = [];
  private readonly drawn = new Map<number, HTMLElement>();
  private readonly topSpacer: HTMLTableRowElement;
  private readonly bottomSpacer: HTMLTableRowElement;
  private start = -1;
  private end = -1;
  private scrollTop = 0;
  private height = 0;
  private framePending = false;
  private rowHeight: number;
  private readonly overscan: number;
  private readonly resizeObserver: ResizeObserver | null;
  private readonly onScroll = () => {
    this.scrollTop = this.options.container.scrollTop;
    if (isScrollRafEnabled()) this.scheduleUpdate();
    else this.updateVisibleRange();
  };
  private readonly onResize = () => this.takeHeight();

  constructor(private readonly options: VirtualScrollerOptions<T>) {
    this.rowHeight = options.rowHeight > 0 ? options.rowHeight : DEFAULT_ROW_HEIGHT;
    this.overscan = options.overscan ?? DEFAULT_OVERSCAN;
    this.topSpacer = this.makeSpacer('virtual-spacer virtual-spacer-top');
    this.bottomSpacer = this.makeSpacer('virtual-spacer virtual-spacer-bottom');
    this.height = options.container.clientHeight;
    this.scrollTop = options.container.scrollTop;
    options.container.addEventListener('scroll', this.onScroll, { passive: true });
    window.addEventListener('resize', this.onResize);
    this.resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(this.onResize) : null;
    this.resizeObserver?.observe(options.container);
  }

  private makeSpacer(className: string): HTMLTableRowElement {
    const row = document.createElement('tr');
    row.className = className;
    const cell = document.createElement('td');
    cell.colSpan = 100;
    cell.style.padding = '0';
    cell.style.border = 'none';
    cell.style.height = '0px';
    row.appendChild(cell);
    return row;
  }

  private setSpacer(row: HTMLTableRowElement, px: number): void {
    (row.firstChild as HTMLElement).style.height = `${Math.max(0, px)}px`;
  }

  private takeHeight(): void {
    const h = this.options.container.clientHeight;
    if (h !== this.height) {
      this.height = h;
      this.scheduleUpdate();
    }
  }

  private scheduleUpdate(): void {
    if (this.framePending) return;
    this.framePending = true;
    requestAnimationFrame(() => {
      this.framePending = false;
      this.updateVisibleRange();
    });
  }

  private overscanTimer: ReturnType<typeof setTimeout> | null = null;

  private scheduleOverscan(): void {
    if (this.overscanTimer !== null) clearTimeout(this.overscanTimer);
    this.overscanTimer = setTimeout(() => {
      this.overscanTimer = null;
      this.updateVisibleRange();
    }, kOverscanDelayMs);
  }

  private makeRow(index: number): HTMLElement {
    const item = this.items[index] as T;
    const el = this.options.renderRow(item, index);
    // Handlers look the row up by position at event time, so a reused element stays right.
    el.addEventListener('click', (e) => this.options.onRowClick?.(this.items[index] as T, index, e));
    el.addEventListener('dblclick', () => this.options.onRowDblClick?.(this.items[index] as T, index));
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      this.options.onRowContextMenu?.(this.items[index] as T, index, e);
    });
    el.addEventListener('pointerleave', () => el.classList.remove('hovered'));
    return el;
  }

  updateVisibleRange(): void {
    if (this.height === 0) this.height = this.options.container.clientHeight;
    let [start, end] = computeRange(this.scrollTop, this.height, this.rowHeight, this.overscan, this.items.length);
    if (start === this.start && end === this.end) return;
    // A jump past everything drawn (the scroll bar dragged, a far scroll) draws only the
    // rows in view at once; the overscan around them follows once the scrolling pauses,
    // so a long drag builds a screenful per frame instead of a screenful and two margins.
    if (this.start >= 0 && this.overscan > 0 && (end <= this.start || start >= this.end)) {
      [start, end] = computeRange(this.scrollTop, this.height, this.rowHeight, 0, this.items.length);
      this.scheduleOverscan();
    }
    // Rows that stay drawn are never taken out of the document: moving them (or the body)
    // would make the browser restyle and lay out every drawn row again, which costs far
    // more than the rows that really change. Only the rows leaving and entering the range
    // are touched, and nothing is measured in between, so the document still lays out once.
    for (const [i, el] of this.drawn) {
      if (i < start || i >= end) {
        el.remove();
        this.drawn.delete(i);
      }
    }
    const { tbody } = this.options;
    if (this.topSpacer.parentNode !== tbody || this.bottomSpacer.parentNode !== tbody) {
      tbody.replaceChildren(this.topSpacer, this.bottomSpacer);
    }
    const keptFrom = Math.max(start, this.start);
    const keptTo = Math.min(end, this.end);
    if (this.drawn.size === 0 || keptFrom >= keptTo) {
      this.insertRows(start, end, this.bottomSpacer);
    } else {
      this.insertRows(start, keptFrom, this.drawn.get(keptFrom) ?? this.bottomSpacer);
      this.insertRows(keptTo, end, this.bottomSpacer);
    }
    this.setSpacer(this.topSpacer, start * this.rowHeight);
    this.setSpacer(this.bottomSpacer, this.items.length * this.rowHeight - end * this.rowHeight);
    this.start = start;
    this.end = end;
  }

  /** Draws rows [from, to) in one fragment, placed before `before`. */
  private insertRows(from: number, to: number, before: Node): void {
    if (from >= to) return;
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i += 1) {
      const el = this.makeRow(i);
      this.drawn.set(i, el);
      fragment.appendChild(el);
    }
    this.options.tbody.insertBefore(fragment, before);
  }

  private forgetDrawn(): void {
    for (const el of this.drawn.values()) el.remove();
    this.drawn.clear();
    this.start = -1;
    this.end = -1;
  }

  setItems(items: T[]): void {
    this.items = items;
    this.forgetDrawn();
    this.updateVisibleRange();
  }

  notifyItemsAppended(count: number): void {
    if (count <= 0) return;
    const oldCount = this.items.length - count;
    // The scroll listener keeps the cached position current; reading the live one here
    // would make the browser lay out the rows appended just before, once per portion.
    if (this.start < 0) {
      this.updateVisibleRange();
      return;
    }
    const [start, end] = computeRange(this.scrollTop, this.height, this.rowHeight, this.overscan, this.items.length);
    if (start !== this.start) {
      // The view moved meanwhile: a normal update takes care of both.
      this.updateVisibleRange();
      return;
    }
    if (end > oldCount) {
      for (let i = Math.max(start, oldCount, this.end); i < end; i += 1) {
        const el = this.makeRow(i);
        this.drawn.set(i, el);
        this.options.tbody.insertBefore(el, this.bottomSpacer);
      }
    }
    this.end = Math.max(this.end, end);
    this.setSpacer(this.bottomSpacer, this.items.length * this.rowHeight - this.end * this.rowHeight);
  }

  updateItem(index: number, item: T): void {
    if (index < 0 || index >= this.items.length) return;
    this.items[index] = item;
    this.rerenderRow(index);
  }

  rerenderRow(index: number): void {
    const old = this.drawn.get(index);
    if (!old) return;
    const el = this.makeRow(index);
    old.replaceWith(el);
    this.drawn.set(index, el);
  }

  setRowHeight(px: number): void {
    if (px === this.rowHeight || !(px > 0)) return;
    this.rowHeight = px;
    this.refresh();
  }

  refresh(): void {
    this.forgetDrawn();
    this.updateVisibleRange();
  }

  scrollToIndex(index: number, align: 'start' | 'center' | 'end' | 'nearest' = 'start'): void {
    const h = this.rowHeight;
    const H = this.getContainerHeight();
    let top: number | null;
    if (align === 'center') top = index * h - H / 2 + h / 2;
    else if (align === 'end') top = (index + 1) * h - H;
    else if (align === 'nearest') {
      const y = index * h;
      if (y < this.scrollTop) top = y;
      else if (y + h > this.scrollTop + H) top = y + h - H;
      else top = null;
    } else top = index * h;
    if (top === null) return;
    this.options.container.scrollTop = Math.max(0, top);
    this.scrollTop = this.options.container.scrollTop;
    this.updateVisibleRange();
  }

  getVisibleRange(): { start: number; end: number } {
    return { start: this.start, end: this.end };
  }

  getItemCount(): number {
    return this.items.length;
  }

  getScrollTop(): number {
    return this.scrollTop;
  }

  getContainerHeight(): number {
    if (this.height === 0) this.height = this.options.container.clientHeight;
    return this.height;
  }

  setScrollTop(top: number): void {
    this.options.container.scrollTop = top;
    this.scrollTop = this.options.container.scrollTop;
    this.updateVisibleRange();
  }

  /** The element drawn for a position, if any. */
  getDrawnRow(index: number): HTMLElement | undefined {
    return this.drawn.get(index);
  }

  destroy(): void {
    if (this.overscanTimer !== null) clearTimeout(this.overscanTimer);
    this.options.container.removeEventListener('scroll', this.onScroll);
    window.removeEventListener('resize', this.onResize);
    this.resizeObserver?.disconnect();
    this.forgetDrawn();
    this.topSpacer.remove();
    this.bottomSpacer.remove();
  }
}
