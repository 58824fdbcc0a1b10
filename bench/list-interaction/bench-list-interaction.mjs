// Benchmark of working with a long list. Prints one line per figure: the time from a key
// or a header click to the next drawn frame for selecting all 100,000 rows and for sorting
// them by name (natural order) and by loudness, against the 250 ms goal, against a key that
// changes nothing measured the same way (an empty frame), and, for the sorts, against a
// plain Array sort of the same names in the same page.
// Usage: bench-list-interaction.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const [bridgePath] = process.argv.slice(2);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(path.join(repoRoot, 'frontend', 'package.json'))('playwright-core');
const kRows = Number(process.env.BENCH_ROWS ?? 100_000);
const kGoalMs = 250;
const kRepeats = 3;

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
  return { child, url: line };
}

function tinyWav(frames = 800) {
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
  return b;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

// Arms a one-shot probe: from the next key or click on the page to the frame after it.
function armProbe(page, type) {
  return page.evaluate((eventType) => {
    window.__probe = new Promise((resolve) => {
      document.addEventListener(
        eventType,
        () => {
          const t0 = performance.now();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
        },
        { capture: true, once: true },
      );
    });
  }, type);
}

const probeResult = (page) => page.evaluate(() => window.__probe);

async function main() {
  const home = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-interaction-'));
  const bridge = await startBridge(home);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
  try {
    const file = path.join(home, 'tone.wav');
    await writeFile(file, tinyWav());
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(bridge.url);
    await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 30_000 });
    const ok = page.locator('.info-popup-ok-btn');
    await ok.waitFor({ timeout: 10_000 }).then(() => ok.click(), () => {});
    await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 10_000 });

    // Analysed rows with names that need the natural order (mixed case, digit runs of
    // several lengths) and varied loudness, added as a drop would add them.
    await page.evaluate(
      ([path, n]) => {
        const list = window.__tarnTabs.getActiveFileList();
        const entries = Array.from({ length: n }, (_, i) => ({ path, name: `${i % 3 ? 'Take' : 'take'} ${(i * 7919) % n} mix${i % 13}.wav`, gain: 0 }));
        const rows = list.addFilesWithPath(entries, true, true);
        rows.forEach((row, i) => {
          list.updateItem(row.id, {
            status: 'ready',
            audioInfo: {
              fileType: 'wav', sampleRate: 8000, bitDepth: 16, channels: 1, duration: 0.1, encoding: 'pcm', totalSamples: 800, dataStartOffset: 44,
              channelMask: null, metadata: null, bitRate: null, lufs: -30 + ((i * 37) % 200) / 10, truePeak: -1, samplePeak: -1.2,
              anomalyInfo: { hasAnomalies: false, events: [], summary: { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 } },
            },
          });
        });
      },
      [file, kRows],
    );
    await page.waitForTimeout(3000);
    await page.locator('.tab-panel tr[data-id]').first().click();

    const measure = async (type, act) => {
      const times = [];
      for (let i = 0; i < kRepeats; i += 1) {
        await armProbe(page, type);
        await act();
        times.push(await probeResult(page));
        await page.waitForTimeout(200);
      }
      return median(times);
    };
    // The reference frame: a key the list does nothing with, measured the same way.
    const empty = await measure('keydown', () => page.keyboard.press('Shift'));
    const selectAll = await measure('keydown', async () => {
      await page.keyboard.press('Control+a');
    });
    const selected = await page.evaluate(() => window.__tarnTabs.getActiveFileList().getStatus().selectedFiles);
    if (selected !== kRows) throw new Error(`select all selected ${selected} of ${kRows}`);
    const sortBy = (cls) => measure('click', () => page.locator(`.tab-panel thead th.${cls}`).click());
    const byName = await sortBy('col-name');
    const byLufs = await sortBy('col-lufs');
    const plainSort = await page.evaluate(() => {
      const names = window.__tarnTabs.getActiveFileList().getAllRows().map((r) => r.name);
      const t0 = performance.now();
      names.sort((a, b) => a.localeCompare(b));
      return performance.now() - t0;
    });

    const line = (what, v, extra = '') =>
      console.log(`${what} ${kRows} rows: ${ms(v)} from the input to the next frame (${(v / kGoalMs).toFixed(2)}× the ${kGoalMs} ms goal, ${(v / empty).toFixed(2)}× an empty frame of ${ms(empty)}${extra})`);
    line('select all', selectAll);
    line('sort by name (natural order)', byName, `, ${(byName / plainSort).toFixed(2)}× a plain localeCompare sort of the names, ${ms(plainSort)}`);
    line('sort by LUFS', byLufs, `, ${(byLufs / plainSort).toFixed(2)}× a plain localeCompare sort of the names`);
  } finally {
    await browser.close();
    await new Promise((resolve) => {
      bridge.child.once('exit', resolve);
      bridge.child.kill('SIGTERM');
    });
    await rm(home, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
