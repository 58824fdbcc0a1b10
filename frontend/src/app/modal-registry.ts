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

// The keys of the page belong to the surface opened last. Each modal surface hands its key
// handler in when it opens and takes it back when it closes; one listener, ahead of every
// other on the page, gives each key to the top handler alone. A surface beneath (the
// view-style editor under its import dialog, the settings under a confirmation) never sees
// the Escape that closes the one above it, whatever order the handlers were added in.
type KeyHandler = (event: KeyboardEvent) => void;
const keyHolders: KeyHandler[] = [];
let dispatching = false;

function toTopHolder(event: KeyboardEvent): void {
  keyHolders[keyHolders.length - 1]?.(event);
}

/** `handler` takes the page's keys until it is released or another surface takes them. */
export function holdKeys(handler: KeyHandler): void {
  keyHolders.push(handler);
  if (!dispatching) {
    window.addEventListener('keydown', toTopHolder, true);
    dispatching = true;
  }
}

/** Gives the keys back to the surface beneath; a handler not holding them changes nothing. */
export function releaseKeys(handler: KeyHandler): void {
  const at = keyHolders.lastIndexOf(handler);
  if (at >= 0) keyHolders.splice(at, 1);
}

/** Gives the keyboard back to the displayed file list (dialogs call it when they close). */
export function focusVisibleFileList(): void {
  const lists = Array.from(document.querySelectorAll<HTMLElement>('.file-list'));
  const shown = lists.find((el) => el.getClientRects().length > 0);
  (shown ?? lists[0])?.focus();
}
