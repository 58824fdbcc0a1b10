// Benchmark of the detail panel and the anomaly marks, in Chromium against tarn2-bridge on a
// private PulseAudio server (run under scripts/with-pulseaudio, which sets PULSE_SERVER).
// A file whose analysis finds 100,000 clip events, and a clean file of the same length as
// the reference in the same run. Prints, each as the median of five and against its aim:
//   - a click on the row to the drawn detail panel (aim 100 ms);
//   - the longest main-thread task from that click to the drawn panel (aim 50 ms);
//   - a double click on the row to the drawn large waveform with its anomaly overlay (aim 100 ms).
// Usage: bench-detail-panel.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, median, openPage, post, sleep, startBridge, stopBridge, tinyWav } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kEvents = Number(process.env.TARN2_BENCH_EVENTS ?? 100_000);
// Two full-scale samples every 500 frames: each pair is one clip event, further from the
// next than the 480 frames within which the analysis merges events.
const kPeriod = 500;
const kFrames = kEvents * kPeriod;
const kRuns = 5;
const kAims = { panel: 100, task: 50, waveform: 100 };

if (!process.env.PULSE_SERVER) {
  console.log('bench_detail_panel: no PULSE_SERVER (run it under scripts/with-pulseaudio)');
  process.exit(1);
}

const quietTone = (i) => Math.round(2000 * Math.sin(i / 7));
const clipped = (i) => (i % kPeriod < 2 ? 32767 : quietTone(i));

/** The renderer main thread's longest task (ms) in a trace, between two page clock times. */
function longestTask(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents;
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const marks = events.filter((e) => e.name === 'bench:from' || e.name === 'bench:to');
  const from = Math.min(...marks.filter((e) => e.name === 'bench:from').map((e) => e.ts));
  const to = Math.max(...marks.filter((e) => e.name === 'bench:to').map((e) => e.ts));
  let longest = 0;
  for (const e of events) {
    if (e.ph !== 'X' || (e.name !== 'RunTask' && e.name !== 'ThreadControllerImpl::RunTask') || (main && (e.pid !== main.pid || e.tid !== main.tid))) continue;
    if (e.ts + e.dur < from || e.ts > to) continue;
    longest = Math.max(longest, e.dur / 1000);
  }
  return longest;
}

/** In the page: a click on the row, then the first frame after the panel shows its issues. */
async function timePanel(page, browser, name) {
  await page.evaluate(() => window.__tarnTabs.getActiveFileList().clearSelection());
  await sleep(300);
  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] });
  const row = page.locator('tr[data-id]').filter({ hasText: name }).locator('.col-name');
  const box = await row.boundingBox();
  // The listeners are in place before the click is sent.
  await page.evaluate((file) => void (window.__benchDone = new Promise((resolve) => {
    let clickedAt = null;
    document.addEventListener('mousedown', () => {
      clickedAt = performance.now();
      performance.mark('bench:from');
    }, { capture: true, once: true });
    const check = () => {
      const drawn = clickedAt !== null && document.querySelector('#detail-panel .detail-section[data-section="basic"] .detail-value')?.textContent === file
        && document.querySelector('#detail-panel .anomaly-summary-line');
      if (!drawn) return requestAnimationFrame(check);
      // The frame that shows it: the next one has been painted.
      requestAnimationFrame(() => setTimeout(() => {
        performance.mark('bench:to');
        resolve(performance.now() - clickedAt);
      }, 0));
    };
    requestAnimationFrame(check);
  })), name);
  await page.mouse.click(box.x + 10, box.y + box.height / 2);
  const took = await page.evaluate(() => window.__benchDone);
  const trace = await browser.stopTracing();
  return { took, task: longestTask(trace) };
}

/** In the page: a double click on the row, then the first frame with the waveform and its overlay. */
async function timeWaveform(page, name, events) {
  await page.evaluate(() => window.__tarnPlayer.stopAndClear());
  await sleep(300);
  const row = page.locator('tr[data-id]').filter({ hasText: name }).locator('.col-name');
  const box = await row.boundingBox();
  await page.evaluate((withEvents) => void (window.__benchDone = new Promise((resolve) => {
    let startedAt = null;
    const renders = window.__tarnPlayer.panel.waveform.renderCount;
    document.addEventListener('dblclick', () => (startedAt = performance.now()), { capture: true, once: true });
    const check = () => {
      const overlay = document.querySelector('.playback-waveform .waveform-anomaly-overlay');
      const drawn = startedAt !== null && window.__tarnPlayer.panel.waveform.renderCount > renders && overlay
        && (!withEvents || overlay.querySelector('.anomaly-region'));
      if (!drawn) return requestAnimationFrame(check);
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - startedAt), 0));
    };
    requestAnimationFrame(check);
  })), events);
  await page.mouse.dblclick(box.x + 10, box.y + box.height / 2);
  return page.evaluate(() => window.__benchDone);
}

const root = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-detail-'));
const bridge = await startBridge(bridgePath, root);
const browser = await launchChromium();
try {
  const files = { events: path.join(root, 'clip-events.wav'), clean: path.join(root, 'clean.wav') };
  await writeFile(files.events, tinyWav(kFrames, clipped));
  await writeFile(files.clean, tinyWav(kFrames, quietTone));
  const page = await openPage(browser, bridge, { viewport: { width: 1400, height: 900 }, ready: () => window.__tarnPlayer, readyTimeout: 30_000 });
  // The anomaly display on and the detail panel shown, as a user would have them.
  await page.locator('.anomaly-highlight-btn').click();
  await page.locator('.detail-toggle-btn').click();
  await post(bridge, '/windows/main/drop', { paths: [files.events, files.clean] });
  await page.waitForFunction(() => {
    const rows = window.__tarnTabs.getActiveFileList().getAllRows();
    return rows.length === 2 && rows.every((r) => r.status === 'ready');
  }, null, { timeout: 120_000 });
  const found = await page.evaluate(() => window.__tarnTabs.getActiveFileList().getAllRows().find((r) => r.name === 'clip-events.wav').audioInfo.anomalyInfo.events.length);
  console.log(`file with ${found} clip events (${kFrames} frames); reference: a clean file of the same length`);

  const measure = async (name, events) => {
    const panel = [];
    const task = [];
    const waveform = [];
    for (let i = 0; i < kRuns; i += 1) {
      const p = await timePanel(page, browser, name);
      panel.push(p.took);
      task.push(p.task);
      waveform.push(await timeWaveform(page, name, events));
    }
    return { panel: median(panel), task: median(task), waveform: median(waveform) };
  };
  const withEvents = await measure('clip-events.wav', true);
  const clean = await measure('clean.wav', false);
  await page.evaluate(() => window.__tarnPlayer.stopAndClear());
  const line = (label, key) =>
    console.log(`${label}: ${withEvents[key].toFixed(1)} ms (median of ${kRuns}; aim ${kAims[key]} ms: ${(withEvents[key] / kAims[key]).toFixed(2)}×); clean file ${clean[key].toFixed(1)} ms; events/clean ${(withEvents[key] / Math.max(clean[key], 0.1)).toFixed(2)}×`);
  line('click to drawn detail panel', 'panel');
  line('longest main-thread task until drawn', 'task');
  line('double click to drawn large waveform with overlay', 'waveform');
} finally {
  await browser.close();
  await stopBridge(bridge);
  await rm(root, { recursive: true, force: true });
}
