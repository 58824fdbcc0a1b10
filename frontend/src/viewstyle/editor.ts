// The view-style editor: a full-window modal with the list of view styles on the left,
// the edited view style (name, display, match mode, conditions) above and a live preview
// of the first list items below. Its rules live in editor-state; this file is markup,
// listeners and the wiring to the manager's callbacks.

import AirDatepicker from 'air-datepicker';
import localeEn from 'air-datepicker/locale/en';
import localeJa from 'air-datepicker/locale/ja';
import Pickr from '@simonwep/pickr';
import { configService } from '../app/config';
import { closeCustomSelect, customSelectTriggerHtml, openCustomSelect } from '../app/custom-select';
import { showPromptDialog } from '../app/dialogs';
import { onPageEvent } from '../app/events';
import { getLocale, t } from '../app/i18n';
import { SVG_STAR_EMPTY, SVG_STAR_FILLED } from '../app/icons';
import { html, raw, type SafeHtml } from '../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { showToast } from '../app/toast';
import { rowToListItem } from '../filelist/list-filter';
import type { ListRow } from '../filelist/types';
import { parseConditions, pastePosition, serializeConditions } from './clipboard';
import { storedColor, surfaceColor, swatches, textColor, type ColorRole } from './colors';
import {
  addCondition, canSave, EditHistory, insertConditions, listValue, moveCondition, normalizePreset, numberFromText,
  relativeDaysFromText, removeConditions, replaceCondition, selectByClick, withColour, withField, withOperator, withRangeEnd,
} from './editor-state';
import { filterFileList, type FilterResults } from './filter-service';
import {
  clonePreset, createPreset, FIELD_CATALOGUE, fieldLabel, findFieldDefinition, operatorLabel, randomSuffix, relativeDaysUnitLabel, unitLabel,
  type FilterCondition, type FilterOperator, type FilterPreset,
} from './model';
import { currentPreviewColumns, currentPreviewCorrection, renderPreviewTable } from './preview';
import { SYSTEM_TEMPLATES, templateDescription, templateName } from './templates';

const kModalId = 'view-style-editor';
const kPreviewLimit = 100;
const kPreviewDelayMs = 100;
// Two overlapping sheets, drawn like the shared small icons (1em, current colour): a copy
// glyph from the fonts draws as an empty box on machines whose fonts lack it.
const kDuplicateIcon =
  '<svg class="svg-icon svg-icon--duplicate" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round">' +
  '<rect x="5.5" y="5.5" width="8.5" height="8.5" rx="1.5"/><path d="M10.5 3.5 V3 A1 1 0 0 0 9.5 2 H3 A1 1 0 0 0 2 3 V9.5 A1 1 0 0 0 3 10.5 H3.5"/></svg>';

export const clampSidebarWidth = (width: unknown): number =>
  Math.min(600, Math.max(140, typeof width === 'number' && Number.isFinite(width) ? width : 280));
export const clampPreviewShare = (share: number): number => Math.min(0.7, Math.max(0.2, share));

export interface ViewStyleEditorOptions {
  presets: FilterPreset[];
  presetId: string | null;
  /** The list's rows, in its order; the first ones are previewed. */
  items: readonly ListRow[];
  onSave(preset: FilterPreset, options: { suppressToast?: boolean }): void;
  onDelete(id: string): void;
  onCancel(): void;
  onOpenImportExport(): void;
  onPresetReorder(presets: FilterPreset[]): void;
}

const isTextField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.tagName === 'TEXTAREA' || el.isContentEditable || (el.tagName === 'INPUT' && (el as HTMLInputElement).type !== 'checkbox'));

export class ViewStyleEditor {
  private presets: FilterPreset[];
  private selectedId: string | null;
  private editing: FilterPreset;
  private original: FilterPreset;
  private isNew: boolean;
  private readonly history = new EditHistory();
  private selected = new Set<number>();
  private lastClicked: number | null = null;
  private previewTimer: ReturnType<typeof setTimeout> | null = null;
  private previewRun = 0;
  private widgets: Array<{ destroy(): void }> = [];
  private menu: HTMLElement | null = null;
  // The colour or date widget that is open, so that Escape closes it before the editor.
  private openWidget: { hide(): void } | null = null;
  private readonly root: HTMLElement;
  private closed = false;
  private sidebarWidth = clampSidebarWidth(storedEditorLayout()['sidebarWidth']);
  private previewShare = 0.4;
  private readonly onKey = (event: KeyboardEvent) => this.handleKey(event);
  private readonly stopLocale: () => void;

  constructor(private readonly options: ViewStyleEditorOptions) {
    this.presets = options.presets;
    const found = options.presets.find((p) => p.id === options.presetId);
    this.selectedId = found?.id ?? null;
    this.isNew = !found;
    this.editing = found ? normalizePreset(clonePreset(found)) : createPreset();
    this.original = clonePreset(this.editing);
    this.root = document.createElement('div');
    this.root.className = 'modal-overlay view-style-editor-overlay';
    document.body.appendChild(this.root);
    pushModal(kModalId);
    this.root.addEventListener('click', (event) => this.handleClick(event));
    this.root.addEventListener('dblclick', (event) => this.handleDoubleClick(event));
    this.root.addEventListener('change', (event) => this.handleChange(event));
    this.root.addEventListener('input', (event) => this.handleInput(event));
    this.root.addEventListener('pointerdown', (event) => this.startDrag(event));
    holdKeys(this.onKey);
    this.stopLocale = onPageEvent('locale-changed', () => {
      this.render();
      this.schedulePreview();
    });
    this.render();
    this.schedulePreview();
    if (this.isNew) this.focusName();
  }

  /** A new style starts by naming it. */
  private focusName(): void {
    const name = this.root.querySelector<HTMLInputElement>('.vse-name');
    name?.focus();
    name?.select();
  }

  /**
   * After a dialog over the editor closed: the focus stays where the dialog put it when
   * that is inside the editor, else it goes to the button that opens the import/export
   * dialog (an import draws the editor again, so the element that opened it may be gone).
   */
  regainFocus(): void {
    if (this.closed || this.root.contains(document.activeElement)) return;
    this.root.querySelector<HTMLElement>('[data-action="import-export"]')?.focus();
  }

  getEditingPreset(): FilterPreset {
    return clonePreset(this.editing);
  }

  updatePresets(presets: FilterPreset[]): void {
    this.presets = presets;
    this.render();
  }

  // ---- rendering ---------------------------------------------------------------

  private render(): void {
    for (const widget of this.widgets) widget.destroy();
    this.widgets = [];
    const p = this.editing;
    const sidebar = this.presets.map((preset) => html`<li class="vse-preset${preset.id === this.selectedId ? ' selected' : ''}" data-id="${preset.id}">
  <span class="vse-handle vse-preset-handle" title="${t('viewStyle.editor.presetDragHandle')}">⋮⋮</span>
  <button type="button" class="vse-star${preset.isFavorite ? ' active' : ''}" data-action="star" title="${t(preset.isFavorite ? 'viewStyle.editor.favoriteRemove' : 'viewStyle.editor.favoriteAdd')}">${raw(preset.isFavorite ? SVG_STAR_FILLED : SVG_STAR_EMPTY)}</button>
  <span class="vse-preset-name">${preset.name}</span>
  <button type="button" class="vse-preset-menu" data-action="preset-menu" title="${t('viewStyle.editor.presetActionMenu')}">⋯</button>
</li>`);
    // The preview stays as drawn, where it was scrolled to, until its next update replaces it.
    const preview = this.root.querySelector<HTMLElement>('.vse-preview-body');
    const previewScroll = preview ? { top: preview.scrollTop, left: preview.scrollLeft } : null;
    const previewCount = this.root.querySelector<HTMLElement>('.vse-count')?.textContent ?? '';
    const rows = p.conditions.length === 0
      ? html`<div class="vse-empty"><div>${t('viewStyle.editor.noRules')}</div><div class="vse-hint">${t('viewStyle.editor.noRulesHint')}</div></div>`
      : p.conditions.map((c, i) => this.conditionRow(c, i));
    this.root.innerHTML = html`<div class="modal-dialog view-style-editor" role="dialog" aria-modal="true">
  <div class="vse-header"><span class="text-title">${t('viewStyle.editor.dialogTitle')}</span><button type="button" class="vse-close" data-action="close">×</button></div>
  <div class="vse-body">
    <aside class="vse-sidebar" style="width: ${this.sidebarWidth}px">
      <button type="button" class="btn vse-new${this.isNew ? ' active' : ''}" data-action="new">${t('viewStyle.editor.newStyleButton')}</button>
      <div class="vse-heading">${t('viewStyle.editor.presetListTitle')}</div>
      <ul class="vse-presets">${sidebar}</ul>
      <button type="button" class="btn" data-action="import-export">${t('viewStyle.importExport.title')}...</button>
    </aside>
    <div class="vse-separator-v" data-resize="sidebar"></div>
    <main class="vse-main">
      <div class="vse-name-row">
        <label>${t('viewStyle.editor.styleName')} <input type="text" class="input-field vse-name" value="${p.name}"></label>
        <button type="button" class="btn" data-action="templates">${t('viewStyle.editor.applyTemplate')}</button>
      </div>
      <div class="vse-options">
        <button type="button" class="btn vse-match-only${p.displayType === 'showMatched' ? ' active' : ''}" data-action="match-only">${t('viewStyle.editor.filterMatchOnly')}</button>
        <span>${t('viewStyle.editor.matchModeLabel')}</span>
        ${customSelectTriggerHtml({ field: 'matchMode', value: p.matchMode, label: t(p.matchMode === 'all' ? 'viewStyle.editor.matchAll' : 'viewStyle.editor.matchAny') })}
      </div>
      <div class="vse-rules-head"><span>${t('viewStyle.editor.ruleListTitle')}</span><span class="vse-hint">${t('viewStyle.editor.ruleHint')}</span><button type="button" class="btn" data-action="add" title="${t('viewStyle.editor.addRule')}">+</button></div>
      <div class="vse-rules" style="flex: ${1 - this.previewShare} 1 0">${rows}</div>
      <div class="vse-separator-h" data-resize="preview"></div>
      <section class="vse-preview" style="flex: ${this.previewShare} 1 0"><div class="vse-preview-head"><span>${t('viewStyle.editor.previewTitle')}</span><span class="vse-count"></span></div><div class="vse-preview-body"><div class="vse-hint">${t('viewStyle.editor.previewHint')}</div></div></section>
    </main>
  </div>
  <div class="vse-footer">
    <button type="button" class="btn" data-action="duplicate" ${this.isNew ? 'disabled' : ''}>${raw(kDuplicateIcon)} ${t('viewStyle.editor.duplicate')}</button>
    <button type="button" class="btn" data-action="delete" ${this.isNew ? 'disabled' : ''}>${t('common.delete')}</button>
    <span class="vse-spacer"></span>
    <button type="button" class="btn" data-action="close">${t('viewStyle.editor.closeButton')}</button>
    <button type="button" class="btn btn-primary vse-save" data-action="save">${t(this.isNew ? 'viewStyle.editor.create' : 'viewStyle.editor.save')}</button>
  </div>
</div>`.toString();
    if (preview && previewScroll) {
      this.root.querySelector('.vse-preview-body')?.replaceWith(preview);
      preview.scrollTop = previewScroll.top;
      preview.scrollLeft = previewScroll.left;
      const count = this.root.querySelector<HTMLElement>('.vse-count');
      if (count) count.textContent = previewCount;
    }
    this.mountWidgets();
    this.updateFooter();
  }

  private conditionRow(c: FilterCondition, i: number): SafeHtml {
    const field = findFieldDefinition(c.field);
    const operators = field?.operators ?? [c.operator];
    return html`<div class="vse-rule${this.selected.has(i) ? ' selected' : ''}" data-index="${i}">
  <span class="vse-handle" title="${t('viewStyle.editor.conditionDragHandle')}">⋮⋮</span>
  <span class="vse-priority" title="${t('viewStyle.editor.conditionPriority')}">${i + 1}</span>
  ${customSelectTriggerHtml({ field: 'field', index: i, value: c.field, label: field ? fieldLabel(c.field) : c.field })}
  ${customSelectTriggerHtml({ field: 'operator', index: i, value: c.operator, label: operators.includes(c.operator) ? operatorLabel(c.operator) : c.operator })}
  <span class="vse-value">${this.valueInput(c, i)}</span>
  <span class="vse-colour" data-role="background" data-index="${i}" title="${t('viewStyle.editor.colorBg')}"></span>
  <span class="vse-colour" data-role="text" data-index="${i}" title="${t('viewStyle.editor.colorText')}"></span>
  <button type="button" class="vse-remove" data-action="remove" data-index="${i}" title="${t('common.delete')}">×</button>
</div>`;
  }

  private valueInput(c: FilterCondition, i: number): SafeHtml {
    const field = findFieldDefinition(c.field);
    if (!field) return html``;
    const v = c.value;
    const unit = html`<span class="vse-unit">${unitLabel(field.unit)}</span>`;
    if (field.type === 'boolean') {
      const on = v.type === 'boolean' ? v.value : true;
      return html`<button type="button" class="btn${on ? ' active' : ''}" data-action="bool" data-value="true" data-index="${i}">${t('viewStyle.editor.booleanYes')}</button><button type="button" class="btn${on ? '' : ' active'}" data-action="bool" data-value="false" data-index="${i}">${t('viewStyle.editor.booleanNo')}</button>`;
    }
    if (c.operator === 'between' && field.type === 'date') {
      return html`<input class="input-field vse-date" data-end="min" data-index="${i}"><span>${t('viewStyle.editor.rangeSeparator')}</span><input class="input-field vse-date" data-end="max" data-index="${i}">`;
    }
    if (c.operator === 'between') {
      const [min, max] = v.type === 'numberRange' ? [v.min, v.max] : [0, 100];
      return html`<input type="number" class="input-field" data-kind="min" data-index="${i}" value="${min}"><span>${t('viewStyle.editor.rangeSeparator')}</span><input type="number" class="input-field" data-kind="max" data-index="${i}" value="${max}">${unit}`;
    }
    if (c.operator === 'in' || c.operator === 'notIn') {
      const text = v.type === 'numberList' || v.type === 'stringList' ? v.value.join(', ') : '';
      return html`<input type="text" class="input-field" data-kind="list" data-index="${i}" value="${text}" placeholder="${t('viewStyle.editor.commaSeparated')}">${unit}`;
    }
    if (field.type === 'enum') {
      const value = v.type === 'string' ? v.value : '';
      const label = field.enumValues?.find((e) => e.value === value)?.label ?? value;
      return customSelectTriggerHtml({ field: 'enum', index: i, value, label });
    }
    if (field.type === 'number') return html`<input type="number" class="input-field" data-kind="number" data-index="${i}" value="${v.type === 'number' ? v.value : 0}">${unit}`;
    if (field.type === 'date') {
      const relative = v.type === 'relativeDays';
      const mode = customSelectTriggerHtml({ field: 'dateMode', index: i, value: relative ? 'relative' : 'absolute', label: t(relative ? 'viewStyle.editor.relativeDays' : 'viewStyle.editor.absoluteDate') });
      if (relative) return html`${mode}<input type="number" min="1" class="input-field" data-kind="days" data-index="${i}" value="${v.value}"><span class="vse-unit">${relativeDaysUnitLabel(c.operator)}</span>`;
      return html`${mode}<input class="input-field vse-date" data-end="value" data-index="${i}">`;
    }
    return html`<input type="text" class="input-field" data-kind="text" data-index="${i}" value="${v.type === 'string' ? v.value : ''}">`;
  }

  private mountWidgets(): void {
    for (const el of Array.from(this.root.querySelectorAll<HTMLElement>('.vse-colour'))) this.mountColour(el);
    for (const el of Array.from(this.root.querySelectorAll<HTMLInputElement>('.vse-date'))) this.mountDate(el);
  }

  private mountColour(el: HTMLElement): void {
    const index = Number(el.dataset['index']);
    const role = el.dataset['role'] as ColorRole;
    const style = this.editing.conditions[index]?.highlightStyle;
    const own = role === 'background' ? surfaceColor() : textColor();
    const current = (role === 'background' ? style?.backgroundColor : style?.textColor) ?? own;
    try {
      const picker = Pickr.create({
        el, theme: 'nano', default: current, defaultRepresentation: 'HEXA', swatches: swatches(role), container: this.root,
        components: { preview: true, opacity: true, hue: true, interaction: { hex: true, input: true } },
      });
      // The widget's start-up takes its colour from its own current colour (black) rather
      // than from `default`; setting that colour before it settles makes it open on the
      // condition's colour, so moving one slider keeps the others. A colour it cannot read
      // (an imported rgba text it does not parse) starts from the page's own colour.
      if (!picker.setColor(current, true)) picker.setColor(own, true);
      // The widget puts its own button in place of the swatch element, without its tooltip.
      const button = (picker.getRoot() as { button: HTMLElement }).button;
      button.title = el.title;
      button.setAttribute('aria-label', el.title);
      // One opening of a picker is one undo step.
      let snapshotTaken = false;
      picker.on('show', () => {
        snapshotTaken = false;
        this.openWidget = picker;
      });
      picker.on('hide', () => {
        if (this.openWidget === picker) this.openWidget = null;
        // Without a save button the swatch would keep showing the colour from before the
        // opening; it shows what the condition now holds.
        picker.applyColor(true);
      });
      picker.on('change', (colour: Pickr.HSVaColor | null) => {
        if (!snapshotTaken) this.history.snapshot(this.editing);
        snapshotTaken = true;
        // Stored with its alpha, also when opaque (the widget leaves it out then); an opaque
        // pick of the page's own colour still counts as no colour.
        const hex = colour ? colour.toHEXA().toString() : null;
        const picked = hex !== null && hex.length === 7 && storedColor(hex, role, own) !== null ? `${hex}FF` : hex;
        const condition = this.editing.conditions[index];
        if (!condition) return;
        this.editing = replaceCondition(this.editing, index, withColour(condition, role, picked, own));
        this.afterEdit(false);
      });
      this.widgets.push({ destroy: () => picker.destroyAndRemove() });
    } catch (error) {
      // Without the widget (no layout engine) the colour stays as stored.
      console.warn('[view-style-editor] colour picker unavailable:', error);
    }
  }

  private mountDate(input: HTMLInputElement): void {
    const index = Number(input.dataset['index']);
    const end = input.dataset['end'] as 'min' | 'max' | 'value';
    const value = this.editing.conditions[index]?.value;
    const ms = value?.type === 'dateRange' ? value[end === 'value' ? 'max' : end] : value?.type === 'date' ? value.value : Date.now();
    try {
      const picker = new AirDatepicker(input, {
        container: this.root,
        locale: getLocale() === 'ja' ? localeJa : localeEn,
        timepicker: true,
        dateFormat: 'yyyy/MM/dd',
        timeFormat: 'HH:mm',
        selectedDates: [new Date(ms)],
        buttons: [{ content: t('viewStyle.editor.now'), onClick: (dp) => void dp.selectDate(new Date()) }],
        onShow: () => {
          this.openWidget = picker;
        },
        onHide: () => {
          if (this.openWidget === picker) this.openWidget = null;
        },
        onSelect: ({ date }) => {
          const picked = Array.isArray(date) ? date[0] : date;
          const time = picked?.getTime();
          const condition = this.editing.conditions[index];
          if (time === undefined || !Number.isFinite(time) || !condition) return;
          const v = condition.value;
          let next = v;
          if (end === 'value') next = { type: 'date', value: time };
          else if (v.type === 'dateRange') next = { ...v, [end]: time };
          if (next === v) return;
          this.history.snapshot(this.editing);
          this.editing = replaceCondition(this.editing, index, { ...condition, value: next });
          this.afterEdit(false);
        },
      });
      this.widgets.push({ destroy: () => picker.destroy() });
    } catch (error) {
      console.warn('[view-style-editor] date picker unavailable:', error);
    }
  }

  private updateFooter(): void {
    const button = this.root.querySelector<HTMLButtonElement>('.vse-save');
    if (!button) return;
    button.disabled = !canSave(this.editing, this.original);
    button.title = this.editing.conditions.length === 0 ? t('viewStyle.editor.addConditionHint') : button.disabled ? t('viewStyle.editor.noChanges') : '';
  }

  // ---- editing -----------------------------------------------------------------

  /** After a change: rows are drawn again when their inputs changed shape. */
  private afterEdit(rerender: boolean): void {
    if (rerender) this.render();
    else this.updateFooter();
    this.schedulePreview();
  }

  private edit(change: (preset: FilterPreset) => FilterPreset, rerender = true): void {
    this.history.snapshot(this.editing);
    this.editing = change(this.editing);
    this.afterEdit(rerender);
  }

  private editCondition(index: number, change: (c: FilterCondition) => FilterCondition, rerender = true): void {
    const condition = this.editing.conditions[index];
    if (!condition) return;
    this.edit((p) => replaceCondition(p, index, change(condition)), rerender);
  }

  undo(): void {
    const previous = this.history.undo(this.editing);
    if (!previous) return;
    this.editing = previous;
    this.afterEdit(true);
  }

  redo(): void {
    const next = this.history.redo(this.editing);
    if (!next) return;
    this.editing = next;
    this.afterEdit(true);
  }

  save(): void {
    if (!canSave(this.editing, this.original)) return;
    this.editing = { ...this.editing, updatedAt: Date.now() };
    const wasNew = this.isNew;
    this.options.onSave(clonePreset(this.editing), {});
    if (wasNew) {
      this.selectedId = this.editing.id;
      this.isNew = false;
      if (!this.presets.some((p) => p.id === this.editing.id)) this.presets.push(clonePreset(this.editing));
    } else {
      this.presets = this.presets.map((p) => (p.id === this.editing.id ? clonePreset(this.editing) : p));
    }
    this.original = clonePreset(this.editing);
    this.render();
  }

  private open(preset: FilterPreset | null): void {
    this.history.clear();
    this.selected.clear();
    this.isNew = !preset;
    this.selectedId = preset?.id ?? null;
    this.editing = preset ? normalizePreset(clonePreset(preset)) : createPreset();
    this.original = clonePreset(this.editing);
    this.render();
    this.schedulePreview();
    if (this.isNew) this.focusName();
  }

  private async copySelected(): Promise<void> {
    try {
      await navigator.clipboard.writeText(serializeConditions(this.editing.conditions, this.selected));
    } catch (error) {
      console.error('クリップボードへのコピーに失敗:', error);
    }
  }

  private async paste(): Promise<void> {
    let text: string;
    try {
      text = await navigator.clipboard.readText();
    } catch (error) {
      console.warn('条件のペーストに失敗:', error);
      return;
    }
    this.pasteText(text);
  }

  /** Inserts conditions from clipboard text; text that is not conditions does nothing. */
  pasteText(text: string): void {
    const parsed = parseConditions(text, () => crypto.randomUUID());
    if (!parsed.ok) return;
    const at = pastePosition(this.selected, this.editing.conditions.length);
    this.edit((p) => insertConditions(p, at, parsed.conditions), false);
    this.selected = new Set(parsed.conditions.map((_, k) => at + k));
    this.render();
  }

  private applyTemplate(conditions: FilterCondition[], displayType: FilterPreset['displayType'], matchMode: FilterPreset['matchMode'], row?: FilterPreset['rowHighlightStyle']): void {
    this.edit((p) => normalizePreset({ ...p, conditions: clonePreset(conditions), displayType, matchMode, rowHighlightStyle: row ? clonePreset(row) : null, updatedAt: Date.now() }));
  }

  // ---- events ------------------------------------------------------------------

  private handleClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    if (this.menu && !this.menu.contains(target)) this.closeMenu();
    const trigger = target.closest<HTMLElement>('.custom-select-trigger');
    if (trigger) return this.openSelect(trigger);
    const button = target.closest<HTMLButtonElement>('button');
    const index = Number(button?.dataset['index'] ?? target.closest<HTMLElement>('.vse-rule')?.dataset['index']);
    const presetId = target.closest<HTMLElement>('.vse-preset')?.dataset['id'];
    switch (button?.dataset['action']) {
      case 'close':
        return this.close();
      case 'save':
        return this.save();
      case 'add':
        return this.edit((p) => addCondition(p));
      case 'remove':
        return this.edit((p) => removeConditions(p, [index]));
      case 'match-only':
        return this.edit((p) => ({ ...p, displayType: p.displayType === 'showMatched' ? 'highlightOnly' : 'showMatched' }));
      case 'bool':
        return this.editCondition(index, (c) => ({ ...c, value: { type: 'boolean', value: button!.dataset['value'] === 'true' } }));
      case 'new':
        return this.open(null);
      case 'import-export':
        return this.options.onOpenImportExport();
      case 'templates':
        return this.openTemplateMenu(button!);
      case 'duplicate':
        return this.duplicate();
      case 'delete':
        return this.deleteCurrent();
      case 'star':
        return this.toggleFavourite(presetId!);
      case 'preset-menu':
        return this.openPresetMenu(button!, presetId!);
    }
    if (presetId !== undefined) {
      const preset = this.presets.find((p) => p.id === presetId);
      if (preset) this.open(preset);
      return;
    }
    const row = target.closest<HTMLElement>('.vse-rule');
    if (row && !target.closest('input, button, .vse-handle, .pcr-app, .vse-colour')) {
      const mode = event.shiftKey ? 'range' : event.ctrlKey || event.metaKey ? 'toggle' : 'single';
      this.selected = selectByClick(this.selected, this.lastClicked, index, mode);
      this.lastClicked = index;
      this.root.querySelectorAll<HTMLElement>('.vse-rule').forEach((el) => el.classList.toggle('selected', this.selected.has(Number(el.dataset['index']))));
    }
  }

  private handleDoubleClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    if (target.closest('.vse-rules') && !target.closest('.vse-rule, button, input')) this.edit((p) => addCondition(p));
  }

  private handleInput(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (input.classList.contains('vse-name')) this.editing = { ...this.editing, name: input.value };
    this.updateFooter();
  }

  private handleChange(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (input.classList.contains('vse-name')) {
      this.history.snapshot(this.editing);
      this.editing = { ...this.editing, name: input.value };
      return this.afterEdit(false);
    }
    const index = Number(input.dataset['index']);
    const condition = this.editing.conditions[index];
    if (!condition) return;
    switch (input.dataset['kind']) {
      case 'number':
        return this.editCondition(index, (c) => ({ ...c, value: { type: 'number', value: numberFromText(input.value) } }), false);
      case 'text':
        return this.editCondition(index, (c) => ({ ...c, value: { type: 'string', value: input.value } }), false);
      case 'list':
        return this.editCondition(index, (c) => ({ ...c, value: listValue(c.field, input.value) }), false);
      case 'days': {
        const days = relativeDaysFromText(input.value);
        input.value = String(days);
        return this.editCondition(index, (c) => ({ ...c, value: { type: 'relativeDays', value: days } }), false);
      }
      case 'min':
      case 'max':
        // A minimum typed above the maximum swaps the two, and both fields show it.
        return this.editCondition(index, (c) => ({ ...c, value: withRangeEnd(c.value, input.dataset['kind'] as 'min' | 'max', numberFromText(input.value)) }));
    }
  }

  private openSelect(trigger: HTMLElement): void {
    const index = Number(trigger.dataset['index']);
    const condition = this.editing.conditions[index];
    const kind = trigger.dataset['field'];
    const choose = (options: Array<{ value: string; label: string }>, onSelect: (value: string) => void) =>
      openCustomSelect({ trigger, value: trigger.dataset['value'] ?? '', options, onSelect });
    if (kind === 'matchMode') {
      return choose([{ value: 'all', label: t('viewStyle.editor.matchAll') }, { value: 'any', label: t('viewStyle.editor.matchAny') }], (value) => this.edit((p) => ({ ...p, matchMode: value === 'any' ? 'any' : 'all' })));
    }
    if (!condition) return;
    if (kind === 'field') {
      return choose(FIELD_CATALOGUE.map((f) => ({ value: f.id, label: fieldLabel(f.id) })), (value) => this.editCondition(index, (c) => withField(c, value)));
    }
    if (kind === 'operator') {
      const operators = findFieldDefinition(condition.field)?.operators ?? [];
      return choose(operators.map((o) => ({ value: o, label: operatorLabel(o) })), (value) => this.editCondition(index, (c) => withOperator(c, value as FilterOperator)));
    }
    if (kind === 'enum') {
      const values = findFieldDefinition(condition.field)?.enumValues ?? [];
      return choose(values.map((e) => ({ value: e.value, label: e.label })), (value) => this.editCondition(index, (c) => ({ ...c, value: { type: 'string', value } })));
    }
    if (kind === 'dateMode') {
      return choose([{ value: 'relative', label: t('viewStyle.editor.relativeDays') }, { value: 'absolute', label: t('viewStyle.editor.absoluteDate') }], (value) =>
        this.editCondition(index, (c) => ({ ...c, value: value === 'relative' ? { type: 'relativeDays', value: 7 } : { type: 'date', value: Date.now() } })));
    }
  }

  private openTemplateMenu(anchor: HTMLElement): void {
    this.closeMenu();
    const users = userTemplates().sort((a, b) => a.name.localeCompare(b.name, 'ja'));
    const menu = document.createElement('div');
    menu.className = 'vse-menu';
    menu.innerHTML = html`<div class="vse-menu-group">${t('viewStyle.editor.systemTemplates')}</div>
${SYSTEM_TEMPLATES.map((tpl) => html`<button type="button" class="vse-menu-item" data-template="${tpl.id}" title="${templateDescription(tpl.id)}">${templateName(tpl.id)}</button>`)}
${users.length > 0 ? html`<hr><div class="vse-menu-group">${t('viewStyle.editor.userTemplates')}</div>${users.map((u) => html`<div class="vse-menu-row"><button type="button" class="vse-menu-item" data-user-template="${u.id}">${u.name}</button><button type="button" class="vse-menu-item" data-template-more="${u.id}" title="${t('viewStyle.editor.templateMenu')}">⋯</button></div>`)}` : ''}
<hr><button type="button" class="vse-menu-item" data-save-template>${t('viewStyle.editor.addTemplate.title')}</button>`.toString();
    const box = anchor.getBoundingClientRect();
    menu.style.left = `${Math.max(16, Math.min(box.left, window.innerWidth - 16 - 260))}px`;
    menu.style.top = `${box.bottom}px`;
    this.root.appendChild(menu);
    this.menu = menu;
    menu.addEventListener('click', (event) => {
      const item = (event.target as HTMLElement).closest<HTMLElement>('.vse-menu-item');
      if (!item) return;
      event.stopPropagation();
      this.closeMenu();
      const system = SYSTEM_TEMPLATES.find((tpl) => tpl.id === item.dataset['template']);
      if (system) return this.applyTemplate(system.conditions, system.displayType, system.matchMode);
      const user = users.find((u) => u.id === item.dataset['userTemplate']);
      if (user) {
        // A user template gives only what decides matching and colours.
        const conditions = user.conditions.map(({ id, field, operator, value, highlightStyle }): FilterCondition => ({ id, field, operator, value, highlightStyle: highlightStyle ?? null }));
        return this.applyTemplate(conditions, user.displayType ?? 'highlightOnly', user.matchMode ?? 'all', user.rowHighlightStyle ?? undefined);
      }
      if (item.dataset['saveTemplate'] !== undefined) void this.saveAsTemplate();
      const more = users.find((u) => u.id === item.dataset['templateMore']);
      if (more) this.openMenu(item, [
        [t('viewStyle.editor.rename.title'), () => void this.renameUserTemplate(more.id)],
        [t('common.delete'), () => void this.deleteUserTemplate(more.id)],
      ]);
    });
  }

  /** A small menu of actions below its button. */
  private openMenu(anchor: HTMLElement, entries: Array<[string, () => void]>): void {
    this.closeMenu();
    const menu = document.createElement('div');
    menu.className = 'vse-menu';
    menu.innerHTML = entries.map(([label], i) => html`<button type="button" class="vse-menu-item" data-entry="${i}">${label}</button>`).join('');
    const box = anchor.getBoundingClientRect();
    menu.style.left = `${Math.max(8, Math.min(box.left, window.innerWidth - 8 - 220))}px`;
    menu.style.top = `${box.bottom}px`;
    this.root.appendChild(menu);
    this.menu = menu;
    menu.addEventListener('click', (event) => {
      const item = (event.target as HTMLElement).closest<HTMLElement>('[data-entry]');
      if (!item) return;
      event.stopPropagation();
      this.closeMenu();
      entries[Number(item.dataset['entry'])]?.[1]();
    });
  }

  private openPresetMenu(anchor: HTMLElement, id: string): void {
    const preset = this.presets.find((p) => p.id === id);
    if (!preset) return;
    this.openMenu(anchor, [
      [t(preset.isFavorite ? 'viewStyle.editor.favoriteRemove' : 'viewStyle.editor.favoriteAdd'), () => this.toggleFavourite(id)],
      [t('viewStyle.editor.duplicate'), () => {
        this.open(preset);
        this.duplicate();
      }],
      [t('viewStyle.editor.addTemplate.title'), () => {
        this.open(preset);
        void this.saveAsTemplate();
      }],
      [t('common.delete'), () => this.deletePreset(id)],
    ]);
  }

  private async storeUserTemplates(change: (list: UserTemplate[]) => UserTemplate[]): Promise<void> {
    const section = configService.get('viewStyle') as Record<string, unknown>;
    await configService.set('viewStyle', { ...section, userTemplates: change(userTemplates()) } as never);
  }

  private async renameUserTemplate(id: string): Promise<void> {
    const current = userTemplates().find((u) => u.id === id);
    if (!current) return;
    const name = await showPromptDialog({ title: t('viewStyle.editor.rename.title'), message: t('viewStyle.editor.rename.message'), defaultValue: current.name });
    if (name === null || name.trim() === current.name) return;
    try {
      await this.storeUserTemplates((list) => list.map((u) => (u.id === id ? { ...u, name: name.trim(), updatedAt: Date.now() } : u)));
      showToast('info', t('viewStyle.editor.templateRenamed', { name: name.trim() }));
    } catch (error) {
      console.error('テンプレートの保存に失敗:', error);
    }
  }

  private async deleteUserTemplate(id: string): Promise<void> {
    const current = userTemplates().find((u) => u.id === id);
    if (!current) return;
    try {
      await this.storeUserTemplates((list) => list.filter((u) => u.id !== id));
      showToast('info', t('viewStyle.editor.templateDeleted', { name: current.name }));
    } catch (error) {
      console.error('テンプレートの保存に失敗:', error);
    }
  }

  private closeMenu(): void {
    this.menu?.remove();
    this.menu = null;
  }

  private async saveAsTemplate(): Promise<void> {
    const name = await showPromptDialog({ title: t('viewStyle.editor.addTemplate.title'), message: t('viewStyle.editor.addTemplate.message'), defaultValue: this.editing.name });
    if (name === null) return;
    const p = this.editing;
    const template = {
      id: `user_template_${Date.now()}_${randomSuffix()}`,
      name: name.trim(),
      conditions: p.conditions.map((c) => ({ id: c.id, field: c.field, operator: c.operator, value: c.value, highlight: c.highlight ?? false, highlightTarget: c.highlightTarget ?? null, highlightStyle: c.highlightStyle ?? null })),
      displayType: p.displayType,
      matchMode: p.matchMode,
      rowHighlightStyle: p.rowHighlightStyle ?? null,
      updatedAt: Date.now(),
    };
    try {
      const section = configService.get('viewStyle') as Record<string, unknown>;
      const list = Array.isArray(section['userTemplates']) ? section['userTemplates'] : [];
      await configService.set('viewStyle', { ...section, userTemplates: [...list, template] } as never);
      showToast('success', t('viewStyle.editor.templateCreated', { name: template.name }));
    } catch (error) {
      console.error('テンプレートの保存に失敗:', error);
    }
  }

  private duplicate(): void {
    if (this.isNew) return;
    const now = Date.now();
    const copy: FilterPreset = { ...clonePreset(this.editing), id: crypto.randomUUID(), name: t('viewStyle.editor.copyOf', { name: this.editing.name }), createdAt: now, updatedAt: now };
    this.presets.push(copy);
    this.options.onSave(clonePreset(copy), {});
    this.open(copy);
  }

  private deleteCurrent(): void {
    if (this.isNew || this.selectedId === null) return;
    this.deletePreset(this.selectedId);
  }

  /** No question asked; the edited view style gives way to a new one only when it was deleted. */
  private deletePreset(id: string): void {
    this.options.onDelete(id);
    this.presets = this.presets.filter((p) => p.id !== id);
    if (this.selectedId === id) this.open(null);
    else this.render();
  }

  private toggleFavourite(id: string): void {
    const preset = this.presets.find((p) => p.id === id);
    if (!preset) return;
    const changed = { ...preset, isFavorite: !preset.isFavorite, updatedAt: Date.now() };
    this.presets = this.presets.map((p) => (p.id === id ? changed : p));
    if (this.editing.id === id) {
      this.editing = { ...this.editing, isFavorite: changed.isFavorite, updatedAt: changed.updatedAt };
      this.original = { ...this.original, isFavorite: changed.isFavorite, updatedAt: changed.updatedAt };
    }
    this.options.onSave(clonePreset(changed), { suppressToast: true });
    this.render();
  }

  private handleKey(event: KeyboardEvent): void {
    if (event.isComposing) return;
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    const typing = isTextField(event.target);
    const swallow = () => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    if (event.key === 'Escape') {
      swallow();
      if (this.menu) return this.closeMenu();
      if (this.openWidget) {
        const widget = this.openWidget;
        this.openWidget = null;
        return widget.hide();
      }
      if (typing) return (event.target as HTMLElement).blur();
      return this.close();
    }
    if (command && key === 's') {
      swallow();
      return this.save();
    }
    if (typing || (event.target instanceof HTMLElement && event.target.closest('.custom-select-trigger'))) return;
    if (command && (key === 'y' || (key === 'z' && event.shiftKey))) {
      swallow();
      return this.redo();
    }
    if (command && key === 'z') {
      swallow();
      return this.undo();
    }
    if (command && key === 'c') {
      swallow();
      return void this.copySelected();
    }
    if (command && key === 'v') {
      swallow();
      return void this.paste();
    }
    if (command && key === 'a') {
      swallow();
      this.selected = new Set(this.editing.conditions.map((_, i) => i));
      return this.render();
    }
    if ((event.key === 'Delete' || event.key === 'Backspace') && this.selected.size > 0) {
      swallow();
      const gone = [...this.selected];
      this.selected.clear();
      return this.edit((p) => removeConditions(p, gone));
    }
  }

  /**
   * Dragging a view style or a condition by its handle: it begins after 5 pixels, marks the
   * entry under the pointer above or below by its half, and moves the entry on release.
   */
  private startResize(event: PointerEvent, which: 'sidebar' | 'preview'): void {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = this.sidebarWidth;
    const sidebar = this.root.querySelector<HTMLElement>('.vse-sidebar');
    const main = this.root.querySelector<HTMLElement>('.vse-main');
    const rules = this.root.querySelector<HTMLElement>('.vse-rules');
    const preview = this.root.querySelector<HTMLElement>('.vse-preview');
    const move = (e: PointerEvent) => {
      if (which === 'sidebar') {
        this.sidebarWidth = clampSidebarWidth(startWidth + e.clientX - startX);
        if (sidebar) sidebar.style.width = `${this.sidebarWidth}px`;
        return;
      }
      if (!main || !rules || !preview) return;
      const box = main.getBoundingClientRect();
      this.previewShare = clampPreviewShare(1 - (e.clientY - box.top) / Math.max(1, box.height - 50));
      rules.style.flex = `${1 - this.previewShare} 1 0`;
      preview.style.flex = `${this.previewShare} 1 0`;
    };
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      // The preview share lasts while the editor is open; the sizes are remembered.
      const dialog = this.root.querySelector<HTMLElement>('.view-style-editor')?.getBoundingClientRect();
      const layout = { width: Math.round(dialog?.width || 900), height: Math.round(dialog?.height || 600), sidebarWidth: this.sidebarWidth };
      configService.set('ui', { ...configService.get('ui'), viewStyleEditor: layout }).catch((error: unknown) => console.error('UI設定の保存に失敗:', error));
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  }

  private startDrag(event: PointerEvent): void {
    const resize = (event.target as HTMLElement).closest<HTMLElement>('[data-resize]')?.dataset['resize'];
    if (resize === 'sidebar' || resize === 'preview') return this.startResize(event, resize);
    const handle = (event.target as HTMLElement).closest<HTMLElement>('.vse-handle');
    if (!handle || event.button !== 0) return;
    const entry = handle.closest<HTMLElement>('.vse-preset, .vse-rule');
    if (!entry) return;
    event.preventDefault();
    const selector = entry.classList.contains('vse-preset') ? '.vse-preset' : '.vse-rule';
    const entries = () => Array.from(this.root.querySelectorAll<HTMLElement>(selector));
    const from = entries().indexOf(entry);
    const start = { x: event.clientX, y: event.clientY };
    let dragging = false;
    let drop: { index: number; below: boolean } | null = null;
    const clearMarks = () => entries().forEach((el) => el.classList.remove('drop-above', 'drop-below'));
    const move = (e: PointerEvent) => {
      if (!dragging && Math.hypot(e.clientX - start.x, e.clientY - start.y) < 5) return;
      dragging = true;
      clearMarks();
      const over = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>(selector);
      const index = over ? entries().indexOf(over) : -1;
      if (!over || index < 0) return void (drop = null);
      const box = over.getBoundingClientRect();
      drop = { index, below: e.clientY >= box.top + box.height / 2 };
      over.classList.add(drop.below ? 'drop-below' : 'drop-above');
    };
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      clearMarks();
      if (!dragging || !drop) return;
      let to = drop.index + (drop.below ? 1 : 0);
      if (from < to) to -= 1;
      if (to === from) return;
      if (selector === '.vse-rule') return this.edit((p) => moveCondition(p, from, to));
      const list = [...this.presets];
      const [moved] = list.splice(from, 1);
      list.splice(to, 0, moved!);
      this.presets = list;
      this.options.onPresetReorder(clonePreset(list));
      this.render();
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  }

  // ---- preview -----------------------------------------------------------------

  private schedulePreview(): void {
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = setTimeout(() => {
      this.previewTimer = null;
      void this.updatePreview();
    }, kPreviewDelayMs);
  }

  private async updatePreview(): Promise<void> {
    // Only the latest request draws: an earlier answer that arrives late would show old results.
    const run = ++this.previewRun;
    const all = this.options.items;
    if (all.length === 0) return;
    const items = all.slice(0, kPreviewLimit);
    const preset = this.editing.conditions.length > 0 ? clonePreset(this.editing) : null;
    const body = this.root.querySelector<HTMLElement>('.vse-preview-body');
    const count = this.root.querySelector<HTMLElement>('.vse-count');
    let results: FilterResults;
    try {
      results = await filterFileList(items.map(rowToListItem), preset, '', currentPreviewCorrection());
    } catch (error) {
      console.error('プレビュー更新エラー:', error);
      if (body && run === this.previewRun) body.innerHTML = html`<div class="vse-placeholder">${t('viewStyle.editor.previewError')}<div class="vse-hint">${t('viewStyle.editor.previewErrorDetail')}</div></div>`.toString();
      return;
    }
    if (this.closed || run !== this.previewRun || !body || !count) return;
    const shown = items.filter((row) => results.get(row.id)?.visible !== false);
    const truncated = all.length > items.length;
    const params = { count: truncated ? items.length : all.length, total: all.length, shown: shown.length };
    const allShown = shown.length === items.length;
    count.textContent = t(truncated ? (allShown ? 'viewStyle.editor.totalCountWithTruncation' : 'viewStyle.editor.filteredCountWithTruncation') : allShown ? 'viewStyle.editor.totalCount' : 'viewStyle.editor.filteredCount', params);
    if (shown.length === 0) {
      body.innerHTML = html`<div class="vse-placeholder">${t('viewStyle.editor.noMatches')}<div class="vse-hint">${t('viewStyle.editor.changeConditions')}</div></div>`.toString();
      return;
    }
    renderPreviewTable(body, shown, results, currentPreviewColumns());
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    releaseKeys(this.onKey);
    this.stopLocale();
    for (const widget of this.widgets) widget.destroy();
    this.closeMenu();
    closeCustomSelect();
    this.root.remove();
    popModal(kModalId);
    this.options.onCancel();
  }
}

interface UserTemplate {
  id: string;
  name: string;
  updatedAt?: number;
  conditions: FilterCondition[];
  displayType?: FilterPreset['displayType'];
  matchMode?: FilterPreset['matchMode'];
  rowHighlightStyle?: FilterPreset['rowHighlightStyle'];
}

function storedEditorLayout(): Record<string, unknown> {
  try {
    const stored = configService.get('ui').viewStyleEditor;
    return stored !== null && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function userTemplates(): UserTemplate[] {
  try {
    const list = (configService.get('viewStyle') as Record<string, unknown>)['userTemplates'];
    return Array.isArray(list) ? (list as UserTemplate[]) : [];
  } catch {
    return [];
  }
}
