// The list menu under the file-actions button of a list's header: add files, save, save
// as, close, open, and the recent lists.
//
//   installFileOpsButton(headerEl, fileList);     // after each render of the header
//
// One menu per list at a time. A press outside it or Escape closes it; the Escape key
// goes no further than the menu.

import { t } from '../../app/i18n';
import { html, raw } from '../../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../../app/modal-registry';
import { keyboardShortcutService } from '../../app/shortcuts';
import { showToast } from '../../app/toast';
import { trn2File } from './service';
import { openErrorText, type ListDocuments } from './session';

const MODAL_ID = 'file-ops-menu';
const MAX_MENU_RECENT = 10;
const ICON_DOCUMENT = raw(
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/></svg>',
);
const ICON_CARET = raw('<svg viewBox="0 0 10 10" width="8" height="8" fill="currentColor"><path d="M1 3h8L5 8z"/></svg>');

/** What the menu needs of its list. */
export interface MenuList {
  readonly container: HTMLElement;
  readonly documents: ListDocuments;
  openFileDialog(): Promise<void>;
  focusContainer(): void;
}

interface OpenMenu {
  element: HTMLElement;
  button: HTMLElement;
  cleanup: () => void;
}

const openMenus = new WeakMap<MenuList, OpenMenu>();

export function installFileOpsButton(header: HTMLElement | null, list: MenuList): void {
  if (!header || header.querySelector('.file-ops-btn')) return;
  const holder = document.createElement('div');
  holder.innerHTML = html`<button type="button" class="file-ops-btn" tabindex="-1" title="${t('fileList.button.fileActions')}" aria-label="${t('fileList.button.fileActions')}" aria-haspopup="menu">${ICON_DOCUMENT}${ICON_CARET}</button>`.markup;
  const button = holder.firstElementChild as HTMLElement;
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (openMenus.has(list)) closeSessionMenu(list);
    else showFileOpsMenu(list, button);
  });
  header.prepend(button);
}

function item(action: string, labelKey: string, shortcutAction: string) {
  return html`<div class="menu-item" role="menuitem" data-action="${action}"><span class="menu-item-label">${t(labelKey)}</span><span class="menu-item-shortcut">${keyboardShortcutService.formatBinding(shortcutAction)}</span></div>`;
}

const separator = html`<div class="menu-separator" role="separator"></div>`;

export function showFileOpsMenu(list: MenuList, button: HTMLElement): void {
  closeSessionMenu(list);
  const recent = trn2File.getRecentFiles().slice(0, MAX_MENU_RECENT);
  const recentPart = recent.length
    ? html`${separator}<div class="menu-group-label">${t('fileList.menu.recentList')}</div>${recent.map(
        (entry, index) => html`<div class="menu-item session-menu-recent" role="menuitem" data-action="recent" data-index="${index}" title="${entry.path}"><span class="menu-item-label">${entry.name}</span></div>`,
      )}`
    : '';
  const holder = document.createElement('div');
  holder.innerHTML = html`<div class="menu-dropdown file-ops-menu" role="menu">${item('add-files', 'fileList.menu.addFiles', 'addFiles')}${separator}${item('save', 'fileList.menu.save', 'save')}${item('save-as', 'fileList.menu.saveAs', 'saveAs')}${item('close', 'fileList.menu.close', 'closeList')}${separator}${item('open', 'fileList.menu.open', 'openSession')}${recentPart}</div>`.markup;
  const menu = holder.firstElementChild as HTMLElement;
  const rect = button.getBoundingClientRect();
  menu.style.position = 'fixed';
  menu.style.left = `${rect.left}px`;
  menu.style.top = `${rect.bottom + 2}px`;
  menu.style.zIndex = '10001';
  document.body.appendChild(menu);
  pushModal(MODAL_ID);

  menu.addEventListener('click', (event) => {
    const target = (event.target as Element).closest<HTMLElement>('.menu-item');
    if (!target) return;
    const action = target.dataset['action'] ?? '';
    const index = Number.parseInt(target.dataset['index'] ?? '', 10);
    closeSessionMenu(list);
    runMenuAction(list, action, recent[index]?.path).catch((error: unknown) => console.error('[FileList] メニューアクションでエラー:', error));
  });
  const onPress = (event: MouseEvent) => {
    const target = event.target as Node;
    if (!menu.contains(target) && !button.contains(target)) closeSessionMenu(list);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    closeSessionMenu(list);
    list.focusContainer();
  };
  // The press that opened the menu must not close it: listen from the next turn on.
  const timer = setTimeout(() => document.addEventListener('mousedown', onPress, true), 0);
  holdKeys(onKey);
  openMenus.set(list, {
    element: menu,
    button,
    cleanup: () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onPress, true);
      releaseKeys(onKey);
    },
  });
}

export function closeSessionMenu(list: MenuList): void {
  const open = openMenus.get(list);
  if (!open) return;
  openMenus.delete(list);
  open.cleanup();
  open.element.remove();
  popModal(MODAL_ID);
}

export function isSessionMenuOpen(list: MenuList): boolean {
  return openMenus.has(list);
}

async function runMenuAction(list: MenuList, action: string, recentPath: string | undefined): Promise<void> {
  const docs = list.documents;
  switch (action) {
    case 'add-files':
      return list.openFileDialog();
    case 'save':
      await docs.saveSession();
      return;
    case 'save-as':
      await docs.saveSessionAs();
      return;
    case 'close':
      if (docs.onCloseListRequested) await docs.onCloseListRequested();
      else await docs.closeSession();
      return;
    case 'open':
      return docs.openSession();
    case 'recent':
      if (!recentPath) return;
      try {
        await docs.openSessionFromPath(recentPath);
      } catch (error) {
        console.error('[FileList] 最近のファイルを開く際にエラー:', error);
        showToast('error', openErrorText(recentPath, null));
      }
      return;
  }
}
