// How the file list reaches the export dialog: the two export shortcuts of the active
// tab and the two exports of each list's context menu, "exportSmart" (the selected
// visible files, or every visible one when none is selected) and "exportAll" (every file
// of the list).

import { setShortcutHandler } from '../app/page-registry';
import type { FileList } from '../filelist/file-list';
import type { TabManager } from '../filelist/tabs';
import type { ListRow } from '../filelist/types';
import { isExportDialogOpen, openExportDialog } from './export-dialog';
import type { ExportSourceRow } from './model';

export function exportRowsOf(rows: readonly ListRow[]): ExportSourceRow[] {
  return rows.map((row) => ({
    id: row.id,
    name: row.name,
    path: row.fullPath ?? '',
    audio: row.audioInfo
      ? {
          channels: row.audioInfo.channels,
          bitDepth: row.audioInfo.bitDepth,
          encoding: row.audioInfo.encoding,
          sampleRate: row.audioInfo.sampleRate,
          bitRate: row.audioInfo.bitRate,
          duration: row.audioInfo.duration,
        }
      : null,
    gain: row.gain,
  }));
}

/** The rows that the smart export takes: the selection among the visible rows, else all visible ones. */
export function smartExportRows(visible: readonly ListRow[], selected: ReadonlySet<string>): ListRow[] {
  const chosen = visible.filter((row) => selected.has(row.id));
  return chosen.length > 0 ? chosen : [...visible];
}

export function installExportShortcuts(tabs: TabManager): void {
  const open = (list: FileList | null, pick: (list: FileList) => readonly ListRow[]) => {
    if (!list || isExportDialogOpen()) return;
    void openExportDialog(exportRowsOf(pick(list)));
  };
  const smart = (list: FileList) => smartExportRows(list.getAllItems(), list.getState().selectedIds);
  const all = (list: FileList) => list.getAllRows();
  // The context menu's two exports take the rows of the list they were opened on.
  const wire = (list: FileList) =>
    list.setContextMenuCallbacks({ exportSelected: () => open(list, smart), exportAll: () => open(list, all) });
  tabs.getTabs().forEach((tab) => wire(tab.fileList));
  tabs.on('tab-added', ({ tabId }) => {
    const tab = tabs.findTabById(tabId);
    if (tab) wire(tab.fileList);
  });
  setShortcutHandler('exportSmart', () => open(tabs.getActiveFileList(), smart));
  setShortcutHandler('exportAll', () => open(tabs.getActiveFileList(), all));
}
