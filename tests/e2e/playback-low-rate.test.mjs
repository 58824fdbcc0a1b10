// Files at 1 and 2 Hz played through tarn2-bridge on a private PulseAudio server,
// the bridge allowed 1 GB of address space beyond what it holds once started: at
// these rates one file frame stands for tens of thousands of output frames, and a
// play must hold no more for it than for any other file, and end at once on a
// stop. The files are the ones kept with the playback fuzz harness
// (tests/fuzz/regressions/playback_feeder).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { test } from 'node:test';

import { engineState, ok, playbackEvents, until } from './engine.mjs';
import { freshDir, keepSinkResponsive, repoRoot, startBridge, startSoundServer } from './harness.mjs';

const kAddressSpace = 1 << 30;
// Every thread reserves its stack in the address space, and each thread that
// allocates may reserve a heap of its own (64 MiB): a started bridge already holds
// about a gigabyte, more or less with how its threads happened to start. So the
// limit is set once it has started, that much above what it then holds, and the
// stacks are made smaller, so that a slow start of many threads at once stays
// within what the machine gives.
const kThreadStack = 2 << 20;
const kMaxGrowth = 50 << 20;
// The name the feeder thread carries while it runs.
const kFeederThread = 'tarn2-feeder';
const kFiles = ['mono-2hz.wav', 'stereo-1hz.wav', 'octo-1hz.wav'];

function shellQuote(text) {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

// The bridge, started through prlimit with small stacks: a wrapper that the harness
// starts in its place.
async function smallStackBridge(t) {
  const real = path.resolve(repoRoot, process.env.TARN2_BRIDGE ?? 'build/src/tarn2-bridge');
  const dir = await freshDir(t, 'tarn2-low-rate-');
  const wrapper = path.join(dir, 'limited-bridge');
  writeFileSync(wrapper, `#!/bin/sh\nexec prlimit --stack=${kThreadStack} -- ${shellQuote(real)} "$@"\n`, { mode: 0o755 });
  process.env.TARN2_BRIDGE = wrapper;
  return startBridge(t);
}

// Holds the bridge, once it answers, to `kAddressSpace` beyond the address space it then holds.
async function limitAddressSpace(t, bridge) {
  await engineState(bridge);
  const held = statusBytes(bridge.pid, 'VmSize');
  execFileSync('prlimit', [`--pid=${bridge.pid}`, `--as=${held + kAddressSpace}`]);
  t.diagnostic(`address space held once started: ${(held / 2 ** 20).toFixed(0)} MiB`);
}

// The layout audio_load is given, read from the file's 44-byte header.
function loadArgs(file) {
  const h = readFileSync(file).subarray(0, 44);
  const channels = h.readUInt16LE(22);
  return {
    path: file, fileType: 'wav', sampleRate: h.readUInt32LE(24), channels, bitDepth: h.readUInt16LE(34),
    encoding: 'pcm', totalFileFrames: h.readUInt32LE(40) / (2 * channels), dataOffset: 44, bigEndian: false,
  };
}

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
function statusBytes(pid, field) {
  const match = new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  assert.ok(match, `${field} missing from /proc/${pid}/status`);
  return Number(match[1]) * 1024;
}

// Starts a new peak: VmHWM falls back to the present resident size.
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

function feederRunning(pid) {
  return readdirSync(`/proc/${pid}/task`).some((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim() === kFeederThread;
    } catch {
      return false; // a thread that ended while the list was read
    }
  });
}

test('low-rate files play with little memory and end their feeder on a stop, within 1 GB of address space more than a started bridge holds', async (t) => {
  const server = await startSoundServer(t);
  process.env.PULSE_SERVER = server;
  keepSinkResponsive(t, server);
  const bridge = await smallStackBridge(t);
  let ended = null;
  bridge.exit.then((how) => {
    ended = how;
  });
  const events = await playbackEvents(t, bridge);
  await limitAddressSpace(t, bridge);

  for (const name of kFiles) {
    await playAndStop(t, bridge, events, name).catch(async (error) => {
      // A bridge that aborted shows as a connection cut short; say so when its end is known.
      const how = await Promise.race([bridge.exit, new Promise((resolve) => setImmediate(resolve, null))]);
      error.message = `${name}: ${how ? `the bridge ended (${how.signal ?? how.code}): ` : ''}${error.message}`;
      throw error;
    });
  }
  assert.equal(ended, null, `the bridge ended: ${JSON.stringify(ended)}`);
});

// Plays one file for two file frames, stops it, and checks what it held and how soon it ended.
async function playAndStop(t, bridge, events, name) {
  const file = path.join(repoRoot, 'tests', 'fuzz', 'regressions', 'playback_feeder', name);
  const args = loadArgs(file);
  events.length = 0;
  resetPeak(bridge.pid);
  const before = statusBytes(bridge.pid, 'VmRSS');

  await ok(bridge, 'audio_load', args);
  await ok(bridge, 'audio_play', { startFileFrame: null });
  await until(`${name}: Started`, () => events.find((e) => e.type === 'Started'));
  // Two file frames played: one to two seconds of output at these rates, many
  // blocks of the feeder, each of which once stood for a whole chunk of the file.
  await until(`${name}: two file frames played`, async () => {
    const state = await engineState(bridge);
    return state.status === 'playing' && state.fileFrame >= 2;
  });
  assert.ok(feederRunning(bridge.pid), `${name}: no ${kFeederThread} thread while playing`);

  const asked = performance.now();
  await ok(bridge, 'audio_stop');
  const [stopped, feederEnd] = await Promise.all([
    until(`${name}: the user stop`, () => events.find((e) => e.type === 'Stopped' && e.payload.reason.type === 'UserRequest')),
    until(`${name}: the feeder's end`, () => !feederRunning(bridge.pid)),
  ]);
  const growth = statusBytes(bridge.pid, 'VmHWM') - before;
  const stopMs = stopped.value.at - asked;
  const feederMs = feederEnd.at - asked;
  t.diagnostic(`${name}: peak growth ${(growth / 1024).toFixed(0)} KiB; Stopped after ${stopMs.toFixed(1)} ms, ` +
    `feeder ended after ${feederMs.toFixed(1)} ms`);
  assert.ok(growth < kMaxGrowth, `${name}: the play grew the bridge by ${growth} bytes`);
  assert.equal((await engineState(bridge)).status, 'stopped');
}
