// The page's side of the playback commands: one thin wrapper per command, the listener of
// the engine's events and the poller of its diagnostic log.

import { invoke, listen, type UnlistenFn } from '../app/ipc';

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

export const listAudioDevices = () => invoke<AudioDeviceInfo[]>('list_audio_devices');
export const setAudioDevice = (deviceId: string | null) => invoke<null>('set_audio_device', { deviceId });
export const audioLoad = (args: LoadArgs) => invoke<null>('audio_load', { crossfade: false, ...args });
export const audioPlay = (startFileFrame?: number) =>
  invoke<null>('audio_play', startFileFrame === undefined ? {} : { startFileFrame });
export const audioStop = () => invoke<null>('audio_stop');
export const audioSeek = (fileFrame: number) => invoke<null>('audio_seek', { fileFrame });
export const audioSetLoop = (start: number | null, end: number | null, enabled: boolean) =>
  invoke<null>('audio_set_loop', { start, end, enabled });
export const audioSetVolume = (volume: number) => invoke<null>('audio_set_volume', { volume });
export const audioSetGain = (gainDb: number) => invoke<null>('audio_set_gain', { gainDb });
export const audioSetPlaybackSpeed = (playbackSpeed: number) => invoke<null>('audio_set_playback_speed', { playbackSpeed });
export const audioSetSkipSilenceEnabled = (enabled: boolean) => invoke<null>('audio_set_skip_silence_enabled', { enabled });
export const audioSetSkipSilenceSettings = (thresholdDb: number, minDurationSec: number) =>
  invoke<null>('audio_set_skip_silence_settings', { thresholdDb, minDurationSec });
export const audioGetState = () => invoke<PlaybackStateInfo>('audio_get_state');
export const audioGetDebugLogs = () => invoke<string[]>('audio_get_debug_logs');

export function listenPlaybackEvents(callback: (event: PlaybackEvent) => void): Promise<UnlistenFn> {
  return listen<PlaybackEvent>('audio:playback-event', (event) => callback(event.payload));
}

/**
 * The developer switch that asks for the engine's diagnostic log in the console; the log
 * is not polled at all without it.
 */
export function isPlaybackDebugLogEnabled(): boolean {
  try {
    return window.localStorage.getItem('playbackDebugLog') === 'enabled';
  } catch {
    return false;
  }
}

/** Writes the engine's diagnostic lines to the console; one call at a time, never overlapping. */
export class DebugLogPoller {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  start(intervalMs: number): void {
    if (this.running) return;
    this.running = true;
    const tick = async () => {
      try {
        for (const line of await audioGetDebugLogs()) console.debug('[AudioEngine]', line);
      } catch (error) {
        console.error('[AudioEngine] debug log poll failed:', error);
      }
      if (this.running) this.timer = setTimeout(() => void tick(), intervalMs);
    };
    this.timer = setTimeout(() => void tick(), intervalMs);
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  isRunning(): boolean {
    return this.running;
  }
}
