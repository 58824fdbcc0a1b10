// The file list's two menus: the context menu at the pointer (playback, gain and reference
// submenus, range, export, selection, deletion, copying, the external editor, the file
// manager, re-analysis) and the actions menu under the list's gain button.
//
//   const menu = new ContextMenu(operations, () => list.focusContainer());
//   menu.show(x, y, { selectedFiles, allFiles, hasReference, clickedFile });
//
// The menus hold no data: each entry calls an operation of the list. The gain and
// reference operations belong to the player's gain tools, which hand them over with
// `setGainActions`; until then those entries are shown disabled.

import { t } from '../app/i18n';
import { isMac, modifierKeyLabel } from '../app/utils';
import { keyboardShortcutService } from '../app/shortcuts';
import { OpenMenu, SEPARATOR, fitInWindow, type MenuEntry } from './menu';
import type { ListRow } from './types';

export interface RecentReference {
  path: string;
  name: string;
}

/** What the player's gain tools give the menus. */
export interface GainActions {
  openGainPopup(): void;
  adjustGainForSelected(deltaDb: number): void;
  getNormalStep(): number;
  getFineStep(): number;
  normalizeSelected(): void;
  relativeNormalizeSelected(): void;
  resetGainForSelected(): void;
  normalizeAll(): void;
  matchLufsAll(): void;
  selectReferenceFromDialog(): void;
  setSelectedAsReference(): void;
  playReference(): void;
  clearReference(): void;
  getRecentReferences(): RecentReference[];
  resetRangeForSelected(): void;
  hasReference(): boolean;
}

/** The list's own operations, and the four the main page replaces. */
export interface MenuOperations {
  play(): void;
  stop(): void;
  exportSelected(): void;
  exportAll(): void;
  selectAll(): void;
  deleteSelected(): void;
  copyFiles(): void;
  copyPaths(): void;
  copyInfo(): void;
  openInExternalEditor(paths: string[]): void;
  showInFileManager(paths: string[]): void;
  showFileProperties(paths: string[]): void;
  reanalyzeSelected(): void;
  reloadAllFiles(): void;
  loadReferenceFromPath(path: string, gain: number): void;
}

export type ReplaceableOperations = Partial<Pick<MenuOperations, 'play' | 'stop' | 'exportSelected' | 'exportAll'>>;

export interface ContextMenuContext {
  selectedFiles: ListRow[];
  allFiles: ListRow[];
  hasReference: boolean;
  clickedFile: ListRow | null;
}

const shortcut = (action: string) => keyboardShortcutService.formatBinding(action);

function pathsOf(rows: readonly ListRow[]): string[] {
  return rows.map((r) => r.fullPath).filter((p): p is string => typeof p === 'string' && p !== '');
}

/** The gain entries shared by both menus; disabled until the gain tools are connected. */
export function gainEntries(gain: GainActions | null): MenuEntry[] {
  const off = gain === null;
  const entry = (id: string, key: string, action: string, run: (g: GainActions) => void): MenuEntry =>
    ({ id, label: t(key), shortcut: shortcut(action), disabled: off, run: () => gain && run(gain) });
  return [
    entry('gain-popup', 'contextMenu.gain.popup', 'gainPopup', (g) => g.openGainPopup()),
    SEPARATOR,
    entry('gain-increase', 'contextMenu.gain.increase', 'gainUp', (g) => g.adjustGainForSelected(g.getNormalStep())),
    entry('gain-decrease', 'contextMenu.gain.decrease', 'gainDown', (g) => g.adjustGainForSelected(-g.getNormalStep())),
    entry('gain-fine-increase', 'contextMenu.gain.fineIncrease', 'gainFineUp', (g) => g.adjustGainForSelected(g.getFineStep())),
    entry('gain-fine-decrease', 'contextMenu.gain.fineDecrease', 'gainFineDown', (g) => g.adjustGainForSelected(-g.getFineStep())),
    entry('normalize', 'contextMenu.gain.normalize', 'normalize', (g) => g.normalizeSelected()),
    entry('normalize-relative', 'contextMenu.gain.normalizeRelative', 'normalizeRelative', (g) => g.relativeNormalizeSelected()),
    entry('gain-reset', 'contextMenu.gain.reset', 'gainReset', (g) => g.resetGainForSelected()),
    SEPARATOR,
    entry('normalize-all', 'contextMenu.gain.normalizeAll', 'normalizeAll', (g) => g.normalizeAll()),
    entry('normalize-all-lufs', 'contextMenu.gain.normalizeAllLufs', 'matchLufs', (g) => g.matchLufsAll()),
  ];
}

export function referenceEntries(gain: GainActions | null): MenuEntry[] {
  const off = gain === null;
  return [
    { id: 'reference-select', label: t('contextMenu.reference.select'), disabled: off, run: () => gain?.selectReferenceFromDialog() },
    { id: 'reference-set', label: t('contextMenu.reference.set'), shortcut: shortcut('setReference'), disabled: off, run: () => gain?.setSelectedAsReference() },
    { id: 'reference-play', label: t('contextMenu.reference.play'), shortcut: shortcut('referencePlay'), disabled: off, run: () => gain?.playReference() },
    { id: 'reference-clear', label: t('contextMenu.reference.clear'), shortcut: shortcut('clearReference'), disabled: off, run: () => gain?.clearReference() },
  ];
}

export function recentEntries(gain: GainActions | null, load: (path: string, index: number, entry: RecentReference) => void): MenuEntry[] {
  const recent = gain?.getRecentReferences() ?? [];
  if (recent.length === 0) return [{ id: 'no-history', label: t('contextMenu.noHistory'), disabled: true }];
  return recent.map((r, i) => ({ id: 'recent-reference', label: r.name, title: r.path, recentIndex: i, run: () => load(r.path, i, r) }));
}

/** The context menu's top-level entries for a context captured when it opens. */
export function contextMenuEntries(ctx: ContextMenuContext, ops: MenuOperations, gain: GainActions | null): MenuEntry[] {
  const none = ctx.selectedFiles.length === 0;
  const empty = ctx.allFiles.length === 0;
  const paths = pathsOf(ctx.selectedFiles);
  const withPaths = (fn: (p: string[]) => void) => () => {
    if (paths.length > 0) fn(paths);
  };
  return [
    { id: 'play', label: t('contextMenu.play'), shortcut: shortcut('play'), run: () => ops.play() },
    { id: 'stop', label: t('contextMenu.stop'), shortcut: shortcut('stop'), run: () => ops.stop() },
    SEPARATOR,
    { id: 'gain-submenu', label: t('contextMenu.gainSubmenu'), submenu: true },
    { id: 'reference-submenu', label: t('contextMenu.referenceSubmenu'), submenu: true },
    SEPARATOR,
    { id: 'reset-range', label: t('contextMenu.resetRange'), shortcut: shortcut('resetPlaybackRange'), disabled: none || gain === null, run: () => gain?.resetRangeForSelected() },
    SEPARATOR,
    { id: 'export-selected', label: t('contextMenu.exportSelected'), shortcut: shortcut('exportSmart'), disabled: empty, run: () => ops.exportSelected() },
    { id: 'export-all', label: t('contextMenu.exportAll'), shortcut: shortcut('exportAll'), disabled: empty, run: () => ops.exportAll() },
    SEPARATOR,
    { id: 'select-all', label: t('contextMenu.selectAll'), shortcut: `${modifierKeyLabel()}+A`, run: () => ops.selectAll() },
    { id: 'delete', label: t('contextMenu.delete'), shortcut: shortcut('deleteFiles'), disabled: none, run: () => ops.deleteSelected() },
    SEPARATOR,
    { id: 'copy-files', label: t('contextMenu.copyFiles'), shortcut: `${modifierKeyLabel()}+C`, disabled: none, run: () => ops.copyFiles() },
    { id: 'copy-paths', label: t('contextMenu.copyPaths'), shortcut: shortcut('copyPaths'), disabled: none, run: () => ops.copyPaths() },
    { id: 'copy-info', label: t('contextMenu.copyInfo'), shortcut: shortcut('copyInfo'), disabled: none, run: () => ops.copyInfo() },
    SEPARATOR,
    { id: 'open-in-external-editor', label: t('contextMenu.openInExternalEditor'), shortcut: shortcut('openExternalEditor'), disabled: none, run: withPaths((p) => ops.openInExternalEditor(p)) },
    SEPARATOR,
    { id: 'show-in-file-manager', label: t(isMac() ? 'contextMenu.showInFinder' : 'contextMenu.showInExplorer'), disabled: none, run: withPaths((p) => ops.showInFileManager(p)) },
    { id: 'show-properties', label: t('contextMenu.properties'), disabled: none, run: withPaths((p) => ops.showFileProperties(p)) },
    SEPARATOR,
    { id: 'reanalyze-selected', label: t('contextMenu.reanalyzeSelected'), disabled: none, run: () => ops.reanalyzeSelected() },
    { id: 'reanalyze-all', label: t('contextMenu.reanalyzeAll'), shortcut: shortcut('reanalyze'), disabled: empty, run: () => ops.reloadAllFiles() },
  ];
}

export class ContextMenu {
  private open: OpenMenu | null = null;
  private gain: GainActions | null = null;

  constructor(private ops: MenuOperations, private readonly onClosed: () => void) {}

  updateCallbacks(replace: ReplaceableOperations): void {
    this.ops = { ...this.ops, ...replace };
  }

  setGainActions(gain: GainActions | null): void {
    this.gain = gain;
  }

  isOpen(): boolean {
    return this.open !== null;
  }

  show(x: number, y: number, ctx: ContextMenuContext): void {
    this.close();
    const gain = this.gain;
    const hasRecent = (gain?.getRecentReferences() ?? []).length > 0;
    const menu: OpenMenu = new OpenMenu('menu-dropdown context-menu', contextMenuEntries(ctx, this.ops, gain), {
      modalId: 'context-menu',
      submenuClass: 'context-submenu',
      zIndex: 10001,
      submenuEntries: (id) => {
        if (id === 'gain-submenu') return gainEntries(gain).map((e) => (e.separator ? e : { ...e }));
        if (id === 'reference-submenu') {
          const refs = referenceEntries(gain);
          return hasRecent ? [...refs, SEPARATOR, { id: 'recent-references', label: t('contextMenu.reference.recent'), submenu: true }] : refs;
        }
        if (id === 'recent-references') return recentEntries(gain, (path) => this.ops.loadReferenceFromPath(path, 0));
        return null;
      },
      submenuSide: () => 'right',
      immediate: (id) => id === 'recent-references',
      onClose: () => {
        if (this.open === menu) this.open = null;
        this.onClosed();
      },
    });
    this.open = menu;
    fitInWindow(menu.root, x, y);
  }

  close(): void {
    this.open?.close();
    this.open = null;
  }
}

export class ActionsMenu {
  private open: OpenMenu | null = null;
  private gain: GainActions | null = null;
  selectedCount = 0;
  hasReference = false;

  constructor(private readonly reloadAllFiles: () => void, private readonly loadReference: (path: string) => void, private readonly onClosed: () => void) {}

  setGainActions(gain: GainActions | null): void {
    this.gain = gain;
  }

  isOpen(): boolean {
    return this.open !== null;
  }

  entries(): MenuEntry[] {
    return [
      ...gainEntries(this.gain),
      SEPARATOR,
      ...referenceEntries(this.gain),
      { id: 'recent-references', label: t('contextMenu.reference.recent'), submenu: true },
      SEPARATOR,
      { id: 'reload', label: t('contextMenu.reanalyzeAll'), shortcut: shortcut('reanalyze'), run: () => this.reloadAllFiles() },
    ];
  }

  /** Opens under the button, or closes when open (the button toggles it). */
  toggle(button: HTMLElement): void {
    if (this.open) {
      this.close();
      return;
    }
    const gain = this.gain;
    const menu: OpenMenu = new OpenMenu('menu-dropdown actions-menu', this.entries(), {
      modalId: 'actions-menu',
      submenuClass: 'actions-submenu',
      zIndex: 10001,
      submenuEntries: (id) =>
        id === 'recent-references'
          ? recentEntries(gain, (path, index, entry) => {
              console.info('[ActionsMenu] Recent reference clicked:', index, entry);
              this.loadReference(path);
            })
          : null,
      submenuSide: () => 'left',
      immediate: () => true,
      ignorePress: (target) => button.contains(target),
      onClose: () => {
        if (this.open === menu) this.open = null;
        this.onClosed();
      },
    });
    this.open = menu;
    const rect = button.getBoundingClientRect();
    menu.root.style.top = `${rect.bottom + 4}px`;
    menu.root.style.left = `${rect.right - menu.root.offsetWidth}px`;
    menu.root.style.visibility = '';
  }

  close(): void {
    this.open?.close();
    this.open = null;
  }
}
