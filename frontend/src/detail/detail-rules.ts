// What the detail panel shows of one or several list rows, as plain texts: the field rows
// of each section, the issue lines and entries, and the clipboard's issue table. Pure
// functions; the panel only puts their texts into elements.
//
// Several rows: a field whose text is the same for all of them shows once, a field that
// differs shows "(multiple values)". Issue entries are listed for one row only, at most
// `limit` of them, because a file can carry a hundred thousand; the clipboard table has
// every one.

import { getStereoReferenceCorrection } from '../app/gain-rules';
import { t } from '../app/i18n';
import { formatBitDepthLong, formatDateTime, formatFileSize, formatMinutesSeconds } from '../app/utils';
import type { AnomalyInfo } from '../analysis/two-phase';
import { folderOf } from '../filelist/copy';
import type { ListRow } from '../filelist/types';

export interface FieldRow {
  /** Locale key of the label (also the row's identity in the markup). */
  label: string;
  value: string;
}

export type SectionId = 'basic' | 'analysis' | 'loop' | 'metadata' | 'anomaly';
export const SECTION_IDS: readonly SectionId[] = ['basic', 'analysis', 'loop', 'metadata', 'anomaly'];

export const SECTION_TITLE_KEYS: Readonly<Record<SectionId, string>> = {
  basic: 'detailPanel.section.basic',
  analysis: 'detailPanel.section.level',
  loop: 'detailPanel.section.loop',
  metadata: 'detailPanel.section.metadata',
  anomaly: 'detailPanel.section.anomaly',
};

/** How many issue entries the panel lists before "... {count} more". */
export const ENTRY_LIMIT = 100;

const kNone = '-';

/** One text for all rows, or "(multiple values)". */
export function sharedText(texts: readonly string[]): string {
  if (texts.length === 0) return kNone;
  const first = texts[0]!;
  for (let i = 1; i < texts.length; i += 1) if (texts[i] !== first) return t('detailPanel.multipleValues');
  return first;
}

// Stops at the first row that differs: a select-all of a large list costs one pass at most.
function shared(rows: readonly ListRow[], label: string, text: (row: ListRow) => string): FieldRow {
  if (rows.length === 0) return { label, value: kNone };
  const first = text(rows[0]!);
  for (let i = 1; i < rows.length; i += 1) if (text(rows[i]!) !== first) return { label, value: t('detailPanel.multipleValues') };
  return { label, value: first };
}

function formatName(info: ListRow['audioInfo']): string {
  if (!info?.fileType) return kNone;
  return info.fileType === 'aifc' ? 'AIFF' : info.fileType.toUpperCase();
}

const grouped = (n: number) => new Intl.NumberFormat('en-US').format(n);

export function basicFields(rows: readonly ListRow[]): FieldRow[] {
  const info = (r: ListRow) => r.audioInfo;
  return [
    shared(rows, 'detailPanel.field.name', (r) => r.name),
    shared(rows, 'detailPanel.field.folder', (r) => folderOf(r.fullPath) || kNone),
    shared(rows, 'detailPanel.field.format', (r) => formatName(info(r))),
    shared(rows, 'detailPanel.field.sampleRate', (r) => (info(r)?.sampleRate ? `${grouped(info(r)!.sampleRate)} Hz` : kNone)),
    shared(rows, 'detailPanel.field.bitDepth', (r) => formatBitDepthLong(info(r)?.bitDepth ?? 0, info(r)?.encoding)),
    shared(rows, 'detailPanel.field.bitRate', (r) => (info(r)?.bitRate ? `${info(r)!.bitRate} kbps` : kNone)),
    shared(rows, 'detailPanel.field.channels', (r) => (info(r)?.channels ? String(info(r)!.channels) : kNone)),
    shared(rows, 'detailPanel.field.duration', (r) => (info(r) ? formatMinutesSeconds(info(r)!.duration) : kNone)),
    shared(rows, 'detailPanel.field.size', (r) => (r.size > 0 ? formatFileSize(r.size) : kNone)),
    shared(rows, 'detailPanel.field.lastModified', (r) => (r.lastModified > 0 ? formatDateTime(r.lastModified) : kNone)),
  ];
}

/** True while a row's analysis figures are still to come. */
export function isAnalyzing(row: ListRow): boolean {
  return row.status === 'pending' || row.status === 'analyzing';
}

// A figure the analysis could not give (digital silence) is minus infinity; one that was
// not asked for or failed is "-". The row's gain is added, as the list shows it.
function level(row: ListRow, value: number | null | undefined, digits: number, unit: string): string {
  if (isAnalyzing(row) || row.status === 'error') return kNone;
  if (value === undefined) return kNone;
  if (value === null || !Number.isFinite(value)) return `-∞ ${unit}`;
  return `${(value + (row.gain ?? 0)).toFixed(digits)} ${unit}`;
}

export function levelFields(rows: readonly ListRow[]): FieldRow[] {
  const info = (r: ListRow) => r.audioInfo;
  return [
    shared(rows, 'fileList.header.lufs', (r) => level(r, info(r)?.lufs, 1, 'LUFS')),
    shared(rows, 'fileList.header.truePeak', (r) => level(r, info(r)?.truePeak, 2, 'dBTP')),
    shared(rows, 'fileList.header.samplePeak', (r) => level(r, info(r)?.samplePeak, 2, 'dB')),
    shared(rows, 'detailPanel.level.stereoReference', (r) => {
      const l = info(r)?.lufs;
      const correction = getStereoReferenceCorrection(info(r)?.channels ?? 2);
      return level(r, typeof l === 'number' && Number.isFinite(l) ? l + correction : l, 1, 'LUFS');
    }),
  ];
}

function sampleAndTime(sample: number, rate: number): string {
  return rate > 0 ? `${sample} (${formatEventTime(sample / rate)})` : String(sample);
}

export function loopFields(rows: readonly ListRow[]): FieldRow[] {
  const loop = (r: ListRow) => {
    const i = r.audioInfo;
    return i && typeof i.loopStartSample === 'number' && typeof i.loopEndSample === 'number' ? { start: i.loopStartSample, end: i.loopEndSample, rate: i.sampleRate } : null;
  };
  const fields = [shared(rows, 'detailPanel.loop.label', (r) => t(loop(r) ? 'detailPanel.loop.exists' : 'detailPanel.loop.none'))];
  if (rows.some((r) => loop(r) !== null)) {
    fields.push(
      shared(rows, 'detailPanel.loop.start', (r) => (loop(r) ? sampleAndTime(loop(r)!.start, loop(r)!.rate) : kNone)),
      shared(rows, 'detailPanel.loop.end', (r) => (loop(r) ? sampleAndTime(loop(r)!.end, loop(r)!.rate) : kNone)),
    );
  }
  return fields;
}

const kMetadataKeys = ['title', 'artist', 'comment', 'copyright', 'software', 'creationDate', 'genre'] as const;

function metadataText(row: ListRow, key: string): string {
  const meta = row.audioInfo?.metadata;
  if (!meta || typeof meta !== 'object') return kNone;
  const value = (meta as Record<string, unknown>)[key];
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number') return String(value);
  return kNone;
}

export function metadataFields(rows: readonly ListRow[]): FieldRow[] {
  return kMetadataKeys.map((key) => shared(rows, `detailPanel.metadata.${key}`, (r) => metadataText(r, key)));
}

// ---- issues -----------------------------------------------------------------------------

/** The time of an issue: minutes and seconds to the millisecond, "01:02.345". */
export function formatEventTime(seconds: number): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const minutes = Math.floor(ms / 60000);
  const rest = (ms - minutes * 60000) / 1000;
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(3).padStart(6, '0')}`;
}

export type IssueType = 'clip' | 'distortion' | 'nonZeroCrossStart' | 'nonZeroCrossEnd' | 'silenceStart' | 'silenceEnd' | 'channelMismatch';

const kIssueLabel: Readonly<Record<IssueType, string>> = {
  clip: 'anomaly.clip',
  distortion: 'anomaly.distortion',
  nonZeroCrossStart: 'anomaly.nonZeroCrossStart',
  nonZeroCrossEnd: 'anomaly.nonZeroCrossEnd',
  silenceStart: 'anomaly.silenceStart',
  silenceEnd: 'anomaly.silenceEnd',
  channelMismatch: 'anomaly.channelMismatch',
};

/** One issue of a file, in frames of the file; `channel` is 1-based, null for the whole file. */
export interface Issue {
  type: IssueType;
  channel: number | null;
  startSample: number;
  endSample: number;
  detail: string;
}

export function issueLabel(type: IssueType): string {
  return t(kIssueLabel[type]);
}

function formatSampleValue(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(Math.round(value * 1e6) / 1e6) : kNone;
}

/**
 * The issues of an analysed file in time order, one at a time: what is at the start of the
 * file, the clip and distortion events (each list is in time order; the two are merged),
 * then what is at its end. A generator, so the panel takes the first hundred of a hundred
 * thousand without building the rest.
 */
export function* issuesOf(info: AnomalyInfo, sampleRate: number, totalSamples: number): Generator<Issue> {
  const s = info.summary;
  const last = Math.max(0, totalSamples - 1);
  const framesOf = (ms: number) => Math.round((ms * sampleRate) / 1000);
  if (s.hasChannelMismatch) yield { type: 'channelMismatch', channel: null, startSample: 0, endSample: last, detail: t('anomaly.detail.channelIdentical') };
  if (s.hasNonZeroCrossStart) yield { type: 'nonZeroCrossStart', channel: null, startSample: 0, endSample: 0, detail: t('anomaly.detail.nonZeroCrossStartValue', { value: formatSampleValue(info.nonZeroCrossStartValue) }) };
  if (s.silenceStartMs > 0) yield { type: 'silenceStart', channel: null, startSample: 0, endSample: Math.max(0, framesOf(s.silenceStartMs) - 1), detail: t('anomaly.detail.silenceStart', { ms: Math.round(s.silenceStartMs) }) };
  const [clips, distortions] = splitEvents(info);
  let i = clips.from;
  let j = distortions.from;
  while (i < clips.to || j < distortions.to) {
    const takeClip = j >= distortions.to || (i < clips.to && clips.list[i]!.startSample <= distortions.list[j]!.startSample);
    const e = takeClip ? clips.list[i++]! : distortions.list[j++]!;
    yield { type: takeClip ? 'clip' : 'distortion', channel: e.channel + 1, startSample: e.startSample, endSample: e.endSample, detail: '' };
  }
  if (s.silenceEndMs > 0) yield { type: 'silenceEnd', channel: null, startSample: Math.max(0, totalSamples - framesOf(s.silenceEndMs)), endSample: last, detail: t('anomaly.detail.silenceEnd', { ms: Math.round(s.silenceEndMs) }) };
  if (s.hasNonZeroCrossEnd) yield { type: 'nonZeroCrossEnd', channel: null, startSample: last, endSample: last, detail: t('anomaly.detail.nonZeroCrossEndValue', { value: formatSampleValue(info.nonZeroCrossEndValue) }) };
}

type AnomalyEvent = AnomalyInfo['events'][number];
/** A run of one kind of event: `list[from..to)`. */
interface EventRun {
  list: readonly AnomalyEvent[];
  from: number;
  to: number;
}

// The analysis lists the clip events, then the distortion events: both runs are then parts
// of the one array, and taking the first hundred issues costs nothing per event. Events in
// any other order are sorted into two lists one by one.
function splitEvents(info: AnomalyInfo): [EventRun, EventRun] {
  const events = info.events;
  const n = info.summary.clipCount;
  let contiguous = n <= events.length && events.length - n === info.summary.distortionCount;
  if (contiguous && n > 0) contiguous = events[0]!.kind === 'clip' && events[n - 1]!.kind === 'clip';
  if (contiguous && n < events.length) contiguous = events[n]!.kind === 'distortion' && events[events.length - 1]!.kind === 'distortion';
  if (contiguous) return [{ list: events, from: 0, to: n }, { list: events, from: n, to: events.length }];
  const clips: AnomalyEvent[] = [];
  const distortions: AnomalyEvent[] = [];
  for (const e of events) (e.kind === 'distortion' ? distortions : clips).push(e);
  return [{ list: clips, from: 0, to: clips.length }, { list: distortions, from: 0, to: distortions.length }];
}

export function issueCount(info: AnomalyInfo): number {
  const s = info.summary;
  return info.events.length + Number(s.hasChannelMismatch) + Number(s.hasNonZeroCrossStart) + Number(s.hasNonZeroCrossEnd) + Number(s.silenceStartMs > 0) + Number(s.silenceEndMs > 0);
}

/** The first `limit` issues of a row and how many are left out. */
export function boundedIssues(row: ListRow, limit = ENTRY_LIMIT): { shown: Issue[]; more: number } {
  const info = row.audioInfo;
  if (!info?.anomalyInfo) return { shown: [], more: 0 };
  const shown: Issue[] = [];
  for (const issue of issuesOf(info.anomalyInfo, info.sampleRate, info.totalSamples)) {
    if (shown.length >= limit) break;
    shown.push(issue);
  }
  return { shown, more: Math.max(0, issueCount(info.anomalyInfo) - shown.length) };
}

/** The summary lines of the issue section: counts by type, silences, and the clean types. */
export function issueSummaryLines(rows: readonly ListRow[]): string[] {
  const analysed = rows.filter((r) => r.status === 'ready' && r.audioInfo?.anomalyInfo);
  if (analysed.length === 0) return [];
  const summaries = analysed.map((r) => r.audioInfo!.anomalyInfo.summary);
  const sum = (f: (s: AnomalyInfo['summary']) => number) => summaries.reduce((n, s) => n + f(s), 0);
  const lines: string[] = [];
  const clean: string[] = [];
  const count = (labelKey: string, n: number) => {
    if (n > 0) lines.push(t('detailPanel.anomaly.count', { label: t(labelKey), count: n }));
    else clean.push(t(labelKey));
  };
  count('anomaly.clip', sum((s) => s.clipCount));
  count('anomaly.distortion', sum((s) => s.distortionCount));
  count('anomaly.nonZeroCross', sum((s) => Number(s.hasNonZeroCrossStart) + Number(s.hasNonZeroCrossEnd)));
  const silence = (key: 'silenceStart' | 'silenceEnd', ms: (s: AnomalyInfo['summary']) => number) => {
    const withSilence = summaries.filter((s) => ms(s) > 0);
    if (withSilence.length === 0) return false;
    const texts = summaries.map((s) => t(`detailPanel.anomaly.${key}`, { ms: Math.round(ms(s)) }));
    const text = sharedText(texts);
    lines.push(text === t('detailPanel.multipleValues') ? `${t(`anomaly.${key}`)}: ${text}` : text);
    return true;
  };
  const hasStart = silence('silenceStart', (s) => s.silenceStartMs);
  const hasEnd = silence('silenceEnd', (s) => s.silenceEndMs);
  if (!hasStart && !hasEnd) clean.push(t('anomaly.silence'));
  if (summaries.some((s) => s.hasChannelMismatch)) lines.push(t('detailPanel.anomaly.channelMismatch'));
  else clean.push(t('anomaly.channelMismatch'));
  if (lines.length === 0) return [t('detailPanel.anomaly.noAnomalies')];
  if (clean.length > 0) lines.push(t('detailPanel.anomaly.noAnomalyTypes', { items: clean.join(', ') }));
  return lines;
}

// ---- the clipboard table ------------------------------------------------------------------

/** A value from a file as one cell: tabs and line breaks would shift the columns. */
export function clipboardCell(text: string): string {
  return text.replace(/[\t\r\n\u2028\u2029]+/g, ' ');
}

const kHeaderKeys = [
  'headerNumber', 'headerName', 'headerFolder', 'headerType', 'headerChannel', 'headerStartTime', 'headerEndTime',
  'headerStartSample', 'headerEndSample', 'headerDurationSamples', 'headerDurationMs', 'headerDetail',
] as const;

/** Tab-separated, a header line then one line per issue of each row ("No issues" for a clean file). */
export function issueClipboardTable(rows: readonly ListRow[]): string {
  const lines = [kHeaderKeys.map((k) => t(`detailPanel.copy.${k}`)).join('\t')];
  for (const row of rows) {
    // A row still being analysed has no issues to tell yet, not "No issues".
    if (row.status !== 'ready') continue;
    const name = clipboardCell(row.name);
    const folder = clipboardCell(folderOf(row.fullPath));
    const info = row.audioInfo;
    let n = 0;
    if (info?.anomalyInfo) {
      const rate = info.sampleRate;
      for (const issue of issuesOf(info.anomalyInfo, rate, info.totalSamples)) {
        n += 1;
        const frames = issue.endSample - issue.startSample + 1;
        const cells = [
          String(n), name, folder, clipboardCell(issueLabel(issue.type)), issue.channel === null ? '' : String(issue.channel),
          rate > 0 ? formatEventTime(issue.startSample / rate) : '', rate > 0 ? formatEventTime((issue.endSample + 1) / rate) : '',
          String(issue.startSample), String(issue.endSample), String(frames), rate > 0 ? ((frames * 1000) / rate).toFixed(1) : '',
          clipboardCell(issue.detail),
        ];
        lines.push(cells.join('\t'));
      }
    }
    if (n === 0) lines.push(['', name, folder, clipboardCell(t('detailPanel.copy.noAnomaly')), '', '', '', '', '', '', '', ''].join('\t'));
  }
  return lines.join('\n');
}
