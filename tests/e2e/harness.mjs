// Shared pieces of the end-to-end tests: start tarn2-bridge on a free port with its own
// empty home, talk to it over plain HTTP, and open pages in Debian's Chromium.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, openSync, writeSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// playwright-core is installed with the front end's packages.
const requireFromFrontend = createRequire(path.join(repoRoot, 'frontend', 'package.json'));

// Bounds for a start or a stop that never comes, not measures of speed: on a machine whose
// every core is busy, a start takes many times what it takes on an idle one.
const kStartTimeoutMs = 60_000;
const kStopTimeoutMs = 30_000;
// The bound of every browser wait that names none of its own (a navigation, a click, an
// element to show): Playwright's 30 s is short for a page load on a busy machine.
const kBrowserWaitMs = 180_000;
const kChromium = '/usr/bin/chromium';
const kChromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function bridgePath() {
  const configured = process.env.TARN2_BRIDGE ?? 'build/src/tarn2-bridge';
  return path.resolve(repoRoot, configured);
}

// Each test's clean-ups run in reverse order of setting up, so the browser closes its
// connections before the bridge is asked to stop, and folders go after their users.
const cleanups = new WeakMap();

function onCleanup(t, release) {
  let stack = cleanups.get(t);
  if (!stack) {
    stack = [];
    cleanups.set(t, stack);
    t.after(async () => {
      while (stack.length > 0) await stack.pop()();
    });
  }
  stack.push(release);
}

/** A folder of the test's own, removed when the test ends. */
export async function freshDir(t, prefix) {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  onCleanup(t, () => rm(dir, { recursive: true, force: true }));
  return dir;
}

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      reject(new Error(`tarn2-bridge printed no address within ${kStartTimeoutMs} ms\n${stderr}`));
    }, kStartTimeoutMs);
    const finish = (settle) => {
      clearTimeout(timer);
      child.off('exit', onExit);
      settle();
    };
    const onExit = (code, signal) =>
      finish(() => reject(new Error(`tarn2-bridge ended (${signal ?? code}) before printing its address\n${stderr}`)));
    child.once('exit', onExit);
    child.once('error', (error) => finish(() => reject(error)));
    // Later lines are read and dropped so that the bridge never blocks on a full pipe.
    lines.once('line', (line) => finish(() => resolve(line)));
  });
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), kStopTimeoutMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

/**
 * Starts tarn2-bridge with `--port 0` and a fresh home; it is stopped when the test ends.
 * Options: `env` (added to the environment, e.g. a language), `home` (reuse the home of an
 * earlier run, to start again on its settings).
 * Resolves with { url, origin, port, token, home, dataDir, stop, pid, exit }.
 */
export async function startBridge(t, { env = {}, home: givenHome } = {}) {
  const executable = bridgePath();
  if (!existsSync(executable)) {
    throw new Error(`${executable} does not exist: build it first, or set TARN2_BRIDGE`);
  }
  const home = givenHome ?? (await freshDir(t, 'tarn2-e2e-home-'));
  const child = spawn(executable, ['--port', '0'], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  onCleanup(t, () => stopProcess(child));
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const line = await firstLine(child);
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s&#]+)$/.exec(line);
  if (!match) throw new Error(`tarn2-bridge printed an unexpected first line: ${JSON.stringify(line)}`);
  const [, port, token] = match;
  return {
    url: line,
    origin: `http://127.0.0.1:${port}`,
    port: Number(port),
    token,
    home,
    dataDir: path.join(home, '.local', 'share', 'com.queldar.tarn2'),
    stop: () => stopProcess(child),
    pid: child.pid,
    /** Resolves with { code, signal } when the bridge has ended. */
    exit,
  };
}

/** One plain HTTP request; nothing is added that the caller did not ask for. */
export function request(bridge, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      // No keep-alive: an idle pooled connection would hold up the bridge's shutdown.
      { host: '127.0.0.1', port: bridge.port, method, path: target, headers, agent: false },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          text += chunk;
        });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
        // An answer cut short (its connection closed before the announced length) fails
        // the call at once instead of leaving it pending forever.
        res.on('error', reject);
        res.on('close', () => {
          if (!res.complete) reject(new Error(`${method} ${target}: the answer was cut short`));
        });
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** Calls a command the way the page does; resolves with the parsed {ok} or {err} reply. */
export async function invoke(bridge, command, args = {}) {
  const res = await request(bridge, {
    method: 'POST',
    path: `/invoke/${command}`,
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify(args),
  });
  if (res.status !== 200) throw new Error(`POST /invoke/${command} answered ${res.status}: ${res.body}`);
  return JSON.parse(res.body);
}

/** Opens headless Chromium with a fresh profile (and any further `args`); closed when the test ends. */
export async function openBrowser(t, { args = [] } = {}) {
  let chromium;
  try {
    ({ chromium } = requireFromFrontend('playwright-core'));
  } catch {
    throw new Error('playwright-core is not installed: run scripts/install-deps');
  }
  const profile = await freshDir(t, 'tarn2-e2e-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args: [...kChromiumArgs, ...args],
  });
  onCleanup(t, () => context.close());
  context.setDefaultTimeout(kBrowserWaitMs);
  return context;
}

/** Runs Debian's sox to make a fixture; its complaints come back in the thrown error. */
export function sox(...args) {
  execFileSync('sox', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

/**
 * A valid 16-bit PCM WAV at 8 kHz, written directly (thousands are made in a moment):
 * `frames` frames of `channels` interleaved channels; interleaved sample i is `sample(i)`,
 * by default amplitude·sin(i / period).
 */
export function pcmWav({ channels = 1, frames = 64, amplitude = 8000, period = 4, sample = (i) => Math.round(amplitude * Math.sin(i / period)) } = {}) {
  const data = frames * 2 * channels;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000 * channels, 28);
  b.writeUInt16LE(2 * channels, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < frames * channels; i += 1) b.writeInt16LE(sample(i), 44 + i * 2);
  return b;
}

/**
 * Writes a 16-bit stereo 48 kHz WAV whose header declares `bytes` of samples, all of
 * them a hole in the file: gigabytes to read through without taking the disk's room.
 */
export function sparseWav(file, bytes) {
  const header = pcmWav({ channels: 2, frames: 0 });
  header.writeUInt32LE(36 + bytes, 4);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(192000, 28);
  header.writeUInt32LE(bytes, 40);
  const fd = openSync(file, 'w');
  writeSync(fd, header);
  ftruncateSync(fd, 44 + bytes);
  closeSync(fd);
}

/**
 * Opens the main page of `bridge` in a fresh Chromium and waits for its ready state,
 * closing the one-time welcome popup like a user when it shows (on a fresh home).
 * Page errors are collected in `errors`. Resolves with { page, errors, context }.
 */
export async function openMainPage(t, bridge, { welcome = true, onPage } = {}) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  onPage?.(page, errors);
  await page.goto(bridge.url);
  await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: kStartTimeoutMs });
  if (welcome) {
    const ok = page.locator('.info-popup-ok-btn');
    await ok.waitFor({ timeout: kStartTimeoutMs });
    await ok.click();
  }
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: kStartTimeoutMs });
  return { page, errors, context };
}

/**
 * Starts a bridge in English, lets `change` edit its stored settings before the page
 * reads them, and opens its main page; page errors fail the test at its end.
 * Resolves with { bridge, page }.
 */
export async function openEnglishMain(t, change = () => {}) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const stored = (await invoke(bridge, 'get_config')).ok;
  change(stored);
  assert.ok('ok' in (await invoke(bridge, 'set_config', { config: stored })));
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  return { bridge, page };
}

/** Drops `paths` on a window through the bridge's window model, as the desktop would. */
export async function dropPaths(bridge, paths, window = 'main') {
  await postDrop(bridge, { paths }, window);
}

/** Drops files named by a "text/uri-list", as a desktop drop names them (any bytes). */
export async function dropUriList(bridge, uris, window = 'main') {
  await postDrop(bridge, { uris }, window);
}

async function postDrop(bridge, body, window) {
  const res = await request(bridge, {
    method: 'POST',
    path: `/windows/${window}/drop`,
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200, res.body);
}

/**
 * Starts a private PulseAudio server with the null sinks tarn_a and tarn_b (at `socket`
 * when given) for the test's length; resolves with its address for PULSE_SERVER. The
 * server lives as long as a child that waits for its input to close.
 */
export async function startSoundServer(t, socket) {
  const env = socket ? { ...process.env, TARN2_PULSE_SOCKET: socket } : process.env;
  const child = spawn(path.join(repoRoot, 'scripts', 'with-pulseaudio'), ['sh', '-c', 'echo "$PULSE_SERVER"; exec cat >/dev/null'], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const server = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`with-pulseaudio ended (${code})`)));
  });
  onCleanup(
    t,
    () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  );
  return server;
}

// A null sink left to itself renders in large blocks, which delays the start of every
// play by most of a second; a low-latency reader of its monitor keeps it working in
// small ones, as a sound card would.
export function keepSinkResponsive(t, server, sink = 'tarn_a') {
  const child = spawn('parec', [`--device=${sink}.monitor`, '--raw', '--latency-msec=5'], {
    env: { ...process.env, PULSE_SERVER: server },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  onCleanup(t, () => child.kill('SIGTERM'));
}
