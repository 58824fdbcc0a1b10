// Benchmark of the export dialog. Prints one line per figure:
//   - opening the dialog over 10,000 rows until it is drawn: median of five openings,
//     against the 500 ms goal and against opening it over 10 rows in the same run;
//   - a real export of the 5 changed files among those 10,000 rows: rows redrawn per file
//     event (the goal is 1: only the event's own row), and the rows in the document.
// Usage: bench-export-page.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, median, openPage, post, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRows = 10_000;
const kSmallRows = 10;
const kChanged = 5;
const kGoalMs = 500;
const kOpenings = 5;

const root = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-export-page-'));
const bridge = await startBridge(bridgePath, root);
const browser = await launchChromium();
try {
  const source = path.join(root, 'source.wav');
  const out = path.join(root, 'out');
  mkdirSync(out);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', source, 'synth', '0.2', 'sine', '440'], { stdio: 'ignore' });

  const page = await openPage(browser, bridge, { query: '&window=main&export-probe', ready: () => window.__tarnExport, readyTimeout: 30_000 });

  // Rows as the list hands them over; the first few carry a gain, so only they change.
  const openOver = (count, changed) =>
    page.evaluate(async ([n, k, file]) => {
      const audio = { channels: 2, bitDepth: 16, encoding: 'pcm', sampleRate: 44100, bitRate: 1411, duration: 0.2 };
      const rows = Array.from({ length: n }, (_, i) => ({ id: `r${i}`, name: `take ${i}.wav`, path: file, audio, gain: i < k ? -1 : 0 }));
      const started = performance.now();
      await window.__tarnExport.openExportDialog(rows);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - started;
    }, [count, changed, source]);
  const close = () => page.evaluate(() => document.querySelector('.export-close-btn').click());

  const small = [];
  const large = [];
  for (let i = 0; i < kOpenings; i += 1) {
    small.push(await openOver(kSmallRows, 0));
    await close();
    large.push(await openOver(kRows, 0));
    await close();
  }
  const smallMs = median(small);
  const largeMs = median(large);
  console.log(`export dialog over ${kRows} rows: ${largeMs.toFixed(1)} ms to draw (median of ${kOpenings}); ${(largeMs / kGoalMs).toFixed(2)} x the ${kGoalMs} ms goal; ${(largeMs / smallMs).toFixed(2)} x opening over ${kSmallRows} rows (${smallMs.toFixed(1)} ms)`);

  // A real export of the changed rows: count the rows drawn again while it runs.
  await openOver(kRows, kChanged);
  const answer = post(bridge, '/dialogs/answer', { paths: [out] });
  await answer;
  await page.click('.export-browse');
  await page.waitForFunction((f) => document.querySelector('.export-output-dir').value === f, out);
  await page.click('[data-target="changedOnly"]');
  await page.evaluate(() => {
    window.redraws = 0;
    window.fileEvents = 0;
    void window.__tarn.listen('export:event', (e) => {
      if (e.payload.fileId) window.fileEvents += 1;
    });
    new MutationObserver((records) => {
      for (const r of records) if (r.target instanceof HTMLElement && r.target.classList.contains('export-row')) window.redraws += 1;
    }).observe(document.querySelector('.export-vlist-rows'), { subtree: true, childList: true });
  });
  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelector('.export-start').textContent === 'Export' && document.querySelector('.export-result-text').textContent !== '', null, { timeout: 120_000 });
  const { redraws, fileEvents, inDocument } = await page.evaluate(() => ({
    redraws: window.redraws,
    fileEvents: window.fileEvents,
    inDocument: document.querySelectorAll('.export-row').length,
  }));
  console.log(`export dialog file events: ${(redraws / Math.max(1, fileEvents)).toFixed(2)} rows redrawn per file event (${redraws} redraws for ${fileEvents} events; goal 1.00); ${inDocument} of ${kRows} rows in the document`);
} finally {
  await browser.close();
  await stopBridge(bridge);
  await rm(root, { recursive: true, force: true });
}
