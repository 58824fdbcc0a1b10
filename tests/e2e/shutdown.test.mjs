// SIGTERM ends the bridge in moments whatever it is doing: a long analysis, a call
// that waits for a user, an export half-way. Calls still waiting get an error, not
// a dropped connection, and no destination is ever left with a half-written file.
// (How fast exactly is measured in bench/; here the bound is generous.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freshDir, invoke, request, sparseWav, startBridge } from './harness.mjs';

const kExitWithinMs = 10_000;

// Sends SIGTERM and resolves with how the bridge ended and how long it took.
async function terminate(bridge) {
  const started = performance.now();
  process.kill(bridge.pid, 'SIGTERM');
  const ended = await Promise.race([
    bridge.exit,
    new Promise((resolve) => setTimeout(() => resolve({ late: true }), kExitWithinMs)),
  ]);
  return { ...ended, tookMs: performance.now() - started };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it holds; the test's own time limit is the bound.
async function until(check) {
  while (!check()) await sleep(20);
}

// How many descriptors the process holds open on `file`.
function openCount(pid, file) {
  const fds = `/proc/${pid}/fd`;
  return readdirSync(fds).filter((fd) => {
    try {
      return readlinkSync(path.join(fds, fd)) === file;
    } catch {
      return false;  // closed since the listing
    }
  }).length;
}

test('SIGTERM during a long analysis: the waiting call gets an error and the bridge ends', { timeout: 300_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-e2e-term-');
  const file = path.join(dir, 'long.wav');
  sparseWav(file, 4_000_000_000);
  const bridge = await startBridge(t);
  const pending = invoke(bridge, 'analyze_audio_cached', { path: file });
  const other = invoke(bridge, 'analyze_audio_loudness', { path: file });
  // Both analyses are reading the file.
  await until(() => openCount(bridge.pid, file) >= 2);
  const ended = await terminate(bridge);
  t.diagnostic(`ended after ${ended.tookMs.toFixed(0)} ms`);
  assert.deepEqual([ended.late, ended.code, ended.signal], [undefined, 0, null]);
  for (const reply of await Promise.all([pending, other])) {
    assert.equal(typeof reply.err, 'string', JSON.stringify(reply));
  }
});

test('SIGTERM while a call waits for a dialog the user never answers', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t);
  const pending = invoke(bridge, 'open_audio_file_dialog');
  // The dialog is up (the bridge's dialog model has it) before the signal comes.
  for (let i = 0; i < 200; i += 1) {
    const model = JSON.parse((await request(bridge, { path: '/dialogs', headers: { 'X-Tarn-Token': bridge.token } })).body);
    if (model.waiting > 0) break;
    await sleep(50);
  }
  const ended = await terminate(bridge);
  assert.deepEqual([ended.late, ended.code, ended.signal], [undefined, 0, null]);
  const reply = await pending;
  assert.ok('err' in reply || reply.ok === null, JSON.stringify(reply));
});

test('SIGTERM during an export leaves every destination whole or untouched', { timeout: 600_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-e2e-term-export-');
  const out = path.join(dir, 'out');
  mkdirSync(out);
  const source = path.join(dir, 'source.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '24', source, 'synth', '600', 'pinknoise', 'gain', '-12']);
  writeFileSync(path.join(out, 'kept.flac'), 'already here');
  const bridge = await startBridge(t);
  const format = (name) => ({ format: name, channels: null, bitDepth: null, bitRate: null, sampleRate: 44100 });
  const tasks = ['kept.flac', 'second.flac', 'third.wav'].map((name, i) => ({
    fileId: `r${i}`,
    sourcePath: source,
    outputDir: out,
    outputFilename: name,
    format: format(name.endsWith('.wav') ? 'wav' : 'flac'),
    gainDb: 0,
    outputSubdir: '',
    metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false },
  }));
  const started = await invoke(bridge, 'start_export', { request: { tasks, conflictPolicy: 'overwrite', maxConcurrent: 2 } });
  assert.equal(typeof started.ok, 'string', JSON.stringify(started));
  // Half-way: a destination is being written under its hidden staging name.
  await until(() => readdirSync(out).some((n) => n.startsWith('.')));
  const ended = await terminate(bridge);
  t.diagnostic(`ended after ${ended.tookMs.toFixed(0)} ms`);
  assert.deepEqual([ended.late, ended.code, ended.signal], [undefined, 0, null]);

  // Only whole files stand under the destinations' names: the old one, or a new one
  // that the reference decoders read to its end. Staged files are hidden, and ours.
  for (const name of readdirSync(out).filter((n) => !n.startsWith('.'))) {
    const file = path.join(out, name);
    if (name === 'kept.flac' && readFileSync(file, 'utf8') === 'already here') continue;
    if (name.endsWith('.flac')) execFileSync('flac', ['-t', '-s', file]);
    else execFileSync('sox', [file, '-n', 'stat'], { stdio: 'ignore' });
  }
});

test('a FIFO in place of config.json stops the start at once with the settings error', { timeout: 300_000 }, async (t) => {
  const home = await freshDir(t, 'tarn2-e2e-fifo-home-');
  const dataDir = path.join(home, '.local', 'share', 'com.queldar.tarn2');
  mkdirSync(dataDir, { recursive: true });
  execFileSync('mkfifo', [path.join(dataDir, 'config.json')]);
  await assert.rejects(startBridge(t, { home }), (error) => {
    assert.match(error.message, /ended \(1\) before printing its address/);
    assert.match(error.message, /設定ストレージの初期化に失敗: .*rustError\.config\.fileRead.*not a regular file/);
    return true;
  });
});

test('kernel files are refused at once instead of blocking a reader', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t);
  for (const file of ['/proc/kmsg', '/proc/self/status', '/sys/kernel/uevent_seqnum']) {
    const reply = await invoke(bridge, 'read_file', { path: file });
    assert.match(reply.err ?? '', /not a regular file|Operation not permitted|Permission denied/, `${file}: ${JSON.stringify(reply)}`);
  }
});
