// The export dialog reachable from end-to-end tests before a file list calls it: loaded
// only when the page was opened with the query parameter "export-probe", which the shells
// never add.

import { isExportDialogOpen, openExportDialog } from './export-dialog';

const probe = { openExportDialog, isExportDialogOpen };

declare global {
  interface Window {
    __tarnExport?: typeof probe;
  }
}

export function installExportProbe(): void {
  window.__tarnExport = probe;
}
