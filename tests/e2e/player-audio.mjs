// What the player's end-to-end test and benchmark need of the sound server: a private
// PulseAudio server with its null sinks, a responsive reader of a sink's monitor, a
// recording of the monitor, and the main page opened in Chromium with files dropped in.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

import { openBrowser, repoRoot, request, startBridge } from './harness.mjs';

export const kRate = 48000;

/** Starts the server for the test; resolves with its address (also set as PULSE_SERVER). */
export async function startPulse(t) {
  const child = spawn(path.join(repoRoot, 'scripts', 'with-pulseaudio'), ['sh', '-c', 'echo "$PULSE_SERVER"; exec cat >/dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const server = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`with-pulseaudio ended (${code})`)));
  });
  t.after(
    () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  );
  process.env.PULSE_SERVER = server;
  return server;
}

// A null sink left to itself renders in large blocks; a low-latency reader of its monitor
// keeps it working in small ones, as a sound card would.
export function keepSinkResponsive(t, server, sink = 'tarn_a') {
  const child = spawn('parec', [`--device=${sink}.monitor`, '--raw', '--latency-msec=5'], {
    env: { ...process.env, PULSE_SERVER: server },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  t.after(() => child.kill('SIGTERM'));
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

export function sox(...args) {
  execFileSync('sox', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

/** Opens the main page on a bridge that plays on `server`, past the welcome popup. */
export async function openMain(t) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('dialog', (dialog) => errors.push(`dialog: ${dialog.message()}`));
  await page.goto(bridge.url);
  await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 20_000 });
  const ok = page.locator('.info-popup-ok-btn');
  await ok.waitFor({ timeout: 10_000 });
  await ok.click();
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 10_000 });
  return { bridge, page, errors, context };
}

export async function drop(bridge, paths) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/windows/main/drop',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths }),
  });
  assert.equal(res.status, 200, res.body);
}

/** Waits until every row of the active list is analysed. */
export async function waitReady(page, count) {
  await page.waitForFunction(
    (n) => {
      const rows = window.__tarnTabs?.getActiveFileList()?.getAllRows() ?? [];
      return rows.length === n && rows.every((r) => r.status === 'ready');
    },
    count,
    { timeout: 30_000 },
  );
}
