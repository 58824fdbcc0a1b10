// How the file list reaches the export dialog: the two export shortcuts of the active
// tab, "exportSmart" (the selected visible files, or every visible one when none is
// selected) and "exportAll" (every file of the list).

import { setShortcutHandler } from '../app/bootstrap';
import type { FileList } from '../filelist/file-list';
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

export function installExportShortcuts(tabs: { getActiveFileList(): FileList | null }): void {
  const open = (pick: (list: FileList) => readonly ListRow[]) => {
    const list = tabs.getActiveFileList();
    if (!list || isExportDialogOpen()) return;
    void openExportDialog(exportRowsOf(pick(list)));
  };
  setShortcutHandler('exportSmart', () => open((list) => smartExportRows(list.getAllItems(), list.getState().selectedIds)));
  setShortcutHandler('exportAll', () => open((list) => list.getAllRows()));
}
