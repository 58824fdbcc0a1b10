// Keeps only the rows near the visible part of the table in the document; two spacer rows
// stand in for the others, so scrolling, appending and redrawing stay cheap however long
// the list is.
//
//   const scroller = new VirtualScroller({ container, tbody, rowHeight, overscan, renderRow, ... });
//   scroller.setItems(rows);            // every drawn row shows the new rows
//   scroller.notifyItemsAppended(n);    // rows were pushed onto the same array
//   scroller.destroy();
//
// With `refillRow`, row elements are made once and reused: a row leaving the drawn range
// gives its element to a row entering it, and a jump or a new set of rows draws into the
// elements already in the table, without taking them out. Making a row (its cells, its
// thumbnail canvas) and inserting it costs far more than filling one that exists.

import { isScrollRafEnabled } from '../app/utils';

export const DEFAULT_ROW_HEIGHT = 33;
export const DEFAULT_OVERSCAN = 5;
// How long scrolling must pause before the overscan is drawn after a jump.
const kOverscanDelayMs = 100;
// The overscan comes back a few rows either side per step, one step per frame or so: a
// frame that drew all of it at once cost more than twice a screenful, and on a busy
// machine the pause can fall between two frames of a drag still going on.
const kOverscanStepRows = 10;
const kOverscanStepMs = 16;
// Row elements are made ahead while the page is idle, up to the most a scroll position can
// draw: otherwise the first scroll away from the top makes the overscan above the view
// from nothing, which cost a frame several times the budget. Making one element costs
// about a millisecond; an idle turn makes as many as its time allows, a turn forced by the
// timeout only one.
const kSpareRowMs = 2;
const kSpareTimeoutMs = 1000;

/** An idle turn of the page, or a timer where the browser has none. */
export interface IdleTurn {
  didTimeout: boolean;
  timeRemaining(): number;
}

function whenIdle(task: (turn: IdleTurn) => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(task, { timeout: kSpareTimeoutMs });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(() => task({ didTimeout: true, timeRemaining: () => 0 }), 50);
  return () => clearTimeout(id);
}

/**
 * Whether an idle turn that has made `madeSoFar` of the `wanted` elements makes another:
 * the first always, the others only while the turn has time left for one.
 */
export function makeAnotherSpare(wanted: number, turn: IdleTurn, madeSoFar: number): boolean {
  if (madeSoFar >= wanted) return false;
  if (madeSoFar === 0) return true;
  return !turn.didTimeout && turn.timeRemaining() > kSpareRowMs;
}

export interface VirtualScrollerOptions<T> {
  container: HTMLElement;
  tbody: HTMLTableSectionElement;
  rowHeight: number;
  overscan?: number;
  renderRow: (item: T, index: number) => HTMLElement;
  /** Draws `item` into an element that `renderRow` made for another row (or this one). */
  refillRow?: (element: HTMLElement, item: T, index: number) => void;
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
  /** Elements out of the document, waiting to be refilled (only with `refillRow`). */
  private readonly spare: HTMLElement[] = [];
  /** The position each drawn element shows, read by its handlers at event time. */
  private readonly positionOf = new WeakMap<HTMLElement, number>();
  private readonly topSpacer: HTMLTableRowElement;
  private readonly bottomSpacer: HTMLTableRowElement;
  private start = -1;
  private end = -1;
  private scrollTop = 0;
  private height = 0;
  private framePending = false;
  private rowHeight: number;
  private readonly overscan: number;
  /** The overscan drawn now: none right after a jump, growing back once scrolling pauses. */
  private overscanNow = Infinity;
  private readonly resizeObserver: ResizeObserver | null;
  /** Cancels the pending idle turn that makes spare elements, if any. */
  private cancelSpares: (() => void) | null = null;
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
    this.overscanNow = 0;
    if (this.overscanTimer !== null) clearTimeout(this.overscanTimer);
    this.overscanTimer = setTimeout(() => this.growOverscan(), kOverscanDelayMs);
  }

  private growOverscan(): void {
    this.overscanTimer = null;
    this.overscanNow = Math.min(this.overscan, this.overscanNow + kOverscanStepRows);
    this.updateVisibleRange();
    if (this.overscanNow < this.overscan) this.overscanTimer = setTimeout(() => this.growOverscan(), kOverscanStepMs);
  }

  /** Elements still to make so that the largest drawn range needs no new one. */
  private sparesWanted(): number {
    if (!this.options.refillRow || this.items.length === 0 || this.height <= 0) return 0;
    const most = Math.min(this.items.length, Math.ceil(this.height / this.rowHeight) + 1 + 2 * this.overscan);
    return Math.max(0, most - this.drawn.size - this.spare.length);
  }

  private scheduleSpares(): void {
    if (this.cancelSpares !== null || this.sparesWanted() === 0) return;
    this.cancelSpares = whenIdle((turn) => {
      this.cancelSpares = null;
      const wanted = this.sparesWanted();
      for (let made = 0; makeAnotherSpare(wanted, turn, made); made += 1) {
        const first = this.items[0];
        if (first === undefined) break;
        this.spare.push(this.newRow(first, 0));
      }
      this.scheduleSpares();
    });
  }

  private newRow(item: T, index: number): HTMLElement {
    const el = this.options.renderRow(item, index);
    const at = () => this.positionOf.get(el);
    el.addEventListener('click', (e) => {
      const i = at();
      if (i !== undefined) this.options.onRowClick?.(this.items[i] as T, i, e);
    });
    el.addEventListener('dblclick', () => {
      const i = at();
      if (i !== undefined) this.options.onRowDblClick?.(this.items[i] as T, i);
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      const i = at();
      if (i !== undefined) this.options.onRowContextMenu?.(this.items[i] as T, i, e);
    });
    el.addEventListener('pointerleave', () => el.classList.remove('hovered'));
    return el;
  }

  /** An element showing row `index`: a spare one refilled, or a new one. */
  private takeRow(index: number): HTMLElement {
    const item = this.items[index] as T;
    const spare = this.options.refillRow ? this.spare.pop() : undefined;
    let el: HTMLElement;
    if (spare) {
      this.options.refillRow!(spare, item, index);
      el = spare;
    } else {
      el = this.newRow(item, index);
    }
    this.show(el, index);
    return el;
  }

  /** Draws row `index` into an element that stays where it is in the table. */
  private refillInPlace(el: HTMLElement, index: number): void {
    this.options.refillRow!(el, this.items[index] as T, index);
    this.show(el, index);
  }

  private show(el: HTMLElement, index: number): void {
    this.positionOf.set(el, index);
    this.drawn.set(index, el);
  }

  /** Takes an element out of the document; it waits among the spares when it can be refilled. */
  private release(el: HTMLElement): void {
    el.remove();
    this.positionOf.delete(el);
    if (this.options.refillRow) this.spare.push(el);
  }

  updateVisibleRange(): void {
    this.update(false);
  }

  /** `redrawAll`: every drawn element shows its position anew (new rows, row height). */
  private update(redrawAll: boolean): void {
    if (this.height === 0) this.height = this.options.container.clientHeight;
    let [start, end] = computeRange(this.scrollTop, this.height, this.rowHeight, Math.min(this.overscan, this.overscanNow), this.items.length);
    if (!redrawAll && start === this.start && end === this.end) return;
    // A jump past everything drawn (the scroll bar dragged, a far scroll) or a new set of
    // rows (a sort) draws only the rows in view at once; the overscan around them follows
    // once the scrolling pauses, so a long drag or a sort costs one screenful per frame
    // instead of a screenful and two margins.
    if (this.start >= 0 && this.overscan > 0 && (redrawAll || end <= this.start || start >= this.end)) {
      const [viewStart, viewEnd] = computeRange(this.scrollTop, this.height, this.rowHeight, 0, this.items.length);
      // A container that shows no row yet (not laid out) gets the margins at once.
      if (viewEnd > viewStart) {
        [start, end] = [viewStart, viewEnd];
        this.scheduleOverscan();
      }
    }
    const { tbody } = this.options;
    if (this.topSpacer.parentNode !== tbody || this.bottomSpacer.parentNode !== tbody) {
      tbody.replaceChildren(this.topSpacer, this.bottomSpacer);
    }
    // Rows that stay drawn are never taken out of the document: moving them (or the body)
    // would make the browser restyle and lay out every drawn row again, which costs far
    // more than the rows that really change. Only the rows leaving and entering the range
    // are touched, and nothing is measured in between, so the document still lays out once.
    const keptFrom = redrawAll ? end : Math.max(start, this.start);
    const keptTo = redrawAll ? end : Math.min(end, this.end);
    const stale: HTMLElement[] = [];
    // The drawn rows are always the range [this.start, this.end), in document order.
    for (let i = Math.max(0, this.start); i < this.end; i += 1) {
      if (i >= keptFrom && i < keptTo) continue;
      const el = this.drawn.get(i);
      if (!el) continue;
      stale.push(el);
      this.drawn.delete(i);
    }
    if (keptFrom < keptTo) {
      // Rows leave on one side and enter on the other: the leaving elements move over.
      for (const el of stale) this.release(el);
      this.insertRows(start, keptFrom, this.drawn.get(keptFrom)!);
      this.insertRows(keptTo, end, this.bottomSpacer);
    } else {
      // Nothing stays (a jump, new rows): the elements between the spacers show the new
      // range where they stand, so the table keeps its structure.
      let next = start;
      if (this.options.refillRow) {
        for (; next < end && stale.length > 0; next += 1) this.refillInPlace(stale.shift()!, next);
      }
      for (const el of stale) this.release(el);
      this.insertRows(next, end, this.bottomSpacer);
    }
    this.setSpacer(this.topSpacer, start * this.rowHeight);
    this.setSpacer(this.bottomSpacer, this.items.length * this.rowHeight - end * this.rowHeight);
    this.start = start;
    this.end = end;
    this.scheduleSpares();
  }

  /** Draws rows [from, to) in one fragment, placed before `before`. */
  private insertRows(from: number, to: number, before: Node): void {
    if (from >= to) return;
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i += 1) fragment.appendChild(this.takeRow(i));
    this.options.tbody.insertBefore(fragment, before);
  }

  private forgetDrawn(): void {
    for (const el of this.drawn.values()) this.release(el);
    this.drawn.clear();
    this.start = -1;
    this.end = -1;
  }

  /** New rows: with `refillRow` the drawn elements show them where they stand. */
  setItems(items: T[]): void {
    this.items = items;
    if (this.options.refillRow) this.update(true);
    else {
      this.forgetDrawn();
      this.updateVisibleRange();
    }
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
    const [start, end] = computeRange(this.scrollTop, this.height, this.rowHeight, Math.min(this.overscan, this.overscanNow), this.items.length);
    if (start !== this.start) {
      // The view moved meanwhile: a normal update takes care of both.
      this.updateVisibleRange();
      return;
    }
    if (end > oldCount) {
      this.insertRows(Math.max(start, oldCount, this.end), end, this.bottomSpacer);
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
    if (this.options.refillRow) {
      this.refillInPlace(old, index);
      return;
    }
    const el = this.newRow(this.items[index] as T, index);
    old.replaceWith(el);
    this.show(el, index);
  }

  setRowHeight(px: number): void {
    if (px === this.rowHeight || !(px > 0)) return;
    this.rowHeight = px;
    this.refresh();
  }

  /** Every drawn row drawn again from the current data. */
  refresh(): void {
    if (this.options.refillRow) this.update(true);
    else {
      this.forgetDrawn();
      this.updateVisibleRange();
    }
  }

  scrollToIndex(index: number, align: 'start' | 'center' | 'end' | 'nearest' = 'start'): void {
    const h = this.rowHeight;
    const H = this.getContainerHeight();
    let top: number | null;
    if (align === 'center') top = index * h - H / 2 + h / 2;
    else if (align === 'end') top = (index + 1) * h - H;
    else if (align === 'nearest') top = this.nearestTop(index);
    else top = index * h;
    if (top === null) return;
    this.options.container.scrollTop = Math.max(0, top);
    this.scrollTop = this.options.container.scrollTop;
    this.updateVisibleRange();
  }

  /**
   * The scroll position that shows row `index` whole with the least movement, or null when
   * it is shown whole already. The band the rows can be seen in starts below the sticky
   * header (and the reference row above the list body) and ends at the container's inner
   * bottom, above a horizontal scroll bar; the row's own box is measured when it is drawn.
   */
  private nearestTop(index: number): number | null {
    const { container, tbody } = this.options;
    const box = container.getBoundingClientRect();
    const innerTop = box.top + container.clientTop;
    const scrollTop = container.scrollTop;
    // Where the list body starts in the scrolled content: everything above it is the
    // header and the reference row, which stay in view over the rows.
    const bodyTop = tbody.getBoundingClientRect().top - innerTop + scrollTop;
    const band = Math.max(0, bodyTop);
    const height = container.clientHeight;
    const drawn = this.drawn.get(index);
    let rowTop: number;
    let rowBottom: number;
    if (drawn?.isConnected) {
      const r = drawn.getBoundingClientRect();
      rowTop = r.top - innerTop + scrollTop;
      rowBottom = r.bottom - innerTop + scrollTop;
    } else {
      rowTop = bodyTop + index * this.rowHeight;
      rowBottom = rowTop + this.rowHeight;
    }
    // The container scrolls by whole pixels while a scaled header can end between two:
    // round towards the side that shows the whole row.
    if (rowTop < scrollTop + band - 0.01) return Math.floor(rowTop - band);
    if (rowBottom > scrollTop + height + 0.01) return Math.ceil(rowBottom - height);
    return null;
  }

  getVisibleRange(): { start: number; end: number } {
    return { start: this.start, end: this.end };
  }

  /** The rows shown whole between the sticky header and the bottom edge: [start, end). */
  getActualVisibleRange(): { start: number; end: number } {
    const h = this.rowHeight;
    const { container } = this.options;
    const header = container.querySelector<HTMLElement>('thead')?.offsetHeight ?? 0;
    const clamp = (v: number) => Math.min(this.items.length, Math.max(0, v));
    return {
      start: clamp(Math.ceil(this.scrollTop / h)),
      end: clamp(Math.floor((this.scrollTop + container.clientHeight - header) / h)),
    };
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
    this.cancelSpares?.();
    this.cancelSpares = null;
    this.options.container.removeEventListener('scroll', this.onScroll);
    window.removeEventListener('resize', this.onResize);
    this.resizeObserver?.disconnect();
    this.forgetDrawn();
    this.spare.length = 0;
    this.topSpacer.remove();
    this.bottomSpacer.remove();
  }
}
