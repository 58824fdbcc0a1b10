// Selection rules of a list: which rows a click or a key selects, where the focus and the
// anchor of Shift ranges go. Pure functions over the selection record and the visible ids,
// so the list only applies their result and redraws.

export interface Selection {
  selected: Set<string>;
  focus: string | null;
  anchor: string | null;
}

export function select(s: Selection, id: string, additive: boolean): void {
  if (!additive) s.selected.clear();
  s.selected.add(id);
  s.focus = id;
  s.anchor = id;
}

/** One row alone; the anchor of a later Shift range stays where it was. */
export function selectOnly(s: Selection, id: string): void {
  s.selected.clear();
  s.selected.add(id);
  s.focus = id;
}

/** The visible rows between the two ids inclusive; nothing when either is not visible. */
export function selectRange(s: Selection, visible: readonly string[], index: ReadonlyMap<string, number>, from: string, to: string): boolean {
  const a = index.get(from);
  const b = index.get(to);
  if (a === undefined || b === undefined) return false;
  s.selected.clear();
  for (let i = Math.min(a, b); i <= Math.max(a, b); i += 1) s.selected.add(visible[i]!);
  s.focus = to;
  return true;
}

export function selectAll(s: Selection, visible: readonly string[]): void {
  s.selected = new Set(visible);
}

export function clearSelection(s: Selection): void {
  s.selected.clear();
  s.focus = null;
  s.anchor = null;
}

/** A click: Ctrl/Cmd toggles, Shift with a focused row selects a range, else one row alone. */
export function clickRow(
  s: Selection,
  visible: readonly string[],
  index: ReadonlyMap<string, number>,
  id: string,
  mods: { ctrl: boolean; shift: boolean },
): void {
  if (mods.ctrl) {
    if (s.selected.has(id)) s.selected.delete(id);
    else select(s, id, true);
    return;
  }
  if (mods.shift && s.focus !== null) {
    if (selectRange(s, visible, index, s.anchor ?? s.focus, id)) return;
  }
  select(s, id, false);
}

export interface PageInfo {
  pageSize: number;
  firstVisible: number;
  lastVisible: number;
}

/** The page figures of a scroll position: rows of height `rowHeight` in `usable` pixels. */
export function visiblePageInfo(scrollTop: number, usable: number, rowHeight: number, count: number): PageInfo {
  const last = Math.max(0, count - 1);
  const h = rowHeight > 0 ? rowHeight : 33;
  return {
    pageSize: Math.max(1, Math.floor(usable / h)),
    firstVisible: Math.min(Math.floor(scrollTop / h), last),
    lastVisible: Math.min(Math.max(0, Math.ceil((scrollTop + usable) / h) - 1), last),
  };
}

export type NavKey = 'ArrowUp' | 'ArrowDown' | 'Home' | 'End' | 'PageUp' | 'PageDown';

export interface NavResult {
  /** Select this position alone, or the range from the anchor to it with Shift. */
  target: number;
  range: boolean;
  /** Ask the list to bring the target into view after the redraw. */
  scrollTo: boolean;
  /** Home and End also scroll the container to its top or bottom. */
  scrollEdge?: 'top' | 'bottom';
}

/**
 * Where a navigation key moves. `p` is the focused position (-1 for none); `hasAnchor`
 * whether a range could start (an anchor or a focus). Null: the key changes nothing.
 */
export function navigate(key: NavKey, shift: boolean, p: number, count: number, page: PageInfo, hasAnchor: boolean): NavResult | null {
  if (count === 0) return null;
  const last = count - 1;
  switch (key) {
    case 'ArrowUp':
      if (shift && p >= 0) return p === 0 ? null : { target: p - 1, range: true, scrollTo: false };
      if (p <= 0) return { target: last, range: false, scrollTo: true };
      return { target: p - 1, range: false, scrollTo: false };
    case 'ArrowDown':
      if (shift && p >= 0) return p === last ? null : { target: p + 1, range: true, scrollTo: false };
      if (p === last) return { target: 0, range: false, scrollTo: true };
      return { target: p < 0 ? 0 : p + 1, range: false, scrollTo: false };
    case 'Home':
      if (shift && !hasAnchor) return null;
      return { target: 0, range: shift, scrollTo: false, scrollEdge: 'top' };
    case 'End':
      if (shift && !hasAnchor) return null;
      return { target: last, range: shift, scrollTo: !shift, scrollEdge: 'bottom' };
    case 'PageUp': {
      if (shift && !hasAnchor) return null;
      const target = p <= page.firstVisible ? Math.max(0, p - page.pageSize) : page.firstVisible;
      return { target, range: shift, scrollTo: false };
    }
    case 'PageDown': {
      if (shift && !hasAnchor) return null;
      const target = p >= page.lastVisible ? Math.min(last, p + page.pageSize) : page.lastVisible;
      return { target, range: shift, scrollTo: !shift };
    }
    default:
      return null;
  }
}
