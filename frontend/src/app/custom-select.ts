// A themed drop-down that stands in for the native select element.
//
//   element.innerHTML = customSelectTriggerHtml({ field: 'mode', value, label }).toString();
//   // in the owner's click handler on the trigger:
//   openCustomSelect({ trigger, options, value, onSelect: (v) => { store(v); setCustomSelectLabel(trigger, label(v)); } });
//
// At most one select is open in the page. The menu is placed under the trigger (above it
// when there is no room below, pulled in from the right edge), takes ArrowUp/ArrowDown,
// Enter and Escape while open, and closes on a press outside it.

import { html, type SafeHtml } from './markup';
import { holdKeys, popModal, pushModal, releaseKeys } from './modal-registry';

export interface CustomSelectOption {
  value: string;
  label: string;
  group?: string;
  disabled?: boolean;
}

export interface CustomSelectOptions {
  trigger: HTMLElement;
  options: readonly CustomSelectOption[];
  value: string;
  onSelect: (value: string) => void;
  maxHeight?: number;
  minWidth?: number;
}

export interface CustomSelectTrigger {
  field: string;
  value: string;
  label: string;
  className?: string;
  width?: string;
  index?: number;
}

interface OpenSelect {
  menu: HTMLElement;
  trigger: HTMLElement;
  onPointer: (event: MouseEvent) => void;
  onKey: (event: KeyboardEvent) => void;
  armTimer: ReturnType<typeof setTimeout>;
}

let current: OpenSelect | null = null;

export function customSelectTriggerHtml(trigger: CustomSelectTrigger): SafeHtml {
  const className = trigger.className ? `custom-select-trigger ${trigger.className}` : 'custom-select-trigger';
  return html`<button type="button" class="${className}"${trigger.index !== undefined ? html` data-index="${trigger.index}"` : ''} data-field="${trigger.field}" data-value="${trigger.value}"${trigger.width !== undefined ? html` style="width: ${trigger.width}"` : ''}><span class="custom-select-label">${trigger.label}</span><span class="custom-select-arrow"><span class="css-arrow css-arrow--down"></span></span></button>`;
}

export function setCustomSelectLabel(trigger: HTMLElement, text: string): void {
  const label = trigger.querySelector('.custom-select-label');
  if (label) label.textContent = text;
}

export function closeCustomSelect(): void {
  if (!current) return;
  const { menu, trigger, onPointer, onKey, armTimer } = current;
  current = null;
  clearTimeout(armTimer);
  trigger.classList.remove('custom-select-trigger--open');
  menu.remove();
  document.removeEventListener('mousedown', onPointer, true);
  releaseKeys(onKey);
  popModal('custom-select');
}

function menuMarkup(options: readonly CustomSelectOption[], value: string): SafeHtml {
  const item = (o: CustomSelectOption) => {
    let cls = 'menu-item';
    if (o.value === value) cls += ' menu-item--selected';
    if (o.disabled) cls += ' menu-item--disabled';
    return html`<div class="${cls}" data-value="${o.value}">${o.label}</div>`;
  };
  if (!options.some((o) => o.group !== undefined)) return html`${options.map(item)}`;
  const groups = new Map<string, CustomSelectOption[]>();
  for (const o of options) {
    const name = o.group ?? '';
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name)!.push(o);
  }
  return html`${Array.from(groups, ([name, members], i) => html`${i > 0 && name !== '' ? html`<div class="menu-separator"></div>` : ''}${name !== '' ? html`<div class="menu-group-label">${name}</div>` : ''}${members.map(item)}`)}`;
}

export function openCustomSelect(options: CustomSelectOptions): void {
  closeCustomSelect();
  const { trigger } = options;
  const menu = document.createElement('div');
  menu.className = 'menu-dropdown custom-select-menu themed-scrollbar';
  menu.innerHTML = menuMarkup(options.options, options.value).toString();
  const rect = trigger.getBoundingClientRect();
  Object.assign(menu.style, {
    position: 'fixed',
    maxHeight: `${options.maxHeight ?? 300}px`,
    overflowY: 'auto',
    minWidth: `${options.minWidth ?? rect.width}px`,
    zIndex: '10001',
    visibility: 'hidden',
    top: '0px',
    left: '0px',
  });
  document.body.appendChild(menu);

  const height = menu.offsetHeight;
  const width = menu.offsetWidth;
  let top = rect.bottom + 2;
  let left = rect.left;
  if (top + height > window.innerHeight) top = rect.top - height - 2;
  if (left + width > window.innerWidth) left = window.innerWidth - width - 8;
  if (left < 0) left = 8;
  if (top < 0) top = 8;
  menu.style.top = `${top}px`;
  menu.style.left = `${left}px`;
  menu.style.visibility = 'visible';
  trigger.classList.add('custom-select-trigger--open');

  const items = Array.from(menu.querySelectorAll<HTMLElement>('.menu-item:not(.menu-item--disabled)'));
  let focus = Math.max(0, items.findIndex((el) => el.dataset['value'] === options.value));
  const showFocus = () => {
    items.forEach((el, i) => el.classList.toggle('menu-item--focused', i === focus));
    items[focus]?.scrollIntoView({ block: 'nearest' });
  };
  const choose = (el: HTMLElement | undefined) => {
    const value = el?.dataset['value'];
    closeCustomSelect();
    if (value !== undefined) options.onSelect(value);
  };

  menu.addEventListener('click', (event) => {
    const el = (event.target as HTMLElement).closest<HTMLElement>('.menu-item');
    if (el && !el.classList.contains('menu-item--disabled')) choose(el);
  });
  const onPointer = (event: MouseEvent) => {
    const target = event.target as Node;
    if (!menu.contains(target) && !trigger.contains(target)) closeCustomSelect();
  };
  const onKey = (event: KeyboardEvent) => {
    const consume = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === 'ArrowDown') {
      consume();
      focus = Math.min(items.length - 1, focus + 1);
      showFocus();
    } else if (event.key === 'ArrowUp') {
      consume();
      focus = Math.max(0, focus - 1);
      showFocus();
    } else if (event.key === 'Enter') {
      consume();
      choose(items[focus]);
    } else if (event.key === 'Escape') {
      consume();
      closeCustomSelect();
      trigger.focus();
    }
  };
  holdKeys(onKey);
  // Armed after the opening click has finished, so that it does not close the menu again.
  const armTimer = setTimeout(() => document.addEventListener('mousedown', onPointer, true), 0);
  current = { menu, trigger, onPointer, onKey, armTimer };
  pushModal('custom-select');
  menu.querySelector<HTMLElement>('.menu-item--selected')?.scrollIntoView({ block: 'nearest' });
  showFocus();
}
