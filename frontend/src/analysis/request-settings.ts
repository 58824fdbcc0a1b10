// The analysis settings that go with every analysis request, built from the settings
// section "analysis", and the two records the back end takes from them.
//
//   startAnalysisSettingsSync();                       // once, by the bootstrap
//   const settings = currentAnalysisSettings();        // what an analysis starting now uses
//   invoke('analyze_audio_cached', { path, ...analysisRequest(settings), fileHint });
//   onAnalysisSettingsChange((settings) => ...);       // after each change of the section
//
// The same builder serves the analysis requests and the detection-config hash of list
// documents, so a cached row and the document's hash always agree on the thresholds.

import { configService } from '../app/config';
import { DEFAULT_THRESHOLDS, type ThresholdKey } from '../settings/settings-rules';

export const LEVEL_ITEMS = ['lufs', 'truePeak', 'samplePeak'] as const;
export const DETECTION_KINDS = ['clip', 'distortion', 'nonZeroCross', 'silence', 'channelMismatch'] as const;

export type LevelItem = (typeof LEVEL_ITEMS)[number];
export type DetectionKind = (typeof DETECTION_KINDS)[number];

/** The built-in detection thresholds, in the order the back end reads them. */
export const DETECTION_THRESHOLDS = DEFAULT_THRESHOLDS;

export type DetectionThresholds = Record<ThresholdKey, number> & { nonZeroCrossTarget: string };

/** The settings in force when an analysis starts (kept on each row). */
export interface AnalysisSettings {
  analysis: Record<LevelItem, boolean>;
  detection: Record<DetectionKind, boolean>;
  thresholds: DetectionThresholds;
}

/** The request record of which level measurements are wanted. */
export type AnalysisConfig = Record<LevelItem, boolean>;

/** The request record of the detection thresholds. */
export type DetectionConfig = { silenceEnabled: true; anomalyEnabled: true } & DetectionThresholds;

type Section = Record<string, unknown>;
const sub = (v: unknown): Section => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Section) : {});

/**
 * The analysis settings of a stored "analysis" section. A switch that is not stored counts
 * as on; a threshold that is missing or of the wrong type takes its built-in value, since
 * the back end refuses a request whose record lacks one.
 */
export function buildAnalysisSettings(section: unknown): AnalysisSettings {
  const s = sub(section);
  const items = sub(s['items']);
  const switches = sub(s['detection']);
  const stored = sub(s['thresholds']);
  const thresholds = { ...DETECTION_THRESHOLDS } as DetectionThresholds;
  for (const key of Object.keys(DETECTION_THRESHOLDS) as Array<keyof DetectionThresholds>) {
    const value = stored[key];
    const wanted = typeof DETECTION_THRESHOLDS[key];
    if (typeof value === wanted && (wanted !== 'number' || Number.isFinite(value))) (thresholds as Section)[key] = value;
  }
  // The two counts are unsigned whole numbers to the back end.
  for (const key of ['clipConsecutiveSamples', 'distortionConsecutiveSamples'] as const) {
    if (!Number.isInteger(thresholds[key]) || thresholds[key] < 0) thresholds[key] = DETECTION_THRESHOLDS[key] as number;
  }
  return {
    analysis: Object.fromEntries(LEVEL_ITEMS.map((k) => [k, items[k] !== false])) as AnalysisSettings['analysis'],
    detection: Object.fromEntries(DETECTION_KINDS.map((k) => [k, switches[k] !== false])) as AnalysisSettings['detection'],
    thresholds,
  };
}

/**
 * The detection request: silence and anomaly detection always on, then the nine thresholds.
 * The per-kind switches only decide what is shown, never what is detected.
 */
export function detectionSettingsToConfig(_detection: AnalysisSettings['detection'], thresholds: DetectionThresholds): DetectionConfig {
  return { silenceEnabled: true, anomalyEnabled: true, ...thresholds };
}

/** Both request records of an analysis, as the analysis commands name their arguments. */
export function analysisRequest(settings: AnalysisSettings): { analysisConfig: AnalysisConfig; detectionConfig: DetectionConfig } {
  return {
    analysisConfig: { ...settings.analysis },
    detectionConfig: detectionSettingsToConfig(settings.detection, settings.thresholds),
  };
}

function readSection(): unknown {
  try {
    return configService.get('analysis');
  } catch {
    // Settings not loaded (a component used on its own): the built-in settings.
    return {};
  }
}

const listeners = new Set<(settings: AnalysisSettings) => void>();

/**
 * The settings an analysis starting now uses. Read from the settings' own copy every time:
 * that copy changes as soon as a setting is stored, while subscribers hear of it only after
 * the save, and an analysis started in between must already use the new thresholds.
 */
export function currentAnalysisSettings(): AnalysisSettings {
  return buildAnalysisSettings(readSection());
}

/** Calls `listener` with the new settings after each change; answers the remover. */
export function onAnalysisSettingsChange(listener: (settings: AnalysisSettings) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

let syncing = false;
/** Follows the settings section "analysis" (once per page). */
export function startAnalysisSettingsSync(): void {
  if (syncing) return;
  syncing = true;
  configService.subscribe('analysis', (section) => {
    for (const listener of Array.from(listeners)) {
      try {
        // Each listener gets its own copy to keep.
        listener(buildAnalysisSettings(section));
      } catch (error) {
        console.error('[AnalysisSettings] listener failed:', error);
      }
    }
  });
}
