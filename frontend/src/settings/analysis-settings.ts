// The settings window's view of the section "analysis": the eight analysis switches as
// toggle ids, the detection thresholds, and storing either through the settings service.

import { configService } from '../app/config';
import { DEFAULT_THRESHOLDS, type DetectionId, type ThresholdKey } from './settings-rules';

export type ToggleId =
  | 'analyze_lufs' | 'analyze_truePeak' | 'analyze_samplePeak'
  | `detect_${DetectionId}`;

const kItems = ['lufs', 'truePeak', 'samplePeak'] as const;
export const DETECTIONS: readonly DetectionId[] = ['clip', 'distortion', 'nonZeroCross', 'silence', 'channelMismatch'];

type Section = Record<string, unknown>;

function section(): Section {
  return configService.get('analysis');
}

function sub(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export function getThresholds(): Record<string, unknown> {
  return { ...sub(section()['thresholds']) };
}

export function getToggleStates(): Record<ToggleId, boolean> {
  const analysis = section();
  const items = sub(analysis['items']);
  const detection = sub(analysis['detection']);
  const states = {} as Record<ToggleId, boolean>;
  for (const item of kItems) states[`analyze_${item}`] = items[item] === true;
  for (const d of DETECTIONS) states[`detect_${d}`] = detection[d] === true;
  return states;
}

/** Stores any subset of the switches at once. */
export function setToggleStates(changes: Partial<Record<ToggleId, boolean>>): Promise<void> {
  const analysis = section();
  const items = { ...sub(analysis['items']) };
  const detection = { ...sub(analysis['detection']) };
  for (const [id, on] of Object.entries(changes)) {
    if (id.startsWith('analyze_')) items[id.slice('analyze_'.length)] = on;
    else if (id.startsWith('detect_')) detection[id.slice('detect_'.length)] = on;
  }
  return configService.set('analysis', { ...analysis, items, detection });
}

export function enableAllDetections(): Promise<void> {
  return setToggleStates(Object.fromEntries(DETECTIONS.map((d) => [`detect_${d}`, true])));
}

export function setThreshold(key: ThresholdKey | 'nonZeroCrossTarget', value: number | string): Promise<void> {
  const analysis = section();
  return configService.set('analysis', { ...analysis, thresholds: { ...sub(analysis['thresholds']), [key]: value } });
}

export function resetThresholds(): Promise<void> {
  const analysis = section();
  return configService.set('analysis', { ...analysis, thresholds: { ...sub(analysis['thresholds']), ...DEFAULT_THRESHOLDS } });
}
