// Benchmark of the main page's start. Prints, for a later start (settings on disk, the
// welcome popup already seen):
//   - navigation to the ready state, split into the page's loading (navigation to the start
//     of the start sequence) and the rest;
//   - how long after the splash floor (2000 ms from the start sequence's start) the page
//     is ready;
//   - the start sequence's own work (its start to the moment it waits for the floor);
//   - the reference: navigation to the load of the splash page from the same bridge;
//   - the embedded front end's size, raw and Brotli-compressed as the executable holds it.
// Usage: bench-page.mjs <tarn2-bridge> <frontend/dist>. Nothing passes or fails on time.

import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium, kChromiumArgs, median, post, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath, distDir] = process.argv.slice(2);
const kRuns = 7;
const kFloorMs = 2000;

// No language is forced: the bridge keeps the caller's environment.
const start = (home) => startBridge(bridgePath, home, { language: null });
const invoke = async (bridge, command, args = {}) => JSON.parse((await post(bridge, `/invoke/${command}`, args)).body);

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(full)));
    else out.push(full);
  }
  return out;
}

async function sizes() {
  let raw = 0;
  let compressed = 0;
  for (const file of await files(distDir)) {
    const body = await readFile(file);
    raw += body.length;
    compressed += zlib.brotliCompressSync(body, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw, compressed };
}

async function main() {
  await stat(bridgePath);
  const home = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-page-'));
  const profile = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-chromium-'));
  let bridge = await start(home);
  // A later start: settings on disk and the welcome popup already seen.
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general.shownPopups = ['help-button-intro'];
  await invoke(bridge, 'set_config', { config });
  await stopBridge(bridge);
  bridge = await start(home);

  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...kChromiumArgs, '--disable-background-networking'],
  });
  const ready = [];
  const loading = [];
  const afterFloor = [];
  const work = [];
  const reference = [];
  try {
    const page = await context.newPage();
    for (let i = 0; i < kRuns; i += 1) {
      await page.goto(`${bridge.origin}/splashscreen.html?token=${bridge.token}&window=none`, { waitUntil: 'load' });
      reference.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
      await page.goto(`${bridge.url}&window=main`);
      await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 30_000 });
      const marks = await page.evaluate(() => {
        const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? Number.NaN;
        return { start: at('tarn:start'), floor: at('tarn:floor-wait'), ready: at('tarn:ready') };
      });
      ready.push(marks.ready);
      loading.push(marks.start);
      afterFloor.push(marks.ready - (marks.start + kFloorMs));
      work.push(marks.floor - marks.start);
    }
  } finally {
    await context.close();
    await stopBridge(bridge);
    await rm(home, { recursive: true, force: true });
    await rm(profile, { recursive: true, force: true });
  }

  const readyMs = median(ready);
  const loadingMs = median(loading);
  const afterFloorMs = median(afterFloor);
  const workMs = median(work);
  const referenceMs = median(reference);
  const size = await sizes();
  console.log(`page start, median of ${kRuns} runs in Chromium against tarn2-bridge`);
  console.log(`  navigation to ready state:           ${readyMs.toFixed(1)} ms`);
  console.log(`  page loading before the start:       ${loadingMs.toFixed(1)} ms`);
  console.log(`  ready after the ${kFloorMs} ms splash floor: ${afterFloorMs.toFixed(1)} ms`);
  console.log(`  start sequence's own work:           ${workMs.toFixed(1)} ms`);
  console.log(`  reference, splash page load:         ${referenceMs.toFixed(1)} ms`);
  console.log(`  ratio page loading / reference:      ${(loadingMs / referenceMs).toFixed(2)}`);
  console.log(`  ratio own work / reference:          ${(workMs / referenceMs).toFixed(2)}`);
  console.log(`embedded front end: ${size.raw} bytes raw, ${size.compressed} bytes Brotli (ratio ${(size.compressed / size.raw).toFixed(3)})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
