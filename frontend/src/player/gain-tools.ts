// The gain operations of one file list: steps and resets of the selection, matching peaks
// and loudness, and the undo history. The list's keys and menus reach them through the
// gain actions the page gives the list; other parts through `gainToolsFor(list)`.
//
//   const tools = gainToolsFor(list);
//   tools.adjustGainForSelected(+0.1);
//   tools.undo();
//   tools.on('gain-changed', (changes) => ...);

import { Emitter } from '../app/events';
import { isInteractionOptEnabled, throttle, type Throttled } from '../app/utils';
import type { FileList } from '../filelist/file-list';
import type { ListRow } from '../filelist/types';
import { GainHistory, type HistoryOperation, type HistoryType, type RangeChange } from './gain-history';
import {
  adjustMultiple, clampGain, getGainConfig, isReferenceId, matchLufsMultiple, normalizeMultiple, relativeNormalize, type GainResult,
} from '../app/gain-rules';

export interface GainToolsEvents {
  [name: string]: unknown;
  'gain-changed': Array<{ id: string; gain: number }>;
  'range-restored': Array<{ id: string }>;
}

export class GainTools {
  readonly history: GainHistory;
  private readonly events = new Emitter<GainToolsEvents>();
  private readonly throttledAdjust: Throttled<[number]>;
  /** Opens the gain dialog for the selection; set by the page. */
  openPopup: ((tools: GainTools, items: ListRow[]) => void) | null = null;
  /** The tab's reference while it is part of the selection; set by the page. */
  selectedReference: () => ListRow | null = () => null;
  /** Where a gain for the reference goes; set by the page. */
  setReferenceGain: ((gain: number) => void) | null = null;

  constructor(readonly list: FileList) {
    this.history = list.getGainHistory();
    this.throttledAdjust = throttle((delta: number) => this.applyAdjust(delta), 50);
  }

  on<K extends keyof GainToolsEvents>(name: K, handler: (payload: GainToolsEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  selectedItems(): ListRow[] {
    const rows = this.list.getSelectedItems();
    const reference = this.selectedReference();
    return reference ? [...rows, reference] : rows;
  }

  private allItems(): ListRow[] {
    return [...this.list.getAllRows()];
  }

  // ---- operations ---------------------------------------------------------------------

  adjustGainForSelected(delta: number): void {
    if (isInteractionOptEnabled()) this.throttledAdjust(delta);
    else this.applyAdjust(delta);
  }

  private applyAdjust(delta: number): void {
    this.applyGainResults(adjustMultiple(this.selectedItems(), delta), 'gain_adjust');
  }

  getNormalStep(): number {
    return getGainConfig().gainStepNormal;
  }

  getFineStep(): number {
    return getGainConfig().gainStepFine;
  }

  resetGainForSelected(): void {
    const results = this.selectedItems().filter((r) => r.gain !== 0).map((r) => this.result(r, 0));
    this.applyGainResults(results, 'reset');
  }

  normalizeSelected(): void {
    this.applyGainResults(normalizeMultiple(this.selectedItems(), getGainConfig()), 'normalize');
  }

  relativeNormalizeSelected(): void {
    this.applyGainResults(relativeNormalize(this.selectedItems(), getGainConfig()), 'relative_normalize');
  }

  normalizeAll(): void {
    this.applyGainResults(normalizeMultiple(this.allItems(), getGainConfig()), 'normalize');
  }

  matchLufsAll(): void {
    this.applyGainResults(matchLufsMultiple(this.allItems(), getGainConfig()), 'lufs_match');
  }

  private result(row: ListRow, newGain: number): GainResult {
    const r: GainResult = { fileId: row.id, oldGain: row.gain, newGain };
    if (row.fullPath) r.filePath = row.fullPath;
    return r;
  }

  /** Sets the results' gains as one undoable step. */
  applyGainResults(results: GainResult[], type: HistoryType): void {
    if (results.length === 0) return;
    this.history.recordGainChange(type, results);
    this.setGains(results.map((r) => ({ id: r.fileId, path: r.filePath, gain: r.newGain })));
  }

  private setGains(changes: Array<{ id: string; path?: string | undefined; gain: number }>): void {
    const applied: Array<{ id: string; gain: number }> = [];
    for (const change of changes) {
      if (isReferenceId(change.id)) {
        // The reference's setter clamps and rounds like any directly set gain.
        this.setReferenceGain?.(change.gain);
        applied.push({ id: change.id, gain: clampGain(change.gain) });
        continue;
      }
      const row = this.findRow(change.id, change.path);
      if (!row) continue;
      this.list.updateItem(row.id, { gain: change.gain });
      applied.push({ id: row.id, gain: change.gain });
    }
    if (applied.length > 0) this.events.emit('gain-changed', applied);
  }

  /** A file by id, else by path: a file removed and added again keeps its history. */
  private findRow(id: string, path?: string): ListRow | undefined {
    const byId = this.list.getItem(id);
    if (byId) return byId;
    if (!path) return undefined;
    return this.list.getAllRows().find((row) => row.fullPath === path);
  }

  // ---- undo and redo ------------------------------------------------------------------

  undo(): void {
    const op = this.history.undo();
    if (op) this.apply(op, 'old');
  }

  redo(): void {
    const op = this.history.redo();
    if (op) this.apply(op, 'new');
  }

  private apply(op: HistoryOperation, side: 'old' | 'new'): void {
    if (op.gainChanges) {
      this.setGains(op.gainChanges.map((r) => ({ id: r.fileId, path: r.filePath, gain: side === 'old' ? r.oldGain : r.newGain })));
    }
    if (op.rangeChanges) this.restoreRanges(op.rangeChanges, side);
    if (op.fileChanges) {
      const remove = (op.type === 'file_add') === (side === 'old');
      if (remove) {
        const ids = op.fileChanges.map((c) => this.findRow(c.fileId, c.filePath)?.id).filter((id): id is string => !!id);
        this.list.removeFiles(ids, true);
      } else {
        this.list.restoreFiles(op.fileChanges);
      }
    }
  }

  private restoreRanges(changes: RangeChange[], side: 'old' | 'new'): void {
    const restored: Array<{ id: string }> = [];
    for (const c of changes) {
      const row = this.findRow(c.fileId, c.filePath);
      if (!row) continue;
      const start = side === 'old' ? c.oldStartPercent : c.newStartPercent;
      const end = side === 'old' ? c.oldEndPercent : c.newEndPercent;
      if (start === undefined) delete row.rangeStartPercent;
      else row.rangeStartPercent = start;
      if (end === undefined) delete row.rangeEndPercent;
      else row.rangeEndPercent = end;
      this.list.updateItem(row.id, {});
      restored.push({ id: row.id });
    }
    if (restored.length > 0) this.events.emit('range-restored', restored);
  }

  openGainPopup(): void {
    const items = this.selectedItems();
    if (items.length > 0) this.openPopup?.(this, items);
  }

  destroy(): void {
    this.throttledAdjust.cancel();
    this.events.clear();
    this.history.clear();
  }
}

const toolsByList = new WeakMap<FileList, GainTools>();

/** The gain tools of a list, made on first use. */
export function gainToolsFor(list: FileList): GainTools {
  let tools = toolsByList.get(list);
  if (!tools) {
    tools = new GainTools(list);
    toolsByList.set(list, tools);
  }
  return tools;
}
