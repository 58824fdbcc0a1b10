// How a list orders its rows by a column: the first direction of each column, which rows
// have no value (they always go last), and the comparison of two rows.
//
//   const next = nextSortState(current, 'lufs');      // flips or starts with the column's first direction
//   const sorted = sortRows(rows, next);               // a new array; the input is left alone
//
// Sorting is stable: rows that compare equal keep their order. Names are cut into their
// natural-order runs once per sort, not once per comparison, so 100,000 rows sort quickly.

import { getFormatDisplay } from './format';
import { compareNatural, compareNaturalAt, naturalSortKeys, type NaturalKeys } from '../app/natural-sort';
import type { ListRow } from './types';

export type SortDirection = 'asc' | 'desc';

export type SortKey =
  | 'name' | 'format' | 'duration' | 'sampleRate' | 'bitDepth' | 'bitRate' | 'channels' | 'lufs' | 'truePeak'
  | 'samplePeak' | 'gain' | 'hasLoop' | 'hasClip' | 'hasDistortion' | 'hasNonZeroCross' | 'hasSilence'
  | 'hasChannelMismatch' | 'size' | 'lastModified';

export interface SortState {
  column: SortKey;
  direction: SortDirection;
}

const ASCENDING_FIRST: ReadonlySet<string> = new Set(['name', 'format']);

export const SORT_KEYS: readonly SortKey[] = [
  'name', 'format', 'duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels', 'lufs', 'truePeak', 'samplePeak',
  'gain', 'hasLoop', 'hasClip', 'hasDistortion', 'hasNonZeroCross', 'hasSilence', 'hasChannelMismatch', 'size',
  'lastModified',
];

export function isSortKey(key: string): key is SortKey {
  return (SORT_KEYS as readonly string[]).includes(key);
}

export function firstDirection(key: SortKey): SortDirection {
  return ASCENDING_FIRST.has(key) ? 'asc' : 'desc';
}

/** A click on a column: the same column flips its direction, another starts with its first one. */
export function nextSortState(current: SortState | null, key: SortKey): SortState {
  if (current && current.column === key) return { column: key, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { column: key, direction: firstDirection(key) };
}

/** The loudness values as the list shows them: the row's gain added. */
export type AdjustedValues = (row: ListRow) => { lufs: number | null; truePeak: number | null; samplePeak: number | null };

export const gainAddedValues: AdjustedValues = (row) => {
  const info = row.audioInfo;
  const add = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v + row.gain : null);
  return { lufs: add(info?.lufs), truePeak: add(info?.truePeak), samplePeak: add(info?.samplePeak) };
};

function plainAdjusted(row: ListRow, key: 'lufs' | 'truePeak' | 'samplePeak'): number | null {
  const v = row.audioInfo?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v + row.gain : null;
}

const LOUDNESS_KEYS: ReadonlySet<string> = new Set(['lufs', 'truePeak', 'samplePeak']);
const AUDIO_INFO_KEYS: ReadonlySet<string> = new Set(['format', 'duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels', 'hasLoop']);

/** The number (or text, for names and formats) a row sorts by; null when it has none. */
function sortValue(row: ListRow, key: SortKey, adjusted: AdjustedValues): number | string | null {
  const info = row.audioInfo;
  const summary = info?.anomalyInfo?.summary;
  switch (key) {
    case 'name': return row.name;
    case 'size': return row.size;
    case 'lastModified': return row.lastModified;
    case 'gain': return row.gain;
    default: break;
  }
  if (AUDIO_INFO_KEYS.has(key) && !info) return null;
  if (LOUDNESS_KEYS.has(key)) {
    // The plain display needs no record per row: a sort reads 100,000 of them.
    const v = adjusted === gainAddedValues ? plainAdjusted(row, key as 'lufs' | 'truePeak' | 'samplePeak') : adjusted(row)[key as 'lufs' | 'truePeak' | 'samplePeak'];
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }
  if (!info) return null;
  switch (key) {
    case 'format': return getFormatDisplay(info);
    case 'duration': return info.duration;
    case 'sampleRate': return info.sampleRate;
    case 'channels': return info.channels;
    // 32-bit float follows 32-bit integer.
    case 'bitDepth': return (info.bitDepth || 0) * 2 + (String(info.encoding).toLowerCase() === 'float' ? 1 : 0);
    case 'bitRate': return info.bitRate ?? 0;
    case 'hasLoop': return info.loopStartSample !== undefined ? 1 : 0;
    default: break;
  }
  if (!summary) return null;
  switch (key) {
    case 'hasClip': return summary.clipCount > 0 ? 1 : 0;
    case 'hasDistortion': return summary.distortionCount > 0 ? 1 : 0;
    case 'hasNonZeroCross': return summary.hasNonZeroCrossStart || summary.hasNonZeroCrossEnd ? 1 : 0;
    case 'hasSilence': return (summary.silenceStartMs ?? 0) > 0 || (summary.silenceEndMs ?? 0) > 0 ? 1 : 0;
    case 'hasChannelMismatch': return summary.hasChannelMismatch ? 1 : 0;
    default: return null;
  }
}

export function isUnanalyzed(row: ListRow, key: SortKey, adjusted: AdjustedValues = gainAddedValues): boolean {
  return sortValue(row, key, adjusted) === null;
}

const collator = new Intl.Collator();

export function compareByColumn(a: ListRow, b: ListRow, key: SortKey, adjusted: AdjustedValues = gainAddedValues): number {
  const x = sortValue(a, key, adjusted);
  const y = sortValue(b, key, adjusted);
  if (x === null || y === null) return (x === null ? 1 : 0) - (y === null ? 1 : 0);
  if (key === 'name') return compareNatural(x as string, y as string);
  if (typeof x === 'string' && typeof y === 'string') return collator.compare(x, y);
  return (x as number) - (y as number);
}

// The keys of the last name sort, kept per row: clicking the name header again (the other
// direction) over the same rows reuses them instead of ranking 100,000 names anew.
let nameGeneration = 0;
let lastNameKeys: NaturalKeys | null = null;
// By row id: 100,000 weak keys would make every full collection of the page slow.
let nameSlots = new Map<string, { generation: number; slot: number; name: string }>();

function nameKeysFor(rows: readonly ListRow[]): { keys: NaturalKeys; slots: Int32Array } {
  const slots = new Int32Array(rows.length);
  if (lastNameKeys && lastNameKeys.primary.length === rows.length) {
    const seen = new Uint8Array(rows.length);
    let hit = true;
    for (let i = 0; i < rows.length && hit; i += 1) {
      const entry = nameSlots.get(rows[i]!.id);
      hit = entry !== undefined && entry.generation === nameGeneration && entry.name === rows[i]!.name && seen[entry.slot] === 0;
      if (hit) {
        seen[entry!.slot] = 1;
        slots[i] = entry!.slot;
      }
    }
    if (hit) return { keys: lastNameKeys, slots };
  }
  nameGeneration += 1;
  lastNameKeys = naturalSortKeys(rows.map((r) => r.name));
  nameSlots = new Map();
  rows.forEach((row, i) => {
    slots[i] = i;
    nameSlots.set(row.id, { generation: nameGeneration, slot: i, name: row.name });
  });
  return { keys: lastNameKeys, slots };
}

/** Texts as numbers that sort the same way: each distinct text is collated once. */
function textRanks(texts: readonly string[]): number[] {
  const distinct = [...new Set(texts)].sort(collator.compare);
  const rank = new Map<string, number>();
  let r = 0;
  distinct.forEach((text, i) => {
    if (i > 0 && collator.compare(distinct[i - 1]!, text) !== 0) r += 1;
    rank.set(text, r);
  });
  return texts.map((t) => rank.get(t)!);
}

/**
 * The rows in the order of the sort state. Rows without a value for the column follow all
 * others in either direction and keep their order among themselves.
 */
export function sortRows(rows: readonly ListRow[], state: SortState | null, adjusted: AdjustedValues = gainAddedValues): ListRow[] {
  if (!state) return [...rows];
  const sign = state.direction === 'desc' ? -1 : 1;
  const valued: ListRow[] = [];
  const values: (number | string)[] = [];
  const missing: ListRow[] = [];
  for (const row of rows) {
    const value = sortValue(row, state.column, adjusted);
    if (value === null) missing.push(row);
    else {
      valued.push(row);
      values.push(value);
    }
  }
  let order: number[];
  if (state.column === 'name') {
    const { keys, slots } = nameKeysFor(valued);
    const primary = keys.primary;
    order = Array.from(valued, (_, i) => i);
    order.sort((p, q) => sign * (primary[slots[p]!]! - primary[slots[q]!]! || compareNaturalAt(keys, slots[p]!, slots[q]!)) || p - q);
  } else {
    const numbers = state.column === 'format' ? textRanks(values as string[]) : (values as number[]);
    order = Array.from(valued, (_, i) => i);
    order.sort((p, q) => sign * (numbers[p]! - numbers[q]!) || p - q);
  }
  const out = order.map((i) => valued[i]!);
  for (const row of missing) out.push(row);
  return out;
}
