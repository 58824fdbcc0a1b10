// What the page benchmarks share: tarn2-bridge started on a private home, raw requests to
// it, Chromium through playwright-core and the app's page opened to its ready state, and
// small helpers for the figures. Each benchmark keeps its own measurements.

import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { pcmWav } from '../tests/e2e/harness.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const { chromium } = createRequire(path.join(repoRoot, 'frontend', 'package.json'))('playwright-core');

export const kChromiumArgs = ['--no-sandbox', '--disable-gpu', '--no-first-run'];
export const kWideViewport = { width: 1400, height: 900 };

/**
 * Starts tarn2-bridge on a free port with `home` as its home and data folder. The page
 * speaks English unless `language` says otherwise; `language: null` leaves the caller's
 * environment as it is.
 */
export async function startBridge(bridgePath, home, { language = 'en' } = {}) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') };
  if (language !== null) env.LANGUAGE = language;
  const child = spawn(bridgePath, ['--port', '0'], { cwd: home, env, stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('tarn2-bridge ended before printing its address')));
  });
  const [, port, token] = /:(\d+)\/\?token=(\S+)$/.exec(line);
  return { child, url: line, origin: `http://127.0.0.1:${port}`, port: Number(port), token };
}

export async function stopBridge(bridge) {
  if (bridge.child.exitCode !== null || bridge.child.signalCode !== null) return;
  await new Promise((resolve) => {
    bridge.child.once('exit', resolve);
    bridge.child.kill('SIGTERM');
  });
}

/** A JSON POST to the bridge with its token, on a connection of its own: { status, body }. */
export function post(bridge, route, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1', port: bridge.port, method: 'POST', path: route, agent: false,
        headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token, ...headers },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: kChromiumArgs });
}

/**
 * Opens the app's page and waits until it is ready, dismissing the welcome popup of a
 * first start. `ready` is a page-side predicate that must also hold (a global the
 * benchmark needs, say); `query` is appended to the page's address; `viewport` and
 * `extraHTTPHeaders` go to the new page as they are.
 */
export async function openPage(browser, bridge, { viewport, extraHTTPHeaders, query = '', ready = null, readyTimeout = 10_000 } = {}) {
  const options = {};
  if (viewport) options.viewport = viewport;
  if (extraHTTPHeaders) options.extraHTTPHeaders = extraHTTPHeaders;
  const page = await browser.newPage(options);
  await page.goto(`${bridge.url}${query}`);
  await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 30_000 });
  const ok = page.locator('.info-popup-ok-btn');
  await ok.waitFor({ timeout: 10_000 }).then(() => ok.click(), () => {});
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: readyTimeout });
  if (ready) await page.waitForFunction(ready, null, { timeout: readyTimeout });
  return page;
}

/**
 * A mono 16-bit 8 kHz WAV file of `frames` frames; `sample(i)` gives each frame's value
 * (silence without it).
 */
export function tinyWav(frames, sample = null) {
  return pcmWav({ frames, sample: sample ?? (() => 0) });
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const ms = (v) => `${v.toFixed(1)} ms`;
export const sleep = (millis) => new Promise((resolve) => setTimeout(resolve, millis));

/** Starts collecting the page's long tasks into `window.__longTasks`. */
export function watchLongTasks(page) {
  return page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: false });
  });
}
