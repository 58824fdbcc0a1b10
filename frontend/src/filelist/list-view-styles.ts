// A file list's view styles and search box: the filter that decides which rows are shown
// and how their cells are coloured, the view-style bar with its toggle button, and the
// search box of the list's header.
//
//   const styles = new ListViewStyles(host);
//   styles.wireHeader(styles.searchCaret()); // around every render of the list's header
//   styles.filter.getResult(row.id);         // a drawn row's colours
//
// The bar is made once and moved into each new header; its styles load in the background,
// and a list destroyed before they arrive releases them at once.

import { configService } from '../app/config';
import { ViewStyleFilter } from '../viewstyle/filter-service';
import { ViewStyleManager } from '../viewstyle/manager';
import type { FilterPreset } from '../viewstyle/model';
import { currentLufsCorrection, rowToListItem, viewStyleButtonState, wireSearchBox } from './list-filter';
import type { ListRow } from './types';

/** The search box's caret and selection, kept across a render of the header. */
export interface SearchCaret {
  start: number | null;
  end: number | null;
  direction: 'forward' | 'backward' | 'none' | null;
}

/** What the view styles need of the list they filter. */
export interface ViewStyleHost {
  readonly container: HTMLElement;
  getItems(): readonly ListRow[];
  getRow(id: string): ListRow | undefined;
  /** A whole filter pass gave the visible rows. */
  showFiltered(rows: ListRow[]): void;
  /** The visible rows while a whole pass is under way (the top of the list answered first). */
  showFirstRows(rows: ListRow[]): void;
  /** How many visible rows from the top the view reaches (0 when nothing is drawn). */
  rowsInViewFromTop(): number;
  updateRow(row: ListRow): void;
  isVisible(id: string): boolean;
  appendVisible(row: ListRow): void;
  removeVisible(id: string): void;
  focusContainer(): void;
}

/** Whether the loudness the filter compares is referred to stereo. */
export function readChannelCorrection(): boolean {
  try {
    return configService.get('gainMode').lufsChannelCorrection === true;
  } catch {
    return false;
  }
}

function readBarVisible(): boolean {
  try {
    return configService.get('ui').viewStyleBarVisible === true;
  } catch {
    return false;
  }
}

export class ListViewStyles {
  // Which rows are visible (view style and search text) and the colours of their cells.
  readonly filter: ViewStyleFilter<ListRow>;
  private manager: ViewStyleManager | null = null;
  private managerLoading = false;
  private barVisible = readBarVisible();
  private searchHasFocus = false;
  private destroyed = false;

  constructor(private readonly host: ViewStyleHost) {
    this.filter = new ViewStyleFilter<ListRow>({
      getItems: () => host.getItems(),
      setVisibleItems: (rows) => host.showFiltered(rows),
      showFirstRows: (rows) => host.showFirstRows(rows),
      rowsInViewFromTop: () => host.rowsInViewFromTop(),
      renderRow: (id) => {
        const row = host.getRow(id);
        if (row) host.updateRow(row);
      },
      toListItem: rowToListItem,
      lufsCorrection: (channels) => currentLufsCorrection(readChannelCorrection())(channels),
      isVisible: (id) => host.isVisible(id),
      appendVisible: (row) => host.appendVisible(row),
      removeVisible: (row) => host.removeVisible(row.id),
    });
  }

  /** The list's view styles, once they are loaded. */
  getManager(): ViewStyleManager | null {
    return this.manager;
  }

  get searchText(): string {
    return this.filter.getSearchText();
  }

  /** Switching the channel correction changes every loudness the filter compared. */
  correctionChanged(): void {
    this.filter.dropCache();
    if (this.filter.getPreset()) this.filter.scheduleApplyFilter();
  }

  /**
   * Where the caret stands in the search box while it has focus, or null: a render that
   * draws the header anew gives it back as it was, so typing goes on where it was and the
   * text is never selected under the user's fingers.
   */
  searchCaret(): SearchCaret | null {
    const input = this.host.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (!input || (document.activeElement !== input && !this.searchHasFocus)) return null;
    return { start: input.selectionStart, end: input.selectionEnd, direction: input.selectionDirection };
  }

  /** Wires the bar, its toggle button and the search box of a newly drawn header. */
  wireHeader(caret: SearchCaret | null): void {
    const container = this.host.container;
    const barContainer = container.querySelector<HTMLElement>('.view-style-bar-container');
    if (barContainer) this.mountBar(barContainer);
    const toggle = container.querySelector<HTMLElement>('.view-style-toggle-btn');
    // Pressing a header button keeps the focus where it was (in the list).
    toggle?.addEventListener('mousedown', (event) => event.preventDefault());
    toggle?.addEventListener('click', () => this.toggleViewStyleBar());
    this.updateToggleButton();
    this.wireSearchBox();
    if (caret) this.restoreSearchCaret(caret);
  }

  private restoreSearchCaret(caret: SearchCaret): void {
    const input = this.host.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (!input) return;
    input.focus();
    const end = input.value.length;
    input.setSelectionRange(Math.min(caret.start ?? end, end), Math.min(caret.end ?? end, end), caret.direction ?? 'none');
  }

  /** The active view style changed: results are evaluated anew. */
  private onStyleChange(preset: FilterPreset | null): void {
    void this.filter.setPreset(preset);
    this.updateToggleButton();
  }

  setViewStyleBarVisible(visible: boolean): void {
    this.barVisible = visible;
    const bar = this.host.container.querySelector<HTMLElement>('.view-style-bar-container');
    if (bar) bar.hidden = !visible;
    this.updateToggleButton();
  }

  /** Shows or hides the bar and stores the choice. */
  toggleViewStyleBar(): void {
    this.setViewStyleBarVisible(!this.barVisible);
    configService
      .set('ui', { ...configService.get('ui'), viewStyleBarVisible: this.barVisible })
      .catch((error: unknown) => console.error('UI設定の保存に失敗:', error));
  }

  private updateToggleButton(): void {
    const button = this.host.container.querySelector<HTMLElement>('.view-style-toggle-btn');
    if (!button) return;
    const state = viewStyleButtonState(this.barVisible, this.filter.getPreset());
    button.classList.toggle('active', state.active);
    button.classList.toggle('has-style', state.hasStyle);
    button.title = state.title;
  }

  clearSearch(): void {
    const input = this.host.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (input) input.value = '';
    void this.filter.clearSearch();
    this.updateSearchClearButton();
  }

  focusSearchBox(): void {
    const input = this.host.container.querySelector<HTMLInputElement>('.file-list-search-input');
    if (!input) return;
    input.focus();
    if (input.value !== '') input.select();
  }

  private updateSearchClearButton(): void {
    const clear = this.host.container.querySelector<HTMLElement>('.file-list-search-clear');
    if (clear) clear.hidden = this.searchText === '';
  }

  private wireSearchBox(): void {
    const box = this.host.container.querySelector<HTMLElement>('.file-list-search-box');
    if (!box) return;
    wireSearchBox(box, {
      onInput: (text) => {
        this.filter.setSearchText(text);
        this.updateSearchClearButton();
      },
      onLeave: (clear) => {
        if (clear) this.clearSearch();
        this.host.focusContainer();
      },
      onClear: () => {
        this.clearSearch();
        this.focusSearchBox();
      },
      onFocusChange: (focused) => {
        this.searchHasFocus = focused;
        this.host.container.classList.toggle('search-focused', focused);
      },
    });
  }

  /** Puts the view-style bar into its container: made once, moved on every later render. */
  private mountBar(container: HTMLElement): void {
    container.hidden = !this.barVisible;
    if (this.manager) {
      this.manager.remount(container);
      return;
    }
    if (this.managerLoading) return;
    this.managerLoading = true;
    ViewStyleManager.create({
      container,
      onFilterChange: (preset) => this.onStyleChange(preset),
      getPreviewItems: () => this.host.getItems(),
      onEditorClosed: () => this.host.focusContainer(),
    })
      .then((manager) => {
        if (this.destroyed) {
          manager.destroy();
          return;
        }
        this.manager = manager;
        // The list may have been drawn again while the styles loaded.
        const current = this.host.container.querySelector<HTMLElement>('.view-style-bar-container');
        if (current && current !== container) manager.remount(current);
        this.updateToggleButton();
      })
      .catch((error: unknown) => console.error('[FileList] view styles failed to load:', error))
      .finally(() => {
        this.managerLoading = false;
      });
  }

  destroy(): void {
    this.destroyed = true;
    this.filter.destroy();
    this.manager?.destroy();
    this.manager = null;
  }
}
