// The keys a file list handles itself: moving and extending the selection, select all,
// copy, undo and redo, then the actions of the shortcut table that act on the list.
//
// Nothing happens while a modal surface is open or while the search box has the keyboard:
// typing a name there must never delete rows or change gains.

import { isAnyModalOpen } from '../app/modal-registry';
import { keyboardShortcutService } from '../app/shortcuts';
import { navigate, type NavKey, type PageInfo } from './selection';

export const REFERENCE_PREFIX = '__reference__';
export const SEARCH_INPUT_CLASS = 'file-list-search-input';

export interface KeyHost {
  visibleCount(): number;
  /** The focused row's visible position, -1 for none. */
  focusedIndex(): number;
  focusedId(): string | null;
  hasAnchorOrFocus(): boolean;
  pageInfo(): PageInfo;
  /** Selects the row at a position alone, or the range from the anchor (or focus) to it. */
  moveTo(index: number, range: boolean, scrollTo: boolean): void;
  scrollContainerToEdge(edge: 'top' | 'bottom'): void;
  selectAll(): void;
  copySelectedFiles(): void;
  /** Runs a list action by its shortcut id; false when the list has none for it. */
  runAction(action: string): boolean;
}

const NAV_KEYS: ReadonlySet<string> = new Set(['ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export function searchBoxHasFocus(container: HTMLElement): boolean {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active.classList.contains(SEARCH_INPUT_CLASS)) return true;
  return container.classList.contains('search-focused');
}

export function handleListKeyDown(host: KeyHost, event: KeyboardEvent, container: HTMLElement): void {
  if (isAnyModalOpen() || searchBoxHasFocus(container)) return;
  const target = event.target;
  if (target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
  const referenceFocused = (host.focusedId() ?? '').startsWith(REFERENCE_PREFIX);
  const count = host.visibleCount();

  if (NAV_KEYS.has(event.key)) {
    const vertical = event.key === 'ArrowUp' || event.key === 'ArrowDown';
    if (!(vertical && (referenceFocused || count === 0))) {
      event.preventDefault();
      if (count === 0) return;
      const move = navigate(event.key as NavKey, event.shiftKey, host.focusedIndex(), count, host.pageInfo(), host.hasAnchorOrFocus());
      if (move?.scrollEdge) host.scrollContainerToEdge(move.scrollEdge);
      if (move) host.moveTo(move.target, move.range, move.scrollTo);
      if (move?.scrollEdge) host.scrollContainerToEdge(move.scrollEdge);
      return;
    }
    event.preventDefault();
  }

  const commandKey = event.ctrlKey || event.metaKey;
  if (commandKey && !event.altKey) {
    const code = event.code;
    let action: string | null = null;
    if (!event.shiftKey && code === 'KeyA') action = 'selectAll';
    else if (!event.shiftKey && code === 'KeyC') action = 'copyFiles';
    else if (!event.shiftKey && code === 'KeyZ') action = 'undo';
    else if ((event.shiftKey && code === 'KeyZ') || (!event.shiftKey && code === 'KeyY')) action = 'redo';
    if (action) {
      event.preventDefault();
      if (action === 'selectAll') host.selectAll();
      else if (action === 'copyFiles') host.copySelectedFiles();
      else host.runAction(action);
      return;
    }
  }

  const action = keyboardShortcutService.matchAction(event);
  if (!action) return;
  if (host.runAction(action)) event.preventDefault();
}
