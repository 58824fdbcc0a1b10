// What the undo history keeps of rows that were added or removed, and how a removed row is
// rebuilt from it. A removed row keeps everything the user would miss on its return: the
// gain and the gain last saved, the play range and the range last saved, the analysis and
// the place it held in the list. Rows rebuilt with their analysis need no new one.
//
//   history.recordFileRemove(rows.map((row, i) => removalRecord(row, positions[i])));
//   const { row, analyse } = rowFromRemoval(change, generateItemId());

import type { AnalysisSettings } from '../analysis/request-settings';
import type { FileChange } from '../player/gain-history';
import { clampGain } from '../app/gain-rules';
import type { AudioInfo, ListRow, RowStatus } from './types';

/** A removed row as the history keeps it. */
export interface RemovedRow extends FileChange {
  name: string;
  audioInfo?: AudioInfo;
  analysisSettings?: AnalysisSettings;
  status?: RowStatus;
  errorMessage?: string;
  size?: number;
  lastModified?: number;
  rangeStartPercent?: number;
  rangeEndPercent?: number;
  initialRangeStartPercent?: number;
  initialRangeEndPercent?: number;
  /** The row's place among all rows of the list when it was removed. */
  position?: number;
}

/** An added row as the history keeps it: enough to add it again by path. */
export function additionRecord(row: ListRow): FileChange {
  return { fileId: row.id, filePath: row.fullPath ?? row.name, gain: row.gain, initialGain: row.initialGain };
}

export function removalRecord(row: ListRow, position: number): RemovedRow {
  const record: RemovedRow = {
    ...additionRecord(row),
    name: row.name,
    status: row.status,
    size: row.size,
    lastModified: row.lastModified,
    position,
  };
  if (row.audioInfo) record.audioInfo = row.audioInfo;
  if (row.analysisSettings) record.analysisSettings = row.analysisSettings;
  if (row.errorMessage !== undefined) record.errorMessage = row.errorMessage;
  copyRange(row, record);
  return record;
}

const RANGE_KEYS = ['rangeStartPercent', 'rangeEndPercent', 'initialRangeStartPercent', 'initialRangeEndPercent'] as const;

export function copyRange(from: Partial<Record<(typeof RANGE_KEYS)[number], number>>, to: Partial<Record<(typeof RANGE_KEYS)[number], number>>): void {
  for (const key of RANGE_KEYS) {
    const value = from[key];
    if (typeof value === 'number') to[key] = value;
    else delete to[key];
  }
}

/**
 * The row of a removal record, under a new id. A row whose analysis had ended comes back as
 * it was; one whose analysis had not (no thumbnail yet) comes back waiting for it, and
 * `analyse` says so. An error row stays an error row.
 */
export function rowFromRemoval(change: RemovedRow, id: string, file: File): { row: ListRow; analyse: boolean } {
  const info = change.audioInfo;
  const analysed = info?.waveform !== undefined;
  const failed = change.status === 'error';
  const row: ListRow = {
    id,
    file,
    name: change.name,
    size: change.size ?? 0,
    lastModified: change.lastModified ?? Date.now(),
    fullPath: change.filePath,
    gain: clampGain(change.gain),
    initialGain: change.initialGain,
    status: failed ? 'error' : analysed ? 'ready' : 'pending',
  };
  if (info) row.audioInfo = info;
  if (change.analysisSettings) row.analysisSettings = change.analysisSettings;
  if (failed && change.errorMessage !== undefined) row.errorMessage = change.errorMessage;
  copyRange(change, row);
  return { row, analyse: !failed && !analysed };
}

/**
 * A removal record whose row can come back as it was: one with its analysis (or the part
 * that had arrived), or an error row with its message. Others are added again by path.
 */
export function isRemovedRow(change: FileChange): change is RemovedRow {
  return typeof change['name'] === 'string' && (change['audioInfo'] !== undefined || change['status'] === 'error');
}
