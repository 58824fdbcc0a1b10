// Time from SIGTERM to the end of tarn2-bridge, median of a few runs per case:
//   - idle (the reference);
//   - during a long analysis (a 4 GB WAV whose samples are a hole in the file);
//   - during an export of a 10-minute file to FLAC;
//   - while a call waits for a dialog nobody answers.
// Prints each time, its ratio to the idle one, and its share of the 2 s goal.
// Usage: bench-shutdown.mjs <tarn2-bridge>. Nothing passes or fails on time.

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { median, ms, post, sleep, startBridge } from '../page-harness.mjs';
import { sparseWav } from '../../tests/e2e/harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kRuns = 3;
const kGoalMs = 2000;

async function timeToEnd(home, busy) {
  const bridge = await startBridge(bridgePath, home);
  const pending = await busy(bridge);
  await sleep(700);
  const ended = new Promise((resolve) => bridge.child.once('exit', resolve));
  const started = performance.now();
  bridge.child.kill('SIGTERM');
  await ended;
  const took = performance.now() - started;
  await Promise.allSettled(pending);
  return took;
}

async function main() {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-shutdown-'));
  try {
    const long = path.join(dir, 'long.wav');
    sparseWav(long, 4_000_000_000);
    const source = path.join(dir, 'source.wav');
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '24', source, 'synth', '600', 'pinknoise', 'gain', '-12'], { stdio: 'ignore' });
    const out = path.join(dir, 'out');
    mkdirSync(out);
    const task = (i) => ({
      fileId: `r${i}`, sourcePath: source, outputDir: out, outputFilename: `${i}.flac`,
      format: { format: 'flac', channels: null, bitDepth: null, bitRate: null, sampleRate: 44100 },
      gainDb: 0, outputSubdir: '', metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false },
    });
    const cases = [
      ['idle', async () => []],
      ['long analysis', async (b) => [post(b, '/invoke/analyze_audio_cached', { path: long })]],
      ['export to FLAC', async (b) => [await post(b, '/invoke/start_export', { request: { tasks: [task(0), task(1)], conflictPolicy: 'overwrite', maxConcurrent: 2 } })]],
      ['call waiting for a dialog', async (b) => [post(b, '/invoke/open_audio_file_dialog', {})]],
    ];
    const results = [];
    for (const [name, busy] of cases) {
      const times = [];
      for (let i = 0; i < kRuns; i += 1) {
        const home = path.join(dir, `home-${name.replace(/\W+/g, '-')}-${i}`);
        mkdirSync(home);
        times.push(await timeToEnd(home, busy));
      }
      results.push([name, median(times)]);
    }
    const idle = results[0][1];
    console.log(`SIGTERM to exit, median of ${kRuns} runs:`);
    for (const [name, took] of results) {
      console.log(`  ${name.padEnd(26)} ${ms(took).padStart(10)}   ${(took / idle).toFixed(2)}x idle   ${((100 * took) / kGoalMs).toFixed(0)}% of the 2 s goal`);
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
