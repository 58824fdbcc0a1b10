// The playback options as the "playback" settings section keeps them, and the pure rules
// of the speed and volume controls.

import { configService } from '../app/config';
import { clamp } from '../app/utils';

export type SpaceKeyMode = 'alwaysPlay' | 'playStop' | 'smart';
export type AutoPlayTrigger = 'select' | 'hover';

export const MIN_SPEED = 0.25;
export const MAX_SPEED = 4;

export interface PlaybackSettings {
  loop: boolean;
  autoPlay: boolean;
  autoPlayTrigger: AutoPlayTrigger;
  volume: number;
  deviceId: string | null;
  repeatEnabled: boolean;
  continuousPlay: boolean;
  rangePlay: boolean;
  keepPosition: boolean;
  spaceKeyMode: SpaceKeyMode;
  continuousIntervalMs: number;
  advancedExpanded: boolean;
  playbackSpeed: number;
  skipSilenceEnabled: boolean;
  skipSilenceThresholdDb: number;
  skipSilenceMinDuration: number;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown, fallback = false) => (typeof v === 'boolean' ? v : fallback);

/** Reads a stored section, filling what is absent and mending values of the wrong kind. */
export function readPlaybackSettings(section: Record<string, unknown>): PlaybackSettings {
  const speed = section['playbackSpeed'] ?? section['speedRate'];
  const space = section['spaceKeyMode'];
  return {
    loop: bool(section['loop']),
    autoPlay: bool(section['autoPlay']),
    autoPlayTrigger: section['autoPlayTrigger'] === 'hover' ? 'hover' : 'select',
    volume: clamp(num(section['volume'], 1), 0, 1),
    deviceId: typeof section['deviceId'] === 'string' ? section['deviceId'] : null,
    repeatEnabled: bool(section['repeatEnabled']),
    continuousPlay: bool(section['continuousPlay']),
    rangePlay: bool(section['rangePlay']),
    keepPosition: bool(section['keepPosition']),
    spaceKeyMode: space === 'playStop' || space === 'smart' ? space : 'alwaysPlay',
    continuousIntervalMs: Math.max(0, num(section['continuousIntervalMs'], 100)),
    advancedExpanded: bool(section['advancedExpanded']),
    playbackSpeed: num(speed, 1),
    skipSilenceEnabled: bool(section['skipSilenceEnabled']),
    skipSilenceThresholdDb: num(section['skipSilenceThresholdDb'], -40),
    skipSilenceMinDuration: num(section['skipSilenceMinDuration'], 0.5),
  };
}

export function getPlaybackSettings(): PlaybackSettings {
  return readPlaybackSettings(configService.get('playback'));
}

/** Stores some options; the whole section is written, the rest as it was. */
export async function savePlaybackSettings(changes: Partial<PlaybackSettings>): Promise<void> {
  const section = { ...configService.get('playback'), ...changes } as Record<string, unknown>;
  if (typeof changes.volume === 'number') section['volume'] = clamp(changes.volume, 0, 1);
  if (typeof changes.playbackSpeed === 'number') section['playbackSpeed'] = clamp(changes.playbackSpeed, MIN_SPEED, MAX_SPEED);
  if (typeof changes.continuousIntervalMs === 'number') section['continuousIntervalMs'] = Math.max(0, Math.round(changes.continuousIntervalMs));
  // Turning one of repeat and continuous on turns the other off.
  if (changes.repeatEnabled === true) section['continuousPlay'] = false;
  if (changes.continuousPlay === true) section['repeatEnabled'] = false;
  try {
    await configService.set('playback', section);
  } catch (error) {
    console.error('[PlaybackSettings] 設定の保存に失敗:', error);
  }
}

/** off → continuous → repeat → off. */
export function nextRepeatMode(repeat: boolean, continuous: boolean): { repeat: boolean; continuous: boolean } {
  if (!repeat && !continuous) return { repeat: false, continuous: true };
  if (continuous) return { repeat: true, continuous: false };
  return { repeat: false, continuous: false };
}

export function hasActivePlaybackOptions(s: PlaybackSettings): boolean {
  return s.repeatEnabled || s.continuousPlay || s.rangePlay || s.keepPosition || Math.abs(s.playbackSpeed - 1) > 0.001;
}

/** The speed slider runs 0..100 with 1× in the middle, 0.25× and 4× at the ends. */
export function speedFromSlider(value: number): number {
  return Math.pow(4, value / 50 - 1);
}

export function sliderFromSpeed(speed: number): number {
  return (Math.log(speed) / Math.log(4) + 1) * 50;
}

/** One step of the speed shortcuts: tenths, within the limits. */
export function steppedSpeed(speed: number, delta: number): number {
  return clamp(Math.round((speed + delta) * 10) / 10, MIN_SPEED, MAX_SPEED);
}

/** "mm:ss.s" of the panel's time display. */
export function formatPanelTime(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const tenths = Math.round(s * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(1).padStart(4, '0')}`;
}
