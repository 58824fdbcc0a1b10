// Exports through tarn2-bridge as the page starts them (start_export, 7 files at
// once), side by side with the command-line tools that use the same encoders at the
// same settings, run 7 at a time by xargs over the same files in the same run:
//   flac -5, lame -m s -b 192 -q 2 --noreplaygain, oggenc -q 5, sox for WAV and AIFF,
//   ffmpeg's AAC encoder at 128 kbit/s for ADTS and M4A.
// The tools' settings are what our encoders set when the export leaves them at "No
// change": FLAC level 5 at the source's 16 bits; LAME in plain stereo (not the lame
// program's joint stereo default, which is cheaper), 192 kbit/s, quality 2, and no
// ReplayGain analysis, which the program does by default and our encoder does not;
// Vorbis quality 0.5; AAC-LC at 128 kbit/s; 16-bit WAV and AIFF from 16-bit sources.
// Against another mode or level the ratio would measure the settings.
// Each format's export runs in a bridge of its own, started for it, so its
// processor time, page faults and peak memory include the executable's own
// start-up. Prints, per format, processor time (user + system over all threads),
// wall time, page faults and peak resident memory of both sides, and the ratio of
// our processor time to the tool's (goal: at most 1.1). The tools' peak is that of
// their largest process; ours is the whole bridge's. Each side runs twice,
// alternating, and the smaller processor time counts.
// Usage: bench-export-tools.mjs <tarn2-bridge>; BENCH_EXPORT_FILES sets the number of
// one-minute files (100). Nothing passes or fails on time.

import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { post, startBridge, stopBridge } from '../page-harness.mjs';

const [bridgePath] = process.argv.slice(2);
const kFiles = Math.max(1, Number(process.env.BENCH_EXPORT_FILES ?? 100) || 100);
const kAtOnce = 7;
const kRounds = 2;
const kGoal = 1.1;
const kTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// What each format asks of the bridge, and the tool's command per file as xargs
// arguments: `items(source, output)` are the per-file arguments appended to `command`.
const kFormats = [
  { name: 'flac', ext: 'flac', tool: 'flac -5', command: ['flac', '-5', '-s', '-f'], items: (s, o) => [`--output-name=${o}`, s] },
  {
    name: 'mp3', ext: 'mp3', tool: 'lame -m s -b 192 -q 2 --noreplaygain',
    command: ['lame', '--quiet', '-m', 's', '-b', '192', '-q', '2', '--noreplaygain'],
    items: (s, o) => [s, o],
  },
  { name: 'ogg', ext: 'ogg', tool: 'oggenc -q 5', command: ['oggenc', '-Q', '-q', '5'], items: (s, o) => [`--output=${o}`, s] },
  { name: 'wav', ext: 'wav', tool: 'sox -b 16', command: ['sox'], items: (s, o) => [s, '-b', '16', o] },
  { name: 'aiff', ext: 'aiff', tool: 'sox -b 16', command: ['sox'], items: (s, o) => [s, '-b', '16', o] },
  {
    name: 'aac', ext: 'aac', tool: 'ffmpeg aac 128k',
    command: ['ffmpeg', '-nostdin', '-v', 'error', '-y'],
    items: (s, o) => ['-i', s, '-c:a', 'aac', '-profile:a', 'aac_low', '-b:a', '128k', '-f', 'adts', o],
  },
  {
    name: 'm4a', ext: 'm4a', tool: 'ffmpeg aac 128k',
    command: ['ffmpeg', '-nostdin', '-v', 'error', '-y'],
    items: (s, o) => ['-i', s, '-c:a', 'aac', '-profile:a', 'aac_low', '-b:a', '128k', o],
  },
];

/** Processor seconds, page faults and peak resident memory (MiB) of a running process. */
function processFigures(pid) {
  // The command name in field 2 may hold blanks: count the fields after its ')'.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const minflt = Number(fields[7]);
  const majflt = Number(fields[9]);
  const cpu = (Number(fields[11]) + Number(fields[12])) / kTicks;
  const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return { cpu, faults: minflt + majflt, peakMiB: Number(hwm[1]) / 1024 };
}

/** Resolves with the first export:event of `type` on the bridge's event stream; `ready` once it listens. */
function watchEvents(bridge) {
  let settle;
  const done = new Promise((resolve) => (settle = resolve));
  let listening;
  const ready = new Promise((resolve) => (listening = resolve));
  const req = http.get(
    { host: '127.0.0.1', port: bridge.port, path: '/events?window=main', agent: false, headers: { 'X-Tarn-Token': bridge.token } },
    (res) => {
      res.setEncoding('utf8');
      let text = '';
      listening();
      res.on('data', (chunk) => {
        text += chunk;
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const frame = text.slice(0, end);
          text = text.slice(end + 2);
          const data = frame.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
          if (!data) continue;
          let message;
          try { message = JSON.parse(data); } catch { continue; }
          const payload = message.payload ?? message;
          if (payload && (payload.type === 'exportCompleted' || payload.type === 'exportCancelled')) settle(payload);
        }
      });
    },
  );
  req.on('error', () => {});
  return { ready, done, close: () => req.destroy() };
}

async function runOurs(format, sources, out, home) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });
  const bridge = await startBridge(bridgePath, home);
  try {
    const events = watchEvents(bridge);
    await events.ready;
    const tasks = sources.map((s, i) => ({
      fileId: `f${i}`, sourcePath: s, outputDir: out, outputFilename: `${path.basename(s, '.wav')}.${format.ext}`,
      format: { format: format.name, channels: null, bitDepth: null, bitRate: null, sampleRate: null },
      gainDb: 0, outputSubdir: '', metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false },
    }));
    const started = performance.now();
    const reply = await post(bridge, '/invoke/start_export', { request: { tasks, conflictPolicy: 'overwrite', maxConcurrent: kAtOnce } });
    if (reply.status !== 200) throw new Error(`start_export: ${reply.status} ${reply.body}`);
    const end = await events.done;
    const wall = (performance.now() - started) / 1000;
    events.close();
    const figures = processFigures(bridge.child.pid);
    const written = readdirSync(out).filter((n) => n.endsWith(`.${format.ext}`)).length;
    if (end.type !== 'exportCompleted' || written !== sources.length) {
      throw new Error(`${format.name}: ${written} of ${sources.length} written (${JSON.stringify(end)})`);
    }
    return { ...figures, wall };
  } finally {
    await stopBridge(bridge);
  }
}

function runTool(format, sources, out, scratch) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const list = path.join(scratch, `${format.name}.args`);
  const perFile = format.items('a', 'b').length;
  writeFileSync(list, sources.flatMap((s) => format.items(s, path.join(out, `${path.basename(s, '.wav')}.${format.ext}`))).join('\n') + '\n');
  const report = path.join(scratch, `${format.name}.time`);
  const started = performance.now();
  const run = spawnSync('/usr/bin/time', ['-o', report, '-f', '%U %S %M %R %F', 'xargs', '-d', '\n', '-a', list, '-P', String(kAtOnce), '-n', String(perFile), ...format.command], { stdio: ['ignore', 'ignore', 'pipe'] });
  const wall = (performance.now() - started) / 1000;
  if (run.status !== 0) throw new Error(`${format.tool}: ${run.stderr}`);
  const [user, system, maxKiB, minflt, majflt] = readFileSync(report, 'utf8').trim().split('\n').pop().split(' ').map(Number);
  return { cpu: user + system, faults: minflt + majflt, peakMiB: maxKiB / 1024, wall };
}

const fmt = (r) => `${r.cpu.toFixed(2)} s cpu, ${r.wall.toFixed(2)} s wall, ${r.faults} faults, peak ${r.peakMiB.toFixed(0)} MiB`;

async function main() {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-bench-export-tools-'));
  try {
    mkdirSync(path.join(dir, 'src'));
    const first = path.join(dir, 'src', 'take_000.wav');
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', first, 'synth', '60', 'sine', '440', 'synth', '60', 'pinknoise', 'mix', 'gain', '-10'], { stdio: 'ignore' });
    const sources = [first];
    for (let i = 1; i < kFiles; i += 1) {
      const name = path.join(dir, 'src', `take_${String(i).padStart(3, '0')}.wav`);
      copyFileSync(first, name);
      sources.push(name);
    }
    const only = process.env.BENCH_EXPORT_FORMATS?.split(',');
    console.log(`export through tarn2-bridge against the tools: ${kFiles} one-minute 44.1 kHz stereo WAVs, ${kAtOnce} at once`);
    for (const format of kFormats) {
      if (only && !only.includes(format.name)) continue;
      let ours = null;
      let tool = null;
      try {
        for (let round = 0; round < kRounds; round += 1) {
          const o = await runOurs(format, sources, path.join(dir, 'ours'), path.join(dir, 'home'));
          const t = runTool(format, sources, path.join(dir, 'tool'), dir);
          if (!ours || o.cpu < ours.cpu) ours = o;
          if (!tool || t.cpu < tool.cpu) tool = t;
        }
      } catch (error) {
        console.log(`  ${format.name.padEnd(5)} skipped: ${error.message}`);
        continue;
      }
      console.log(`  ${format.name.padEnd(5)} ours ${fmt(ours)}`);
      console.log(`  ${''.padEnd(5)} ${format.tool.padEnd(16)} ${fmt(tool)}`);
      console.log(`  ${''.padEnd(5)} processor time ratio ${(ours.cpu / tool.cpu).toFixed(2)} (goal <= ${kGoal}), wall ratio ${(ours.wall / tool.wall).toFixed(2)}, peak memory ours / ${kAtOnce} tool processes ${(ours.peakMiB / (kAtOnce * tool.peakMiB)).toFixed(1)}x`);
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
