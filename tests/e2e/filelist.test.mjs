// The file list as its users meet it: folders dropped onto the window through the bridge
// become rows with the back end's own header and loudness values, in two tabs at once,
// and hostile file names stay text.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, invoke, openMainPage, pcmWav, sox, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>.wav';

const folder = (t) => freshDir(t, 'tarn2-filelist-');
const tinyWav = () => pcmWav();
const drop = dropPaths;

async function openMain(t) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  return { bridge, ...(await openMainPage(t, bridge)) };
}

/** The visible rows of the active tab, cell texts by column class. */
function rowsOf(page, tabSelector = '.tab-panel:not([style*="none"])') {
  return page.evaluate((sel) => {
    const panel = document.querySelector(sel);
    return Array.from(panel.querySelectorAll('tr[data-id]'), (tr) => {
      const text = (cls) => tr.querySelector(`.${cls}`)?.textContent.trim() ?? null;
      return {
        name: tr.querySelector('.file-name')?.textContent ?? null,
        format: text('col-format'),
        duration: text('col-duration'),
        channels: text('col-channels'),
        sampleRate: text('col-sample-rate'),
        lufs: text('col-lufs'),
        truePeak: text('col-true-peak'),
        samplePeak: text('col-sample-peak'),
        status: tr.querySelector('.status-spinner, .status-spinner-pending') ? 'busy' : tr.querySelector('.status-error') ? 'error' : 'ready',
        drawn: !!tr.querySelector('.col-waveform canvas'),
      };
    });
  }, tabSelector);
}

function minutesSeconds(seconds) {
  const tenths = Math.round(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(1).padStart(4, '0')}`;
}

const fixed = (v, digits) => (v === null ? '-∞' : v.toFixed(digits));

test('a dropped folder becomes rows with the back end’s header and loudness values', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  sox('-n', '-r', '44100', '-c', '2', '-b', '16', path.join(dir, 'a-tone.wav'), 'synth', '1.5', 'sine', '440', 'vol', '0.5');
  sox('-n', '-r', '48000', '-c', '1', '-b', '24', path.join(dir, 'b-noise.flac'), 'synth', '1', 'pinknoise', 'vol', '0.3');
  sox('-n', '-r', '44100', '-c', '2', '-b', '16', path.join(dir, 'chirp.tmp.wav'), 'synth', '2', 'sine', '200-2000', 'vol', '0.4');
  execFileSync('lame', ['--quiet', '-b', '128', path.join(dir, 'chirp.tmp.wav'), path.join(dir, 'c-chirp.mp3')]);
  await rm(path.join(dir, 'chirp.tmp.wav'));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=1.2:sample_rate=44100', '-c:a', 'aac', '-b:a', '96k', path.join(dir, 'd-aac.m4a')]);
  await writeFile(path.join(dir, 'e-empty.wav'), Buffer.alloc(0));
  await writeFile(path.join(dir, 'notes.txt'), 'not audio');
  sox(path.join(dir, 'a-tone.wav'), path.join(dir, kHostile), 'trim', '0', '0.5');

  const { bridge, page, errors } = await openMain(t);
  await drop(bridge, [dir]);

  const readable = ['a-tone.wav', 'b-noise.flac', 'c-chirp.mp3', 'd-aac.m4a', kHostile].sort((a, b) => a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' }));
  const toast = page.locator('.toast', { hasText: 'e-empty.wav' });
  await toast.waitFor({ timeout: 150_000 });
  assert.equal(await toast.textContent(), 'Cannot read: e-empty.wav（empty）');
  await page.waitForFunction(
    (n) => {
      const rows = document.querySelectorAll('.tab-panel tr[data-id]');
      return rows.length === n && !document.querySelector('.tab-panel .status-spinner, .tab-panel .status-spinner-pending');
    },
    readable.length,
    { timeout: 300_000 },
  );
  const rows = await rowsOf(page);
  assert.deepEqual(rows.map((r) => r.name), readable, 'the readable files in name order; the text file and the empty file are not rows');

  for (const row of rows) {
    const file = path.join(dir, row.name);
    const header = (await invoke(bridge, 'parse_audio_header', { path: file })).ok;
    const loud = (await invoke(bridge, 'analyze_audio_loudness', { path: file })).ok;
    assert.ok(header && loud, `the back end reads ${row.name}`);
    assert.deepEqual(
      { duration: row.duration, channels: row.channels, sampleRate: row.sampleRate, lufs: row.lufs, truePeak: row.truePeak, samplePeak: row.samplePeak, status: row.status, drawn: row.drawn },
      {
        duration: minutesSeconds(header.duration),
        channels: String(header.channels),
        sampleRate: header.sampleRate.toLocaleString('en-US'),
        lufs: fixed(loud.integratedLufs, 1),
        truePeak: fixed(loud.truePeakDbtp, 2),
        samplePeak: fixed(loud.samplePeakDb, 2),
        status: 'ready',
        drawn: true,
      },
      row.name,
    );
  }
  assert.deepEqual(rows.map((r) => r.format), readable.map((n) => ({ wav: 'WAV', flac: 'FLAC', mp3: 'MP3', m4a: 'M4A AAC' })[n.split('.').pop()]));

  // The hostile name is text and ran nothing; the status bar and the title follow the rows.
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.file-list-body img').count(), 0);
  assert.equal(await page.locator('.status-files').textContent(), `${readable.length} items`);
  assert.equal(await page.locator('.tab-bar__tab--active .tab-bar__label').textContent(), '*New List');
  assert.equal(await page.title(), '*New List - Tarn 2');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('busy-cursor')), false);
  assert.deepEqual(errors, []);
});

test('a drop into tab B while tab A is still validating a large drop finishes both', { timeout: 600_000 }, async (t) => {
  const big = await folder(t);
  const small = await folder(t);
  const wav = tinyWav();
  const kBig = 1500;
  await Promise.all(Array.from({ length: kBig }, (_, i) => writeFile(path.join(big, `take${i}.wav`), wav)));
  await Promise.all(['one.wav', 'two.wav', 'three.wav'].map((n) => writeFile(path.join(small, n), wav)));

  const { bridge, page, errors } = await openMain(t);
  await page.click('.tab-bar__add-btn');
  await page.waitForFunction(() => document.querySelectorAll('.tab-bar__tab').length === 2);
  const [tabA, tabB] = await page.$$eval('.tab-bar__tab', (els) => els.map((el) => el.dataset.tabId));

  await page.click(`.tab-bar__tab[data-tab-id="${tabA}"]`);
  await drop(bridge, [big]);
  // Tab B takes the next drop as soon as tab A's rows start to arrive.
  await page.waitForFunction((id) => document.querySelectorAll(`.tab-panel[data-tab-id="${id}"] tr[data-id]`).length > 0, tabA, { timeout: 150_000 });
  await page.click(`.tab-bar__tab[data-tab-id="${tabB}"]`);
  await drop(bridge, [small]);

  const count = (id) => page.evaluate((tabId) => window.__tarnTabs.findTabById(tabId).fileList.getAllRows().length, id);
  await page.waitForFunction(
    ([a, b, n]) => {
      const rows = (id) => window.__tarnTabs.findTabById(id).fileList.getAllRows();
      return rows(a).length === n && rows(b).length === 3;
    },
    [tabA, tabB, kBig],
    { timeout: 300_000 },
  );
  assert.equal(await count(tabA), kBig);
  assert.deepEqual(await page.evaluate((id) => window.__tarnTabs.findTabById(id).fileList.getAllRows().map((r) => r.name), tabB), ['one.wav', 'three.wav', 'two.wav']);
  await page.waitForFunction(() => !document.documentElement.classList.contains('busy-cursor'), null, { timeout: 150_000 });
  // The document holds only the rows near the view, however many there are.
  await page.click(`.tab-bar__tab[data-tab-id="${tabA}"]`);
  const drawn = await page.locator(`.tab-panel[data-tab-id="${tabA}"] tr[data-id]`).count();
  assert.ok(drawn > 0 && drawn < 100, `drawn rows: ${drawn}`);
  // Control+Tab cycles the tabs.
  await page.keyboard.press('Control+Tab');
  assert.equal(await page.getAttribute('.tab-bar__tab--active', 'data-tab-id'), tabB);
  assert.deepEqual(errors, []);
});
