// The pop-up menus of the file list: the entry model, their markup and the small
// machinery both menus share (placing, submenus with their open and close delays, closing
// by an outside press or Escape, the modal registry).
//
// Entries are rebuilt every time a menu opens, so labels follow the locale and shortcut
// texts the current key bindings. Every text goes in escaped.

import { html, raw, type SafeHtml } from '../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';

export type MenuEntry =
  | { separator: true }
  | {
      separator?: false;
      id: string;
      label: string;
      shortcut?: string;
      disabled?: boolean;
      submenu?: boolean;
      title?: string;
      recentIndex?: number;
      run?: () => void;
    };

export const SEPARATOR: MenuEntry = { separator: true };

export function renderEntries(entries: readonly MenuEntry[]): SafeHtml {
  return html`${entries.map((e) => {
    if (e.separator) return html`<div class="menu-separator"></div>`;
    const cls = `menu-item${e.disabled ? ' menu-item--disabled' : ''}${e.submenu ? ' has-submenu' : ''}`;
    return html`<div class="${cls}" data-action="${e.id}"${e.recentIndex !== undefined ? html` data-recent-index="${e.recentIndex}"` : ''}${e.title !== undefined ? html` title="${e.title}"` : ''}><span class="menu-item-label">${e.label}</span>${e.shortcut ? html`<span class="menu-item-shortcut">${e.shortcut}</span>` : ''}${e.submenu ? raw('<span class="menu-item-arrow"><span class="css-arrow css-arrow--right"></span></span>') : ''}</div>`;
  })}`;
}

export const EDGE = 8;
export const SUBMENU_GAP = 4;
export const SUBMENU_OPEN_DELAY = 150;
export const SUBMENU_CLOSE_DELAY = 200;

export function makeMenuElement(className: string, entries: readonly MenuEntry[], zIndex: number): HTMLElement {
  const el = document.createElement('div');
  el.className = className;
  el.style.position = 'fixed';
  el.style.zIndex = String(zIndex);
  el.style.visibility = 'hidden';
  el.style.left = '0px';
  el.style.top = '0px';
  el.innerHTML = renderEntries(entries).markup;
  document.body.appendChild(el);
  return el;
}

/** Moves a menu inside the window by `EDGE` pixels where it would pass an edge. */
export function fitInWindow(el: HTMLElement, left: number, top: number): void {
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  let x = left;
  let y = top;
  if (x + w > window.innerWidth) x = window.innerWidth - w - EDGE;
  if (y + h > window.innerHeight) y = window.innerHeight - h - EDGE;
  if (x < 0) x = EDGE;
  if (y < 0) y = EDGE;
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  el.style.visibility = '';
}

/** Places a submenu beside its entry: right of the menu, or left when it would pass the edge. */
export function placeSubmenu(sub: HTMLElement, menu: HTMLElement, entry: HTMLElement, side: 'right' | 'left' = 'right'): void {
  const m = menu.getBoundingClientRect();
  const e = entry.getBoundingClientRect();
  const w = sub.offsetWidth;
  const h = sub.offsetHeight;
  let left = side === 'right' ? m.right + SUBMENU_GAP : m.left - w - SUBMENU_GAP;
  if (side === 'right' && left + w > window.innerWidth) left = m.left - w - SUBMENU_GAP;
  let top = e.top;
  if (top + h > window.innerHeight) top = window.innerHeight - h - EDGE;
  if (top < 0) top = EDGE;
  sub.style.left = `${left}px`;
  sub.style.top = `${top}px`;
  sub.style.visibility = '';
}

/**
 * One open menu with its submenus. The owner gives the entries of each submenu id; a
 * click on an enabled entry without a submenu runs it and closes everything.
 */
export class OpenMenu {
  readonly root: HTMLElement;
  private readonly layers: HTMLElement[] = [];
  private openTimer: ReturnType<typeof setTimeout> | null = null;
  private closeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly entries = new Map<HTMLElement, readonly MenuEntry[]>();
  private closed = false;
  private readonly onDocDown = (e: MouseEvent) => {
    const target = e.target as Node | null;
    if (target && (this.root.contains(target) || this.layers.some((l) => l.contains(target)))) return;
    if (target && this.options.ignorePress?.(target)) return;
    this.close();
  };
  private readonly onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    this.close();
  };
  private readonly listenTimer: ReturnType<typeof setTimeout>;

  constructor(
    className: string,
    entries: readonly MenuEntry[],
    private readonly options: {
      modalId: string;
      submenuClass: string;
      zIndex: number;
      submenuEntries(id: string): readonly MenuEntry[] | null;
      submenuSide(id: string, depth: number): 'right' | 'left';
      /** Opens at once instead of after the delay (the recent references). */
      immediate?(id: string): boolean;
      ignorePress?(target: Node): boolean;
      onClose(): void;
    },
  ) {
    this.root = makeMenuElement(className, entries, options.zIndex);
    this.wire(this.root, entries, 0);
    pushModal(options.modalId);
    holdKeys(this.onKey);
    // Attached after the opening event has finished, so that it does not close the menu.
    this.listenTimer = setTimeout(() => document.addEventListener('mousedown', this.onDocDown, true), 0);
  }

  private wire(el: HTMLElement, entries: readonly MenuEntry[], depth: number): void {
    this.entries.set(el, entries);
    const items = Array.from(el.querySelectorAll<HTMLElement>(':scope > .menu-item'));
    const real = entries.filter((e) => !e.separator) as Exclude<MenuEntry, { separator: true }>[];
    items.forEach((item, i) => {
      const entry = real[i]!;
      item.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (entry.disabled || entry.submenu) return;
        this.close();
        entry.run?.();
      });
      item.addEventListener('mouseenter', () => {
        if (entry.submenu) this.enterSubmenuEntry(item, entry.id, depth);
        else if (!entry.disabled) this.leaveTowards(depth, this.options.immediate?.(entry.id) ?? false);
      });
      item.addEventListener('mouseleave', () => {
        if (entry.submenu) {
          this.cancelOpen();
          this.scheduleClose(depth);
        }
      });
    });
    if (depth > 0) {
      el.addEventListener('mouseenter', () => this.cancelClose());
      el.addEventListener('mouseleave', () => this.scheduleClose(depth - 1));
    }
  }

  private enterSubmenuEntry(item: HTMLElement, id: string, depth: number): void {
    this.cancelOpen();
    this.cancelClose();
    const open = () => this.openSubmenu(item, id, depth);
    if (this.options.immediate?.(id) || this.layers.length <= depth) open();
    else this.openTimer = setTimeout(open, SUBMENU_OPEN_DELAY);
  }

  private openSubmenu(item: HTMLElement, id: string, depth: number): void {
    const entries = this.options.submenuEntries(id);
    if (!entries) return;
    this.closeLayersFrom(depth);
    const parent = depth === 0 ? this.root : this.layers[depth - 1]!;
    const sub = makeMenuElement(`menu-dropdown ${this.options.submenuClass}`, entries, this.options.zIndex + 1 + depth);
    sub.dataset['submenu'] = id;
    this.layers.push(sub);
    this.wire(sub, entries, depth + 1);
    placeSubmenu(sub, parent, item, this.options.submenuSide(id, depth));
  }

  private leaveTowards(depth: number, now: boolean): void {
    this.cancelOpen();
    if (this.layers.length <= depth) return;
    if (now) this.closeLayersFrom(depth);
    else this.scheduleClose(depth);
  }

  private scheduleClose(depth: number): void {
    this.cancelClose();
    this.closeTimer = setTimeout(() => this.closeLayersFrom(depth), SUBMENU_CLOSE_DELAY);
  }

  private closeLayersFrom(depth: number): void {
    while (this.layers.length > depth) this.layers.pop()!.remove();
  }

  private cancelOpen(): void {
    if (this.openTimer !== null) clearTimeout(this.openTimer);
    this.openTimer = null;
  }

  private cancelClose(): void {
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }

  isClosed(): boolean {
    return this.closed;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cancelOpen();
    this.cancelClose();
    clearTimeout(this.listenTimer);
    this.closeLayersFrom(0);
    this.root.remove();
    document.removeEventListener('mousedown', this.onDocDown, true);
    releaseKeys(this.onKey);
    popModal(this.options.modalId);
    this.options.onClose();
  }
}
