// Benchmark of the view styles in the file list. Prints one line per figure:
//   - a view style applied to 100,000 analysed rows: time from choosing it to the list
//     showing the result (and to the rows in view showing it, which a long list has
//     answered first), the first time and again, against the 500 ms goal and against
//     the back end's own `filter_file_list` of the same request asked directly over HTTP in
//     the same run, its body written beforehand and its reply taken as bytes (the goal row
//     says how much of it is the page's part);
//   - a search typed into the list's search box over those rows with the style active:
//     time from the end of the 150 ms debounce to the list showing the result, against
//     the 250 ms goal and against matching the same names in the page without a list.
// Usage: bench-viewstyle.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { kWideViewport, launchChromium, median, ms, openPage, post, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRows = Number(process.env.BENCH_ROWS ?? 100_000);
const kRuns = 5;
const kDebounceMs = 150;

// Every third row is 48 kHz; one row in ten has a loudness under -23 LUFS.
const kStyle = {
  id: 'bench-style', name: 'bench', displayType: 'showMatched', matchMode: 'all', isFavorite: false, createdAt: 0, updatedAt: 0,
  conditions: [{ id: 'c', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 48000 }, highlightStyle: { backgroundColor: '#22c55e80', textColor: null } }],
};

/** A POST of a body already written, on a connection of its own; resolves with the reply's bytes. */
function postBytes(bridge, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1', port: bridge.port, method: 'POST', path: route, agent: false,
        headers: { 'Content-Type': 'application/json', 'Content-Length': body.length, 'X-Tarn-Token': bridge.token },
      },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve(Buffer.concat(chunks)));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const home = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-viewstyle-'));
let bridge = null;
let browser = null;
try {
  bridge = await startBridge(bridgePath, home);
  const file = path.join(home, 'takes');
  browser = await launchChromium();
  const page = await openPage(browser, bridge, {
    viewport: kWideViewport,
    ready: () => window.__tarnTabs?.getActiveFileList()?.getViewStyleManager(),
    readyTimeout: 20_000,
  });

  // Analysed rows, restored as a reopened list document restores them (complete, so that
  // no metadata request runs beside the measurements).
  await page.evaluate(
    async ([path, n, style]) => {
      const list = window.__tarnTabs.getActiveFileList();
      const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
      const rows = Array.from({ length: n }, (_, i) => ({
        id: `row-${i}`, name: `take ${i} ${i % 7 === 0 ? 'stereo' : 'mono'}.wav`, size: 1600 + i, lastModified: 1_700_000_000_000 + i, fullPath: `${path}/${i}.wav`,
        gain: 0, initialGain: 0, status: 'ready',
        audioInfo: {
          fileType: 'wav', sampleRate: i % 3 === 0 ? 48000 : 44100, bitDepth: 16, channels: 1, duration: 1, encoding: 'pcm', totalSamples: 8000, dataStartOffset: 44,
          channelMask: null, metadata: null, bitRate: null, lufs: i % 10 === 0 ? -30 : -20, truePeak: -1, samplePeak: -1.2, anomalyInfo: { hasAnomalies: false, events: [], summary },
        },
      }));
      list.appendRestoredRows(rows, []);
      const manager = list.getViewStyleManager();
      await manager.reorder([...manager.getPresets(), style]);
    },
    [file, kRows, kStyle],
  );
  // The request the page sends for this style: every value each row has (the page sends
  // the same texts whatever the style reads).
  const evalFiles = await page.evaluate(() => window.__tarnTabs.getActiveFileList().getAllRows().map((r) => {
    const info = r.audioInfo;
    return [r.id, {
      name: r.name, size: Math.ceil(r.size / 1024), lastModified: r.lastModified, hasLoop: false, hasClip: false, hasDistortion: false, hasNonZeroCross: false, hasSilence: false,
      hasChannelMismatch: false, gain: r.gain, duration: info.duration, sampleRate: info.sampleRate, bitDepth: info.bitDepth, channels: info.channels,
      fileType: info.fileType, encoding: info.encoding, lufs: info.lufs, truePeak: info.truePeak, samplePeak: info.samplePeak,
    }];
  }));
  const expected = Math.ceil(kRows / 3);

  // Reference: the back end's own answer for the same rows, asked directly over HTTP with
  // the body written beforehand and the reply taken as bytes (the back end's part alone);
  // and the same with node writing the body with JSON.stringify and reading the reply with
  // JSON.parse (the figure earlier runs printed).
  const body = Buffer.from(JSON.stringify({ files: evalFiles, preset: kStyle, searchText: '' }));
  const direct = [];
  const directJson = [];
  for (let i = 0; i < kRuns; i += 1) {
    let t0 = performance.now();
    const reply = await postBytes(bridge, '/invoke/filter_file_list', body);
    direct.push(performance.now() - t0);
    if (!reply.subarray(0, 6).equals(Buffer.from('{"ok":'))) throw new Error(`filter_file_list failed: ${reply.subarray(0, 200)}`);
    t0 = performance.now();
    const res = await post(bridge, '/invoke/filter_file_list', { files: evalFiles, preset: kStyle, searchText: '' });
    JSON.parse(res.body);
    directJson.push(performance.now() - t0);
  }

  // The first choice comes once the list has settled: the rows' texts are written ahead in
  // the page's idle turns after they are added (the references above gave it the time; this
  // waits for what is left, and says how much that was).
  const ahead = await page.evaluate(async () => {
    const list = window.__tarnTabs.getActiveFileList();
    const left = list.rowsNotWrittenAhead();
    const t0 = performance.now();
    while (list.rowsNotWrittenAhead() > 0 && performance.now() - t0 < 10_000) await new Promise((r) => setTimeout(r, 20));
    return { left, waited: performance.now() - t0, unwritten: list.rowsNotWrittenAhead() };
  });
  console.log(`rows written ahead before the first choice: ${kRows - ahead.unwritten} of ${kRows} (${ahead.left} still to write after the reference runs, done ${ms(ahead.waited)} later)`);

  // Choosing the style (and no style in between) until the drawn rows show the result; and
  // until the rows in view do (every drawn row a match, each with its cell colour).
  const apply = [];
  const inView = [];
  for (let i = 0; i < kRuns; i += 1) {
    const [took, viewTook] = await page.evaluate(async ([id, want]) => {
      const list = window.__tarnTabs.getActiveFileList();
      const manager = list.getViewStyleManager();
      manager.select(null);
      await new Promise((r) => requestAnimationFrame(() => r()));
      const t0 = performance.now();
      manager.select(id);
      let viewAt = null;
      const viewShown = () => {
        const drawn = Array.from(document.querySelectorAll('.tab-panel .file-list-body tr[data-id]'));
        return drawn.length >= 20 && drawn.every((tr) => list.getItem(tr.dataset.id)?.audioInfo?.sampleRate === 48000 && tr.querySelector('.col-sample-rate .has-text-color'));
      };
      await new Promise((resolve) => {
        const check = () => {
          if (viewAt === null && viewShown()) viewAt = performance.now();
          const first = document.querySelector('.tab-panel .file-list-body tr[data-id]');
          if (list.getStatus().visibleFiles === want && first && list.getItem(first.dataset.id)?.audioInfo?.sampleRate === 48000) resolve();
          else requestAnimationFrame(check);
        };
        check();
      });
      // Until the frame that shows it has been drawn.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const end = performance.now();
      return [end - t0, (viewAt ?? end) - t0];
    }, [kStyle.id, expected]);
    apply.push(took);
    inView.push(viewTook);
  }
  // The first choice adds to each row's text written ahead what the style reads; later
  // ones reuse the texts of rows that did not change.
  const first = apply[0];
  const a = median(apply.slice(1));
  const d = median(direct);
  const dj = median(directJson);
  console.log(`apply a style to ${kRows} rows, first time: result shown after ${ms(first)} (${(first / 500).toFixed(2)}× the 500 ms goal, ${(first / d).toFixed(2)}× the back end's own filter_file_list ${ms(d)})`);
  console.log(`apply a style to ${kRows} rows again: result shown after ${ms(a)} (${(a / 500).toFixed(2)}× the 500 ms goal, ${(a / d).toFixed(2)}× the back end's own filter_file_list ${ms(d)}), median of ${kRuns - 1}`);
  const v = median(inView.slice(1));
  console.log(`apply a style to ${kRows} rows: the rows in view show the result after ${ms(inView[0])} the first time, ${ms(v)} again (${(v / 500).toFixed(2)}× the 500 ms goal, ${(v / d).toFixed(2)}× the back end's own filter_file_list ${ms(d)}), median of ${kRuns - 1}`);
  console.log(
    `goal row: applying a view style, ${kRows} rows: ${ms(first)} the first time, ${ms(a)} again (${(first / 500).toFixed(2)}× and ${(a / 500).toFixed(2)}× the 500 ms goal: ` +
      `${a <= 500 ? 'met' : 'not met'}; the rows in view show it after ${ms(v)} (${(v / 500).toFixed(2)}× the goal); the back end's own filter_file_list of the same request ${ms(d)}, ${(d / 500).toFixed(2)}× the goal; the page's part ${ms(Math.max(0, a - d))})`,
  );
  console.log(
    `the back end's filter_file_list of the same ${(body.length / 1e6).toFixed(1)} MB request over HTTP: ${ms(d)} with the body written beforehand and the reply taken as bytes; ` +
      `${ms(dj)} with node's JSON.stringify of the request and JSON.parse of the reply (the reference of earlier runs), median of ${kRuns}`,
  );

  // Typing in the search box with the style active: from the end of the debounce.
  const input = page.locator('.tab-panel .file-list-search-input');
  const search = [];
  const matchOnly = [];
  for (const [i, text] of ['stereo', 'mono', 'take 1', '-stereo', 'take 2 OR take 3'].entries()) {
    await input.fill('');
    await page.evaluate(() => window.__tarnTabs.getActiveFileList().clearSearch());
    const took = await page.evaluate(async (text) => {
      const list = window.__tarnTabs.getActiveFileList();
      const before = list.getStatus().visibleFiles;
      const box = document.querySelector('.tab-panel .file-list-search-input');
      box.value = text;
      const t0 = performance.now();
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => {
        const check = () => (list.getStatus().visibleFiles !== before ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, text);
    search.push(took - kDebounceMs);
    // Reference: the same names matched in the page alone, with no list behind them.
    matchOnly.push(await page.evaluate((text) => {
      const names = window.__tarnTabs.getActiveFileList().getAllRows().map((r) => r.name);
      const words = text.split(' OR ').map((w) => w.trim().toLowerCase());
      const t0 = performance.now();
      let n = 0;
      for (const name of names) {
        const lower = name.toLowerCase();
        if (words.some((w) => (w.startsWith('-') ? !lower.includes(w.slice(1)) : lower.includes(w)))) n += 1;
      }
      return n >= 0 ? performance.now() - t0 : 0;
    }, text));
    if (i === 0) await page.waitForTimeout(200);
  }
  const s = median(search);
  const m = median(matchOnly);
  console.log(`search ${kRows} rows with the style active: result shown ${ms(s)} after the 150 ms debounce (${(s / 250).toFixed(2)}× the 250 ms goal, ${(s / m).toFixed(1)}× matching the names alone ${ms(m)}), median of ${search.length}`);
  await page.close();
} finally {
  await browser?.close();
  if (bridge) await stopBridge(bridge);
  await rm(home, { recursive: true, force: true });
}
