// The undo history of one file list: gain changes, files added and removed, play-range
// edits. At most 100 operations are kept; recording a new one empties the redo stack.

import type { GainResult } from '../app/gain-rules';

export const MAX_HISTORY = 100;

export type HistoryType =
  | 'gain_adjust' | 'reset' | 'normalize' | 'relative_normalize' | 'lufs_match' | 'set'
  | 'file_add' | 'file_remove' | 'range_change';

export interface FileChange {
  fileId: string;
  filePath: string;
  gain: number;
  initialGain: number | null;
  [extra: string]: unknown;
}

export interface RangeChange {
  fileId: string;
  filePath: string;
  oldStartPercent?: number | undefined;
  oldEndPercent?: number | undefined;
  newStartPercent?: number | undefined;
  newEndPercent?: number | undefined;
}

export interface HistoryOperation {
  type: HistoryType;
  timestamp: number;
  gainChanges?: GainResult[];
  fileChanges?: FileChange[];
  rangeChanges?: RangeChange[];
}

export class GainHistory {
  private undoStack: HistoryOperation[] = [];
  private redoStack: HistoryOperation[] = [];

  private push(op: HistoryOperation): void {
    this.undoStack.push(op);
    if (this.undoStack.length > MAX_HISTORY) this.undoStack.shift();
    this.redoStack = [];
  }

  recordGainChange(type: HistoryType, results: GainResult[]): void {
    if (results.length === 0) return;
    this.push({ type, timestamp: Date.now(), gainChanges: results.map((r) => ({ ...r })) });
  }

  recordFileAdd(changes: FileChange[]): void {
    if (changes.length > 0) this.push({ type: 'file_add', timestamp: Date.now(), fileChanges: changes });
  }

  recordFileRemove(changes: FileChange[]): void {
    if (changes.length > 0) this.push({ type: 'file_remove', timestamp: Date.now(), fileChanges: changes });
  }

  recordRangeChange(changes: RangeChange[]): void {
    if (changes.length > 0) this.push({ type: 'range_change', timestamp: Date.now(), rangeChanges: changes });
  }

  canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  undo(): HistoryOperation | null {
    const op = this.undoStack.pop();
    if (!op) return null;
    this.redoStack.push(op);
    return op;
  }

  redo(): HistoryOperation | null {
    const op = this.redoStack.pop();
    if (!op) return null;
    this.undoStack.push(op);
    return op;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }

  clearRedoOnly(): void {
    this.redoStack = [];
  }

  get size(): number {
    return this.undoStack.length;
  }
}
