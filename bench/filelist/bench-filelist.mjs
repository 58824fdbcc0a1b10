// Benchmark of the file list. Prints one line per figure, and the goal rows for scrolling
// (worst wheel frame ≤ 50 ms, drag median ≤ 33 ms and worst ≤ 100 ms) with their references:
//   - 100,000 analysed rows with thumbnails, scrolled by the wheel and by dragging the
//     scroll bar: median and worst frame, against the 16.7 ms frame budget and against the
//     frames of the same page left idle in the same run; the garbage collector's pauses in
//     the worst frame, the page's thread's task time in it (wall and processor) and the
//     worst frame without a pause (the browser's trace of the scroll);
//     and the rows in the document against the rows in view plus the overscan;
//   - 10,000 small files dropped on the window: time to the first row and to all rows,
//     against the back end's own folder listing of the same files, and the longest task
//     on the page's thread.
// Usage: bench-filelist.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { kWideViewport, launchChromium, median, ms, openPage, post, startBridge, stopBridge, tinyWav, watchLongTasks } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRows = Number(process.env.BENCH_ROWS ?? 100_000);
const kDropFiles = Number(process.env.BENCH_DROP_FILES ?? 10_000);
const kBudgetMs = 16.7;
const kOverscan = 20;
const sine = (i) => Math.round(8000 * Math.sin(i / 4));


// The garbage collector's pauses on the page's thread, as the browser's trace names them.
const kGcPauses = new Set(['V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR', 'V8.GC_MINOR_MARK_SWEEPER']);

/**
 * Frame intervals on the page while `act` runs, each with the time the garbage collector
 * held the page's thread within it, and the wall and processor time of the thread's tasks
 * within it: { intervals, gc, busy, cpu } (same order). The browser traces only the frame
 * marks, the collector's pauses and the tasks' outer spans meanwhile.
 */
async function frames(browser, page, act) {
  await browser.startTracing(page, { categories: ['blink.user_timing', 'disabled-by-default-v8.gc', 'toplevel'] });
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    window.__frameLoop = true;
    const tick = (now) => {
      window.__frames.push(now - last);
      performance.mark('bench-frame');
      last = now;
      if (window.__frameLoop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await act();
  const intervals = await page.evaluate(() => {
    window.__frameLoop = false;
    return window.__frames.slice(1);
  });
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  const marks = events.filter((e) => e.name === 'bench-frame' && e.ph !== 'e').map((e) => e.ts).sort((a, b) => a - b);
  const thread = events.find((e) => e.name === 'bench-frame');
  const onThread = (e) => e.ph === 'X' && thread && e.pid === thread.pid && e.tid === thread.tid;
  const pauses = events.filter((e) => kGcPauses.has(e.name) && onThread(e));
  const tasks = events.filter((e) => e.name === 'ThreadControllerImpl::RunTask' && onThread(e));
  // Interval k runs from mark k to mark k + 1: the first page-side interval is dropped above.
  const within = (list, k, value) => {
    const [from, to] = [marks[k], marks[k + 1]];
    if (from === undefined || to === undefined) return 0;
    return list.reduce((sum, e) => sum + value(e, Math.max(0, Math.min(to, e.ts + e.dur) - Math.max(from, e.ts))), 0) / 1000;
  };
  const gc = intervals.map((_, k) => within(pauses, k, (_e, overlap) => overlap));
  const busy = intervals.map((_, k) => within(tasks, k, (_e, overlap) => overlap));
  // A task's processor time, shared out in proportion to the part of it in the frame.
  const cpu = intervals.map((_, k) => within(tasks, k, (e, overlap) => (e.dur > 0 && e.tdur !== undefined ? (e.tdur * overlap) / e.dur : 0)));
  return { intervals, gc, busy, cpu };
}

/**
 * The worst frame, the time the collector held the thread in it and the thread's task time
 * in it (wall and processor); the worst frame without a pause.
 */
function worstFrames({ intervals, gc, busy, cpu }) {
  let worst = 0;
  for (let k = 1; k < intervals.length; k += 1) if (intervals[k] > intervals[worst]) worst = k;
  const clean = intervals.filter((_, k) => gc[k] < 1);
  return {
    worst: intervals[worst], gcInWorst: gc[worst], busyInWorst: busy[worst], cpuInWorst: cpu[worst],
    gcTotal: gc.reduce((a, b) => a + b, 0), pauses: gc.filter((g) => g >= 1).length, worstClean: clean.length ? Math.max(...clean) : 0,
  };
}

async function scrollBench(browser, bridge, dir) {
  const file = path.join(dir, 'tone.wav');
  await writeFile(file, tinyWav(8000, sine));
  const page = await openPage(browser, bridge, { viewport: kWideViewport });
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

  const idle = (await frames(browser, page, () => page.waitForTimeout(1500))).intervals;
  const wheelFrames = await frames(browser, page, async () => {
    for (let i = 0; i < 120; i += 1) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(16);
    }
  });
  const drawnAfterWheel = await page.locator('.tab-panel tr[data-id]').count();
  // Headless Chromium shows no scroll bars: a thumb drag is played as what it does, the
  // scroll position following the pointer in proportion, one step per frame.
  await page.evaluate(() => (document.querySelector('.tab-panel .file-list-table-container').scrollTop = 0));
  const dragFrames = await frames(browser, page, async () => {
    for (let i = 1; i <= 100; i += 1) {
      await page.evaluate((f) => {
        const c = document.querySelector('.tab-panel .file-list-table-container');
        c.scrollTop = f * (c.scrollHeight - c.clientHeight);
      }, i / 100);
      await page.waitForTimeout(16);
    }
  });
  const [wheel, drag] = [wheelFrames.intervals, dragFrames.intervals];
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
  // The goal table's rows for scrolling, each with the references of this run.
  const refs = (v) => `${(v / idleMedian).toFixed(2)}× an idle frame of ${ms(idleMedian)}, ${(v / screenful).toFixed(2)}× a screenful drawn from scratch ${ms(screenful)}`;
  const goal = (what, v, limit) => console.log(`goal row: ${what}, ${kRows} rows: ${ms(v)} (${(v / limit).toFixed(2)}× the ${limit} ms goal: ${v <= limit ? 'met' : 'not met'}; ${refs(v)})`);
  goal('worst frame, wheel scrolling', Math.max(...wheel), 50);
  goal('scroll-bar drag, median frame', median(drag), 33);
  goal('scroll-bar drag, worst frame', Math.max(...drag), 100);
  // What the worst frames hold that is not the list's own work: the collector's pauses
  // (the 100,000 rows just made are copied and marked once they are collected).
  for (const [name, f] of [['wheel', wheelFrames], ['scroll-bar drag', dragFrames]]) {
    const w = worstFrames(f);
    console.log(
      `scroll ${kRows} rows by ${name}: the worst frame ${ms(w.worst)} held ${ms(w.gcInWorst)} of garbage collection (${(w.gcInWorst / w.worst).toFixed(2)}× the frame) and the page's thread ran tasks for ${ms(w.busyInWorst)} of it (${(w.busyInWorst / w.worst).toFixed(2)}×), on the processor for ${ms(w.cpuInWorst)} (${(w.cpuInWorst / w.worst).toFixed(2)}×); ${w.pauses} frames held a collection, ${ms(w.gcTotal)} in all; the worst frame without one ${ms(w.worstClean)} (${(w.worstClean / 50).toFixed(2)}× the 50 ms limit, ${(w.worstClean / idleMedian).toFixed(2)}× an idle frame)`,
    );
  }
  console.log(`rows in the document: ${drawn} of ${kRows} (${(drawn / (inView + 2 * kOverscan)).toFixed(2)}× the ${inView} in view plus ${2 * kOverscan} overscan); the scroll-bar drag reached ${scrolled} px`);
  await page.close();
}

async function dropBench(browser, bridge, dir) {
  const folder = path.join(dir, 'drop');
  await import('node:fs/promises').then((fs) => fs.mkdir(folder));
  const wav = tinyWav(64, sine);
  for (let i = 0; i < kDropFiles; i += 500) {
    await Promise.all(Array.from({ length: Math.min(500, kDropFiles - i) }, (_, k) => writeFile(path.join(folder, `take${i + k}.wav`), wav)));
  }
  const t0 = performance.now();
  const listed = JSON.parse((await post(bridge, '/invoke/list_audio_files_batch', { directories: [folder], recursive: false })).body);
  const listingMs = performance.now() - t0;
  // The listing answers the listable files and those refused for their names.
  if (!Array.isArray(listed.ok?.files) || listed.ok.files.length !== kDropFiles) throw new Error(`list_audio_files_batch failed: ${JSON.stringify(listed).slice(0, 300)}`);

  const page = await openPage(browser, bridge, { viewport: kWideViewport });
  await watchLongTasks(page);
  await page.evaluate((n) => {
    window.__dropAt = null;
    window.__firstRowAt = null;
    window.__allRowsAt = null;
    const list = window.__tarnTabs.getActiveFileList();
    list.on('file-added', () => {
      const n = list.getAllRows().length;
      if (n === 1) window.__firstRowAt = performance.now();
    });
    list.on('status-changed', (s) => {
      if (s.totalFiles >= n && window.__allRowsAt === null) window.__allRowsAt = performance.now();
    });
  }, kDropFiles);
  await page.evaluate(() => (window.__dropAt = performance.now()));
  await post(bridge, '/windows/main/drop', { paths: [folder] });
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
  bridge = await startBridge(bridgePath, home);
  browser = await launchChromium();
  await scrollBench(browser, bridge, home);
  await dropBench(browser, bridge, home);
} finally {
  await browser?.close();
  if (bridge) await stopBridge(bridge);
  await rm(home, { recursive: true, force: true });
}
