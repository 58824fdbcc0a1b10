// Benchmark of the file list. Prints one line per figure:
//   - 100,000 analysed rows with thumbnails, scrolled by the wheel and by dragging the
//     scroll bar: median and worst frame, against the 16.7 ms frame budget and against the
//     frames of the same page left idle in the same run; and the rows in the document
//     against the rows in view plus the overscan;
//   - 10,000 small files dropped on the window: time to the first row and to all rows,
//     against the back end's own folder listing of the same files, and the longest task
//     on the page's thread.
// Usage: bench-filelist.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const [bridgePath] = process.argv.slice(2);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(path.join(repoRoot, 'frontend', 'package.json'))('playwright-core');
const kRows = Number(process.env.BENCH_ROWS ?? 100_000);
const kDropFiles = Number(process.env.BENCH_DROP_FILES ?? 10_000);
const kBudgetMs = 16.7;
const kOverscan = 20;

function post(bridge, route, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: bridge.port, method: 'POST', path: route, agent: false, headers: { 'Content-Type': 'application/json', ...headers } },
      (res) => {
        let text = '';
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

async function startBridge(home) {
  const child = spawn(bridgePath, ['--port', '0'], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), LANGUAGE: 'en' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('tarn2-bridge ended before printing its address')));
  });
  const [, port, token] = /:(\d+)\/\?token=(\S+)$/.exec(line);
  return { child, url: line, port: Number(port), token };
}

async function stopBridge(bridge) {
  await new Promise((resolve) => {
    bridge.child.once('exit', resolve);
    bridge.child.kill('SIGTERM');
  });
}

function tinyWav(frames = 64) {
  const data = frames * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < frames; i += 1) b.writeInt16LE(Math.round(8000 * Math.sin(i / 4)), 44 + i * 2);
  return b;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

async function openPage(browser, bridge) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(bridge.url);
  await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 30_000 });
  const ok = page.locator('.info-popup-ok-btn');
  await ok.waitFor({ timeout: 10_000 }).then(() => ok.click(), () => {});
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 10_000 });
  return page;
}

// Frame intervals on the page while `act` runs.
async function frames(page, act) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    window.__frameLoop = true;
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__frameLoop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await act();
  return page.evaluate(() => {
    window.__frameLoop = false;
    return window.__frames.slice(1);
  });
}

async function scrollBench(browser, bridge, dir) {
  const file = path.join(dir, 'tone.wav');
  await writeFile(file, tinyWav(8000));
  const page = await openPage(browser, bridge);
  const started = performance.now();
  page.on('console', (m) => { if (m.text().startsWith('[bench]')) console.error(m.text()); });
  // Rows are added as a drop would add them and given their analysis at once, so the
  // analysis queue finds nothing to do; their metadata requests are let finish first.
  await page.evaluate(
    async ([path, n]) => {
      const list = window.__tarnTabs.getActiveFileList();
      const peaks = { channels: [{ min: Float32Array.from({ length: 200 }, (_, i) => -Math.abs(Math.sin(i / 7))), max: Float32Array.from({ length: 200 }, (_, i) => Math.abs(Math.sin(i / 5))) }] };
      const entries = Array.from({ length: n }, (_, i) => ({ path, name: `row ${i}.wav`, gain: 0 }));
      const rows = list.addFilesWithPath(entries, true, true);
      for (const row of rows) {
        list.updateItem(row.id, {
          status: 'ready',
          audioInfo: {
            fileType: 'wav', sampleRate: 8000, bitDepth: 16, channels: 1, duration: 1, encoding: 'pcm', totalSamples: 8000, dataStartOffset: 44,
            channelMask: null, metadata: null, bitRate: 128, lufs: -20, truePeak: -1, samplePeak: -1.2, waveform: peaks,
            anomalyInfo: { hasAnomalies: false, events: [], summary: { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 } },
          },
        });
      }
    },
    [file, kRows],
  );
  console.error(`[bench] ${kRows} rows added after ${ms(performance.now() - started)}`);
  // The rows' metadata requests go on in the background meanwhile, as after a real drop.
  await page.waitForTimeout(2000);
  const box = await page.locator('.tab-panel .file-list-table-container').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

  const idle = await frames(page, () => page.waitForTimeout(1500));
  const wheel = await frames(page, async () => {
    for (let i = 0; i < 120; i += 1) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(16);
    }
  });
  const drawnAfterWheel = await page.locator('.tab-panel tr[data-id]').count();
  // Headless Chromium shows no scroll bars: a thumb drag is played as what it does, the
  // scroll position following the pointer in proportion, one step per frame.
  await page.evaluate(() => (document.querySelector('.tab-panel .file-list-table-container').scrollTop = 0));
  const drag = await frames(page, async () => {
    for (let i = 1; i <= 100; i += 1) {
      await page.evaluate((f) => {
        const c = document.querySelector('.tab-panel .file-list-table-container');
        c.scrollTop = f * (c.scrollHeight - c.clientHeight);
      }, i / 100);
      await page.waitForTimeout(16);
    }
  });
  const scrolled = await page.evaluate(() => document.querySelector('.tab-panel .file-list-table-container').scrollTop);
  const inView = Math.ceil(box.height / 33);
  const drawn = Math.max(drawnAfterWheel, await page.locator('.tab-panel tr[data-id]').count());
  const idleMedian = median(idle);
  // This machine's own speed: one screenful plus overscan of the same rows drawn from
  // scratch into a table of their own and laid out, the least a frame after a jump does.
  const screenful = median(await page.evaluate(async (count) => {
    const list = window.__tarnTabs.getActiveFileList();
    const rows = list.getAllRows();
    const times = [];
    for (let k = 0; k < 7; k += 1) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const table = document.createElement('table');
      table.className = 'file-list-table';
      const body = document.createElement('tbody');
      body.className = 'file-list-body';
      table.appendChild(body);
      const host = document.querySelector('.tab-panel .file-list-table-container');
      const t0 = performance.now();
      for (let i = 0; i < count; i += 1) body.appendChild(list.createRowElement(rows[(k * 997 + i) % rows.length]));
      host.appendChild(table);
      void table.offsetHeight;
      times.push(performance.now() - t0);
      table.remove();
    }
    return times;
  }, Math.ceil(box.height / 33) + 2 * kOverscan));
  for (const [name, list] of [['wheel', wheel], ['scroll-bar drag', drag]]) {
    const med = median(list);
    const worst = Math.max(...list);
    console.log(
      `scroll ${kRows} rows by ${name}: median frame ${ms(med)} (${(med / kBudgetMs).toFixed(2)}× the 16.7 ms budget, ${(med / idleMedian).toFixed(2)}× idle ${ms(idleMedian)}, ${(med / screenful).toFixed(2)}× drawing a screenful from scratch ${ms(screenful)}), worst ${ms(worst)} (${(worst / 50).toFixed(2)}× the 50 ms limit), ${list.length} frames`,
    );
  }
  console.log(`rows in the document: ${drawn} of ${kRows} (${(drawn / (inView + 2 * kOverscan)).toFixed(2)}× the ${inView} in view plus ${2 * kOverscan} overscan); the scroll-bar drag reached ${scrolled} px`);
  await page.close();
}

async function dropBench(browser, bridge, dir) {
  const folder = path.join(dir, 'drop');
  await import('node:fs/promises').then((fs) => fs.mkdir(folder));
  const wav = tinyWav();
  for (let i = 0; i < kDropFiles; i += 500) {
    await Promise.all(Array.from({ length: Math.min(500, kDropFiles - i) }, (_, k) => writeFile(path.join(folder, `take${i + k}.wav`), wav)));
  }
  const headers = { 'X-Tarn-Token': bridge.token };
  const t0 = performance.now();
  const listed = JSON.parse((await post(bridge, '/invoke/list_audio_files_batch', { directories: [folder], recursive: false }, headers)).body);
  const listingMs = performance.now() - t0;
  if (!Array.isArray(listed.ok)) throw new Error(`list_audio_files_batch failed: ${JSON.stringify(listed)}`);

  const page = await openPage(browser, bridge);
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: false });
    window.__dropAt = null;
    window.__firstRowAt = null;
    window.__allRowsAt = null;
    const list = window.__tarnTabs.getActiveFileList();
    list.on('file-added', () => {
      const n = list.getAllRows().length;
      if (n === 1) window.__firstRowAt = performance.now();
    });
    list.on('status-changed', (s) => {
      if (s.totalFiles >= 10000 && window.__allRowsAt === null) window.__allRowsAt = performance.now();
    });
  });
  await page.evaluate(() => (window.__dropAt = performance.now()));
  await post(bridge, '/windows/main/drop', { paths: [folder] }, headers);
  await page.waitForFunction((n) => window.__tarnTabs.getActiveFileList().getAllRows().length >= n, kDropFiles, { timeout: 120_000, polling: 100 });
  const r = await page.evaluate(() => ({ first: window.__firstRowAt - window.__dropAt, all: window.__allRowsAt - window.__dropAt, longest: Math.max(0, ...window.__longTasks) }));
  console.log(`drop ${kDropFiles} files: first rows after ${ms(r.first)} (${(r.first / 1000).toFixed(2)}× the 1 s goal)`);
  console.log(`drop ${kDropFiles} files: all rows listed after ${ms(r.all)} (${(r.all / 10000).toFixed(2)}× the 10 s goal, ${(r.all / listingMs).toFixed(1)}× the back end's own listing ${ms(listingMs)})`);
  console.log(`drop ${kDropFiles} files: longest task on the page's thread ${ms(r.longest)} (${(r.longest / 100).toFixed(2)}× the 100 ms limit)`);
  await page.close();
}

const home = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-filelist-'));
let bridge = null;
let browser = null;
try {
  bridge = await startBridge(home);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
  await scrollBench(browser, bridge, home);
  await dropBench(browser, bridge, home);
} finally {
  await browser?.close();
  if (bridge) await stopBridge(bridge);
  await rm(home, { recursive: true, force: true });
}
