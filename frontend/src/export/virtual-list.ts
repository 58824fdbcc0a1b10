// The dialog's scrolling list: only the rows in view (plus an overscan above and below)
// exist in the document, between two spacers that stand for the rest, so ten thousand
// files open as fast as ten. A row is redrawn only when asked for by index.

export interface VirtualListOptions<T> {
  container: HTMLElement;
  rowHeight: number;
  overscan: number;
  renderRow: (item: T, index: number, row: HTMLElement) => void;
  onRowClick?: (index: number, event: MouseEvent) => void;
  onRowContextMenu?: (index: number, event: MouseEvent) => void;
}

export class ExportVirtualList<T> {
  private readonly scroller: HTMLElement;
  private readonly top: HTMLElement;
  private readonly bottom: HTMLElement;
  private readonly body: HTMLElement;
  private items: readonly T[] = [];
  private rowHeight: number;
  private readonly rendered = new Map<number, HTMLElement>();
  private readonly resize: ResizeObserver | null;
  private readonly onScroll = () => this.refresh();
  private readonly onClick = (event: MouseEvent) => this.dispatch(event, this.options.onRowClick);
  private readonly onContext = (event: MouseEvent) => this.dispatch(event, this.options.onRowContextMenu);

  constructor(private readonly options: VirtualListOptions<T>) {
    this.rowHeight = options.rowHeight;
    this.scroller = document.createElement('div');
    this.scroller.className = 'export-vlist';
    this.top = document.createElement('div');
    this.bottom = document.createElement('div');
    this.body = document.createElement('div');
    this.body.className = 'export-vlist-rows';
    this.scroller.append(this.top, this.body, this.bottom);
    options.container.appendChild(this.scroller);
    this.scroller.addEventListener('scroll', this.onScroll, { passive: true });
    this.scroller.addEventListener('click', this.onClick);
    this.scroller.addEventListener('contextmenu', this.onContext);
    this.resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => this.refresh());
    this.resize?.observe(this.scroller);
  }

  get element(): HTMLElement {
    return this.scroller;
  }

  setItems(items: readonly T[]): void {
    this.items = items;
    this.clear();
    this.refresh();
  }

  setRowHeight(height: number): void {
    this.rowHeight = height;
    this.clear();
    this.refresh();
  }

  rerenderRow(index: number): void {
    const row = this.rendered.get(index);
    const item = this.items[index];
    if (row && item !== undefined) this.options.renderRow(item, index, row);
  }

  rerenderRows(indices: Iterable<number>): void {
    for (const i of indices) this.rerenderRow(i);
  }

  getRenderedIndices(): number[] {
    return [...this.rendered.keys()].sort((a, b) => a - b);
  }

  scrollToIndex(index: number, align: 'center' | 'nearest' | 'top' = 'nearest'): void {
    const rowTop = index * this.rowHeight;
    const height = this.scroller.clientHeight;
    if (align === 'center') this.scroller.scrollTop = rowTop - (height - this.rowHeight) / 2;
    else if (align === 'nearest') {
      if (rowTop < this.scroller.scrollTop) this.scroller.scrollTop = rowTop;
      else if (rowTop + this.rowHeight > this.scroller.scrollTop + height) this.scroller.scrollTop = rowTop + this.rowHeight - height;
    } else this.scroller.scrollTop = rowTop;
    this.refresh();
  }

  refresh(): void {
    const count = this.items.length;
    const scrollTop = this.scroller.scrollTop;
    // Before layout (or in a document without one) show a screenful rather than nothing.
    const height = this.scroller.clientHeight || this.rowHeight * 20;
    const first = Math.max(0, Math.floor(scrollTop / this.rowHeight) - this.options.overscan);
    const last = Math.min(count - 1, Math.ceil((scrollTop + height) / this.rowHeight) + this.options.overscan);
    for (const [i, row] of this.rendered) {
      if (i < first || i > last) {
        row.remove();
        this.rendered.delete(i);
      }
    }
    let before: HTMLElement | null = null;
    for (let i = last; i >= first; i -= 1) {
      let row = this.rendered.get(i);
      if (!row) {
        row = document.createElement('div');
        row.className = 'export-row';
        row.dataset.index = String(i);
        row.style.height = `${this.rowHeight}px`;
        this.options.renderRow(this.items[i]!, i, row);
        this.rendered.set(i, row);
        this.body.insertBefore(row, before);
      }
      before = row;
    }
    this.top.style.height = `${first * this.rowHeight}px`;
    this.bottom.style.height = `${Math.max(0, count - 1 - last) * this.rowHeight}px`;
  }

  destroy(): void {
    this.resize?.disconnect();
    this.scroller.removeEventListener('scroll', this.onScroll);
    this.scroller.removeEventListener('click', this.onClick);
    this.scroller.removeEventListener('contextmenu', this.onContext);
    this.clear();
    this.scroller.remove();
  }

  private clear(): void {
    for (const row of this.rendered.values()) row.remove();
    this.rendered.clear();
  }

  private dispatch(event: MouseEvent, handler: ((index: number, event: MouseEvent) => void) | undefined): void {
    const row = (event.target as HTMLElement).closest<HTMLElement>('.export-row');
    if (!row || !handler) return;
    handler(Number(row.dataset.index), event);
  }
}
