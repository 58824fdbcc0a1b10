// A row's analysis in two steps: the header first (so the row shows its format at once),
// then the cached loudness analysis with peaks, silence and anomaly results.

import { invoke } from '../app/ipc';
import { toTypedPeaks, type WaveformPeaks } from '../app/peaks';
import { analysisRequest, currentAnalysisSettings, type AnalysisSettings } from './request-settings';
import type { AudioHeader } from '../app/commands';

export type { AudioHeader };

export interface AnomalySummary {
  clipCount: number;
  distortionCount: number;
  hasNonZeroCrossStart: boolean;
  hasNonZeroCrossEnd: boolean;
  hasChannelMismatch: boolean;
  silenceStartMs: number;
  silenceEndMs: number;
}

export interface AnomalyEventInfo {
  kind: string;
  channel: number;
  startSample: number;
  endSample: number;
}

export interface AnomalyInfo {
  hasAnomalies: boolean;
  events: AnomalyEventInfo[];
  summary: AnomalySummary;
  /** The first and last sample values when the file starts or ends away from zero. */
  nonZeroCrossStartValue?: number | null;
  nonZeroCrossEndValue?: number | null;
}

export interface LoudnessResult {
  loudness: { integratedLufs: number | null; truePeakDbtp: number | null; samplePeakDb: number | null };
  waveform: WaveformPeaks | undefined;
  anomalyInfo: AnomalyInfo;
}

export function neutralAnomalyInfo(): AnomalyInfo {
  return {
    hasAnomalies: false,
    events: [],
    summary: {
      clipCount: 0,
      distortionCount: 0,
      hasNonZeroCrossStart: false,
      hasNonZeroCrossEnd: false,
      hasChannelMismatch: false,
      silenceStartMs: 0,
      silenceEndMs: 0,
    },
  };
}

type Json = Record<string, unknown>;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function events(list: unknown, kind: string): AnomalyEventInfo[] {
  if (!Array.isArray(list)) return [];
  return list.map((e: Json) => ({ kind, channel: num(e['channel']), startSample: num(e['startSample']), endSample: num(e['endSample']) }));
}

/** The row's anomaly information from the analysis' anomaly and silence parts. */
export function buildAnomalyInfo(anomaly: unknown, silence: unknown): AnomalyInfo {
  const info = neutralAnomalyInfo();
  const a = (anomaly && typeof anomaly === 'object' ? anomaly : {}) as Json;
  const s = (silence && typeof silence === 'object' ? silence : {}) as Json;
  const clips = events(a['clipEvents'], 'clip');
  const distortions = events(a['distortionEvents'], 'distortion');
  info.events = [...clips, ...distortions];
  info.summary = {
    clipCount: clips.length,
    distortionCount: distortions.length,
    hasNonZeroCrossStart: a['hasNonZeroCrossStart'] === true,
    hasNonZeroCrossEnd: a['hasNonZeroCrossEnd'] === true,
    hasChannelMismatch: a['hasChannelMismatch'] === true,
    silenceStartMs: num(s['startSilenceMs']),
    silenceEndMs: num(s['endSilenceMs']),
  };
  if (typeof a['nonZeroCrossStartValue'] === 'number') info.nonZeroCrossStartValue = a['nonZeroCrossStartValue'];
  if (typeof a['nonZeroCrossEndValue'] === 'number') info.nonZeroCrossEndValue = a['nonZeroCrossEndValue'];
  const m = info.summary;
  info.hasAnomalies = m.clipCount > 0 || m.distortionCount > 0 || m.hasNonZeroCrossStart || m.hasNonZeroCrossEnd || m.hasChannelMismatch;
  return info;
}

const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/**
 * Reads the header, then the (cached) analysis with `settings`: the settings in force when
 * the caller started the analysis, which it keeps with the row.
 */
export async function analyzeAudioTwoPhaseAsync(
  path: string,
  handlers: { onHeaderParsed(header: AudioHeader): void; onLoudnessAnalyzed(result: LoudnessResult): void },
  settings: AnalysisSettings = currentAnalysisSettings(),
): Promise<void> {
  const header = await invoke('parse_audio_header', { path });
  const type = (header.fileType ?? '').toLowerCase();
  if ((type === 'aac' || type === 'm4a') && header.channels > 2) throw new Error('aacMultichannel');
  if (type === 'ogg' && (header.encoding ?? '').toLowerCase() === 'opus') throw new Error('opus');
  handlers.onHeaderParsed(header);
  const reply = await invoke('analyze_audio_cached', {
    path,
    ...analysisRequest(settings),
    fileHint: { fileSize: header.fileSize, modifiedAt: header.modifiedAt },
  });
  const r = reply.result ?? {};
  handlers.onLoudnessAnalyzed({
    loudness: {
      integratedLufs: finiteOrNull(r['integratedLufs']),
      truePeakDbtp: finiteOrNull(r['truePeakDbtp']),
      samplePeakDb: finiteOrNull(r['samplePeakDb']),
    },
    waveform: toTypedPeaks(r['waveform']),
    anomalyInfo: buildAnomalyInfo(r['anomalyInfo'], r['silenceInfo']),
  });
}
