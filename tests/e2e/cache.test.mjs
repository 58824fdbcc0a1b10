// The analysis cache through tarn2-bridge: hit, stale, changed settings and a
// deleted file; the cache surviving a restart on the same data directory; the
// file read back by the sqlite3 program; and the batch commands, all with a
// file whose name is hostile to markup and to SQL.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, unlink, utimes, writeFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';

import { invoke, openBrowser, repoRoot } from './harness.mjs';

const kHostileName = `<img src=x onerror=alert(1)>'"; DROP TABLE audio_file_cache;--.wav`;
const kDetection = {
  clipConsecutiveSamples: 3,
  distortionThresholdDb: -0.2,
  distortionConsecutiveSamples: 5,
  nonZeroCrossThresholdDb: -40,
  nonZeroCrossTarget: 'both',
  silenceThresholdDb: -60,
  silenceReportThresholdMs: 50,
  channelMismatchCorrelationPercent: 99.9,
  mergeIntervalMs: 10,
};

// Two seconds of a stereo tone, 16-bit 48 kHz, made byte by byte.
function toneWav(frames = 96000, amplitude = 0.5) {
  const data = Buffer.alloc(frames * 4);
  for (let n = 0; n < frames; n += 1) {
    const s = Math.round(amplitude * Math.sin(n * 0.05) * 32767);
    data.writeInt16LE(s, n * 4);
    data.writeInt16LE(-s, n * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(48000 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// A bridge on a data directory that outlives it, so that a second one can
// open the same cache. Stopped by the caller or when the test ends.
async function startBridgeIn(t, home) {
  const executable = path.resolve(repoRoot, process.env.TARN2_BRIDGE ?? 'build/src/tarn2-bridge');
  assert.ok(existsSync(executable), `${executable} does not exist`);
  const child = spawn(executable, ['--port', '0'], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      child.kill('SIGTERM');
    });
  t.after(stop);
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from tarn2-bridge\n${stderr}`)), 20_000);
    child.once('exit', (code) => reject(new Error(`tarn2-bridge ended (${code})\n${stderr}`)));
    readline.createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s&#]+)$/.exec(line);
  assert.ok(match, `unexpected first line ${line}`);
  return { port: Number(match[1]), token: match[2], origin: `http://127.0.0.1:${match[1]}`, stop };
}

async function freshHome(t) {
  const home = await mkdtemp(path.join(tmpdir(), 'tarn2-e2e-cache-'));
  t.after(() => rm(home, { recursive: true, force: true }));
  return home;
}

function cacheDb(home) {
  return path.join(home, '.local', 'share', 'com.queldar.tarn2', 'cache.db');
}

function sqlite3(db, sql) {
  return execFileSync('sqlite3', ['-batch', db, sql], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

async function ok(bridge, command, args) {
  const reply = await invoke(bridge, command, args);
  assert.ok('ok' in reply, `${command} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function status(bridge, file, extra = {}) {
  const reply = await ok(bridge, 'analyze_audio_cached', { path: file, ...extra });
  return reply.cacheStatus;
}

test('the cache answers hits, survives a restart and follows the file and the settings', { timeout: 450_000 }, async (t) => {
  const home = await freshHome(t);
  const file = path.join(home, kHostileName);
  await writeFile(file, toneWav());

  let bridge = await startBridgeIn(t, home);
  const uncached = await ok(bridge, 'analyze_audio_loudness', { path: file });
  const miss = await ok(bridge, 'analyze_audio_cached', { path: file, analysisConfig: null, detectionConfig: null });
  assert.deepEqual(miss, { cacheHit: false, cacheStatus: 'miss', result: uncached });
  const hit = await ok(bridge, 'analyze_audio_cached', { path: file });
  assert.deepEqual(hit, { cacheHit: true, cacheStatus: 'hit', result: uncached });

  // Another process reads what the bridge wrote.
  const db = cacheDb(home);
  assert.equal(sqlite3(db, 'PRAGMA integrity_check'), 'ok\n');
  assert.equal(sqlite3(db, 'SELECT version FROM schema_version'), '4\n');
  assert.equal(sqlite3(db, 'SELECT path FROM audio_file_cache'), `${file}\n`);
  assert.equal((await stat(db)).mode & 0o777, 0o600);

  await bridge.stop();
  bridge = await startBridgeIn(t, home);
  assert.equal(await status(bridge, file), 'hit');
  assert.equal((await ok(bridge, 'get_db_stats')).recordCount, 1);

  const { size, mtime } = await stat(file);
  const hint = { fileSize: size, modifiedAt: Math.floor(mtime.getTime() / 1000) };
  const later = new Date(mtime.getTime() + 10_000);
  await utimes(file, later, later);
  assert.equal(await status(bridge, file), 'stale');
  assert.equal(await status(bridge, file), 'hit');
  assert.equal(await status(bridge, file, { detectionConfig: kDetection }), 'config_changed');
  assert.equal(await status(bridge, file, { detectionConfig: kDetection }), 'hit');

  const laterHint = { fileSize: size, modifiedAt: Math.floor(later.getTime() / 1000) };
  await unlink(file);
  const gone = await invoke(bridge, 'analyze_audio_cached', { path: file });
  assert.equal(JSON.parse(gone.err).code, 'rustError.file.metadata');
  // With the hint of the stored version the cache still answers; with the old one it must read the file.
  assert.equal(await status(bridge, file, { detectionConfig: kDetection, fileHint: laterHint }), 'hit');
  const old = await invoke(bridge, 'analyze_audio_cached', { path: file, detectionConfig: kDetection, fileHint: hint });
  assert.equal(JSON.parse(old.err).code, 'rustError.audio.headerParse');

  assert.deepEqual(await ok(bridge, 'clear_db_cache', { olderThanDays: null }), { deletedCount: 1 });
  const stats = await ok(bridge, 'get_db_stats');
  assert.deepEqual(Object.keys(stats), [
    'recordCount', 'fileSizeBytes', 'oldestAnalyzedAt', 'newestAnalyzedAt', 'schemaVersion', 'exists',
  ]);
  assert.equal(stats.recordCount, 0);
  assert.equal(stats.schemaVersion, 4);
  assert.equal(await ok(bridge, 'get_db_schema_version'), 4);
});

test('batch checks, list re-checks and cache ids keep every path as given', { timeout: 450_000 }, async (t) => {
  const home = await freshHome(t);
  const hostile = path.join(home, kHostileName);
  const plain = path.join(home, 'plain.wav');
  await writeFile(hostile, toneWav(48000, 0.25));
  await writeFile(plain, toneWav(24000, 0.5));
  const bridge = await startBridgeIn(t, home);
  const result = (await ok(bridge, 'analyze_audio_cached', { path: hostile })).result;
  await ok(bridge, 'analyze_audio_cached', { path: plain });

  const ids = await ok(bridge, 'get_cache_ids_batch', { paths: [hostile, plain, `${plain}/`] });
  assert.deepEqual(ids.map((e) => e.path), [hostile, plain, `${plain}/`]);
  assert.ok(Number.isInteger(ids[0].cacheId) && Number.isInteger(ids[1].cacheId));
  assert.equal(ids[2].cacheId, null);

  const info = await stat(hostile);
  const known = { path: hostile, fileSize: info.size, modifiedAt: Math.floor(info.mtime.getTime() / 1000) };
  const checked = await ok(bridge, 'check_cache_batch', { files: [known, { ...known, fileSize: known.fileSize + 1 }] });
  assert.deepEqual(checked, [
    { path: hostile, hit: true, data: { cacheHit: true, cacheStatus: 'hit', result } },
    { path: hostile, hit: false, data: null },
  ]);

  // The plain file's id on the hostile file's entry: the hostile file's own row answers.
  const entry = { path: hostile, dbCacheId: ids[1].cacheId, expectedSize: known.fileSize, expectedModifiedAt: known.modifiedAt };
  const [valid] = await ok(bridge, 'verify_and_fetch_batch', { entries: [entry], configChanged: false });
  assert.deepEqual(valid, {
    path: hostile,
    status: 'valid',
    waveform: result.waveform,
    anomalyInfo: result.anomalyInfo,
    silenceInfo: result.silenceInfo,
    chunks: '[]',
  });
  const [changed] = await ok(bridge, 'verify_and_fetch_batch', {
    entries: [{ ...entry, expectedModifiedAt: entry.expectedModifiedAt + 1 }],
    configChanged: false,
  });
  assert.deepEqual(changed, { path: hostile, status: 'changed' });

  // Nothing in the name reached the SQL.
  assert.equal(sqlite3(cacheDb(home), 'SELECT COUNT(*) FROM audio_file_cache'), '2\n');

  const waveform = await ok(bridge, 'extract_waveform', { path: hostile, channels: 9, targetWidth: 2000 });
  assert.equal(waveform.channels.length, 2);
  assert.equal(waveform.samplesPerPeak, 24);
  assert.equal(waveform.totalSamples, 48000);
  const whole = await ok(bridge, 'analyze_audio_file', { path: hostile });
  assert.deepEqual(Object.keys(whole), ['fileInfo', 'loudness', 'waveform', 'timingMs']);
  assert.equal(whole.fileInfo.bitRate, 1536);
  assert.ok(Math.abs(whole.loudness.samplePeakDb - result.samplePeakDb) < 1e-9);
});

test('the page receives cached analyses through its invoke', { timeout: 450_000 }, async (t) => {
  const home = await freshHome(t);
  const file = path.join(home, kHostileName);
  await writeFile(file, toneWav(24000));
  const bridge = await startBridgeIn(t, home);
  const context = await openBrowser(t);
  const page = await context.newPage();
  await page.goto(`${bridge.origin}/index.html?window=main&token=${bridge.token}`);
  const replies = await page.evaluate(async (p) => {
    const first = await window.__tarn.invoke('analyze_audio_cached', { path: p });
    const second = await window.__tarn.invoke('analyze_audio_cached', { path: p });
    const cleared = await window.__tarn.invoke('clear_db_cache', { olderThanDays: 180 });
    return { first: first.cacheStatus, second: second.cacheStatus, same: JSON.stringify(first.result) === JSON.stringify(second.result), cleared };
  }, file);
  assert.deepEqual(replies, { first: 'miss', second: 'hit', same: true, cleared: { deletedCount: 0 } });
  const refused = await page.evaluate(() => window.__tarn.invoke('clear_db_cache', { olderThanDays: -1 }).then(() => 'ok', (e) => e));
  assert.equal(refused, 'invalid args `olderThanDays` for command `clear_db_cache`: invalid value: integer `-1`, expected u32');
});
