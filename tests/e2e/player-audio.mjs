// What the player's end-to-end test and benchmark need of the sound server: a private
// PulseAudio server with its null sinks, a responsive reader of a sink's monitor, a
// recording of the monitor, and the main page opened in Chromium with files dropped in.

import { spawn } from 'node:child_process';

import { openMainPage, startBridge, startSoundServer } from './harness.mjs';

export const kRate = 48000;

/** Starts the server for the test; resolves with its address (also set as PULSE_SERVER). */
export async function startPulse(t) {
  const server = await startSoundServer(t);
  process.env.PULSE_SERVER = server;
  return server;
}

/** Records the monitor of `sink` as interleaved stereo floats until `stop()` or `seconds`. */
export function startRecording(server, { sink = 'tarn_a', seconds = 10, onData } = {}) {
  const child = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', `--rate=${kRate}`, '--channels=2', '--raw', '--latency-msec=5'], {
    env: { ...process.env, PULSE_SERVER: server },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const wanted = seconds * kRate * 2 * 4;
  const chunks = [];
  let got = 0;
  child.stdout.on('data', (c) => {
    chunks.push(c);
    got += c.length;
    onData?.(c);
    if (got >= wanted) child.kill('SIGTERM');
  });
  const done = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', () => resolve(Buffer.concat(chunks)));
  });
  return {
    stop: () => {
      child.kill('SIGTERM');
      return done;
    },
    done,
  };
}

/** Opens the main page on a bridge that plays on `server`, past the welcome popup. */
export async function openMain(t) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const opened = await openMainPage(t, bridge, {
    onPage: (page, errors) => page.on('dialog', (dialog) => errors.push(`dialog: ${dialog.message()}`)),
  });
  return { bridge, ...opened };
}

/** Waits until every row of the active list is analysed. */
export async function waitReady(page, count) {
  await page.waitForFunction(
    (n) => {
      const rows = window.__tarnTabs?.getActiveFileList()?.getAllRows() ?? [];
      return rows.length === n && rows.every((r) => r.status === 'ready');
    },
    count,
    { timeout: 150_000 },
  );
}

/** Polls `check` until it answers something truthy, which it resolves with. */
export async function until(what, check, timeout = 100_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export { engineState } from './engine.mjs';
export { dropPaths as drop, keepSinkResponsive, sox } from './harness.mjs';
