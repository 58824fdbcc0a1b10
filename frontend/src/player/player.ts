// `NativeAudioPlayer`: the page's one playback client. The page never plays audio itself;
// this loads and starts files on the back end's engine, keeps the page's idea of the
// playing position (confirmed by polling the engine, extrapolated at the playback speed in
// between), and turns the engine's events and failed commands into events of its own.
//
//   const player = new NativeAudioPlayer();
//   player.on('playback-timeupdate', (t) => panel.setCurrentTime(t));
//   await player.play({ id, file, item }, 0);
//
// A command that fails is not taken as done: the failure is reported ("command-error")
// and the player asks the engine for its real state.

import { configService } from '../app/config';
import { Emitter } from '../app/events';
import { backendErrorText, t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { getFileMetadata } from '../filelist/intake';
import type { AudioInfo } from '../filelist/types';
import {
  audioGetState, audioLoad, audioPlay, audioSeek, audioSetGain, audioSetLoop, audioSetPlaybackSpeed,
  audioSetSkipSilenceEnabled, audioSetSkipSilenceSettings, audioSetVolume, audioStop, DebugLogPoller,
  isPlaybackDebugLogEnabled, listenPlaybackEvents, type PlaybackEvent,
} from './commands';
import { baseName, classifyError, errorCode, playbackErrorMessage, type PlaybackErrorRecord, type PlaybackErrorType } from './errors';
import { extrapolatePosition, nextTurnDelay } from './position';
import { clamp } from '../app/utils';
import { MAX_SPEED, MIN_SPEED, readPlaybackSettings } from './settings';


export type PlayerAudioInfo = Pick<
  AudioInfo,
  'fileType' | 'sampleRate' | 'bitDepth' | 'channels' | 'duration' | 'encoding' | 'totalSamples' | 'dataStartOffset'
>;

export interface PlayerItem {
  fullPath: string | null;
  name: string;
  audioInfo?: PlayerAudioInfo | undefined;
}

export interface PlayerFile {
  id: string;
  name: string;
  item: PlayerItem;
}

export interface PlayerEvents {
  [name: string]: unknown;
  'playback-started': string;
  'playback-ended': string;
  'playback-stopped': null;
  'playback-error': PlaybackErrorRecord;
  'playback-timeupdate': number;
  /** The position stopped moving while playing (no answer from the engine for a while). */
  'position-held': number;
  seek: number;
  'duration-loaded': { fileId: string; duration: number };
  'volume-changed': number;
  'loop-changed': boolean;
  /** A command other than a play failed; the text is the decoded error. */
  'command-error': string;
}

export interface PlayerState {
  status: 'stopped' | 'playing';
  currentFileId: string | null;
  currentTime: number;
  duration: number;
  volume: number;
  loopEnabled: boolean;
  silenceSkipEnabled: boolean;
}

export const TIME_UPDATE_INTERVAL = 250;
/** Half the pause before a position that holds is looked at again, and the pause before an overdue poll is (milliseconds). */
export const TIME_EMIT_INTERVAL = 50;
/**
 * The longest pause between two turns of the position loop while the position moves: a
 * poll's correction reaches the cursors and the shown time within it, and a position
 * that stops being confirmed is held within it.
 */
const kLongestTurnMs = TIME_UPDATE_INTERVAL;
const MAX_GAIN_DB = 96;
const SEEK_STEP = 0.05;

export class NativeAudioPlayer {
  currentFileId: string | null = null;
  currentFilePath: string | null = null;
  loopStartSample: number | null = null;
  loopEndSample: number | null = null;
  sampleRate = 48000;
  playbackSpeed = 1;
  /** A position (seconds) at which the position loop must turn, when someone watches one. */
  positionAlarm: (() => number | null) | null = null;
  readonly state: PlayerState = {
    status: 'stopped', currentFileId: null, currentTime: 0, duration: 0, volume: 1, loopEnabled: false, silenceSkipEnabled: false,
  };
  private readonly events = new Emitter<PlayerEvents>();
  private timeLoopGeneration = 0;
  private responseGeneration = 0;
  private lastConfirmedTime = 0;
  private lastConfirmedTimestamp = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private lastPollAt = -Infinity;
  private pollOutstanding = false;
  private playStartedAt = 0;
  private positionHeld = false;
  private readonly debugLog = new DebugLogPoller();

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** Listens to the engine and pushes the stored options to it; once, at start-up. */
  async init(): Promise<void> {
    if (isPlaybackDebugLogEnabled()) this.debugLog.start(100);
    await listenPlaybackEvents((event) => this.handleEvent(event));
    const saved = readPlaybackSettings(configService.get('playback'));
    this.state.volume = saved.volume;
    this.state.loopEnabled = saved.loop;
    this.state.silenceSkipEnabled = saved.skipSilenceEnabled;
    try {
      await audioSetVolume(saved.volume);
      await audioSetSkipSilenceEnabled(saved.skipSilenceEnabled);
      await audioSetSkipSilenceSettings(saved.skipSilenceThresholdDb, saved.skipSilenceMinDuration);
    } catch (error) {
      console.error('[NativeAudioPlayer] 保存済み設定の適用に失敗:', error);
    }
  }

  on<K extends keyof PlayerEvents>(name: K, handler: (payload: PlayerEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  off<K extends keyof PlayerEvents>(name: K, handler: (payload: PlayerEvents[K]) => void): void {
    this.events.on(name, handler)();
  }

  private emit<K extends keyof PlayerEvents>(name: K, payload: PlayerEvents[K]): void {
    this.events.emit(name, payload);
  }

  // ---- playing ------------------------------------------------------------------------

  async play(file: PlayerFile, seekTime = 0, crossfade = false): Promise<void> {
    const path = file.item.fullPath;
    if (!path) {
      this.emit('playback-error', { type: 'file-not-found', message: t('error.filePathMissing'), fileId: file.id });
      return;
    }
    if (file.id === this.currentFileId && path === this.currentFilePath && this.state.status === 'playing') {
      try {
        await audioPlay(Math.floor(seekTime * this.sampleRate));
      } catch (error) {
        this.failPlay(file, error);
        return;
      }
      this.state.currentTime = seekTime;
      this.restartTimeLoop();
      this.emit('playback-started', file.id);
      return;
    }
    if (!crossfade) this.endTimeLoop();
    try {
      const info = file.item.audioInfo ?? (await this.readHeader(path));
      this.sampleRate = info.sampleRate > 0 ? info.sampleRate : 48000;
      this.currentFileId = file.id;
      this.currentFilePath = path;
      this.state.currentFileId = file.id;
      this.state.duration = info.duration;
      this.emit('duration-loaded', { fileId: file.id, duration: info.duration });
      await audioLoad({
        path,
        fileType: info.fileType,
        sampleRate: info.sampleRate,
        channels: info.channels,
        bitDepth: info.bitDepth,
        encoding: info.encoding,
        totalFileFrames: info.totalSamples,
        dataOffset: info.dataStartOffset,
        bigEndian: info.fileType === 'aiff',
        crossfade,
      });
      this.state.currentTime = seekTime;
      // Also a crossfade names its start: the engine would start from the file's beginning
      // when its fade-out did not finish in time.
      await audioPlay(Math.floor(seekTime * this.sampleRate));
      this.playStartedAt = Date.now();
    } catch (error) {
      this.failPlay(file, error);
    }
  }

  private async readHeader(path: string): Promise<PlayerAudioInfo> {
    const header = await invoke('parse_audio_header', { path });
    return { ...header, dataStartOffset: header.dataOffset ?? 0 };
  }

  private failPlay(file: PlayerFile, error: unknown): void {
    this.endTimeLoop();
    this.state.status = 'stopped';
    this.state.currentTime = 0;
    const type = classifyError(error);
    this.emit('playback-error', { type, message: playbackErrorMessage(type, error, file.name), fileId: file.id });
  }

  async stop(): Promise<void> {
    try {
      await audioStop();
    } catch (error) {
      this.reportCommandError('audio_stop', error);
    }
    this.endTimeLoop();
    this.state.status = 'stopped';
    this.state.currentTime = 0;
    this.emit('playback-stopped', null);
  }

  async seek(time: number): Promise<void> {
    if (!this.currentFileId) return;
    const target = clamp(Number.isFinite(time) ? time : 0, 0, this.state.duration);
    try {
      await audioSeek(Math.floor(target * this.sampleRate));
    } catch (error) {
      this.reportCommandError('audio_seek', error);
      return;
    }
    this.state.currentTime = target;
    this.lastConfirmedTime = target;
    this.lastConfirmedTimestamp = this.now();
    this.responseGeneration += 1;
    this.emit('seek', target);
    this.emit('playback-timeupdate', target);
  }

  seekForward(): Promise<void> {
    return this.seekBy(SEEK_STEP);
  }

  seekBackward(): Promise<void> {
    return this.seekBy(-SEEK_STEP);
  }

  private async seekBy(fraction: number): Promise<void> {
    const d = this.state.duration;
    if (!(d > 0)) return;
    await this.seek(clamp(this.getCurrentTime() + fraction * d, 0, d));
  }

  // ---- options ------------------------------------------------------------------------

  setVolume(volume: number): void {
    const v = clamp(Number.isFinite(volume) ? volume : 0, 0, 1);
    this.state.volume = v;
    audioSetVolume(v).catch((error: unknown) => this.reportCommandError('audio_set_volume', error));
    const section = configService.get('playback');
    configService.set('playback', { ...section, volume: clamp(v, 0, 1) }).catch((error: unknown) => console.error('[NativeAudioPlayer] 音量の保存に失敗:', error));
    this.emit('volume-changed', v);
  }

  getVolume(): number {
    return this.state.volume;
  }

  setGain(gainDb: number): void {
    const g = clamp(Number.isFinite(gainDb) ? gainDb : 0, -MAX_GAIN_DB, MAX_GAIN_DB);
    audioSetGain(g).catch((error: unknown) => this.reportCommandError('audio_set_gain', error));
  }

  /** The speed the engine plays at; the position is extrapolated with it. */
  setPlaybackSpeed(speed: number): void {
    const s = clamp(Number.isFinite(speed) ? speed : 1, MIN_SPEED, MAX_SPEED);
    // Re-anchor so that the time already played keeps the old speed's advance.
    const anchored = this.lastConfirmedTimestamp !== 0 && this.state.status === 'playing';
    if (anchored) {
      this.lastConfirmedTime = this.getCurrentTime();
      this.lastConfirmedTimestamp = this.now();
    }
    this.playbackSpeed = s;
    // Said at once: the cursors and the time move on their own, at the old speed until told.
    if (anchored) {
      this.state.currentTime = this.lastConfirmedTime;
      this.emit('playback-timeupdate', this.lastConfirmedTime);
    }
    audioSetPlaybackSpeed(s).catch((error: unknown) => {
      console.error('再生速度の設定に失敗:', error);
      this.reportCommandError('audio_set_playback_speed', error);
    });
  }

  setLoopEnabled(enabled: boolean): void {
    this.state.loopEnabled = enabled;
    audioSetLoop(this.loopStartSample, this.loopEndSample, enabled).catch((error: unknown) => this.reportCommandError('audio_set_loop', error));
    this.emit('loop-changed', enabled);
  }

  isLoopEnabled(): boolean {
    return this.state.loopEnabled;
  }

  setLoopInfo(start: number | null, end: number | null): void {
    this.loopStartSample = start;
    this.loopEndSample = end;
    audioSetLoop(start, end, this.state.loopEnabled).catch((error: unknown) => this.reportCommandError('audio_set_loop', error));
  }

  isPlaying(): boolean {
    return this.state.status === 'playing';
  }

  /** The position now: the loop turns only a few times a second, so it is worked out afresh. */
  getCurrentTime(): number {
    if (this.state.status !== 'playing') return this.state.currentTime;
    const t = extrapolatePosition({ time: this.lastConfirmedTime, timestamp: this.lastConfirmedTimestamp }, this.now(), this.playbackSpeed, this.state.duration);
    return t ?? this.state.currentTime;
  }

  /** Nothing is extrapolated from the old file until the engine confirms the new one. */
  invalidateTimeLoop(): void {
    this.responseGeneration += 1;
    this.lastConfirmedTimestamp = 0;
  }

  // ---- failures -----------------------------------------------------------------------

  private reportCommandError(command: string, error: unknown): void {
    console.error(`[NativeAudioPlayer] ${command} failed:`, error);
    this.emit('command-error', backendErrorText(error));
    void this.resync();
  }

  /** Takes the engine's own state as the truth after a command failed. */
  async resync(): Promise<void> {
    let info;
    try {
      info = await audioGetState();
    } catch (error) {
      console.warn('[NativeAudioPlayer] audio_get_state failed:', error);
      return;
    }
    this.responseGeneration += 1;
    this.state.volume = clamp(info.volume, 0, 1);
    if (info.status === 'playing') {
      this.state.currentTime = info.positionSeconds;
      this.lastConfirmedTime = info.positionSeconds;
      this.lastConfirmedTimestamp = this.now();
      if (this.state.status !== 'playing') {
        this.state.status = 'playing';
        this.startTimeLoop();
      }
    } else if (this.state.status === 'playing') {
      this.endTimeLoop();
      this.state.status = 'stopped';
      this.state.currentTime = 0;
      this.emit('playback-stopped', null);
    }
    this.emit('playback-timeupdate', this.state.currentTime);
  }

  // ---- the engine's events ------------------------------------------------------------

  handleEvent(event: PlaybackEvent): void {
    switch (event.type) {
      case 'Started':
        this.state.status = 'playing';
        this.lastConfirmedTime = this.state.currentTime;
        this.lastConfirmedTimestamp = this.now();
        this.startTimeLoop();
        if (this.currentFileId) this.emit('playback-started', this.currentFileId);
        return;
      case 'Stopped':
        this.handleStopped(event.payload.reason);
        return;
      case 'LoopReached':
        if (this.loopStartSample !== null) {
          this.lastConfirmedTime = this.loopStartSample / this.sampleRate;
          this.lastConfirmedTimestamp = this.now();
          // Said at once: the cursors and the time move on their own until told.
          this.state.currentTime = this.lastConfirmedTime;
          this.emit('playback-timeupdate', this.lastConfirmedTime);
        }
        return;
      case 'Error':
        void this.handleEngineError(event.payload.message);
        return;
      default:
    }
  }

  private handleStopped(reason: { type: string; message?: string }): void {
    if (reason.type === 'EndOfFile') {
      const played = (Date.now() - this.playStartedAt) / 1000;
      const expected = this.state.duration / this.playbackSpeed;
      const off = expected > 0 ? Math.abs(played - expected) / expected : 0;
      console.debug(`[NativeAudioPlayer] 再生終了: ${played.toFixed(3)}s / 予定 ${expected.toFixed(3)}s (${off <= 0.01 ? '正常' : off <= 0.05 ? '許容範囲' : '異常'})`);
      this.state.status = 'stopped';
      this.state.currentTime = 0;
      this.endTimeLoop();
      if (this.currentFileId) this.emit('playback-ended', this.currentFileId);
      return;
    }
    if (reason.type === 'Error') {
      // The engine's Error event for the same failure came first and was reported.
      if (this.state.status !== 'playing') return;
      this.state.status = 'stopped';
      this.endTimeLoop();
      this.emit('playback-error', { type: 'unknown', message: reason.message ?? '', fileId: this.currentFileId });
      return;
    }
    console.debug('[NativeAudioPlayer] 停止 (UserRequest)');
  }

  private async handleEngineError(message: string): Promise<void> {
    this.state.status = 'stopped';
    this.endTimeLoop();
    const fileId = this.currentFileId;
    const path = this.currentFilePath;
    let type: PlaybackErrorType = classifyError(message);
    // A play that fails names no cause of its own: a file that is gone is found out by
    // asking for it.
    if (type === 'unknown' && errorCode(message) === 'rustError.playback.play' && path) {
      try {
        await getFileMetadata(path);
      } catch {
        type = 'file-not-found';
      }
    }
    const name = path ? baseName(path) : '';
    this.emit('playback-error', { type, message: playbackErrorMessage(type, message, name), fileId });
  }

  // ---- the position loop --------------------------------------------------------------

  // The loop runs on timers, not on animation frames: a frame callback pending on every
  // frame makes the page render every frame while anything plays. The position turns when
  // the time text changes (the cursors and the time's last characters move on their own in
  // between), at the watched position and at least once a poll interval; the polls run on
  // their own timer and show nothing, so that the page renders a frame only when something
  // on it changed.
  private startTimeLoop(): void {
    if (this.timer !== null) return;
    this.positionHeld = false;
    const generation = this.timeLoopGeneration;
    this.lastConfirmedTime = this.state.currentTime;
    this.lastConfirmedTimestamp = this.now();
    const step = () => {
      this.timer = null;
      if (generation !== this.timeLoopGeneration) return;
      const moved = this.tick();
      if (this.state.status !== 'playing') return;
      // A position that holds (no answer for a while) is looked at again at the longest pause.
      const delay = moved ? nextTurnDelay(this.state.currentTime, this.playbackSpeed, Infinity, this.positionAlarm?.() ?? null, kLongestTurnMs) : TIME_EMIT_INTERVAL * 2;
      this.timer = setTimeout(step, delay);
    };
    const pollStep = () => {
      this.pollTimer = null;
      if (generation !== this.timeLoopGeneration || this.state.status !== 'playing') return;
      const now = this.now();
      if (now - this.lastPollAt >= TIME_UPDATE_INTERVAL && !this.pollOutstanding) void this.poll(now);
      // Overdue means a poll is still out: look again a little later, not at once.
      const due = this.lastPollAt + TIME_UPDATE_INTERVAL - now;
      this.pollTimer = setTimeout(pollStep, due > 0 ? due : TIME_EMIT_INTERVAL);
    };
    this.timer = setTimeout(step, 0);
    this.pollTimer = setTimeout(pollStep, 0);
  }

  /** One turn of the loop: extrapolate, and poll the engine when it is time; answers whether the position moved. */
  tick(): boolean {
    const now = this.now();
    let moved = false;
    if (this.state.status === 'playing') {
      const t = extrapolatePosition({ time: this.lastConfirmedTime, timestamp: this.lastConfirmedTimestamp }, now, this.playbackSpeed, this.state.duration);
      if (t !== null) {
        this.state.currentTime = t;
        this.positionHeld = false;
        this.emit('playback-timeupdate', t);
        moved = true;
      } else if (!this.positionHeld) {
        // Said once, so that the cursors stop gliding where the position stands.
        this.positionHeld = true;
        this.emit('position-held', this.state.currentTime);
      }
    }
    if (now - this.lastPollAt >= TIME_UPDATE_INTERVAL && !this.pollOutstanding) void this.poll(now);
    return moved;
  }

  private async poll(sentAt: number): Promise<void> {
    this.lastPollAt = sentAt;
    this.pollOutstanding = true;
    const generation = this.responseGeneration;
    try {
      const info = await audioGetState();
      if (generation === this.responseGeneration && this.state.status === 'playing') {
        this.lastConfirmedTime = info.positionSeconds;
        this.lastConfirmedTimestamp = sentAt;
        this.state.currentTime = info.positionSeconds;
      }
    } catch {
      // A missed poll only means extrapolating a little longer.
    } finally {
      this.pollOutstanding = false;
    }
  }

  private restartTimeLoop(): void {
    this.endTimeLoop();
    this.startTimeLoop();
  }

  private endTimeLoop(): void {
    this.timeLoopGeneration += 1;
    this.responseGeneration += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.timer = null;
    this.pollTimer = null;
  }
}
