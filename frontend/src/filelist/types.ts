// The row record of a file list and what its header and analysis gave.

import type { AnalysisSettings } from '../analysis/request-settings';
import type { AnomalyInfo } from '../analysis/two-phase';
import type { WaveformPeaks } from '../app/peaks';

export type RowStatus = 'pending' | 'analyzing' | 'ready' | 'error';

export interface AudioInfo {
  fileType: string;
  sampleRate: number;
  bitDepth: number;
  channels: number;
  duration: number;
  encoding: string;
  totalSamples: number;
  dataStartOffset: number;
  loopStartSample?: number;
  loopEndSample?: number;
  channelMask: number | null;
  metadata: unknown;
  chunks?: Array<{ id: string; offset: number; size: number }>;
  bitRate: number | null;
  lufs?: number | null;
  truePeak?: number | null;
  samplePeak?: number | null;
  waveform?: WaveformPeaks | undefined;
  anomalyInfo: AnomalyInfo;
}

export interface ListRow {
  id: string;
  file: File;
  name: string;
  size: number;
  lastModified: number;
  fullPath: string | null;
  gain: number;
  initialGain: number | null;
  status: RowStatus;
  errorMessage?: string;
  /** Why the last play of this file failed; kept apart from the analysis status. */
  playbackError?: string;
  audioInfo?: AudioInfo;
  /** The analysis settings in force when the row's analysis started. */
  analysisSettings?: AnalysisSettings;
  rangeStartPercent?: number;
  rangeEndPercent?: number;
  initialRangeStartPercent?: number;
  initialRangeEndPercent?: number;
}

/** One accepted file of a drop or a dialog. */
export interface PathEntry {
  path: string;
  name: string;
  gain: number;
  fromSession?: boolean;
}

export interface StatusRecord {
  totalFiles: number;
  visibleFiles: number;
  analyzingCount: number;
  restoringProgress: { current: number; total: number } | null;
  openingFileName: string | null;
  selectedFiles: number;
  selectedTotalSize: number;
  selectedTotalDuration: number;
}

export interface FileListEvents {
  [name: string]: unknown;
  'file-added': ListRow;
  'file-removed': string;
  'item-updated': ListRow;
  'selection-changed': string[];
  'status-changed': StatusRecord;
  'file-activated': string;
  'row-hover': string;
  'waveform-seek': number;
  'list-cleared': null;
  'session-changed': null;
  'column-settings-changed': null;
}

/** What the file list asks of its tab's document state. */
export interface RowDirtiness {
  isItemDirty(row: ListRow): boolean;
}
