// Export and verification as the page drives them: start_export with the events that
// follow it, cancel_export half-way, verify_export afterwards, and requests built to
// escape the output folder. Sources are made by sox at test time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { openBrowser, startBridge } from './harness.mjs';

const kHostileName = '<img src=x onerror=alert(1)> "take"';

function sox(file, rate, channels, seconds) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', '16', file, 'synth', String(seconds), 'sine', '440', 'gain', '-6'], { stdio: 'ignore' });
}

function probeFrames(file) {
  // ffmpeg's own decode, counted in frames of one channel.
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-ac', '1', '-'], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  return raw.length / 4;
}

function filesBelow(root) {
  const out = [];
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(full));
    else out.push(full);
  }
  return out;
}

async function tempRoot(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-e2e-export-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

// The main page with a recorder of "export:event" payloads.
async function exportPage(t, bridge) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`${bridge.url}&window=main`);
  await page.waitForFunction(() => window.__tarn !== undefined);
  await page.evaluate(async () => {
    window.exportEvents = [];
    await window.__tarn.listen('export:event', (e) => window.exportEvents.push(e.payload));
  });
  return { page, pageErrors };
}

const call = (page, command, args) =>
  page.evaluate(([c, a]) => window.__tarn.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })), [command, args]);

async function finalEvent(page, exportId) {
  await page.waitForFunction(
    (id) => window.exportEvents.some((e) => e.exportId === id && (e.type === 'exportCompleted' || e.type === 'exportCancelled')),
    exportId,
    { timeout: 300_000 },
  );
  return page.evaluate((id) => window.exportEvents.filter((e) => e.exportId === id), exportId);
}

function task(fileId, sourcePath, outputDir, outputFilename, format = {}, extra = {}) {
  return {
    fileId,
    sourcePath,
    outputDir,
    outputFilename,
    format: { format: 'wav', channels: null, bitDepth: null, bitRate: null, sampleRate: null, ...format },
    gainDb: 0,
    outputSubdir: '',
    metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false },
    ...extra,
  };
}

function scratchRoot(bridge) {
  return path.join(bridge.home, '.local', 'share', 'com.queldar.tarn2', 'export_temp');
}

test('a three-file export (WAV to FLAC, 48 to 44.1 kHz, a taken name) reports each file in order, then verifies', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t);
  const root = await tempRoot(t);
  const out = path.join(root, 'out');
  mkdirSync(out);
  const a = path.join(root, `${kHostileName}.wav`);
  const b = path.join(root, 'b48k.wav');
  sox(a, 44100, 2, 1);
  sox(b, 48000, 2, 1);
  writeFileSync(path.join(out, 'taken.wav'), 'already here');
  const { page, pageErrors } = await exportPage(t, bridge);

  const request = {
    tasks: [
      task('row-a', a, out, `${kHostileName}.flac`, { format: 'flac' }),
      task('row-b', b, out, 'b.wav', { sampleRate: 44100 }, { gainDb: -3 }),
      task('row-c', a, out, 'taken.wav'),
    ],
    conflictPolicy: 'rename',
    maxConcurrent: 1,
  };
  const started = await call(page, 'start_export', { request });
  assert.ok(started.ok, JSON.stringify(started));
  const events = await finalEvent(page, started.ok);
  const outputs = [path.join(out, `${kHostileName}.flac`), path.join(out, 'b.wav'), path.join(out, 'taken_1.wav')];
  assert.deepEqual(
    events.map((e) => [e.type, e.fileId ?? null, e.index ?? e.outputPath ?? e.completedCount]),
    [
      ['fileStarted', 'row-a', 0], ['fileCompleted', 'row-a', outputs[0]],
      ['fileStarted', 'row-b', 1], ['fileCompleted', 'row-b', outputs[1]],
      ['fileStarted', 'row-c', 2], ['fileCompleted', 'row-c', outputs[2]],
      ['exportCompleted', null, 3],
    ],
  );
  assert.deepEqual([events.at(-1).skippedCount, events.at(-1).errorCount], [0, 0]);
  assert.equal(probeFrames(outputs[0]), 44100);
  execFileSync('flac', ['-t', '-s', outputs[0]]);  // throws when the reference decoder finds a fault
  assert.equal(probeFrames(outputs[1]), 44100);
  assert.equal(execFileSync('cat', [path.join(out, 'taken.wav')]).toString(), 'already here');
  // The job's scratch folder goes once the job has ended.
  for (let i = 0; i < 100 && existsSync(path.join(scratchRoot(bridge), started.ok)); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(existsSync(path.join(scratchRoot(bridge), started.ok)), false);

  const entries = [
    { fileId: 'row-a', sourcePath: a, outputPath: outputs[0], gainDb: 0, outputSampleRate: null },
    { fileId: 'row-b', sourcePath: b, outputPath: outputs[1], gainDb: -3, outputSampleRate: 44100 },
  ];
  const verified = await call(page, 'verify_export', { entries });
  assert.ok(verified.ok, JSON.stringify(verified));
  assert.deepEqual(verified.ok.map((r) => [r.fileId, r.passed, r.issues]), [['row-a', true, []], ['row-b', true, []]]);
  // A planted silent output fails.
  sox(path.join(root, 'silent.wav'), 44100, 2, 1);
  execFileSync('sox', [path.join(root, 'silent.wav'), path.join(out, 'silent.wav'), 'vol', '0']);
  const broken = await call(page, 'verify_export', { entries: [{ ...entries[0], outputPath: path.join(out, 'silent.wav') }] });
  assert.equal(broken.ok[0].passed, false);
  assert.match(broken.ok[0].issues[0], /^サンプル値不一致（整数レベル）/);
  assert.deepEqual(pageErrors, []);
});

test('a cancel half-way stops the export and leaves only whole files', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t);
  const root = await tempRoot(t);
  const out = path.join(root, 'out');
  mkdirSync(out);
  const source = path.join(root, 'long.wav');
  sox(source, 48000, 2, 20);
  const { page } = await exportPage(t, bridge);
  const tasks = Array.from({ length: 12 }, (_, i) => task(`r${i}`, source, out, `${i}.wav`, { sampleRate: 44100 }));
  const started = await call(page, 'start_export', { request: { tasks, conflictPolicy: 'overwrite', maxConcurrent: 1 } });
  assert.ok(started.ok, JSON.stringify(started));
  await page.waitForFunction(() => window.exportEvents.some((e) => e.type === 'fileCompleted'), null, { timeout: 300_000 });
  const cancelled = await call(page, 'cancel_export', { exportId: started.ok });
  assert.deepEqual(cancelled, { ok: null });
  const events = await finalEvent(page, started.ok);
  const done = events.filter((e) => e.type === 'fileCompleted').map((e) => e.outputPath);
  const last = events.at(-1);
  assert.equal(last.type, 'exportCancelled');
  assert.equal(last.processedCount, done.length);
  assert.ok(done.length < tasks.length, 'the cancel came too late to stop anything');
  // Every file in the folder is a whole, reported output; nothing half-written remains.
  assert.deepEqual(readdirSync(out).map((n) => path.join(out, n)).sort(), [...done].sort());
  for (const file of done) assert.equal(probeFrames(file), 20 * 44100);
  const again = await call(page, 'cancel_export', { exportId: started.ok });
  assert.equal(again.err, JSON.stringify({ code: 'rustError.export.jobNotFound', detail: started.ok }));
});

test('hostile requests write nothing outside the output folder', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t);
  const root = await tempRoot(t);
  const out = path.join(root, 'out');
  mkdirSync(out);
  const source = path.join(out, 'source.wav');
  sox(source, 44100, 1, 0.5);
  const before = new Set(filesBelow(root));
  const home = new Set(filesBelow(bridge.home));
  const { page } = await exportPage(t, bridge);
  const absolute = path.join(root, 'abs.wav');
  const tasks = [
    task('../../escape', source, out, 'ok.wav'),
    task('up', source, out, '../up.wav'),
    task('abs', source, out, absolute),
    task('nul', source, out, 'a\u0000b.wav'),
    task('sub', source, out, 'flat.wav', {}, { outputSubdir: '../..' }),
    task('own', source, out, 'source.wav'),
    task('dup-1', source, out, 'same.wav'),
    task('dup-2', source, out, 'same.wav'),
  ];
  const started = await call(page, 'start_export', { request: { tasks, conflictPolicy: 'overwrite', maxConcurrent: 2 } });
  assert.ok(started.ok, JSON.stringify(started));
  const events = await finalEvent(page, started.ok);
  const outcome = Object.fromEntries(events.filter((e) => e.fileId && e.type !== 'fileStarted').map((e) => [e.fileId, e.type]));
  assert.deepEqual(outcome, {
    '../../escape': 'fileCompleted',
    up: 'fileError',
    abs: 'fileError',
    nul: 'fileError',
    sub: 'fileCompleted',
    own: 'fileError',
    'dup-1': 'fileCompleted',
    'dup-2': 'fileError',
  });
  const refused = events.find((e) => e.fileId === 'up' && e.type === 'fileError');
  assert.equal(refused.error, '{"code":"rustError.export.outputPathNotFound"}');
  const added = filesBelow(root).filter((f) => !before.has(f));
  assert.deepEqual(added.sort(), ['flat.wav', 'ok.wav', 'same.wav'].map((n) => path.join(out, n)).sort());
  assert.equal(statSync(source).size > 0, true);
  assert.equal(probeFrames(source), 22050);
  // The bridge's own data folder holds no audio either.
  assert.deepEqual(filesBelow(bridge.home).filter((f) => !home.has(f) && f.endsWith('.wav')), []);
});

// Most WAVs other tools write carry tags, and ffmpeg's always a Software text
// ("Lavf…"): exported without stripping, every format must still verify.
test('an ffmpeg-made tagged WAV exports to every format and verifies through the bridge', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t);
  const root = await tempRoot(t);
  const out = path.join(root, 'out');
  mkdirSync(out);
  const plain = path.join(root, 'plain.wav');
  const source = path.join(root, 'source.wav');
  sox(plain, 48000, 2, 2);
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-i', plain, '-metadata', `title=${kHostileName}`, '-metadata', 'artist=アーティスト',
    '-metadata', 'comment=a comment', '-metadata', 'copyright=(c) 2026', '-metadata', 'genre=Foley', '-metadata', 'date=2026', '-c:a', 'pcm_s16le', source]);
  assert.match(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags=encoder', '-of', 'csv=p=0', source]).toString(), /Lavf/);
  const { page, pageErrors } = await exportPage(t, bridge);
  const formats = ['wav', 'aiff', 'flac', 'mp3', 'aac', 'm4a', 'ogg'];
  const tasks = formats.map((f) => task(f, source, out, `${kHostileName}.${f}`, { format: f, sampleRate: 44100 }, { gainDb: -2 }));
  const started = await call(page, 'start_export', { request: { tasks, conflictPolicy: 'overwrite', maxConcurrent: 4 } });
  assert.ok(started.ok, JSON.stringify(started));
  const events = await finalEvent(page, started.ok);
  const completed = events.filter((e) => e.type === 'fileCompleted');
  assert.equal(completed.length, formats.length, JSON.stringify(events.filter((e) => e.type === 'fileError')));
  const entries = completed.map((e) => ({ fileId: e.fileId, sourcePath: source, outputPath: e.outputPath, gainDb: -2, outputSampleRate: 44100 }));
  const verified = await call(page, 'verify_export', { entries });
  assert.ok(verified.ok, JSON.stringify(verified));
  for (const r of verified.ok) assert.deepEqual([r.fileId, r.passed, r.issues], [r.fileId, true, []]);
  for (const e of completed) assert.ok(Math.abs(probeFrames(e.outputPath) - 88200) <= 3072, e.outputPath);
  assert.deepEqual(pageErrors, []);
});
