// Playback through tarn2-bridge on a private PulseAudio server with two null
// sinks (started here by scripts/with-pulseaudio): the device list, the events
// of a play, a loop, a change of the server's default sink that moves the
// output, recorded from the sink's monitor, and the open sink's latency.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { engineState, ok, playbackEvents, readEngineStateInPage, until } from './engine.mjs';
import { invoke, keepSinkResponsive, openBrowser, startBridge, startSoundServer } from './harness.mjs';

const kRate = 48000;

function pactl(server, ...args) {
  return execFileSync('pactl', args, { env: { ...process.env, PULSE_SERVER: server }, encoding: 'utf8' });
}

// Waits for a state that a sound server or a device switch brings about, asking
// again every 20 ms.
async function settled(what, check) {
  return (await until(what, check, 20)).value;
}

function loadArgs(file, frames) {
  return {
    path: file, fileType: 'wav', sampleRate: kRate, channels: 2, bitDepth: 16, encoding: 'pcm',
    totalFileFrames: frames, dataOffset: 44, bigEndian: false,
  };
}

// Records `seconds` of a sink's monitor as interleaved stereo floats.
function record(server, sink, seconds) {
  return new Promise((resolve, reject) => {
    const child = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', `--rate=${kRate}`, '--channels=2', '--raw', '--latency-msec=20'], {
      env: { ...process.env, PULSE_SERVER: server },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const wanted = seconds * kRate * 2 * 4;
    const chunks = [];
    let got = 0;
    child.stdout.on('data', (c) => {
      chunks.push(c);
      got += c.length;
      if (got >= wanted) child.kill('SIGTERM');
    });
    child.once('error', reject);
    child.once('exit', () => {
      const bytes = Buffer.concat(chunks);
      resolve(new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4)));
    });
  });
}

function rms(samples) {
  let sum = 0;
  for (const x of samples) sum += x * x;
  return Math.sqrt(sum / Math.max(samples.length, 1));
}

// The best normalised cross-correlation of `piece` (left channel) within `source` (left channel).
// Only lags from `from` to `to` are tried.
function bestCorrelation(source, piece, from, to) {
  const n = piece.length;
  let pieceEnergy = 0;
  for (const x of piece) pieceEnergy += x * x;
  let best = 0;
  let bestLag = 0;
  for (let lag = Math.max(0, from); lag <= to && lag + n <= source.length; lag += 1) {
    let dot = 0;
    let energy = 0;
    for (let i = 0; i < n; i += 1) {
      const s = source[lag + i];
      dot += s * piece[i];
      energy += s * s;
    }
    const c = dot / Math.sqrt(energy * pieceEnergy + 1e-20);
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  return { best, bestLag };
}

test('playback on a private sound server: devices, events, loop and a move to a new default sink', async (t) => {
  const server = await startSoundServer(t);
  process.env.PULSE_SERVER = server;
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-playback-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  // A hostile name: it must come back in the events exactly as it went in.
  const oneSecond = path.join(dir, '<img src=x onerror=alert(1)> "tone".wav');
  execFileSync('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', oneSecond, 'synth', '1', 'sine', '440', 'vol', '0.5']);
  const sweep = path.join(dir, 'sweep.wav');
  execFileSync('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', sweep, 'synth', '8', 'sine', '200-3000', 'vol', '0.5']);

  keepSinkResponsive(t, server, 'tarn_a');
  keepSinkResponsive(t, server, 'tarn_b');
  const bridge = await startBridge(t);
  const events = await playbackEvents(t, bridge);

  // Both null sinks, the server's default marked.
  const devices = await ok(bridge, 'list_audio_devices');
  assert.deepEqual(
    devices.map((d) => [d.id, d.name, d.isDefault]),
    [['PulseAudio:tarn_a', 'Tarn_A', true], ['PulseAudio:tarn_b', 'Tarn_B', false]],
  );
  assert.equal(devices[0].channels, 2);

  // A one-second file: started, the position advances, then the end-of-file stop.
  await ok(bridge, 'audio_load', loadArgs(oneSecond, kRate));
  await ok(bridge, 'audio_play', { startFileFrame: null });
  await settled('Started', () => events.find((e) => e.type === 'Started'));
  assert.deepEqual(events.find((e) => e.type === 'Started').payload, {
    file_path: oneSecond, file_sample_rate: kRate, total_file_frames: kRate,
  });
  await settled('the position to advance', async () => {
    const state = await engineState(bridge);
    return state.status === 'playing' && state.fileFrame > 0;
  });
  await settled('the end of the file', () => events.find((e) => e.type === 'Stopped'));
  assert.deepEqual(events.find((e) => e.type === 'Stopped').payload, { reason: { type: 'EndOfFile' } });
  assert.equal((await engineState(bridge)).status, 'stopped');

  // A loop over the first quarter second: wraps counted 1, 2.
  events.length = 0;
  await ok(bridge, 'audio_set_loop', { start: 0, end: 12000, enabled: true });
  await ok(bridge, 'audio_play', { startFileFrame: 0 });
  await settled('two loop wraps', () => events.filter((e) => e.type === 'LoopReached').length >= 2);
  const loops = events.filter((e) => e.type === 'LoopReached').slice(0, 2);
  assert.deepEqual(loops.map((e) => e.payload), [
    { loop_count: 1, loop_start_file_frame: 0 },
    { loop_count: 2, loop_start_file_frame: 0 },
  ]);
  await ok(bridge, 'audio_stop');
  await settled('the user stop', () => events.find((e) => e.type === 'Stopped'));
  assert.deepEqual(events.find((e) => e.type === 'Stopped').payload, { reason: { type: 'UserRequest' } });
  await ok(bridge, 'audio_set_loop', { enabled: false });

  // The sweep at -6 dB; the server's default moves to the other sink, and the
  // output follows it with the same gain.
  await ok(bridge, 'audio_set_gain', { gainDb: -6.0206 });
  await ok(bridge, 'audio_load', loadArgs(sweep, 8 * kRate));
  await ok(bridge, 'audio_play', { startFileFrame: 0 });
  await settled('playing', async () => (await engineState(bridge)).fileFrame > kRate / 4);
  pactl(server, 'set-default-sink', 'tarn_b');
  await settled('the switch', async () => {
    const logs = await ok(bridge, 'audio_get_debug_logs');
    return logs.some((line) => line.startsWith('デバイス切り替え完了'));
  });
  const before = (await engineState(bridge)).fileFrame;
  const recorded = await record(server, 'tarn_b', 2);
  // What was recorded was played between `before` and now; a loaded machine may start
  // the recorder late, so the search runs to where the play is now, not a fixed span.
  const after = (await engineState(bridge)).fileFrame;
  const left = recorded.filter((_, i) => i % 2 === 0);
  // The part of the recording where the signal is (the server may start with silence).
  const start = left.findIndex((x) => Math.abs(x) > 0.05);
  assert.ok(start >= 0, 'the new sink plays nothing');

  const source = execFileSync('sox', [sweep, '-t', 'f32', '-c', '1', '-'], { maxBuffer: 64 << 20 });
  const sourceLeft = new Float32Array(source.buffer, source.byteOffset, Math.floor(source.length / 4));
  // A starved recorder or player can drop a block now and then, and on a machine whose
  // every core is busy, often; one clean stretch of the recording, matched in shape and
  // level, shows the output followed the move.
  const tried = [];
  let matched = false;
  for (let offset = start + 2400; offset + 4096 <= left.length && tried.length < 8 && !matched; offset += 4096) {
    const piece = left.slice(offset, offset + 4096);
    const { best, bestLag } = bestCorrelation(sourceLeft, piece, before - kRate / 2, after + kRate / 2);
    const level = 20 * Math.log10(rms(piece) / rms(sourceLeft.slice(bestLag, bestLag + piece.length)));
    tried.push(`correlation ${best.toFixed(3)} at ${bestLag - before} frames after ${before}, level ${level.toFixed(2)} dB`);
    matched = best > 0.9 && Math.abs(level + 6.02) < 1.0;
  }
  assert.ok(tried.length > 0, 'too short a recording');
  assert.ok(matched, tried.join('; '));
  await ok(bridge, 'audio_stop');
});

// The latency the server has set up for each sink, in microseconds.
function configuredLatency(server) {
  const latency = {};
  let sink = null;
  for (const line of pactl(server, 'list', 'sinks').split('\n')) {
    const name = /^\s*Name: (\S+)/.exec(line);
    if (name) sink = name[1];
    const figures = /^\s*Latency: \d+ usec, configured (\d+) usec/.exec(line);
    if (figures && sink) latency[sink] = Number(figures[1]);
  }
  return latency;
}

// A sink that no client asks for a short latency renders seconds ahead, and a stream
// that joins it is heard only once that has run out. The player holds the open
// device's sink at its plays' latency, and moves the hold with the device.
test('the open device\'s sink is held at a short latency, so that a play is heard at once', async (t) => {
  const server = await startSoundServer(t);
  process.env.PULSE_SERVER = server;
  const kShort = 100_000;
  assert.ok(configuredLatency(server).tarn_a > kShort, 'the idle server already runs short blocks');

  const bridge = await startBridge(t);
  await settled('the default sink held short', () => configuredLatency(server).tarn_a < kShort);
  const corked = pactl(server, 'list', 'sink-inputs').match(/Corked: (yes|no)/g);
  assert.deepEqual(corked, ['Corked: yes'], 'the hold plays nothing');

  await ok(bridge, 'set_audio_device', { deviceId: 'PulseAudio:tarn_b' });
  await settled('the hold to move with the device', () => {
    const latency = configuredLatency(server);
    return latency.tarn_b < kShort && latency.tarn_a > kShort;
  });
});

test('playback waits for a sound server that is not there yet, then plays on it', async (t) => {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-late-server-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const socket = path.join(dir, 'native');
  process.env.PULSE_SERVER = `unix:${socket}`;
  const tone = path.join(dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', tone, 'synth', '0.5', 'sine', '440', 'vol', '0.5']);

  const bridge = await startBridge(t);
  const events = await playbackEvents(t, bridge);
  const listing = await invoke(bridge, 'list_audio_devices');
  assert.match(listing.err, /^出力デバイス一覧の取得に失敗: /);
  // The engine lives on: it answers, and a play says why it cannot start.
  assert.equal((await engineState(bridge)).status, 'stopped');
  await ok(bridge, 'audio_load', loadArgs(tone, kRate / 2));
  await ok(bridge, 'audio_play', { startFileFrame: 0 });
  // The engine also reports the missing server when it starts, which this stream hears
  // or not depending on which came first; the play's own error is the one looked for.
  const playError = () =>
    events.find((e) => e.type === 'Error' && JSON.parse(e.payload.message).code === 'rustError.playback.play');
  await settled('the play error', playError);
  assert.deepEqual(JSON.parse(playError().payload.message), {
    code: 'rustError.playback.play', detail: 'デフォルト出力デバイスが見つかりません',
  });

  const server = await startSoundServer(t, socket);
  keepSinkResponsive(t, server, 'tarn_a');
  await settled('the devices', async () => 'ok' in (await invoke(bridge, 'list_audio_devices')));
  await settled('the engine on the new server', async () => {
    const logs = await ok(bridge, 'audio_get_debug_logs');
    return logs.some((line) => line.startsWith('デバイス切り替え完了'));
  });
  await ok(bridge, 'audio_play', { startFileFrame: 0 });
  await settled('the end of the file', () => events.find((e) => e.type === 'Stopped'));
  assert.ok(events.find((e) => e.type === 'Started'));
  assert.deepEqual(events.find((e) => e.type === 'Stopped').payload, { reason: { type: 'EndOfFile' } });
});

test('a page hears the events of a play it asked for through the shell interface', { timeout: 300_000 }, async (t) => {
  const server = await startSoundServer(t);
  process.env.PULSE_SERVER = server;
  keepSinkResponsive(t, server, 'tarn_a');
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-page-play-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const file = path.join(dir, "<img src=x onerror=alert(1)>'; --.wav");
  execFileSync('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', file, 'synth', '0.3', 'sine', '440', 'vol', '0.5']);

  const bridge = await startBridge(t);
  const context = await openBrowser(t);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('dialog', (dialog) => pageErrors.push(`dialog: ${dialog.message()}`));
  await page.goto(bridge.url);
  await readEngineStateInPage(page);
  const heard = await page.evaluate(async (args) => {
    const events = [];
    const ended = new Promise((resolve) => {
      window.__tarn.listen('audio:playback-event', (event) => {
        events.push(event.payload);
        if (event.payload.type === 'Stopped') resolve();
      });
    });
    await window.__tarn.invoke('audio_load', args);
    await window.__tarn.invoke('audio_play', { startFileFrame: null });
    await ended;
    const state = await window.__engineState();
    return { events, state };
  }, loadArgs(file, 0.3 * kRate));
  assert.deepEqual(heard.events.map((e) => e.type), ['Started', 'Stopped']);
  assert.equal(heard.events[0].payload.file_path, file);
  assert.deepEqual(heard.events[1].payload, { reason: { type: 'EndOfFile' } });
  assert.equal(heard.state.status, 'stopped');
  assert.deepEqual(pageErrors, []);
});
