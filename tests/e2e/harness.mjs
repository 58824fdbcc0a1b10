// Shared pieces of the end-to-end tests: start tarn2-bridge on a free port with its own
// empty home, talk to it over plain HTTP, and open pages in Debian's Chromium.

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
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

const kStartTimeoutMs = 20_000;
const kStopTimeoutMs = 5_000;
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

async function freshDir(t, prefix) {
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
 * Resolves with { url, origin, port, token, home, dataDir, stop, pid }.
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

/** Opens headless Chromium with a fresh profile; closed when the test ends. */
export async function openBrowser(t) {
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
    args: kChromiumArgs,
  });
  onCleanup(t, () => context.close());
  return context;
}
