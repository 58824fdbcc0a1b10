// Benchmark of the page's player, in Chromium against tarn2-bridge on a private PulseAudio
// server (run under scripts/with-pulseaudio, which sets PULSE_SERVER). Prints:
//   - double click on a row to the first non-silent sample on the null sink's monitor:
//     median of five plays, against the 150 ms aim and against the same file started by
//     direct `audio_load` + `audio_play` commands in the same run;
//   - while playing for 3 s: renders and copies of the large waveform (the aim is 0), and
//     the share of the page's main thread that was busy (aim under 5 %), against the same
//     page standing idle for 3 s, and the layouts and style recalculations a second (the
//     shown time changes ten times a second, but its text only once in ten seconds: the
//     rest turns on the compositor; more than that is work nothing shows).
// Usage: bench-player.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, median, openPage, post, sleep, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRate = 48000;
const kPlays = 5;
const kAimMs = 150;
const kBusyAim = 0.05;
const kWatchMs = 3000;

if (!process.env.PULSE_SERVER) {
  console.log('bench_player: no PULSE_SERVER (run it under scripts/with-pulseaudio)');
  process.exit(1);
}

// One plain recording of the sink's monitor for the whole run; it tells when sound arrives
// (wall clock of the block). It asks for no latency of its own: a reader that did would
// hold the null sink at short blocks and hide how long an idle sink makes a play wait.
function startMonitor() {
  const child = spawn('parec', ['--device=tarn_a.monitor', '--format=float32le', `--rate=${kRate}`, '--channels=2', '--raw'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let waiter = null;
  child.stdout.on('data', (chunk) => {
    if (!waiter) return;
    const samples = new Float32Array(chunk.buffer, chunk.byteOffset, Math.floor(chunk.length / 4));
    if (samples.some((x) => Math.abs(x) > 0.01)) {
      const w = waiter;
      waiter = null;
      w(Date.now());
    }
  });
  return {
    nextSound: () => new Promise((resolve) => (waiter = resolve)),
    stop: () => child.kill('SIGTERM'),
  };
}

const root = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-player-'));
const bridge = await startBridge(bridgePath, root);
const monitor = startMonitor();
const browser = await launchChromium();
try {
  const tone = path.join(root, 'tone.wav');
  execFileSync('sox', ['-n', '-r', String(kRate), '-c', '2', '-b', '16', tone, 'synth', '8', 'sine', '440', 'vol', '0.3'], { stdio: 'ignore' });
  const page = await openPage(browser, bridge, { ready: () => window.__tarnPlayer, readyTimeout: 30_000 });
  await post(bridge, '/windows/main/drop', { paths: [tone] });
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows()[0]?.status === 'ready', null, { timeout: 30_000 });
  const stopped = async () => {
    await page.evaluate(() => window.__tarnPlayer.player.stop());
    await sleep(400);
  };

  // The reference: the same file started by the commands themselves.
  const load = { path: tone, fileType: 'wav', sampleRate: kRate, channels: 2, bitDepth: 16, encoding: 'pcm', totalFileFrames: 8 * kRate, dataOffset: 44, bigEndian: false };
  const direct = [];
  for (let i = 0; i < kPlays; i += 1) {
    const sound = monitor.nextSound();
    const sent = Date.now();
    await post(bridge, '/invoke/audio_load', load);
    await post(bridge, '/invoke/audio_play', { startFileFrame: 0 });
    direct.push((await sound) - sent);
    await post(bridge, '/invoke/audio_stop', {});
    await sleep(400);
  }

  const row = page.locator('tr[data-id] .col-name').first();
  const box = await row.boundingBox();
  await page.evaluate(() => document.addEventListener('dblclick', () => (window.__dblclickAt = Date.now()), true));
  const fromPage = [];
  for (let i = 0; i < kPlays; i += 1) {
    const sound = monitor.nextSound();
    await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
    const heard = await sound;
    fromPage.push(heard - (await page.evaluate(() => window.__dblclickAt)));
    if (i < kPlays - 1) await stopped();
  }
  const pageMs = median(fromPage);
  const directMs = median(direct);
  console.log(`double click to first sound: ${pageMs} ms (median of ${kPlays}; aim ${kAimMs} ms: ${(pageMs / kAimMs).toFixed(2)}×); direct commands ${directMs} ms; page/direct ${(pageMs / Math.max(directMs, 1)).toFixed(2)}×`);

  // While it plays: the large waveform's renders and copies, and the main thread's busy share.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    const value = (name) => list.find((m) => m.name === name).value;
    return { busy: value('TaskDuration'), layouts: value('LayoutCount'), styles: value('RecalcStyleCount') };
  };
  const watch = async () => {
    const counts0 = await page.evaluate(() => ({ r: window.__tarnPlayer.panel.waveform.renderCount, b: window.__tarnPlayer.panel.waveform.blitCount }));
    const m0 = await metrics();
    const w0 = Date.now();
    await sleep(kWatchMs);
    const m1 = await metrics();
    const wall = (Date.now() - w0) / 1000;
    const counts1 = await page.evaluate(() => ({ r: window.__tarnPlayer.panel.waveform.renderCount, b: window.__tarnPlayer.panel.waveform.blitCount }));
    return {
      share: (m1.busy - m0.busy) / wall, layouts: (m1.layouts - m0.layouts) / wall, styles: (m1.styles - m0.styles) / wall,
      renders: counts1.r - counts0.r, copies: counts1.b - counts0.b,
    };
  };
  const report = (label, playing, idle) => {
    console.log(`main thread busy while playing${label}: ${(playing.share * 100).toFixed(2)} % (aim ${kBusyAim * 100} %: ${(playing.share / kBusyAim).toFixed(2)}×); idle page ${(idle.share * 100).toFixed(2)} %; playing/idle ${(playing.share / Math.max(idle.share, 1e-6)).toFixed(2)}×`);
    console.log(`  per second while playing${label}: ${playing.layouts.toFixed(1)} layouts, ${playing.styles.toFixed(1)} style recalculations (the time text changes once in 10 s); idle page ${idle.layouts.toFixed(1)}, ${idle.styles.toFixed(1)}`);
  };
  const playAndWatch = async () => {
    await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
    await sleep(300);
    const playing = await watch();
    await stopped();
    return { playing, idle: await watch() };
  };
  await sleep(300);
  const first = await playAndWatch();
  console.log(`large waveform while playing ${kWatchMs / 1000} s: ${first.playing.renders} renders, ${first.playing.copies} copies (aim 0)`);
  report('', first.playing, first.idle);
  // Blinking anomaly marks and other CSS animations cost frames whether anything plays or
  // not; with them paused, what remains is the player's own share.
  await page.addStyleTag({ content: '*, :root { animation: none !important; }' });
  const still = await playAndWatch();
  report(' (page animations paused)', still.playing, still.idle);
} finally {
  await browser.close();
  monitor.stop();
  await stopBridge(bridge);
  await rm(root, { recursive: true, force: true });
}
