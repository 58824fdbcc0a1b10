// Rows that leave a list and come back under new ids: undo of a removal, redo of an
// addition, and any chain of them. Whether such a row is a row of the saved document, and
// what the document holds of it, is decided by the row that last left in its place, not by
// the id the history recorded: after a redo the row that leaves carries the id the undo
// gave it, and the history still names the one before.
//
//   returning.left(row, session);                         // on every removal
//   const saved = returning.returned(change.fileId, row, session);
//   Object.assign(row, saved);                            // the saved values it comes back with

import type { ListRow } from './types';

/** The tab's record of which rows the saved document holds. */
export interface SavedRowIds {
  hasSavedFileId(id: string): boolean;
  addToSavedFileIds(id: string): void;
  /** Whether `id` was among the saved rows. */
  removeFromSavedFileIds(id: string): boolean;
}

/** What a row carries of the document: its gain and play range as last saved. */
export interface SavedValues {
  initialGain: number | null;
  initialRangeStartPercent?: number;
  initialRangeEndPercent?: number;
}

export class ReturningRows {
  /** Id of a row that left → id it came back under. */
  private readonly successor = new Map<string, string>();
  /** Saved values of saved rows that left, by the id they left under. */
  private readonly departed = new Map<string, SavedValues>();

  /** Notes a row that leaves the list; a row of the saved document keeps its saved values. */
  left(row: ListRow, saved: SavedRowIds | null): void {
    if (!saved?.hasSavedFileId(row.id)) return;
    const values: SavedValues = { initialGain: row.initialGain };
    if (row.initialRangeStartPercent !== undefined) values.initialRangeStartPercent = row.initialRangeStartPercent;
    if (row.initialRangeEndPercent !== undefined) values.initialRangeEndPercent = row.initialRangeEndPercent;
    this.departed.set(row.id, values);
  }

  /**
   * The row recorded as `recordedId` is back under `newId`. A row of the saved document
   * stays one under its new id and comes back with the values the document holds of it;
   * any other row is one the document lacks, an unsaved change. Without a session the row
   * keeps what the history recorded (`recorded`).
   */
  returned(recordedId: string, newId: string, saved: SavedRowIds | null, recorded: SavedValues): SavedValues {
    const last = this.latest(recordedId);
    this.successor.set(last, newId);
    if (recordedId !== last) this.successor.set(recordedId, newId);
    const values = this.departed.get(last);
    this.departed.delete(last);
    if (!saved) return recorded;
    if (!saved.removeFromSavedFileIds(last)) return { initialGain: null };
    saved.addToSavedFileIds(newId);
    return values ?? recorded;
  }

  /** The list was emptied: no row can come back. */
  clear(): void {
    this.successor.clear();
    this.departed.clear();
  }

  /** The id under which the row recorded as `id` last stood in the list. */
  private latest(id: string): string {
    let current = id;
    for (let next = this.successor.get(current); next !== undefined; next = this.successor.get(current)) current = next;
    return current;
  }
}

/** Gives `row` the saved values: its gain and play range as the document holds them. */
export function withSavedValues(row: ListRow, values: SavedValues): void {
  row.initialGain = values.initialGain;
  if (values.initialRangeStartPercent === undefined) delete row.initialRangeStartPercent;
  else row.initialRangeStartPercent = values.initialRangeStartPercent;
  if (values.initialRangeEndPercent === undefined) delete row.initialRangeEndPercent;
  else row.initialRangeEndPercent = values.initialRangeEndPercent;
}
