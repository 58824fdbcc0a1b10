// Every back-end command the page sends and every shell event it hears, each with its
// argument and its reply: `invoke`, `invokeJson`, `listen` and `emitTo` in ipc.ts take
// only these names and check their arguments and replies against this list.
//
// The records below are the shapes that cross the door as JSON; the features build and
// read them.

import type { AppConfig } from './settings-record';

/** A progress channel as an argument value (see `createChannel`). */
export interface ChannelArg {
  toJSON(): string;
}

export interface AudioHeader {
  fileType: string;
  sampleRate: number;
  bitDepth: number;
  channels: number;
  duration: number;
  encoding: string;
  totalSamples: number;
  dataOffset?: number;
  loopStartSample: number | null;
  loopEndSample: number | null;
  channelMask: number | null;
  metadata: unknown;
  fileSize: number;
  modifiedAt: number;
  bitRate: number | null;
}

export interface FileMetadata {
  size: number;
  last_modified: number;
}

export interface ClassifiedPaths {
  audioFiles: string[];
  directories: string[];
  otherFiles?: string[];
  inaccessible?: string[];
}

export interface InvalidFileDetail {
  name: string;
  kind: string;
  code: string;
}

/** The audio files of folders; files whose names are not UTF-8 come back rejected, with their reason. */
export interface FolderListing {
  files: string[];
  rejected: InvalidFileDetail[];
}

/** One list-document entry checked against its file and the analysis cache. */
export interface CacheCheckResult {
  path: string;
  status: 'valid' | 'missing' | 'changed' | 'config_changed' | 'not_cached';
  waveform?: unknown;
  metadata?: unknown;
  anomalyInfo?: unknown;
  silenceInfo?: unknown;
  chunks?: string;
}

export interface ExportLogEntry {
  fileId: string;
  sourcePath: string;
  outputPath: string;
  gainDb: number;
  outputSampleRate: number;
}

export interface ExportVerifyResult {
  fileId: string;
  sourcePath: string;
  outputPath: string;
  audio?: { snrDb?: number | null; diffCount?: number } | null;
  passed: boolean;
  issues: string[];
}

export interface ExportEventPayload {
  type: 'fileStarted' | 'fileCompleted' | 'fileError' | 'fileSkipped' | 'exportCompleted' | 'exportCancelled';
  exportId: string;
  fileId?: string;
  outputPath?: string;
  error?: string;
  reason?: string;
}

export interface AudioDeviceInfo {
  id: string;
  name: string;
  channels: number;
  sampleRates: number[];
  isDefault: boolean;
}

export interface PlaybackStateInfo {
  status: 'stopped' | 'playing' | 'paused';
  fileFrame: number;
  positionSeconds: number;
  volume: number;
  loopEnabled: boolean;
  loopStartFileFrame: number | null;
  loopEndFileFrame: number | null;
}

export interface LoadArgs {
  path: string;
  fileType: string;
  sampleRate: number;
  channels: number;
  bitDepth: number;
  encoding: string;
  totalFileFrames: number;
  dataOffset: number;
  bigEndian: boolean;
  crossfade?: boolean;
}

export type StopReason = { type: 'UserRequest' } | { type: 'EndOfFile' } | { type: 'Error'; message: string };

export type PlaybackEvent =
  | { type: 'Started'; payload: { file_path: string; file_sample_rate: number; total_file_frames: number } }
  | { type: 'Stopped'; payload: { reason: StopReason } }
  | { type: 'LoopReached'; payload: { loop_count: number; loop_start_file_frame: number } }
  | { type: 'PositionChanged'; payload: unknown }
  | { type: 'Error'; payload: { message: string } };

export interface DbStats {
  recordCount: number;
  fileSizeBytes: number;
  oldestAnalyzedAt: number | null;
  newestAnalyzedAt: number | null;
  schemaVersion: number;
  exists: boolean;
}

export interface FileFilterResult {
  visible: boolean;
  rowHighlightBg: string | null;
  rowHighlightText: string | null;
  cellHighlights: Record<string, { bg: string | null; text: string | null }>;
}

// Export
export type OutputFormat = 'original' | 'wav' | 'aiff' | 'flac' | 'ogg' | 'mp3' | 'm4a' | 'aac';
export type BitDepth = '8' | '16' | '24' | '32' | '32f' | '64f';
export type ConflictPolicy = 'overwrite' | 'rename' | 'skip';

export interface FormatSettings {
  format: OutputFormat;
  channels: number | null;
  bitDepth: BitDepth | null;
  bitRate: number | null;
  sampleRate: number | null;
}

export interface MetadataStrip {
  ixml: boolean;
  bwf: boolean;
  tags: boolean;
  markers: boolean;
  other: boolean;
}

export interface ExportTaskRequest {
  fileId: string;
  sourcePath: string;
  outputDir: string;
  outputFilename: string;
  format: FormatSettings;
  gainDb: number;
  outputSubdir: string;
  metadataStrip: MetadataStrip;
}

export interface ExportStartRequest {
  tasks: ExportTaskRequest[];
  conflictPolicy: ConflictPolicy;
  maxConcurrent: number;
}

// Analysis requests: which level measurements, and the detection switches and thresholds.
export type AnalysisRequestConfig = Record<string, boolean>;
export type DetectionRequestConfig = Record<string, number | string | boolean>;

type Path = { path: string };

/** Each command: `args` (undefined for none) and the reply the promise resolves with. */
export interface CommandMap {
  // Settings, theme, language and the start
  get_config: { args: undefined; result: AppConfig };
  set_config: { args: { config: AppConfig }; result: null };
  reset_config: { args: undefined; result: AppConfig };
  is_fresh_install: { args: undefined; result: boolean };
  get_os_locale: { args: undefined; result: string };
  get_os_theme: { args: undefined; result: string };
  set_titlebar_color: { args: { colorHex: string }; result: null };
  take_pending_open_files: { args: undefined; result: unknown };
  close_splashscreen: { args: undefined; result: null };
  open_help_window: { args: { lang: string; theme: string }; result: null };
  get_log_dir: { args: undefined; result: string };
  get_license_text: { args: undefined; result: string };
  // Windows
  'window.set_title': { args: { title: string }; result: null };
  'window.set_size': { args: { width: number; height: number }; result: null };
  'window.is_maximized': { args: undefined; result: boolean };
  'window.unmaximize': { args: undefined; result: null };
  'window.destroy': { args: undefined; result: null };
  // Files, folders and the system
  classify_paths: { args: { paths: string[] }; result: ClassifiedPaths };
  list_audio_files_batch: { args: { directories: string[]; recursive: boolean }; result: FolderListing };
  validate_audio_files_streaming: { args: { paths: string[]; batchSize: number; onProgress: ChannelArg }; result: null };
  cancel_validation_task: { args: { onProgress: ChannelArg }; result: null };
  get_file_metadata: { args: Path; result: FileMetadata };
  is_ctrl_pressed: { args: undefined; result: boolean };
  check_directory_exists: { args: Path; result: boolean };
  get_document_dir: { args: undefined; result: string | null };
  open_folder: { args: Path; result: null };
  show_in_file_manager: { args: Path; result: null };
  show_file_properties: { args: { paths: readonly string[] }; result: null };
  copy_files_to_clipboard: { args: { paths: readonly string[] }; result: null };
  pick_external_editor: { args: { defaultPath: string | null }; result: string | null };
  open_in_external_editor: { args: { editorPath: string; filePaths: string[] }; result: null };
  // Native dialogs
  open_audio_files_dialog: { args: undefined; result: string[] };
  open_audio_file_dialog: { args: undefined; result: string | null };
  open_export_folder_dialog: { args: { defaultPath: string | null }; result: string | null };
  open_trn2_save_dialog: { args: { defaultName: string | null }; result: string | null };
  open_trn2_load_dialog: { args: undefined; result: string | null };
  // Analysis and its cache
  parse_audio_header: { args: Path; result: AudioHeader };
  analyze_audio_cached: {
    args: { path: string; analysisConfig: AnalysisRequestConfig; detectionConfig: DetectionRequestConfig; fileHint: { fileSize: number; modifiedAt: number } };
    result: { result: Record<string, unknown> };
  };
  extract_waveform: { args: { path: string; channels: number; targetWidth: number }; result: unknown };
  get_detection_config_hash: { args: { detectionConfig: DetectionRequestConfig }; result: string };
  get_cache_ids_batch: { args: { paths: string[] }; result: Array<{ path: string; cacheId: number | null }> };
  verify_and_fetch_batch: {
    args: {
      entries: Array<{ path: string; dbCacheId: number | null; expectedSize: number; expectedModifiedAt: number }>;
      configChanged: boolean;
    };
    result: CacheCheckResult[];
  };
  get_db_stats: { args: undefined; result: DbStats };
  clear_db_cache: { args: { olderThanDays: number | null }; result: { deletedCount: number } };
  // List documents and view styles
  load_trn2_file: { args: Path; result: string };
  save_trn2_file: { args: { path: string; content: string }; result: null };
  save_view_style_file: { args: { content: string }; result: boolean };
  load_view_style_file: { args: undefined; result: string | null };
  /** Sent as ready JSON text through `invokeJson`. */
  filter_file_list: { args: string; result: Record<string, FileFilterResult> };
  // Export
  start_export: { args: { request: ExportStartRequest }; result: string };
  cancel_export: { args: { exportId: string | null }; result: null };
  verify_export: { args: { entries: ExportLogEntry[] }; result: ExportVerifyResult[] };
  // Playback
  list_audio_devices: { args: undefined; result: AudioDeviceInfo[] };
  set_audio_device: { args: { deviceId: string | null }; result: null };
  audio_load: { args: LoadArgs; result: null };
  audio_play: { args: { startFileFrame?: number }; result: null };
  audio_stop: { args: undefined; result: null };
  audio_seek: { args: { fileFrame: number }; result: null };
  audio_set_loop: { args: { start: number | null; end: number | null; enabled: boolean }; result: null };
  audio_set_volume: { args: { volume: number }; result: null };
  audio_set_gain: { args: { gainDb: number }; result: null };
  audio_set_playback_speed: { args: { playbackSpeed: number }; result: null };
  audio_set_skip_silence_enabled: { args: { enabled: boolean }; result: null };
  audio_set_skip_silence_settings: { args: { thresholdDb: number; minDurationSec: number }; result: null };
  audio_get_state: { args: undefined; result: PlaybackStateInfo };
  audio_get_debug_logs: { args: undefined; result: string[] };
}

export type CommandName = keyof CommandMap;
/** The commands whose arguments go as ready JSON text. */
export type JsonCommandName = { [K in CommandName]: CommandMap[K]['args'] extends string ? K : never }[CommandName];
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** Each shell event the page hears or sends, with its payload. */
export interface EventMap {
  'open-files': unknown;
  'export:event': ExportEventPayload;
  'audio:playback-event': PlaybackEvent;
  'window:theme-changed': string;
  'window:drag-enter': unknown;
  'window:drag-leave': unknown;
  'window:drag-drop': { paths?: unknown; rejected?: unknown };
  'window:close-requested': unknown;
  /** From the main window to the help window. */
  'theme-changed': { theme?: unknown };
}

export type EventName = keyof EventMap;
