// The dialog's choices kept in the settings section "exportSettings", so the next export
// starts where the last one left off. Reading is forgiving: anything missing takes its
// default, and names are cleaned again in case the file was edited by hand.

import { configService } from '../app/config';
import {
  FORMATS,
  STRIP_FLAGS,
  defaultFormatSettings,
  sanitizeFilenameAffix,
  type AdvancedOptions,
  type ConflictPolicy,
  type FormatSettings,
  type OutputFormat,
} from './model';

export interface SavedExportSettings {
  outputDir: string;
  conflictPolicy: ConflictPolicy;
  formatSettings: FormatSettings;
  exportChangedOnly: boolean;
  advancedOptions: AdvancedOptions;
  advancedOptionsExpanded: boolean;
}

type Loose = Record<string, unknown>;

const asObject = (v: unknown): Loose => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Loose) : {});
const asNumber = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const asText = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Nothing when neither a folder nor a policy was ever saved; otherwise the section, completed. */
export function readExportSettings(section: unknown): SavedExportSettings | null {
  const s = asObject(section);
  const outputDir = asText(s.outputDir);
  const policy = asText(s.conflictPolicy);
  if (outputDir === '' && policy === '') return null;
  const f = asObject(s.formatSettings);
  const format = FORMATS.includes(f.format as OutputFormat) ? (f.format as OutputFormat) : 'original';
  const a = asObject(s.advancedOptions);
  const strip = asObject(a.metadataStrip);
  return {
    outputDir,
    conflictPolicy: policy === 'overwrite' || policy === 'skip' || policy === 'rename' ? policy : 'rename',
    formatSettings: {
      ...defaultFormatSettings(),
      format,
      channels: asNumber(f.channels),
      bitDepth: typeof f.bitDepth === 'string' ? (f.bitDepth as FormatSettings['bitDepth']) : null,
      bitRate: asNumber(f.bitRate),
      sampleRate: asNumber(f.sampleRate),
    },
    exportChangedOnly: s.exportChangedOnly === true,
    advancedOptions: {
      preserveHierarchy: a.preserveHierarchy === true,
      filenamePrefix: sanitizeFilenameAffix(asText(a.filenamePrefix)),
      filenameSuffix: sanitizeFilenameAffix(asText(a.filenameSuffix)),
      metadataStrip: Object.fromEntries(STRIP_FLAGS.map((k) => [k, strip[k] === true])) as unknown as AdvancedOptions['metadataStrip'],
    },
    advancedOptionsExpanded: s.advancedOptionsExpanded === true,
  };
}

export function loadExportSettings(): SavedExportSettings | null {
  try {
    return readExportSettings(configService.get('exportSettings'));
  } catch {
    return null;
  }
}

export async function saveExportSettings(settings: SavedExportSettings): Promise<void> {
  try {
    await configService.set('exportSettings', structuredClone(settings) as never);
  } catch (error) {
    console.error('[ExportDialog] 設定の保存に失敗:', error);
  }
}
