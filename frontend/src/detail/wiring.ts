// What the tabs' file lists do to the detail panel, and what the panel's own events do to
// the page: the active list's selection is shown (two or more rows after the selection
// has rested), changed rows are redrawn, a gain change refreshes the level figures, an
// issue entry seeks the player, the copy button's outcome is a toast.
//
//   wireDetailPanel(details, tabs, { seek: (t) => player.seek(t) });

import { REFERENCE_PREFIX } from '../app/gain-rules';
import { t } from '../app/i18n';
import { focusVisibleFileList } from '../app/modal-registry';
import { showToast } from '../app/toast';
import type { FileList } from '../filelist/file-list';
import type { TabManager } from '../filelist/tabs';
import type { ListRow } from '../filelist/types';
import { gainToolsFor } from '../player/gain-tools';
import { referenceStore } from '../player/reference';
import type { DetailPanel } from './detail-panel';

export interface DetailPanelPage {
  seek(seconds: number): void;
}

// The pinned reference row is not one of the list's rows: its copy is held per tab.
function rowsOf(list: FileList, ids: Iterable<string>): ListRow[] {
  const rows: ListRow[] = [];
  for (const id of ids) {
    const row = list.getItem(id) ?? (id.startsWith(REFERENCE_PREFIX) ? referenceStore.getReferenceSnapshot(list.tabId) : null);
    if (row && row.id === id) rows.push(row);
  }
  return rows;
}

/** Shows the active list's selection (nothing without a list or a selection). */
export function refreshDetailPanelFromSelection(details: DetailPanel, tabs: TabManager): void {
  const list = tabs.getActiveFileList();
  const selected = list?.getState().selectedIds;
  if (!list || !selected || selected.size === 0) details.clear();
  else details.setItems(rowsOf(list, selected));
}

function wireList(details: DetailPanel, tabs: TabManager, list: FileList): void {
  const active = () => tabs.getActiveFileList() === list;
  list.on('selection-changed', (ids) => {
    if (!active()) return;
    if (ids.length === 0) details.clear();
    else if (ids.length >= 2) details.setItemsDebounced(rowsOf(list, ids));
    else details.setItems(rowsOf(list, ids));
  });
  list.on('file-removed', () => details.clear());
  list.on('list-cleared', () => {
    if (active()) refreshDetailPanelFromSelection(details, tabs);
  });
  list.on('item-updated', (row) => {
    if (row && typeof row === 'object' && 'id' in row) details.updateItem(row);
  });
  gainToolsFor(list).on('gain-changed', (changes) => details.updateItemsAnalysisOnly(rowsOf(list, changes.map((c) => c.id))));
}

export function wireDetailPanel(details: DetailPanel, tabs: TabManager, page: DetailPanelPage): void {
  for (const tab of tabs.getTabs()) wireList(details, tabs, tab.fileList);
  tabs.on('tab-added', ({ tabId }) => {
    const tab = tabs.findTabById(tabId);
    if (tab) wireList(details, tabs, tab.fileList);
  });
  tabs.on('tab-switched', () => refreshDetailPanelFromSelection(details, tabs));
  details.on('anomaly-click', ({ startTime }) => page.seek(startTime));
  details.on('copy-clicked', ({ success }) => {
    if (success) showToast('info', t('toast.clipboardCopied'));
    else showToast('error', t('toast.clipboardFailed'));
    focusVisibleFileList();
  });
  refreshDetailPanelFromSelection(details, tabs);
}
