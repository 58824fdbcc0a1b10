// Taking files out of the list by the clipboard: the selected rows' information as a
// tab-separated table (for a spreadsheet), their full paths as text, or the files
// themselves for a file manager to paste.
//
//   await copyInfo(rows, loudnessView);   // rows in list order
//   await copyPaths(rows);
//   await copyFiles(rows);
//
// Cells are written as they are: no quoting, and a tab or line feed inside a name is not
// escaped (the table is for reading, and the paths copy keeps names exact).

import { t } from '../app/i18n';
import { invoke, writeClipboardText } from '../app/ipc';
import type { AdjustedValues } from './sorting';
import { gainAddedValues } from './sorting';
import type { ListRow } from './types';

export interface ClipboardFileInfo {
  name: string;
  folderPath: string;
  fullPath: string;
  format: string;
  durationSeconds: number | null;
  channels: number | null;
  bitDepth: number | null;
  bitRate: number | null;
  sampleRate: number | null;
  hasLoop: boolean;
  lufs: number | null;
  truePeak: number | null;
  samplePeak: number | null;
  gain: number;
  fileSize: number | null;
  modifiedAt: number | null;
  hasClip: boolean;
  hasDistortion: boolean;
  hasNonZeroCross: boolean;
  hasSilence: boolean;
  hasChannelMismatch: boolean;
}

/** How loudness is shown: the header label and the values with the gain (and any correction). */
export interface LoudnessView {
  lufsHeader(): string;
  adjusted: AdjustedValues;
}

export const plainLoudnessView: LoudnessView = {
  lufsHeader: () => t('fileList.header.lufs'),
  adjusted: gainAddedValues,
};

const num = (v: unknown): number | null => (typeof v === 'number' && !Number.isNaN(v) ? v : null);

export function folderOf(fullPath: string | null): string {
  if (!fullPath) return '';
  const cut = Math.max(fullPath.lastIndexOf('/'), fullPath.lastIndexOf('\\'));
  return cut < 0 ? '' : fullPath.slice(0, cut);
}

export function toClipboardInfo(row: ListRow, view: LoudnessView): ClipboardFileInfo {
  const info = row.audioInfo;
  const summary = info?.anomalyInfo?.summary;
  const adjusted = info ? view.adjusted(row) : { lufs: null, truePeak: null, samplePeak: null };
  return {
    name: row.name,
    folderPath: folderOf(row.fullPath),
    fullPath: row.fullPath ?? '',
    format: info?.fileType ? String(info.fileType).toUpperCase() : '',
    durationSeconds: num(info?.duration),
    channels: num(info?.channels),
    bitDepth: num(info?.bitDepth),
    bitRate: num(info?.bitRate),
    sampleRate: num(info?.sampleRate),
    hasLoop: info?.loopStartSample !== undefined && info?.loopEndSample !== undefined,
    lufs: adjusted.lufs ?? null,
    truePeak: adjusted.truePeak ?? null,
    samplePeak: adjusted.samplePeak ?? null,
    gain: row.gain,
    fileSize: row.size > 0 ? row.size : null,
    modifiedAt: row.lastModified > 0 ? row.lastModified : null,
    hasClip: (summary?.clipCount ?? 0) > 0,
    hasDistortion: (summary?.distortionCount ?? 0) > 0,
    hasNonZeroCross: !!summary && (summary.hasNonZeroCrossStart || summary.hasNonZeroCrossEnd),
    hasSilence: !!summary && ((summary.silenceStartMs ?? 0) > 0 || (summary.silenceEndMs ?? 0) > 0),
    hasChannelMismatch: !!summary?.hasChannelMismatch,
  };
}

function measured(v: number | null, digits: number): string {
  if (v === null) return '';
  return Number.isFinite(v) ? v.toFixed(digits) : '-';
}

export function formatClipboardSize(bytes: number | null): string {
  if (bytes === null) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}

export function formatClipboardDate(ms: number | null): string {
  if (ms === null) return '';
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

const plain = (v: number | null) => (v === null ? '' : String(v));
const mark = (flag: boolean) => (flag ? '*' : '');

export function infoCells(f: ClipboardFileInfo): string[] {
  return [
    f.name,
    f.folderPath,
    f.format,
    f.durationSeconds === null ? '' : f.durationSeconds.toFixed(2),
    plain(f.channels),
    plain(f.bitDepth),
    plain(f.bitRate),
    plain(f.sampleRate),
    mark(f.hasLoop),
    measured(f.lufs, 1),
    measured(f.truePeak, 2),
    measured(f.samplePeak, 2),
    `${f.gain >= 0 ? '+' : ''}${f.gain.toFixed(2)}`,
    formatClipboardSize(f.fileSize),
    formatClipboardDate(f.modifiedAt),
    mark(f.hasClip),
    mark(f.hasDistortion),
    mark(f.hasNonZeroCross),
    mark(f.hasSilence),
    mark(f.hasChannelMismatch),
  ];
}

export function infoHeader(view: LoudnessView): string[] {
  return [
    t('fileList.header.name'), t('clipboard.folder'), t('fileList.header.format'), t('fileList.header.duration'),
    t('fileList.header.channels'), t('fileList.header.bitDepth'), t('fileList.header.bitRate'), t('fileList.header.sampleRate'),
    t('fileList.header.loop'), view.lufsHeader(), t('fileList.header.truePeak'), t('fileList.header.samplePeak'),
    t('fileList.header.gain'), t('fileList.header.size'), t('fileList.header.lastModified'), t('fileList.header.clip'),
    t('fileList.header.distortion'), t('fileList.header.nonZeroCross'), t('fileList.header.silence'), t('fileList.header.channelMismatch'),
  ];
}

export function infoTable(rows: readonly ListRow[], view: LoudnessView): string {
  const lines = [infoHeader(view).join('\t'), ...rows.map((r) => infoCells(toClipboardInfo(r, view)).join('\t'))];
  return lines.join('\n');
}

export async function copyInfo(rows: readonly ListRow[], view: LoudnessView): Promise<void> {
  if (rows.length === 0) return;
  try {
    await writeClipboardText(infoTable(rows, view));
  } catch (error) {
    console.error('[FileListComponent] copySelectedInfo failed:', error);
  }
}

export function pathsOf(rows: readonly ListRow[]): string[] {
  return rows.map((r) => r.fullPath).filter((p): p is string => typeof p === 'string' && p !== '');
}

/** Answers whether anything was written (the caller shows the "copied" notice). */
export async function copyPaths(rows: readonly ListRow[]): Promise<boolean> {
  const paths = pathsOf(rows);
  if (paths.length === 0) return false;
  try {
    await writeClipboardText(paths.join('\n'));
    return true;
  } catch (error) {
    console.error('[FileListComponent] copySelectedPaths failed:', error);
    return false;
  }
}

/** True when the files were put on the clipboard or there was nothing to copy. */
export async function copyFilesToClipboard(paths: readonly string[]): Promise<boolean> {
  if (paths.length === 0) return true;
  try {
    await invoke('copy_files_to_clipboard', { paths });
    return true;
  } catch (error) {
    console.error('[ClipboardOperations] Failed to copy files:', error);
    return false;
  }
}

export async function copyFiles(rows: readonly ListRow[]): Promise<void> {
  const paths = pathsOf(rows);
  if (paths.length === 0) return;
  if (!(await copyFilesToClipboard(paths))) console.warn('[FileListComponent] File copy not supported in web version');
}

/** The text shown for a failed row: unsupported formats get their own message. */
export function convertErrorMessage(text: string): string {
  if (text.includes('aac too complex') || text.includes('aac: program config element')) {
    return t('error.unsupportedAacChannels', { channels: 'multi' });
  }
  if (text.includes('Ogg Opus')) return t('error.unsupportedOggOpus');
  if (text.includes('unsupported feature')) return t('error.unsupportedFormat');
  return text;
}
