// The rules behind the export dialog: what each output format allows, what a file will
// look like after the export, how output names are built and cleaned, the folder
// hierarchy, the request sent to `start_export`, and the check that no output lands on
// a source or on another file's output. Pure functions; the dialog calls them.

import { t } from '../app/i18n';
import type {
  BitDepth, ConflictPolicy, ExportStartRequest, ExportTaskRequest, FormatSettings, MetadataStrip, OutputFormat,
} from '../app/commands';

export type { BitDepth, ConflictPolicy, ExportStartRequest, ExportTaskRequest, FormatSettings, MetadataStrip, OutputFormat };

export type FileStatus = 'pending' | 'processing' | 'completed' | 'error' | 'skipped' | 'cancelled';

export const STRIP_FLAGS: ReadonlyArray<keyof MetadataStrip> = ['ixml', 'bwf', 'tags', 'markers', 'other'];

/** What a caller (the file list) hands the dialog for each file. */
export interface ExportSourceRow {
  id: string;
  name: string;
  path: string;
  /** Missing when the file's header has not been read: such rows are left out. */
  audio: {
    channels: number;
    bitDepth: number;
    encoding: string;
    sampleRate: number;
    bitRate?: number | null;
    duration: number;
  } | null;
  gain?: number;
}

export interface ExportFileEntry {
  id: string;
  name: string;
  fullPath: string;
  originalFormat: string;
  originalChannels: number;
  originalBitDepth: number;
  originalEncoding: string;
  originalSampleRate: number;
  originalBitRate: number | null;
  duration: number;
  overrideSettings: FormatSettings | null;
  status: FileStatus;
  errorMessage?: string;
  gain: number;
}

export interface AdvancedOptions {
  preserveHierarchy: boolean;
  filenamePrefix: string;
  filenameSuffix: string;
  metadataStrip: MetadataStrip;
}

export interface Capability {
  channels: [number, number];
  bitDepths: readonly BitDepth[] | null;
  bitRates: readonly number[] | null;
  sampleRates: [number, number];
}

export const FORMATS: readonly OutputFormat[] = ['original', 'wav', 'aiff', 'flac', 'ogg', 'mp3', 'm4a', 'aac'];
export const CHANNEL_OPTIONS: readonly number[] = [1, 2, 3, 4, 5, 6, 7, 8];
export const BIT_DEPTH_OPTIONS: readonly BitDepth[] = ['8', '16', '24', '32', '32f', '64f'];
export const BIT_RATE_OPTIONS: readonly number[] = [64, 96, 128, 160, 192, 224, 256, 320];
export const SAMPLE_RATE_OPTIONS: readonly number[] = [8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000];

const kLossy = new Set(['mp3', 'aac', 'm4a', 'ogg']);

export const CAPABILITIES: Readonly<Record<string, Capability>> = {
  wav: { channels: [1, 8], bitDepths: BIT_DEPTH_OPTIONS, bitRates: null, sampleRates: [8000, 192000] },
  aiff: { channels: [1, 8], bitDepths: BIT_DEPTH_OPTIONS, bitRates: null, sampleRates: [8000, 192000] },
  flac: { channels: [1, 8], bitDepths: ['8', '16', '24'], bitRates: null, sampleRates: [8000, 192000] },
  mp3: { channels: [1, 2], bitDepths: null, bitRates: BIT_RATE_OPTIONS, sampleRates: [8000, 48000] },
  aac: { channels: [1, 2], bitDepths: null, bitRates: BIT_RATE_OPTIONS, sampleRates: [8000, 96000] },
  m4a: { channels: [1, 2], bitDepths: null, bitRates: BIT_RATE_OPTIONS, sampleRates: [8000, 96000] },
  ogg: { channels: [1, 8], bitDepths: null, bitRates: BIT_RATE_OPTIONS, sampleRates: [8000, 192000] },
};

export function isLossy(format: string): boolean {
  return kLossy.has(format);
}

export function capabilityOf(format: string): Capability | null {
  return Object.prototype.hasOwnProperty.call(CAPABILITIES, format) ? CAPABILITIES[format]! : null;
}

export function defaultFormatSettings(): FormatSettings {
  return { format: 'original', channels: null, bitDepth: null, bitRate: null, sampleRate: null };
}

export function defaultMetadataStrip(): MetadataStrip {
  return { ixml: false, bwf: false, tags: false, markers: false, other: false };
}

export function defaultAdvancedOptions(): AdvancedOptions {
  return { preserveHierarchy: false, filenamePrefix: '', filenameSuffix: '', metadataStrip: defaultMetadataStrip() };
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
}

/** Rows without a path or audio information cannot be exported and are left out. */
export function buildEntries(rows: readonly ExportSourceRow[]): ExportFileEntry[] {
  const entries: ExportFileEntry[] = [];
  for (const row of rows) {
    if (!row.path || !row.audio) continue;
    entries.push({
      id: row.id,
      name: row.name,
      fullPath: row.path,
      originalFormat: extensionOf(row.name),
      originalChannels: row.audio.channels,
      originalBitDepth: row.audio.bitDepth,
      originalEncoding: row.audio.encoding,
      originalSampleRate: row.audio.sampleRate,
      originalBitRate: row.audio.bitRate ?? null,
      duration: row.audio.duration,
      overrideSettings: null,
      status: 'pending',
      gain: row.gain ?? 0,
    });
  }
  return entries;
}

export function effectiveSettings(entry: ExportFileEntry, global: FormatSettings): FormatSettings {
  return entry.overrideSettings ?? global;
}

export function sourceFormatLabel(entry: ExportFileEntry): string {
  const f = entry.originalFormat;
  return f === 'aiff' || f === 'aif' || f === 'aifc' ? 'AIFF' : f.toUpperCase();
}

function sourceIsLossy(entry: ExportFileEntry): boolean {
  return isLossy(entry.originalFormat) || isLossy(entry.originalEncoding);
}

export function sourceDepthLabel(entry: ExportFileEntry): string {
  if (sourceIsLossy(entry) || entry.originalBitDepth <= 0) return '-';
  return entry.originalEncoding === 'float' ? `${entry.originalBitDepth}f` : String(entry.originalBitDepth);
}

export function sourceBitRateLabel(entry: ExportFileEntry): string {
  return entry.originalBitRate != null ? String(entry.originalBitRate) : '-';
}

export function depthBits(depth: string): number {
  if (depth === '32f') return 32;
  if (depth === '64f') return 64;
  const n = Number.parseInt(depth, 10);
  return Number.isNaN(n) ? 16 : n;
}

function clamp(value: number, [lo, hi]: [number, number]): number {
  return Math.min(hi, Math.max(lo, value));
}

/** The bit rate an MP3 export gets when none is chosen ("No change"). */
export const MP3_DEFAULT_BIT_RATE = 192;
const MP3_RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000];
const MP3_MPEG1_BIT_RATES = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MP3_MPEG2_BIT_RATES = [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const MP3_STEREO_CAPS: ReadonlyArray<[number, number]> = [[40, 16000], [48, 22050], [64, 24000], [96, 32000], [112, 44100]];
const MP3_MONO_CAPS: ReadonlyArray<[number, number]> = [[32, 22050], [40, 24000], [56, 32000]];

/**
 * What an MP3 file is written with, the rule the encoder applies: the lowest
 * MPEG sample rate not below the given one (48000 above it), lowered further
 * for low bit rates; the nearest bit rate that rate's MPEG version allows
 * (the lower one on a tie; at most 64 below 16000 Hz, 160 below 32000 Hz).
 */
export function mp3Output(bitRate: number | null, sampleRate: number, channels: number): { bitRate: number; sampleRate: number } {
  const kbps = bitRate ?? MP3_DEFAULT_BIT_RATE;
  let rate = MP3_RATES.find((r) => r >= sampleRate) ?? 48000;
  const cap = (channels >= 2 ? MP3_STEREO_CAPS : MP3_MONO_CAPS).find(([upTo]) => kbps <= upTo);
  if (cap) rate = Math.min(rate, cap[1]);
  const most = rate < 16000 ? 64 : Infinity;
  const allowed = (rate >= 32000 ? MP3_MPEG1_BIT_RATES : MP3_MPEG2_BIT_RATES).filter((b) => b <= most);
  let best = allowed[0]!;
  for (const b of allowed) if (Math.abs(b - kbps) < Math.abs(best - kbps)) best = b;
  return { bitRate: best, sampleRate: rate };
}

/** The bit rate an AAC or M4A export gets when none is chosen ("No change"). */
export const AAC_DEFAULT_BIT_RATE = 128;

/**
 * What an AAC stream is encoded at, the encoder's own rule: the chosen bit
 * rate or 128, at most what frames of 6144 bits per channel carry.
 */
export function aacOutputBitRate(bitRate: number | null, sampleRate: number, channels: number): number {
  return Math.min(bitRate ?? AAC_DEFAULT_BIT_RATE, Math.floor((6 * channels * sampleRate) / 1000));
}

// libvorbis's tables by sample rate (from the rate given): for 1 ... 8
// channels, the lowest and highest bit rate (kbit/s) its managed mode takes
// and the nominal bit rate of the quality used when none is chosen.
const VORBIS_TABLES: ReadonlyArray<[number, ReadonlyArray<readonly [number, number, number]>]> = [
  [40000, [[32, 239, 96], [45, 499, 160], [96, 719, 288], [128, 959, 384], [160, 1199, 480], [84, 1439, 450], [224, 1679, 672], [256, 1919, 768]]],
  [26000, [[30, 189, 86], [36, 379, 150], [90, 569, 258], [120, 759, 344], [150, 949, 430], [180, 1139, 516], [210, 1329, 602], [240, 1519, 688]]],
  [19000, [[16, 89, 50], [30, 171, 88], [48, 269, 150], [64, 359, 200], [80, 449, 250], [96, 539, 300], [112, 629, 350], [128, 719, 400]]],
  [15000, [[16, 99, 64], [24, 171, 88], [48, 299, 192], [64, 399, 256], [80, 499, 320], [96, 599, 384], [112, 699, 448], [128, 799, 512]]],
  [9000, [[12, 49, 35], [16, 87, 57], [36, 149, 105], [48, 199, 140], [60, 249, 175], [72, 299, 210], [84, 349, 245], [96, 399, 280]]],
  [8000, [[8, 41, 28], [12, 63, 41], [24, 125, 84], [32, 167, 112], [40, 209, 140], [48, 251, 168], [56, 293, 196], [64, 335, 224]]],
];

/**
 * The bit rate an Ogg Vorbis file announces, the encoder's own rule: with a
 * chosen bit rate, the nearest that libvorbis takes at this sample rate (above
 * its tables, 50 kHz or 70 kHz for six channels, the 48 kHz range, reached
 * through quality); with none, the nominal rate of the default quality, which
 * above the tables is not known beforehand (null).
 */
export function vorbisOutputBitRate(bitRate: number | null, sampleRate: number, channels: number): number | null {
  const top = channels === 6 ? 70000 : 50000;
  const inTables = sampleRate >= 8000 && sampleRate <= top;
  const tables = VORBIS_TABLES.find(([from]) => (inTables ? sampleRate : 48000) >= from);
  const row = tables?.[1][Math.min(8, Math.max(1, channels)) - 1];
  if (!row) return bitRate;
  if (bitRate == null) return inTables ? row[2] : null;
  return Math.min(row[1], Math.max(row[0], bitRate));
}

/** Whether a lossless output holds the source's own samples: same rate, depth and channels. */
function keepsSourceStream(entry: ExportFileEntry, sampleRate: number, bits: number, channels: number): boolean {
  const sourceBits = entry.originalBitDepth > 0 ? entry.originalBitDepth : 16;
  return sampleRate === entry.originalSampleRate && bits === sourceBits && channels === entry.originalChannels;
}

export interface PredictedOutput {
  format: string;
  channels: number;
  bitDepth: string;
  bitRate: string;
  sampleRate: number;
}

export function predictOutput(entry: ExportFileEntry, s: FormatSettings): PredictedOutput {
  const original = s.format === 'original';
  const target = original ? entry.originalFormat : s.format;
  const cap = capabilityOf(target);
  const format = original ? sourceFormatLabel(entry) : s.format.toUpperCase();
  let channels = s.channels ?? entry.originalChannels;
  if (cap) channels = clamp(channels, cap.channels);
  let sampleRate = s.sampleRate ?? entry.originalSampleRate;
  if (cap) sampleRate = clamp(sampleRate, cap.sampleRates);

  const outputLossy = original ? sourceIsLossy(entry) : isLossy(target);
  const srcDepth = entry.originalBitDepth > 0 ? sourceDepthLabel(entry) : null;
  let bitDepth = '-';
  let bits = 16;
  if (!outputLossy) {
    if (!cap) {
      bitDepth = srcDepth && srcDepth !== '-' ? srcDepth : '16';
      bits = entry.originalBitDepth > 0 ? entry.originalBitDepth : 16;
    } else {
      const wanted = s.bitDepth ?? (srcDepth && srcDepth !== '-' ? srcDepth : '16');
      const list = cap.bitDepths ?? [];
      if (list.includes(wanted as BitDepth)) bitDepth = wanted;
      else {
        const deepestFirst = [...list].sort((a, b) => depthBits(b) - depthBits(a));
        bitDepth = deepestFirst.find((d) => depthBits(d) <= depthBits(wanted)) ?? deepestFirst[0] ?? wanted;
      }
      bits = depthBits(bitDepth);
    }
  }

  // For the encoders: what they will write, not what was asked, by their own rules.
  let bitRate: string;
  const encoded = original ? entry.originalFormat : target;
  if (encoded === 'mp3') {
    const written = mp3Output(s.bitRate, sampleRate, channels);
    bitRate = String(written.bitRate);
    sampleRate = written.sampleRate;
  } else if (encoded === 'aac' || encoded === 'm4a') {
    bitRate = String(aacOutputBitRate(s.bitRate, sampleRate, channels));
  } else if (encoded === 'ogg') {
    bitRate = String(vorbisOutputBitRate(s.bitRate, sampleRate, channels) ?? '-');
  } else if (outputLossy) {
    bitRate = String(s.bitRate ?? (sourceIsLossy(entry) && entry.originalBitRate != null ? entry.originalBitRate : 320));
  } else if (!sourceIsLossy(entry) && keepsSourceStream(entry, sampleRate, bits, channels)) {
    bitRate = sourceBitRateLabel(entry);
  } else {
    // The rate of the samples written, not the source's (a 24-bit 48 kHz
    // source written as 16-bit 44.1 kHz is 1,411 kbit/s).
    bitRate = String(Math.round((sampleRate * bits * channels) / 1000));
  }
  return { format, channels, bitDepth, bitRate, sampleRate };
}

export function hasChanges(entry: ExportFileEntry, s: FormatSettings): boolean {
  const p = predictOutput(entry, s);
  return (
    p.format !== sourceFormatLabel(entry) ||
    p.channels !== entry.originalChannels ||
    p.bitDepth !== sourceDepthLabel(entry) ||
    p.bitRate !== sourceBitRateLabel(entry) ||
    p.sampleRate !== entry.originalSampleRate ||
    entry.gain !== 0
  );
}

export function sanitizeFilenameAffix(text: string): string {
  return Array.from(text.replace(/[/\\:*?"<>|]/g, '')).slice(0, 50).join('');
}

function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return name;
  return dot + 1 < name.length ? name.slice(0, dot) : name;
}

export function buildOutputFilename(name: string, format: string, originalFormat: string, prefix: string, suffix: string): string {
  return `${prefix}${stemOf(name)}${suffix}.${format === 'original' ? originalFormat : format}`;
}

function normalise(path: string): string {
  let p = path.replace(/\\/g, '/');
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p;
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function commonParentFolder(paths: readonly string[]): string {
  if (paths.length === 0) return '';
  const folders = paths.map((p) => folderOf(normalise(p)));
  if (folders.some((f) => f === '')) return '';
  const first = folders[0]!.split('/');
  let common = first.length;
  for (const folder of folders.slice(1)) {
    const parts = folder.split('/');
    let i = 0;
    while (i < common && i < parts.length && parts[i]!.toLowerCase() === first[i]!.toLowerCase()) i += 1;
    common = i;
  }
  return common === 0 ? '' : first.slice(0, common).join('/');
}

export function relativeSubfolder(path: string, base: string): string {
  if (!base) return '';
  const folder = folderOf(normalise(path));
  const b = normalise(base);
  if (!folder.toLowerCase().startsWith(b.toLowerCase())) return '';
  let rest = folder.slice(b.length);
  if (rest !== '' && !rest.startsWith('/')) return '';
  rest = rest.replace(/^\//, '');
  if (rest === '') return '';
  if (rest.split('/').some((c) => c === '' || c === '.' || c === '..')) return '';
  return rest;
}

export interface RequestOptions {
  outputDir: string;
  conflictPolicy: ConflictPolicy;
  globalSettings: FormatSettings;
  advanced: AdvancedOptions;
  maxConcurrent: number;
}

/** The request for `start_export`; `hierarchyBase` is the common parent when the hierarchy is kept. */
export function buildExportRequest(files: readonly ExportFileEntry[], options: RequestOptions, hierarchyBase = ''): ExportStartRequest {
  const { advanced } = options;
  const tasks = files.map((file) => {
    const s = effectiveSettings(file, options.globalSettings);
    return {
      fileId: file.id,
      sourcePath: file.fullPath,
      outputDir: options.outputDir,
      outputFilename: buildOutputFilename(file.name, s.format, file.originalFormat, advanced.filenamePrefix, advanced.filenameSuffix),
      format: { format: s.format, channels: s.channels, bitDepth: s.bitDepth, bitRate: s.bitRate, sampleRate: s.sampleRate },
      gainDb: file.gain,
      outputSubdir: hierarchyBase ? relativeSubfolder(file.fullPath, hierarchyBase) : '',
      metadataStrip: { ...advanced.metadataStrip },
    };
  });
  return { tasks, conflictPolicy: options.conflictPolicy, maxConcurrent: options.maxConcurrent };
}

export function defaultMaxConcurrent(logicalProcessors: number | undefined): number {
  const n = logicalProcessors && logicalProcessors > 0 ? logicalProcessors : 4;
  return Math.min(Math.max(2, n - 1), 8);
}

function joinPath(...parts: string[]): string {
  return parts.filter((p) => p !== '').join('/').replace(/\/+/g, '/');
}

export function outputPathOf(task: ExportTaskRequest): string {
  return joinPath(task.outputDir, task.outputSubdir, task.outputFilename);
}

export interface OutputClash {
  fileId: string;
  /** The source or the other row's output that this row's output would land on. */
  kind: 'ownSource' | 'otherSource' | 'otherOutput';
  otherId: string | null;
}

function renamed(filename: string, n: number): string {
  const dot = filename.lastIndexOf('.');
  return dot > 0 ? `${filename.slice(0, dot)}_${n}${filename.slice(dot)}` : `${filename}_${n}`;
}

/**
 * Writing over a file that the export reads, or two rows writing one file, loses data
 * whatever the back end decides later, so such outputs are settled before anything
 * starts. Under "rename" each such output takes the first free "name_N" form; otherwise
 * the clashes are answered and the export must not start. Paths compare exactly, as the
 * file system does.
 */
export function resolveOutputClashes(request: ExportStartRequest): { request: ExportStartRequest; clashes: OutputClash[] } {
  const sources = new Map<string, string>();
  for (const task of request.tasks) if (!sources.has(normalise(task.sourcePath))) sources.set(normalise(task.sourcePath), task.fileId);
  const claimed = new Map<string, string>();
  const clashes: OutputClash[] = [];
  const tasks = request.tasks.map((task) => {
    const find = (path: string): OutputClash | null => {
      const src = sources.get(path);
      if (src !== undefined) return { fileId: task.fileId, kind: src === task.fileId ? 'ownSource' : 'otherSource', otherId: src === task.fileId ? null : src };
      if (normalise(task.sourcePath) === path) return { fileId: task.fileId, kind: 'ownSource', otherId: null };
      const other = claimed.get(path);
      return other !== undefined ? { fileId: task.fileId, kind: 'otherOutput', otherId: other } : null;
    };
    const clash = find(normalise(outputPathOf(task)));
    if (!clash) {
      claimed.set(normalise(outputPathOf(task)), task.fileId);
      return task;
    }
    if (request.conflictPolicy !== 'rename') {
      clashes.push(clash);
      return task;
    }
    for (let n = 1; ; n += 1) {
      const candidate = { ...task, outputFilename: renamed(task.outputFilename, n) };
      if (!find(normalise(outputPathOf(candidate)))) {
        claimed.set(normalise(outputPathOf(candidate)), task.fileId);
        return candidate;
      }
    }
  });
  return { request: { ...request, tasks }, clashes };
}

/**
 * A rejected command as the user reads it: an error payload {"code", "detail"} becomes
 * the text of its code with the detail filled in; anything else is shown as it stands
 * (such as the shell's message for an argument it could not read).
 */
export function decodeCommandError(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  try {
    const payload = JSON.parse(text) as { code?: unknown; detail?: unknown } | null;
    if (payload && typeof payload === 'object' && typeof payload.code === 'string' && payload.code !== '') {
      const detail = typeof payload.detail === 'string' && payload.detail !== '' ? { detail: payload.detail } : undefined;
      return t(payload.code, detail);
    }
  } catch {
    // Not JSON: the text itself.
  }
  return text;
}

export function formatDuration(seconds: number): string {
  // Rounded to the tenth first, so that 59.96 s reads 01:00.0 and not 00:60.0.
  const tenths = Math.round(seconds * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${String(m).padStart(2, '0')}:${s.toFixed(1).padStart(4, '0')}`;
}

export function formatGain(gain: number): string {
  return `${gain >= 0 ? '+' : ''}${gain.toFixed(2)}`;
}
