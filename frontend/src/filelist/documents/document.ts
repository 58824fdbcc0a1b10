// The list document ("*.trn2") as data: building it from rows, checking a text read from
// disk before anything is replaced, rebuilding rows from it, and folding fresh analysis
// results into the document as last saved.
//
//   const doc = buildListDocument(rows, cacheIds, meta);          // what a save writes
//   const checked = parseListDocument(text);                        // { ok, doc } or { ok: false, reason }
//   const merged = mergeAnalysisIntoSaved(saved, rows, cacheIds, meta);  // the delayed rewrite
//
// Everything here is pure: the service (service.ts) does the reading and writing.

import { neutralAnomalyInfo, type AnomalySummary } from '../../analysis/two-phase';
import { clampGain } from '../../app/gain-rules';
import type { AudioInfo, ListRow } from '../types';

export const LIST_DOCUMENT_VERSION = 2;

export interface EntryAudioInfo {
  fileType: string;
  sampleRate: number;
  bitDepth: number;
  channels: number;
  duration: number;
  encoding: string;
  totalSamples: number;
  dataStartOffset: number;
  bitRate?: number | null;
  loopStartSample?: number | null;
  loopEndSample?: number | null;
  channelMask?: number | null;
}

export interface EntryLoudness {
  lufs: number | null;
  truePeak: number | null;
  samplePeak: number | null;
}

/** A summary as read from a document: members may be null in older or edited files. */
export type StoredSummary = { [K in keyof AnomalySummary]: AnomalySummary[K] | null };

export interface ListDocumentEntry {
  filePath: string;
  gain: number;
  fileSize: number;
  lastModified: number;
  audioInfo: EntryAudioInfo | null;
  loudness: EntryLoudness | null;
  anomalySummary: StoredSummary | null;
  dbCacheId?: number;
  rangeStartPercent?: number;
  rangeEndPercent?: number;
}

export interface DetectionSettings {
  detection: Record<string, boolean>;
  thresholds: Record<string, unknown>;
}

export interface ListDocument {
  version: number;
  createdAt?: string;
  savedAt?: string;
  detectionConfigHash?: string;
  anomalyDetectionEnabled?: boolean;
  detectionSettings?: DetectionSettings;
  files: ListDocumentEntry[];
}

/** What a write adds around the entries. */
export interface DocumentMeta {
  createdAt: string;
  savedAt: string;
  detectionConfigHash: string;
  anomalyDetectionEnabled: boolean;
  detectionSettings: DetectionSettings;
}

export const DETECTION_SWITCHES = ['clip', 'distortion', 'nonZeroCross', 'silence', 'channelMismatch'] as const;
const SUMMARY_KEYS = ['clipCount', 'distortionCount', 'hasNonZeroCrossStart', 'hasNonZeroCrossEnd', 'hasChannelMismatch', 'silenceStartMs', 'silenceEndMs'] as const;

/** UTC with milliseconds and a literal "Z". */
export function documentTime(date: Date = new Date()): string {
  return date.toISOString();
}

/** "a.b.trn2" → "a.b"; ".trn2" stays whole; both slashes separate folders. */
export function getFileNameWithoutExtension(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const cut = slashed.lastIndexOf('/');
  const base = cut >= 0 ? slashed.slice(cut + 1) : '';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

/** The last component of a path (slash or backslash), the whole text when that is empty. */
export function lastPathComponent(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? '';
  return last === '' ? path : last;
}


const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function entryAudioInfo(info: AudioInfo): EntryAudioInfo {
  const out: EntryAudioInfo = {
    fileType: info.fileType,
    sampleRate: info.sampleRate,
    bitDepth: info.bitDepth,
    channels: info.channels,
    duration: info.duration,
    encoding: info.encoding,
    totalSamples: info.totalSamples,
    dataStartOffset: info.dataStartOffset,
  };
  // Optional members are written only when the row has them at all; a null stays null.
  for (const key of ['bitRate', 'loopStartSample', 'loopEndSample', 'channelMask'] as const) {
    if (key in info && info[key] !== undefined) out[key] = finiteOrNull(info[key]);
  }
  return out;
}

/** The analysis half of an entry: what the header and the analysis gave the row. */
function analysisMembers(row: ListRow): Pick<ListDocumentEntry, 'audioInfo' | 'loudness' | 'anomalySummary'> {
  const info = row.status === 'ready' ? row.audioInfo : undefined;
  if (!info) return { audioInfo: null, loudness: null, anomalySummary: null };
  const hasLoudness = info.lufs !== undefined || info.truePeak !== undefined || info.samplePeak !== undefined;
  return {
    audioInfo: entryAudioInfo(info),
    loudness: hasLoudness ? { lufs: finiteOrNull(info.lufs), truePeak: finiteOrNull(info.truePeak), samplePeak: finiteOrNull(info.samplePeak) } : null,
    anomalySummary: info.anomalyInfo ? { ...pickSummary(info.anomalyInfo.summary) } : null,
  };
}

function pickSummary(summary: AnomalySummary): AnomalySummary {
  return {
    clipCount: summary.clipCount,
    distortionCount: summary.distortionCount,
    hasNonZeroCrossStart: summary.hasNonZeroCrossStart,
    hasNonZeroCrossEnd: summary.hasNonZeroCrossEnd,
    hasChannelMismatch: summary.hasChannelMismatch,
    silenceStartMs: summary.silenceStartMs,
    silenceEndMs: summary.silenceEndMs,
  };
}

function withRange(entry: ListDocumentEntry, start: number | undefined, end: number | undefined): ListDocumentEntry {
  if (start !== undefined && start !== 0) entry.rangeStartPercent = start;
  if (end !== undefined && end !== 1) entry.rangeEndPercent = end;
  return entry;
}

export function buildTrn2Entry(row: ListRow & { fullPath: string }, cacheIds: ReadonlyMap<string, number>): ListDocumentEntry {
  const entry: ListDocumentEntry = {
    filePath: row.fullPath,
    gain: row.gain,
    fileSize: row.size,
    lastModified: Math.floor(row.lastModified / 1000),
    ...analysisMembers(row),
  };
  const id = cacheIds.get(row.fullPath);
  if (id !== undefined) entry.dbCacheId = id;
  return withRange(entry, row.rangeStartPercent, row.rangeEndPercent);
}

export function rowsWithPath(rows: readonly ListRow[]): Array<ListRow & { fullPath: string }> {
  return rows.filter((r): r is ListRow & { fullPath: string } => typeof r.fullPath === 'string' && r.fullPath !== '');
}

function frame(meta: DocumentMeta, files: ListDocumentEntry[]): ListDocument {
  return {
    version: LIST_DOCUMENT_VERSION,
    createdAt: meta.createdAt,
    savedAt: meta.savedAt,
    detectionConfigHash: meta.detectionConfigHash,
    anomalyDetectionEnabled: meta.anomalyDetectionEnabled,
    detectionSettings: meta.detectionSettings,
    files,
  };
}

export function buildListDocument(rows: readonly ListRow[], cacheIds: ReadonlyMap<string, number>, meta: DocumentMeta): ListDocument {
  return frame(meta, rowsWithPath(rows).map((row) => buildTrn2Entry(row, cacheIds)));
}

/**
 * The delayed rewrite: the document as last saved, with only the analysis members of each
 * entry (size, date, header values, loudness, summary, cache id) taken from the row of the
 * same path. Gains, ranges and the entries themselves stay as saved, so nothing the user has
 * not saved reaches the file; rows added since are not written, removed rows stay.
 */
export function mergeAnalysisIntoSaved(saved: ListDocument, rows: readonly ListRow[], cacheIds: ReadonlyMap<string, number>, meta: DocumentMeta): ListDocument {
  const byPath = new Map<string, ListRow & { fullPath: string }>();
  for (const row of rowsWithPath(rows)) byPath.set(row.fullPath, row);
  const files = saved.files.map((old) => {
    const row = byPath.get(old.filePath);
    const entry: ListDocumentEntry = row
      ? { filePath: old.filePath, gain: old.gain, fileSize: row.size, lastModified: Math.floor(row.lastModified / 1000), ...analysisMembers(row) }
      : { filePath: old.filePath, gain: old.gain, fileSize: old.fileSize, lastModified: old.lastModified, audioInfo: old.audioInfo, loudness: old.loudness, anomalySummary: old.anomalySummary };
    const id = row ? cacheIds.get(old.filePath) : old.dbCacheId;
    if (id !== undefined) entry.dbCacheId = id;
    return withRange(entry, old.rangeStartPercent, old.rangeEndPercent);
  });
  return frame({ ...meta, createdAt: saved.createdAt ?? meta.createdAt }, files);
}

// ---- reading ---------------------------------------------------------------------

export type InvalidReason =
  | { kind: 'notJson' }
  | { kind: 'noVersion' }
  | { kind: 'version'; value: string }
  | { kind: 'files' }
  | { kind: 'entry'; index: number };

export type ParsedDocument = { ok: true; doc: ListDocument } | { ok: false; reason: InvalidReason };

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isFraction = (v: unknown): boolean => v === undefined || (isFinite(v) && v >= 0 && v <= 1);
const optionalNumber = (v: unknown): boolean => v === undefined || v === null || isFinite(v);

function audioInfoValid(v: unknown): boolean {
  if (v === null || v === undefined) return true;
  if (!isObject(v)) return false;
  if (typeof v['fileType'] !== 'string' || typeof v['encoding'] !== 'string') return false;
  for (const key of ['sampleRate', 'bitDepth', 'channels', 'duration', 'totalSamples', 'dataStartOffset']) if (!isFinite(v[key])) return false;
  return ['bitRate', 'loopStartSample', 'loopEndSample', 'channelMask'].every((key) => optionalNumber(v[key]));
}

function loudnessValid(v: unknown): boolean {
  if (v === null || v === undefined) return true;
  return isObject(v) && ['lufs', 'truePeak', 'samplePeak'].every((key) => optionalNumber(v[key]));
}

function summaryValid(v: unknown): boolean {
  if (v === null || v === undefined) return true;
  if (!isObject(v)) return false;
  return SUMMARY_KEYS.every((key) => {
    const m = v[key];
    return m === undefined || m === null || (key.startsWith('has') ? typeof m === 'boolean' : isFinite(m));
  });
}

function entryValid(v: unknown, version: number): boolean {
  if (!isObject(v) || typeof v['filePath'] !== 'string' || v['filePath'] === '') return false;
  if (version === 1) return v['gain'] === undefined || isFinite(v['gain']);
  if (!isFinite(v['gain']) || !isFinite(v['fileSize']) || !isFinite(v['lastModified'])) return false;
  if (v['dbCacheId'] !== undefined && v['dbCacheId'] !== null && !isFinite(v['dbCacheId'])) return false;
  if (!isFraction(v['rangeStartPercent']) || !isFraction(v['rangeEndPercent'])) return false;
  return audioInfoValid(v['audioInfo']) && loudnessValid(v['loudness']) && summaryValid(v['anomalySummary']);
}

function normaliseEntry(v: Json, version: number): ListDocumentEntry {
  const entry: ListDocumentEntry = {
    filePath: v['filePath'] as string,
    gain: isFinite(v['gain']) ? v['gain'] : 0,
    fileSize: version === 1 ? 0 : (v['fileSize'] as number),
    lastModified: version === 1 ? 0 : (v['lastModified'] as number),
    audioInfo: version === 1 ? null : ((v['audioInfo'] as EntryAudioInfo | null | undefined) ?? null),
    loudness: version === 1 ? null : ((v['loudness'] as EntryLoudness | null | undefined) ?? null),
    anomalySummary: version === 1 ? null : ((v['anomalySummary'] as StoredSummary | null | undefined) ?? null),
  };
  if (version === 1) return entry;
  if (isFinite(v['dbCacheId'])) entry.dbCacheId = v['dbCacheId'];
  if (isFinite(v['rangeStartPercent'])) entry.rangeStartPercent = v['rangeStartPercent'];
  if (isFinite(v['rangeEndPercent'])) entry.rangeEndPercent = v['rangeEndPercent'];
  return entry;
}

/** The whole document is checked before anything is replaced: one bad entry refuses it all. */
export function checkListDocument(value: unknown): ParsedDocument {
  if (!isObject(value)) return { ok: false, reason: { kind: 'files' } };
  const version = value['version'];
  if (version === undefined) return { ok: false, reason: { kind: 'noVersion' } };
  if (version !== 1 && version !== 2) return { ok: false, reason: { kind: 'version', value: JSON.stringify(version) } };
  const files = value['files'];
  if (!Array.isArray(files)) return { ok: false, reason: { kind: 'files' } };
  for (const [index, entry] of files.entries()) if (!entryValid(entry, version)) return { ok: false, reason: { kind: 'entry', index } };
  const doc: ListDocument = { version, files: files.map((entry: Json) => normaliseEntry(entry, version)) };
  if (typeof value['createdAt'] === 'string') doc.createdAt = value['createdAt'];
  if (version === 2) {
    if (typeof value['savedAt'] === 'string') doc.savedAt = value['savedAt'];
    if (typeof value['detectionConfigHash'] === 'string') doc.detectionConfigHash = value['detectionConfigHash'];
    if (typeof value['anomalyDetectionEnabled'] === 'boolean') doc.anomalyDetectionEnabled = value['anomalyDetectionEnabled'];
    if (isObject(value['detectionSettings'])) doc.detectionSettings = value['detectionSettings'] as unknown as DetectionSettings;
  }
  return { ok: true, doc };
}

export function parseListDocument(text: string): ParsedDocument {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, reason: { kind: 'notJson' } };
  }
  return checkListDocument(value);
}

// ---- rebuilding rows -------------------------------------------------------------

export function hasNullFieldInSummary(summary: StoredSummary): boolean {
  return SUMMARY_KEYS.some((key) => summary[key] === null || summary[key] === undefined);
}

function summaryHasAnomalies(s: AnomalySummary): boolean {
  return s.clipCount > 0 || s.distortionCount > 0 || s.hasNonZeroCrossStart || s.hasNonZeroCrossEnd || s.silenceStartMs > 0 || s.silenceEndMs > 0 || s.hasChannelMismatch;
}

/**
 * A row rebuilt from a version-2 entry with its stored values. `needsAnalysis` is true for
 * an entry without header values, and for one whose stored anomaly summary is missing or
 * incomplete (its row then waits as "pending").
 */
export function restoreRow(entry: ListDocumentEntry, id: string, file: File): { row: ListRow; needsAnalysis: boolean } {
  const gain = clampGain(entry.gain);
  const row: ListRow = {
    id,
    file,
    name: lastPathComponent(entry.filePath),
    size: entry.fileSize,
    lastModified: entry.lastModified * 1000,
    fullPath: entry.filePath,
    gain,
    initialGain: gain,
    status: entry.audioInfo ? 'ready' : 'pending',
  };
  if (entry.rangeStartPercent !== undefined) row.rangeStartPercent = row.initialRangeStartPercent = entry.rangeStartPercent;
  if (entry.rangeEndPercent !== undefined) row.rangeEndPercent = row.initialRangeEndPercent = entry.rangeEndPercent;
  if (!entry.audioInfo) return { row, needsAnalysis: true };
  const stored = entry.audioInfo;
  const info: AudioInfo = {
    fileType: stored.fileType,
    sampleRate: stored.sampleRate,
    bitDepth: stored.bitDepth,
    channels: stored.channels,
    duration: stored.duration,
    encoding: stored.encoding,
    totalSamples: stored.totalSamples,
    dataStartOffset: stored.dataStartOffset,
    channelMask: stored.channelMask ?? null,
    metadata: null,
    bitRate: stored.bitRate ?? null,
    anomalyInfo: neutralAnomalyInfo(),
  };
  if (typeof stored.loopStartSample === 'number' && typeof stored.loopEndSample === 'number') {
    info.loopStartSample = stored.loopStartSample;
    info.loopEndSample = stored.loopEndSample;
  }
  if (entry.loudness) {
    info.lufs = entry.loudness.lufs;
    info.truePeak = entry.loudness.truePeak;
    info.samplePeak = entry.loudness.samplePeak;
  }
  row.audioInfo = info;
  const summary = entry.anomalySummary;
  if (!summary || hasNullFieldInSummary(summary)) {
    row.status = 'pending';
    return { row, needsAnalysis: true };
  }
  const full = pickSummary(summary as AnomalySummary);
  info.anomalyInfo = { hasAnomalies: summaryHasAnomalies(full), events: [], summary: full };
  return { row, needsAnalysis: false };
}
