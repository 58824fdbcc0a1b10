// Benchmark of working with a long list. Prints one line per figure: the time from a key
// or a header click to the next drawn frame for selecting all 100,000 rows and for sorting
// them by name (natural order) and by loudness, against the 250 ms goal, against a key that
// changes nothing measured the same way (an empty frame), and, for the sorts, against a
// plain Array sort of the same names in the same page.
// Usage: bench-list-interaction.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { kWideViewport, launchChromium, median, ms, openPage, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRows = Number(process.env.BENCH_ROWS ?? 100_000);
const kGoalMs = 250;
const kRepeats = 3;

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
  const bridge = await startBridge(bridgePath, home);
  const browser = await launchChromium();
  try {
    const folder = path.join(home, 'takes');
    const page = await openPage(browser, bridge, { viewport: kWideViewport });

    // Analysed rows with names that need the natural order (mixed case, digit runs of
    // several lengths) and varied loudness, restored as a reopened list document restores
    // them: complete, so that no metadata request runs beside the measurements.
    await page.evaluate(
      ([path, n]) => {
        const list = window.__tarnTabs.getActiveFileList();
        const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
        const rows = Array.from({ length: n }, (_, i) => ({
          id: `row-${i}`, name: `${i % 3 ? 'Take' : 'take'} ${(i * 7919) % n} mix${i % 13}.wav`, size: 1600 + i, lastModified: 1_700_000_000_000 + i,
          fullPath: `${path}/${i}.wav`, gain: 0, initialGain: 0, status: 'ready',
          audioInfo: {
            fileType: 'wav', sampleRate: 8000, bitDepth: 16, channels: 1, duration: 0.1, encoding: 'pcm', totalSamples: 800, dataStartOffset: 44,
            channelMask: null, metadata: null, bitRate: null, lufs: -30 + ((i * 37) % 200) / 10, truePeak: -1, samplePeak: -1.2, anomalyInfo: { hasAnomalies: false, events: [], summary },
          },
        }));
        list.appendRestoredRows(rows, []);
      },
      [folder, kRows],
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
    console.log(
      `goal row: sort by name, ${kRows} rows: ${ms(byName)} (${(byName / kGoalMs).toFixed(2)}× the ${kGoalMs} ms goal: ${byName <= kGoalMs ? 'met' : 'not met'}; ` +
        `${(byName / plainSort).toFixed(2)}× a plain localeCompare sort of the same names ${ms(plainSort)}, ${(byName / empty).toFixed(2)}× an empty frame ${ms(empty)})`,
    );
  } finally {
    await browser.close();
    await stopBridge(bridge);
    await rm(home, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
