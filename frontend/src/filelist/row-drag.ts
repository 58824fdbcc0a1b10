// Dragging selected rows out of the window onto another program or the file manager.
//
//   const drag = new FileRowDrag(listContainer, { getFilePaths, isRowSelected, selectRow });
//   drag.setupRowDrag();      // after every table rebuild
//   drag.destroy();
//
// A press on a row and a move of 5 px or more starts the system's drag of the files. While
// it runs and for 100 ms after, `isOutgoingDrag()` is true and the page ignores drops, so
// rows dragged back onto the window add nothing.

import { startFileDrag } from '../app/ipc';

export const DRAG_THRESHOLD_PX = 5;
export const OUTGOING_DRAG_GRACE_MS = 100;

let outgoing = false;

export function isOutgoingDrag(): boolean {
  return outgoing;
}

export interface FileRowDragOptions {
  getFilePaths(rowId: string): string[];
  isRowSelected(rowId: string): boolean;
  selectRow(rowId: string): void;
}

export class FileRowDrag {
  private body: HTMLElement | null = null;
  private pressed: { id: string; x: number; y: number } | null = null;
  private readonly onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const tr = e.target instanceof Element ? e.target.closest<HTMLElement>('tr[data-id]') : null;
    const id = tr?.dataset['id'];
    if (!tr || !id || !this.body?.contains(tr)) return;
    this.pressed = { id, x: e.clientX, y: e.clientY };
  };
  private readonly onUp = () => {
    this.pressed = null;
  };
  private readonly onMove = (e: MouseEvent) => {
    if (!this.pressed) return;
    const { id, x, y } = this.pressed;
    if (Math.hypot(e.clientX - x, e.clientY - y) < DRAG_THRESHOLD_PX) return;
    this.pressed = null;
    void this.start(id);
  };

  constructor(private readonly container: HTMLElement, private readonly options: FileRowDragOptions) {
    document.addEventListener('mousemove', this.onMove);
    document.addEventListener('mouseup', this.onUp);
  }

  /** Attaches to the table body of ordinary rows (not the reference row's body). */
  setupRowDrag(): void {
    this.body?.removeEventListener('mousedown', this.onDown);
    this.body = this.container.querySelector<HTMLElement>('tbody.file-list-body');
    this.body?.addEventListener('mousedown', this.onDown);
  }

  private async start(id: string): Promise<void> {
    if (!this.options.isRowSelected(id)) this.options.selectRow(id);
    const paths = this.options.getFilePaths(id);
    console.info('[FileRowDrag] Starting drag with paths:', paths);
    if (paths.length === 0) return;
    outgoing = true;
    try {
      await startFileDrag(paths);
    } catch (error) {
      console.error('[FileRowDrag] startDrag failed:', error);
    } finally {
      setTimeout(() => {
        outgoing = false;
      }, OUTGOING_DRAG_GRACE_MS);
    }
  }

  destroy(): void {
    this.body?.removeEventListener('mousedown', this.onDown);
    this.body = null;
    document.removeEventListener('mousemove', this.onMove);
    document.removeEventListener('mouseup', this.onUp);
  }
}
