// The playback client against a fake shell: what it sends, how it follows the engine, and
// what it does when a command fails.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../app/config';
import { installFakeShell, removeFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import { NativeAudioPlayer, type PlayerFile } from './player';

const info = { fileType: 'wav', sampleRate: 48000, bitDepth: 16, channels: 2, duration: 10, encoding: 'pcm', totalSamples: 480000, dataStartOffset: 44 };
const file = (id = 'a', path = '/m/a.wav'): PlayerFile => ({ id, name: `${id}.wav`, item: { fullPath: path, name: `${id}.wav`, audioInfo: info } });
const flush = () => new Promise((r) => setTimeout(r, 0));

let shell: FakeShell;
let now = 0;
let state = { status: 'playing', positionSeconds: 0, volume: 1 };

async function started(player: NativeAudioPlayer, f = file()): Promise<void> {
  await player.play(f, 0);
  player.handleEvent({ type: 'Started', payload: { file_path: f.item.fullPath!, file_sample_rate: 48000, total_file_frames: 480000 } });
}

beforeEach(async () => {
  vi.stubGlobal('requestAnimationFrame', () => 1);
  vi.stubGlobal('cancelAnimationFrame', () => {});
  const config = sampleConfig();
  shell = installFakeShell({
    get_config: () => config,
    is_fresh_install: () => false,
    set_config: () => null,
    audio_load: () => null,
    audio_play: () => null,
    audio_stop: () => null,
    audio_seek: () => null,
    audio_set_loop: () => null,
    audio_set_volume: () => null,
    audio_set_gain: () => null,
    audio_set_playback_speed: () => null,
    audio_set_skip_silence_enabled: () => null,
    audio_set_skip_silence_settings: () => null,
    audio_get_state: () => state,
    audio_get_debug_logs: () => [],
  });
  await configService.init();
  now = 1000;
  state = { status: 'playing', positionSeconds: 0, volume: 1 };
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('NativeAudioPlayer', () => {
  it('loads with the header of the item, and restarts a playing file with a play alone', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    expect(shell.callsOf('audio_load')).toEqual([{ path: '/m/a.wav', fileType: 'wav', sampleRate: 48000, channels: 2, bitDepth: 16, encoding: 'pcm', totalFileFrames: 480000, dataOffset: 44, bigEndian: false, crossfade: false }]);
    await player.play(file(), 2.5);
    expect(shell.callsOf('audio_load')).toHaveLength(1);
    expect(shell.callsOf('audio_play')).toEqual([{ startFileFrame: 0 }, { startFileFrame: 120000 }]);
  });

  it('extrapolates at the playback speed, and a poll answer sent before a seek does not move it back', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    player.setPlaybackSpeed(2);
    now += 500;
    let answer!: (v: unknown) => void;
    shell.handle('audio_get_state', () => new Promise((r) => (answer = r)));
    player.tick();
    expect(player.getCurrentTime()).toBeCloseTo(1, 9);
    await player.seek(7);
    answer({ status: 'playing', positionSeconds: 1.1, volume: 1 });
    await flush();
    expect(player.getCurrentTime()).toBe(7);
    now += 250;
    player.tick();
    expect(player.getCurrentTime()).toBeCloseTo(7.5, 9);
  });

  it('answers the position at the moment it is asked, between turns of the loop', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    player.tick();
    await flush();
    now += 180;
    expect(player.getCurrentTime()).toBeCloseTo(0.18, 9);
    await player.stop();
    expect(player.getCurrentTime()).toBe(0);
  });

  it('tells the new position at once at a loop wrap and at a change of speed', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    const told: number[] = [];
    player.on('playback-timeupdate', (t) => told.push(t));
    player.setLoopInfo(48000, 96000);
    now += 900;
    player.handleEvent({ type: 'LoopReached', payload: { loop_count: 1, loop_start_file_frame: 48000 } });
    now += 400;
    player.setPlaybackSpeed(2);
    expect(told).toEqual([1, 1.4]);
  });

  it('holds the position when the engine stops answering for more than a second, and says so once', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    const heldAt: number[] = [];
    player.on('position-held', (t) => heldAt.push(t));
    shell.handle('audio_get_state', () => Promise.reject('busy'));
    now += 900;
    player.tick();
    const held = player.getCurrentTime();
    now += 600;
    player.tick();
    now += 100;
    player.tick();
    expect(player.getCurrentTime()).toBe(held);
    // The cursors stop where the time text stands, and are told it once per hold.
    expect(heldAt).toEqual([held]);
    shell.handle('audio_get_state', () => ({ status: 'playing', positionSeconds: 2, volume: 1 }));
    now += 300;
    player.tick();
    await flush();
    player.tick();
    expect(player.getCurrentTime()).toBe(2);
    now += 1100;
    shell.handle('audio_get_state', () => Promise.reject('busy'));
    player.tick();
    expect(heldAt).toEqual([held, 2]);
  });

  it('clamps seeks, volume and gain', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    await player.seek(-3);
    await player.seek(99);
    player.setVolume(1.7);
    player.setGain(-300);
    expect(shell.callsOf('audio_seek')).toEqual([{ fileFrame: 0 }, { fileFrame: 480000 }]);
    expect(shell.callsOf('audio_set_volume').at(-1)).toEqual({ volume: 1 });
    expect(shell.callsOf('audio_set_gain')).toEqual([{ gainDb: -96 }]);
  });

  it('reports a failed command and takes the engine state as the truth', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    const reported: string[] = [];
    player.on('command-error', (text) => reported.push(text));
    state = { status: 'playing', positionSeconds: 4, volume: 1 };
    shell.handle('audio_seek', () => Promise.reject('engine busy'));
    await player.seek(8);
    await flush();
    expect(reported).toEqual(['engine busy']);
    expect(player.getCurrentTime()).toBe(4);
    expect(player.isPlaying()).toBe(true);
  });

  it('names a vanished file after a failed play by asking for it, not by reading the message', async () => {
    const player = new NativeAudioPlayer(() => now);
    await started(player);
    shell.handle('get_file_metadata', () => Promise.reject(JSON.stringify({ code: 'rustError.file.metadata', detail: 'No such file' })));
    const errors: unknown[] = [];
    player.on('playback-error', (e) => errors.push(e));
    player.handleEvent({ type: 'Error', payload: { message: JSON.stringify({ code: 'rustError.playback.play', detail: 'x' }) } });
    player.handleEvent({ type: 'Stopped', payload: { reason: { type: 'Error', message: 'x' } } });
    await flush();
    await flush();
    expect(errors).toEqual([{ type: 'file-not-found', message: 'playbackError.fileNotFound: a.wav', fileId: 'a' }]);
    expect(player.isPlaying()).toBe(false);
  });

  it('asks for the diagnostic log only when the developer switch is on', async () => {
    vi.useFakeTimers();
    try {
      new NativeAudioPlayer().init();
      await vi.advanceTimersByTimeAsync(500);
      expect(shell.callsOf('audio_get_debug_logs')).toHaveLength(0);
      window.localStorage.setItem('playbackDebugLog', 'enabled');
      new NativeAudioPlayer().init();
      await vi.advanceTimersByTimeAsync(500);
      expect(shell.callsOf('audio_get_debug_logs').length).toBeGreaterThanOrEqual(4);
    } finally {
      window.localStorage.removeItem('playbackDebugLog');
      vi.useRealTimers();
    }
  });
});
