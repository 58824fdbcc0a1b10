// The page's side of the playback commands: one thin wrapper per command, the listener of
// the engine's events and the poller of its diagnostic log.

import { invoke, listen, type UnlistenFn } from '../app/ipc';
import type { AudioDeviceInfo, LoadArgs, PlaybackEvent, PlaybackStateInfo, StopReason } from '../app/commands';

export type { AudioDeviceInfo, LoadArgs, PlaybackEvent, PlaybackStateInfo, StopReason };

export const listAudioDevices = () => invoke('list_audio_devices');
export const setAudioDevice = (deviceId: string | null) => invoke('set_audio_device', { deviceId });
export const audioLoad = (args: LoadArgs) => invoke('audio_load', { crossfade: false, ...args });
export const audioPlay = (startFileFrame?: number) =>
  invoke('audio_play', startFileFrame === undefined ? {} : { startFileFrame });
export const audioStop = () => invoke('audio_stop');
export const audioSeek = (fileFrame: number) => invoke('audio_seek', { fileFrame });
export const audioSetLoop = (start: number | null, end: number | null, enabled: boolean) =>
  invoke('audio_set_loop', { start, end, enabled });
export const audioSetVolume = (volume: number) => invoke('audio_set_volume', { volume });
export const audioSetGain = (gainDb: number) => invoke('audio_set_gain', { gainDb });
export const audioSetPlaybackSpeed = (playbackSpeed: number) => invoke('audio_set_playback_speed', { playbackSpeed });
export const audioSetSkipSilenceEnabled = (enabled: boolean) => invoke('audio_set_skip_silence_enabled', { enabled });
export const audioSetSkipSilenceSettings = (thresholdDb: number, minDurationSec: number) =>
  invoke('audio_set_skip_silence_settings', { thresholdDb, minDurationSec });
export const audioGetState = () => invoke('audio_get_state');
export const audioGetDebugLogs = () => invoke('audio_get_debug_logs');

export function listenPlaybackEvents(callback: (event: PlaybackEvent) => void): Promise<UnlistenFn> {
  return listen('audio:playback-event', (event) => callback(event.payload));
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
