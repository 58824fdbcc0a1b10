// The view-style bar above a file list: the selector, a clear button, the width handle,
// one toggle button per favourite and the edit button.

import { closeCustomSelect, customSelectTriggerHtml, openCustomSelect, setCustomSelectLabel } from '../app/custom-select';
import { onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { html } from '../app/markup';
import type { FilterPreset } from './model';

export const DEFAULT_SELECT_WIDTH = 180;
const kDragThreshold = 5;

export function clampSelectWidth(width: unknown): number {
  const value = typeof width === 'number' && Number.isFinite(width) ? width : DEFAULT_SELECT_WIDTH;
  return Math.min(800, Math.max(100, value));
}

/**
 * Where a dragged toolbar button lands: `from` and `target` are list positions, `rightHalf`
 * whether the pointer was over the target's right half. Answers the new list.
 */
export function reorderByDrop<T>(list: readonly T[], from: number, target: number, rightHalf: boolean): T[] {
  const out = [...list];
  if (from === target || from < 0 || target < 0 || from >= list.length || target >= list.length) return out;
  const [moved] = out.splice(from, 1);
  // After removing the dragged entry, the target moves one up when it came after it.
  const base = from < target ? target - 1 : target;
  out.splice(rightHalf ? base + 1 : base, 0, moved!);
  return out;
}

export interface ViewStyleBarCallbacks {
  onPresetSelect(id: string | null): void;
  onPresetEdit(preset: FilterPreset | null): void;
  onPresetReorder(presets: FilterPreset[]): void;
  onWidthCommit?(width: number): void;
}

export class ViewStyleBar {
  private presets: FilterPreset[] = [];
  private activeId: string | null = null;
  private width: number;
  private readonly root: HTMLElement;
  private pending: { id: string; x: number; y: number; dragging: boolean } | null = null;
  private suppressClick = false;
  private readonly onMove = (event: PointerEvent) => this.pointerMove(event);
  private readonly onUp = (event: PointerEvent) => this.pointerUp(event);
  private readonly stopLocale: () => void;

  constructor(container: HTMLElement, private readonly callbacks: ViewStyleBarCallbacks, width?: unknown) {
    this.width = clampSelectWidth(width);
    this.root = document.createElement('div');
    this.root.className = 'view-style-bar';
    container.appendChild(this.root);
    this.root.addEventListener('click', (event) => this.onClick(event));
    this.root.addEventListener('pointerdown', (event) => this.pointerDown(event));
    this.stopLocale = onPageEvent('locale-changed', () => this.render());
    this.render();
  }

  setPresets(presets: readonly FilterPreset[]): void {
    this.presets = [...presets];
    this.render();
  }

  setActivePreset(id: string | null): void {
    this.activeId = id;
    this.render();
  }

  getActivePreset(): FilterPreset | null {
    return this.presets.find((p) => p.id === this.activeId) ?? null;
  }

  resetSelectWidth(): void {
    this.width = DEFAULT_SELECT_WIDTH;
    this.render();
  }

  render(): void {
    const active = this.getActivePreset();
    const favourites = this.presets.filter((p) => p.isFavorite);
    this.root.innerHTML = html`${customSelectTriggerHtml({ field: 'view-style', value: active?.id ?? '', label: active?.name ?? t('viewStyle.noStyle'), className: 'view-style-select', width: `${this.width}px` })}
<button type="button" class="view-style-clear" data-role="clear" title="${t('viewStyle.noStyle')}" ${active ? '' : 'disabled'}>×</button>
<span class="view-style-resize" title="${t('viewStyle.resizeHint')}"></span>
<div class="view-style-favorites">${favourites.map((p) => html`<button type="button" class="view-style-fav${p.id === this.activeId ? ' active' : ''}" data-id="${p.id}">${p.name}</button>`)}</div>
<span class="view-style-spacer"></span>
<button type="button" class="view-style-edit" data-role="edit" title="${t('viewStyle.editButton')}">✎</button>`.toString();
  }

  private onClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    const trigger = target.closest<HTMLElement>('.view-style-select');
    if (trigger) {
      openCustomSelect({
        trigger,
        value: this.activeId ?? '',
        minWidth: trigger.getBoundingClientRect().width,
        options: [{ value: '', label: t('viewStyle.noStyle') }, ...this.presets.map((p) => ({ value: p.id, label: p.name }))],
        onSelect: (value) => {
          setCustomSelectLabel(trigger, this.presets.find((p) => p.id === value)?.name ?? t('viewStyle.noStyle'));
          this.callbacks.onPresetSelect(value === '' ? null : value);
        },
      });
      return;
    }
    const button = target.closest<HTMLButtonElement>('button');
    if (!button || button.disabled) return;
    if (button.dataset['role'] === 'clear') this.callbacks.onPresetSelect(null);
    else if (button.dataset['role'] === 'edit') this.callbacks.onPresetEdit(this.getActivePreset());
    else if (button.dataset['id'] !== undefined) {
      if (this.suppressClick) {
        this.suppressClick = false;
        return;
      }
      const id = button.dataset['id'];
      this.callbacks.onPresetSelect(id === this.activeId ? null : id);
    }
  }

  private pointerDown(event: PointerEvent): void {
    const target = event.target as HTMLElement;
    if (target.classList.contains('view-style-resize')) return this.startResize(event);
    const button = target.closest<HTMLElement>('.view-style-fav');
    if (!button || event.button !== 0) return;
    this.pending = { id: button.dataset['id']!, x: event.clientX, y: event.clientY, dragging: false };
    document.addEventListener('pointermove', this.onMove);
    document.addEventListener('pointerup', this.onUp);
  }

  private dropTarget(event: PointerEvent): { button: HTMLElement; rightHalf: boolean } | null {
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const button = under instanceof HTMLElement ? under.closest<HTMLElement>('.view-style-fav') : null;
    if (!button || !this.root.contains(button)) return null;
    const box = button.getBoundingClientRect();
    return { button, rightHalf: event.clientX >= box.left + box.width / 2 };
  }

  private pointerMove(event: PointerEvent): void {
    const drag = this.pending;
    if (!drag) return;
    if (!drag.dragging && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < kDragThreshold) return;
    drag.dragging = true;
    this.root.querySelectorAll('.drop-left, .drop-right').forEach((el) => el.classList.remove('drop-left', 'drop-right'));
    const over = this.dropTarget(event);
    over?.button.classList.add(over.rightHalf ? 'drop-right' : 'drop-left');
  }

  private pointerUp(event: PointerEvent): void {
    document.removeEventListener('pointermove', this.onMove);
    document.removeEventListener('pointerup', this.onUp);
    const drag = this.pending;
    this.pending = null;
    if (!drag?.dragging) return;
    this.suppressClick = true;
    const over = this.dropTarget(event);
    const from = this.presets.findIndex((p) => p.id === drag.id);
    const to = over ? this.presets.findIndex((p) => p.id === over.button.dataset['id']) : -1;
    if (!over || to < 0 || to === from) return this.render();
    this.presets = reorderByDrop(this.presets, from, to, over.rightHalf);
    this.render();
    this.callbacks.onPresetReorder([...this.presets]);
  }

  private startResize(event: PointerEvent): void {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = this.width;
    const trigger = this.root.querySelector<HTMLElement>('.view-style-select');
    const move = (e: PointerEvent) => {
      this.width = clampSelectWidth(startWidth + e.clientX - startX);
      if (trigger) trigger.style.width = `${this.width}px`;
    };
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      this.callbacks.onWidthCommit?.(this.width);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  }

  destroy(): void {
    this.stopLocale();
    document.removeEventListener('pointermove', this.onMove);
    document.removeEventListener('pointerup', this.onUp);
    closeCustomSelect();
    this.root.remove();
  }
}
