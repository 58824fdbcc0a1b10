// Benchmark of reopening a list document. Prints one line per figure:
//   - a 10,000-entry document opened from the list menu: the time until its rows are in
//     the list and drawn, against the 1.5 s goal and against the page only reading and
//     parsing the same document in the same run;
//   - the background check of the same open: its time and its calls to the back end, against
//     the back end checking the same entries itself in calls of 200 (no page in between);
//   - the longest task on the page's thread meanwhile.
// Every file is analysed first, so the check finds the cache's results, as after a save.
// Usage: bench-list-documents.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { kWideViewport, launchChromium, ms, openPage, post, startBridge, stopBridge, tinyWav, watchLongTasks } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kEntries = Number(process.env.BENCH_ENTRIES ?? 10_000);
const kBatch = 200;
const kGoalMs = 1500;
// Seven tones of different pitch, so that the files are not all alike.
const takeWav = (seed) => tinyWav(256, (i) => Math.round(8000 * Math.sin((i * (1 + (seed % 7))) / 4)));

async function command(bridge, name, args) {
  const reply = JSON.parse((await post(bridge, `/invoke/${name}`, args)).body);
  if (!('ok' in reply)) throw new Error(`${name} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** The files, analysed once so that the cache holds them, and the document a save would write. */
async function makeDocument(bridge, dir) {
  const folder = path.join(dir, 'files');
  await mkdir(folder);
  const paths = Array.from({ length: kEntries }, (_, i) => path.join(folder, `take ${i}.wav`));
  for (let i = 0; i < kEntries; i += 500) await Promise.all(paths.slice(i, i + 500).map((p, k) => writeFile(p, takeWav(i + k))));
  const files = new Array(kEntries);
  // Every file has the same layout: one header serves them all.
  const header = await command(bridge, 'parse_audio_header', { path: paths[0] });
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < kEntries; i = next++) {
      const p = paths[i];
      const { size, mtimeMs } = await stat(p);
      const modifiedAt = Math.floor(mtimeMs / 1000);
      const reply = await command(bridge, 'analyze_audio_cached', { path: p, fileHint: { fileSize: size, modifiedAt } });
      const r = reply.result;
      files[i] = {
        filePath: p,
        gain: (i % 13) / 10,
        fileSize: size,
        lastModified: modifiedAt,
        audioInfo: { fileType: header.fileType, sampleRate: header.sampleRate, bitDepth: header.bitDepth, channels: header.channels, duration: header.duration, encoding: header.encoding, totalSamples: header.totalSamples, dataStartOffset: header.dataOffset, bitRate: header.bitRate, channelMask: header.channelMask },
        loudness: { lufs: r.integratedLufs, truePeak: r.truePeakDbtp, samplePeak: r.samplePeakDb },
        anomalySummary: { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 },
      };
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  const ids = await command(bridge, 'get_cache_ids_batch', { paths });
  ids.forEach(({ cacheId }, i) => {
    if (typeof cacheId === 'number') files[i].dbCacheId = cacheId;
  });
  const hash = await command(bridge, 'get_detection_config_hash', { detectionConfig: { silenceEnabled: true, anomalyEnabled: true, ...(await command(bridge, 'get_config', {})).analysis.thresholds } });
  const doc = { version: 2, createdAt: '2026-01-01T00:00:00.000Z', savedAt: '2026-01-01T00:00:00.000Z', detectionConfigHash: hash, anomalyDetectionEnabled: false, detectionSettings: { detection: {}, thresholds: {} }, files };
  const docPath = path.join(dir, `bench ${kEntries}.trn2`);
  await writeFile(docPath, JSON.stringify(doc));
  return { doc, docPath };
}

/** The back end checking the same entries itself, in calls of 200, one after the other. */
async function backendCheck(bridge, doc) {
  const t0 = performance.now();
  for (let i = 0; i < doc.files.length; i += kBatch) {
    const entries = doc.files.slice(i, i + kBatch).map((e) => ({ path: e.filePath, dbCacheId: e.dbCacheId ?? null, expectedSize: e.fileSize, expectedModifiedAt: e.lastModified }));
    const results = await command(bridge, 'verify_and_fetch_batch', { entries, configChanged: false });
    if (results.some((r) => r.status !== 'valid')) throw new Error(`the check did not find every file in the cache: ${JSON.stringify(results.find((r) => r.status !== 'valid'))}`);
  }
  return performance.now() - t0;
}

async function reopenBench(browser, bridge, doc, docPath, checkMs) {
  // The desktop shell hands replies over without HTTP: any compression of large replies
  // by the bridge (a cost of the test shell only) is kept out of the figures.
  const page = await openPage(browser, bridge, { viewport: kWideViewport, extraHTTPHeaders: { 'Accept-Encoding': 'identity' } });
  // The floor: the page reading and parsing the same document, nothing else.
  const readMs = await page.evaluate(async (p) => {
    const t0 = performance.now();
    JSON.parse(await window.__tarn.invoke('load_trn2_file', { path: p }));
    return performance.now() - t0;
  }, docPath);

  const verifyCalls = [];
  page.on('request', (req) => {
    if (req.url().includes('/invoke/verify_and_fetch_batch')) verifyCalls.push(JSON.parse(req.postData() ?? '{}').entries?.length ?? 0);
  });
  await post(bridge, '/dialogs/answer', { paths: [docPath] });
  await watchLongTasks(page);
  await page.evaluate((n) => {
    window.__shownAt = null;
    window.__checkedAt = null;
    window.__openAt = performance.now();
    const watch = () => {
      const tabs = window.__tarnTabs;
      const list = tabs.getActiveFileList();
      const shown = list.getAllRows().length === n && list.getDrawnRowCount() > 0;
      if (shown && window.__shownAt === null) window.__shownAt = performance.now();
      if (window.__shownAt !== null && !list.documents.isOpening()) {
        window.__checkedAt = performance.now();
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    void window.__tarnTabs.getActiveFileList().openSession();
  }, doc.files.length);
  await page.waitForFunction(() => window.__checkedAt !== null, null, { timeout: 300_000, polling: 100 });
  const r = await page.evaluate(() => ({
    shown: window.__shownAt - window.__openAt,
    checked: window.__checkedAt - window.__openAt,
    longest: Math.max(0, ...window.__longTasks),
    analysing: window.__tarnTabs.getActiveFileList().getStatus().analyzingCount,
  }));
  const biggest = Math.max(...verifyCalls);
  console.log(`reopen ${kEntries} entries: rows shown after ${ms(r.shown)} (${(r.shown / kGoalMs).toFixed(2)}× the 1.5 s goal, ${(r.shown / readMs).toFixed(1)}× reading and parsing the document alone ${ms(readMs)})`);
  console.log(
    `reopen ${kEntries} entries: check done after ${ms(r.checked)} in ${verifyCalls.length} calls of at most ${biggest} entries (${(r.checked / checkMs).toFixed(2)}× the back end checking the same entries itself ${ms(checkMs)}); ${r.analysing} rows sent to analysis`,
  );
  console.log(`reopen ${kEntries} entries: longest task on the page's thread ${ms(r.longest)} (${(r.longest / kGoalMs).toFixed(2)}× the 1.5 s goal)`);
  await page.close();
}

// In memory where the system offers it: the figures are the page's and the check's, not the
// disk's (the cache writes each analysis with its own transaction).
const home = await mkdtemp(path.join(existsSync('/dev/shm') ? '/dev/shm' : tmpdir(), 'tarn2-bench-listdoc-'));
let bridge = null;
let browser = null;
try {
  bridge = await startBridge(bridgePath, home);
  const started = performance.now();
  const { doc, docPath } = await makeDocument(bridge, home);
  console.error(`[bench] ${kEntries} files analysed and the document written after ${ms(performance.now() - started)}`);
  const checkMs = await backendCheck(bridge, doc);
  browser = await launchChromium();
  await reopenBench(browser, bridge, doc, docPath, checkMs);
} finally {
  await browser?.close();
  if (bridge) await stopBridge(bridge);
  await rm(home, { recursive: true, force: true });
}
