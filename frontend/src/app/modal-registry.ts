// Which modal surfaces (dialogs, popups, menus) are open, counted per id. Every modal
// surface calls `pushModal(id)` when it opens and `popModal(id)` however it closes; tab
// switching and the file list's keyboard stand still while `isAnyModalOpen()`.
// Ids in use: "custom-select", "prompt-dialog", "confirm-dialog", "info-popup",
// "view-settings", "actions-menu", "context-menu", "file-ops-menu",
// "unsaved-warning-dialog", "gain-popup", "view-style-editor", "view-style-import-export",
// "export-dialog", "app-settings", "keyboard-shortcut-dialog", "license-dialog".

const open = new Map<string, number>();

export function pushModal(id: string): void {
  open.set(id, (open.get(id) ?? 0) + 1);
}

export function popModal(id: string): void {
  const count = open.get(id) ?? 0;
  if (count <= 1) open.delete(id);
  else open.set(id, count - 1);
}

export function isAnyModalOpen(): boolean {
  return open.size > 0;
}

/** Gives the keyboard back to the displayed file list (dialogs call it when they close). */
export function focusVisibleFileList(): void {
  const lists = Array.from(document.querySelectorAll<HTMLElement>('.file-list'));
  const shown = lists.find((el) => el.getClientRects().length > 0);
  (shown ?? lists[0])?.focus();
}
