// The export dialog as its user meets it, against the real back end: rows opened through
// the test entry, the folder chosen through the bridge's dialog model, an export with a
// per-file format and a name conflict, verification; an export onto its own source
// refused before anything is written; a cancel half-way. Sources are made by sox.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { exportRow, openExportDialog, openExportPage } from './export-dialog.mjs';
import { freshDir, request, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror="window.__xss=1">';
const kLanguageEnv = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' };

function sox(file, rate, channels, seconds) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', '16', file, 'synth', String(seconds), 'sine', '440', 'gain', '-6'], { stdio: 'ignore' });
}

function ffprobe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,sample_rate', '-of', 'json', file], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [stream] = JSON.parse(out.toString()).streams;
  return { codec: stream.codec_name, rate: Number(stream.sample_rate) };
}

function decodedFrames(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-ac', '1', '-'], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  return raw.length / 4;
}

async function answerDialog(bridge, paths) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths }),
  });
  assert.equal(res.status, 200, res.body);
}

async function chooseFolder(page, bridge, folder) {
  await answerDialog(bridge, [folder]);
  await page.click('.export-browse');
  await page.waitForFunction((f) => document.querySelector('.export-output-dir').value === f, folder, { timeout: 100_000 });
}

const row = exportRow;
const statusOf = (page, id) => row(page, id).getAttribute('data-status');

test('three rows export with a per-file format and a name conflict, each row completes and verifies', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-page-');
  const out = path.join(root, 'out');
  for (const dir of ['out', 'one', 'two']) mkdirSync(path.join(root, dir));
  const a1 = path.join(root, 'one', `${kHostile}.wav`);
  const a2 = path.join(root, 'two', `${kHostile}.wav`);
  const b = path.join(root, 'one', 'b48.wav');
  sox(a1, 44100, 2, 1);
  sox(a2, 44100, 1, 1);
  sox(b, 48000, 2, 1);
  const { page, errors } = await openExportPage(t, bridge);
  await openExportDialog(page, [['a1', a1], ['b', b], ['a2', a2]]);
  await chooseFolder(page, bridge, out);

  // All files to FLAC; the 48 kHz file to MP3 at 44.1 kHz through its own settings.
  await page.click('.export-panel-host [data-row="format"] [data-value="flac"]');
  await row(page, 'b').locator('.export-row-edit').click();
  await page.click('.export-sub [data-row="format"] [data-value="mp3"]');
  await page.click('.export-sub [data-row="sampleRate"] [data-value="44100"]');
  await page.click('.export-sub-apply');
  // "No change" of the bit rate: what the encoder writes, checked against the file below.
  const mp3After = await row(page, 'b').locator('.export-cell.after').allTextContents();
  assert.deepEqual(mp3After, ['MP3', '2', '-', '192', '44100', '+0.00']);
  await page.click('[data-conflict="rename"]');

  await page.click('.export-start');
  for (const id of ['a1', 'b', 'a2']) {
    await page.waitForFunction((i) => document.querySelector(`.export-row[data-file-id="${i}"]`)?.dataset.status === 'completed', id, { timeout: 300_000 });
  }
  const statuses = await page.evaluate(() => window.rowStatuses);
  for (const id of ['a1', 'b', 'a2']) assert.deepEqual(statuses[id].slice(-2), ['processing', 'completed'], id);
  await page.waitForFunction(() => document.querySelector('.export-progress-text')?.textContent === '3 / 3');
  assert.equal(await page.locator('.export-result-text').textContent(), 'Done: 3');

  // The second file of the same name was renamed before the export started.
  assert.deepEqual(readdirSync(out).sort(), [`${kHostile}.flac`, `${kHostile}_1.flac`, 'b48.mp3'].sort());
  assert.deepEqual(ffprobe(path.join(out, `${kHostile}.flac`)), { codec: 'flac', rate: 44100 });
  assert.deepEqual(ffprobe(path.join(out, `${kHostile}_1.flac`)), { codec: 'flac', rate: 44100 });
  assert.deepEqual(ffprobe(path.join(out, 'b48.mp3')), { codec: 'mp3', rate: 44100 });
  const probed = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=sample_rate,bit_rate', '-of', 'csv=p=0', path.join(out, 'b48.mp3')]);
  assert.equal(probed.toString().trim(), `${mp3After[4]},${Number(mp3After[3]) * 1000}`);
  execFileSync('flac', ['-t', '-s', path.join(out, `${kHostile}_1.flac`)]);

  await page.click('.export-verify');
  await page.waitForFunction(() => document.querySelector('.export-verify')?.textContent === 'Verification complete', null, { timeout: 300_000 });
  assert.equal(await page.locator('.export-cell.status.verified').count(), 3);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

test('an export onto its own source under "overwrite" is refused before anything is written', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-page-');
  const source = path.join(root, 'take.wav');
  const other = path.join(root, 'other.wav');
  sox(source, 44100, 2, 1);
  sox(other, 44100, 2, 1);
  const before = readFileSync(source);
  const { page, errors } = await openExportPage(t, bridge);
  await openExportDialog(page, [['own', source], ['fine', other]]);
  await chooseFolder(page, bridge, root);
  await page.click('[data-conflict="overwrite"]');
  await page.evaluate(async () => {
    window.exportEvents = [];
    await window.__tarn.listen('export:event', (e) => window.exportEvents.push(e.payload));
  });

  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelector('.export-result-text')?.textContent !== '', null, { timeout: 100_000 });
  // Both rows write onto their own sources ("No change" keeps name and format).
  assert.equal(await page.locator('.export-result-text').textContent(), 'These files would overwrite a source or another output of this export: take.wav, other.wav');
  assert.equal(await statusOf(page, 'own'), 'error');
  assert.equal(await row(page, 'own').locator('.export-cell.status').getAttribute('title'), 'The output would overwrite this source file');
  assert.equal(await page.locator('.export-start').textContent(), 'Export');
  assert.deepEqual(await page.evaluate(() => window.exportEvents), []);
  assert.deepEqual(readFileSync(source), before);
  assert.deepEqual(readdirSync(root).sort(), ['other.wav', 'take.wav']);

  // Under "rename" the same export goes ahead beside the sources.
  await page.click('[data-conflict="rename"]');
  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelectorAll('.export-row[data-status="completed"]').length === 2, null, { timeout: 300_000 });
  assert.deepEqual(readdirSync(root).sort(), ['other.wav', 'other_1.wav', 'take.wav', 'take_1.wav']);
  assert.deepEqual(readFileSync(source), before);
  assert.deepEqual(errors, []);
});

test('a cancel half-way shows the cancelled rows and leaves only whole outputs', { timeout: 750_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-page-');
  const out = path.join(root, 'out');
  mkdirSync(out);
  const files = [];
  for (let i = 0; i < 12; i += 1) {
    const file = path.join(root, `long${i}.wav`);
    sox(file, 48000, 2, 30);
    files.push([`r${i}`, file]);
  }
  // Two files at once (three processors), so most are still waiting when the cancel comes.
  const { page, errors } = await openExportPage(t, bridge, { processors: 3 });
  await openExportDialog(page, files);
  await chooseFolder(page, bridge, out);
  await page.click('.export-panel-host [data-row="sampleRate"] [data-value="44100"]');

  await page.click('.export-start');
  // Cancel as soon as the first file runs (the dialog holds a cancel until it knows the id).
  await page.waitForFunction(() => document.querySelector('.export-row[data-status="processing"]'), null, { timeout: 300_000 });
  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelector('.export-start')?.textContent === 'Export', null, { timeout: 300_000 });

  const outcome = await page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('.export-row'), (r) => [r.dataset.fileId, r.dataset.status])));
  const completed = Object.keys(outcome).filter((id) => outcome[id] === 'completed');
  const cancelled = Object.keys(outcome).filter((id) => outcome[id] === 'cancelled');
  assert.ok(cancelled.length > 0, `the cancel came too late to stop anything: ${JSON.stringify(outcome)}`);
  assert.equal(completed.length + cancelled.length, files.length, JSON.stringify(outcome));
  assert.equal(await page.locator('.export-result-text').textContent(), `Cancel / Done: ${completed.length}`);
  assert.equal(await row(page, cancelled[0]).locator('.export-cell.status').getAttribute('title'), 'Cancelled');
  // Only the completed rows' files exist, each whole.
  assert.deepEqual(readdirSync(out).sort(), completed.map((id) => `long${id.slice(1)}.wav`).sort());
  for (const name of readdirSync(out)) assert.equal(decodedFrames(path.join(out, name)), 30 * 44100);
  assert.deepEqual(errors, []);
});

test('the export shortcut opens the dialog over the files dropped on the list', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-page-');
  const a = path.join(root, `${kHostile}.wav`);
  const b = path.join(root, 'b.wav');
  sox(a, 44100, 2, 0.5);
  sox(b, 48000, 1, 0.5);
  const { page, errors } = await openExportPage(t, bridge);
  const res = await request(bridge, {
    method: 'POST',
    path: '/windows/main/drop',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths: [a, b] }),
  });
  assert.equal(res.status, 200, res.body);
  await page.waitForFunction(() => window.__tarnTabs?.getActiveFileList()?.getAllRows().filter((r) => r.audioInfo).length === 2, null, { timeout: 150_000 });
  await page.keyboard.press('Control+Shift+E');
  await page.locator('.export-dialog').waitFor({ timeout: 100_000 });
  const names = await page.locator('.export-row .export-cell.name').allTextContents();
  assert.deepEqual(names.sort(), [`${kHostile}.wav`, 'b.wav'].sort());
  assert.deepEqual(await page.locator('.export-row').first().locator('.export-cell.before').allTextContents().then((v) => v.length), 5);
  await page.keyboard.press('Escape');
  await page.locator('.export-dialog').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

// The bit rate the After column shows is what an independent reader finds in the file:
// AAC's default for "No change" (its real average) and an Ogg Vorbis file's chosen rate
// (the nominal rate of its identification header, and near it on average).
test('lossy bit rates shown in the dialog are the ones written, for M4A "No change" and a chosen Ogg rate', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-page-');
  const out = path.join(root, 'out');
  mkdirSync(out);
  const m = path.join(root, `${kHostile}.wav`);
  const o = path.join(root, 'noise.wav');
  for (const file of [m, o]) {
    execFileSync('sox', ['-R', '-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '6', 'pinknoise', 'vol', '0.5'], { stdio: 'ignore' });
  }
  const { page, errors } = await openExportPage(t, bridge);
  await openExportDialog(page, [['m', m], ['o', o]]);
  await chooseFolder(page, bridge, out);
  await page.click('.export-panel-host [data-row="format"] [data-value="m4a"]');
  await row(page, 'o').locator('.export-row-edit').click();
  await page.click('.export-sub [data-row="format"] [data-value="ogg"]');
  await page.click('.export-sub [data-row="bitRate"] [data-value="96"]');
  await page.click('.export-sub-apply');
  const m4aAfter = await row(page, 'm').locator('.export-cell.after').allTextContents();
  const oggAfter = await row(page, 'o').locator('.export-cell.after').allTextContents();
  assert.deepEqual(m4aAfter, ['M4A', '2', '-', '128', '44100', '+0.00']);
  assert.deepEqual(oggAfter, ['OGG', '2', '-', '96', '44100', '+0.00']);

  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelector('.export-result-text')?.textContent === 'Done: 2', null, { timeout: 300_000 });
  const probe = (file) => {
    const text = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=bit_rate:format=bit_rate', '-of', 'default=nw=1:nk=1', file]).toString();
    const [stream, average] = text.trim().split('\n').map(Number);
    return { stream, average };
  };
  const m4a = probe(path.join(out, `${kHostile}.m4a`));
  assert.ok(Math.abs(m4a.stream - Number(m4aAfter[3]) * 1000) < 0.05 * 128000, `M4A at ${m4a.stream} bit/s`);
  const ogg = probe(path.join(out, 'noise.ogg'));
  assert.equal(ogg.stream, Number(oggAfter[3]) * 1000);
  assert.ok(Math.abs(ogg.average - 96000) < 0.08 * 96000, `Ogg Vorbis at ${ogg.average} bit/s on average`);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});
