// The analysis cache as the settings window shows it: its statistics, clearing it, the
// retention choices and the stored retention (also read by the start-up clean-up).

import { configService } from '../app/config';
import { invoke } from '../app/ipc';
import type { DbStats } from '../app/commands';

export type { DbStats };

/** Days to keep analysis results; 0 keeps them for ever. */
export const RETENTION_OPTIONS: readonly number[] = [30, 90, 180, 365, 0];
export const DEFAULT_RETENTION_DAYS = 180;

export function getDbStats(): Promise<DbStats> {
  return invoke('get_db_stats');
}

/** Deletes the records older than `olderThanDays`, or every record for null. */
export function clearDbCache(olderThanDays: number | null): Promise<{ deletedCount: number }> {
  return invoke('clear_db_cache', { olderThanDays });
}

/** Bytes, kilobytes or megabytes with one decimal; megabytes are the largest unit. */
export function formatDbFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function getRetentionDays(): number {
  try {
    const days = configService.get('database')?.retentionDays;
    return typeof days === 'number' ? days : DEFAULT_RETENTION_DAYS;
  } catch {
    return DEFAULT_RETENTION_DAYS;
  }
}

export function setRetentionDays(days: number): Promise<void> {
  return configService.set('database', { retentionDays: days });
}
