// The export dialog's list as its user reads it, against the real back end: at a 1600 px
// window every column header shows whole in each of the four languages and the rows line
// up under it, the count line names each count once, the After columns show what is
// written (the bit rate of a converted lossless file, two channels for a six-channel
// source to MP3), and the export then writes exactly that. Sources are made by sox.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { exportRow, openExportDialog, openExportPage } from './export-dialog.mjs';
import { freshDir, request, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror="window.__xss=1">';
const kLanguageEnv = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' };

function sox(file, { rate = 44100, channels = 2, bits = 16, seconds = 0.2 } = {}) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', String(bits), file, 'synth', String(seconds), 'sine', '440', 'gain', '-6'], { stdio: 'ignore' });
}

function ffprobe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,sample_rate,bits_per_sample,bit_rate', '-of', 'json', file], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [s] = JSON.parse(out.toString()).streams;
  return { codec: s.codec_name, channels: s.channels, rate: Number(s.sample_rate), bits: s.bits_per_sample, bitRate: Number(s.bit_rate) };
}

const row = exportRow;

test('at 1600 px every header shows whole in each language, rows line up, each count is said once', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-fit-');
  const files = [];
  for (let i = 0; i < 20; i += 1) {
    const file = path.join(root, i === 0 ? `${kHostile}.wav` : `take ${i}.wav`);
    sox(file);
    files.push([`f${i}`, file]);
  }
  const { page, errors } = await openExportPage(t, bridge, { viewport: { width: 1600, height: 900 }, frame: true });
  assert.equal(await page.evaluate(() => window.innerWidth), 1600);

  const countLines = {
    en: '20 items · 20 items to convert',
    ja: '20件 · 変換対象 20件',
    'zh-CN': '20 项 · 待转换 20 项',
    'zh-TW': '20 項 · 待轉換 20 項',
  };
  for (const [locale, countLine] of Object.entries(countLines)) {
    await page.evaluate((l) => window.__tarnFrame.changeLanguage(l), locale);
    await openExportDialog(page, files);
    // Every file converts once the format is FLAC.
    await page.click('.export-panel-host [data-row="format"] [data-value="flac"]');
    await page.waitForFunction(() => document.querySelector('.export-guide-convert')?.textContent.includes('20'));
    const guide = await page.locator('.export-guide').evaluate((el) => {
      const total = el.querySelector('.export-guide-total');
      return total.textContent + total.nextSibling.textContent + el.querySelector('.export-guide-convert').textContent;
    });
    assert.equal(guide, countLine, locale);

    const layout = await page.evaluate(() => {
      const head = Array.from(document.querySelectorAll('.export-head-cells .export-cell'));
      const first = Array.from(document.querySelector('.export-row').querySelectorAll(':scope > .export-cell'));
      return {
        cut: head.filter((c) => c.scrollWidth > c.clientWidth || c.scrollHeight > c.clientHeight).map((c) => c.textContent),
        labels: head.map((c) => c.textContent),
        headLefts: head.map((c) => Math.round(c.getBoundingClientRect().left)),
        rowLefts: first.map((c) => Math.round(c.getBoundingClientRect().left)),
        tableFits: document.querySelector('.export-table').scrollWidth <= document.querySelector('.export-table').clientWidth,
      };
    });
    assert.deepEqual(layout.cut, [], `${locale}: cut headers among ${layout.labels.join(', ')}`);
    assert.deepEqual(layout.rowLefts, layout.headLefts, locale);
    assert.equal(layout.tableFits, true, locale);
    await page.keyboard.press('Escape');
    await page.locator('.export-dialog').waitFor({ state: 'detached' });
  }
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

test('the After columns show what is written, and the export writes it', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-fit-');
  const out = path.join(root, 'out');
  mkdirSync(out);
  const deep = path.join(root, 'deep.wav');
  const six = path.join(root, 'six.wav');
  sox(deep, { rate: 48000, bits: 24 });
  sox(six, { rate: 48000, channels: 6 });
  const { page, errors } = await openExportPage(t, bridge, { viewport: { width: 1600, height: 900 }, frame: true });
  await openExportDialog(page, [['deep', deep], ['six', six]]);
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths: [out] }),
  });
  assert.equal(res.status, 200, res.body);
  await page.click('.export-browse');
  await page.waitForFunction((f) => document.querySelector('.export-output-dir').value === f, out, { timeout: 20_000 });

  // The 24-bit 48 kHz file written as 16-bit 44.1 kHz WAV.
  await row(page, 'deep').locator('.export-row-edit').click();
  await page.click('.export-sub [data-row="format"] [data-value="wav"]');
  await page.click('.export-sub [data-row="bitDepth"] [data-value="16"]');
  await page.click('.export-sub [data-row="sampleRate"] [data-value="44100"]');
  await page.click('.export-sub-apply');
  assert.deepEqual(await row(page, 'deep').locator('.export-cell.before').allTextContents(), ['WAV', '2', '24', '2304', '48000']);
  assert.deepEqual(await row(page, 'deep').locator('.export-cell.after').allTextContents(), ['WAV', '2', '16', '1411', '44100', '+0.00']);

  // The six-channel file to MP3 with its channels at "No change".
  await row(page, 'six').locator('.export-row-edit').click();
  await page.click('.export-sub [data-row="format"] [data-value="mp3"]');
  await page.click('.export-sub-apply');
  assert.deepEqual(await row(page, 'six').locator('.export-cell.after').allTextContents(), ['MP3', '2', '-', '192', '48000', '+0.00']);

  await page.click('.export-start');
  await page.waitForFunction(() => document.querySelectorAll('.export-row[data-status="completed"]').length === 2, null, { timeout: 60_000 });
  assert.deepEqual(ffprobe(path.join(out, 'deep.wav')), { codec: 'pcm_s16le', channels: 2, rate: 44100, bits: 16, bitRate: 1411200 });
  const mp3 = ffprobe(path.join(out, 'six.mp3'));
  assert.deepEqual([mp3.codec, mp3.channels, mp3.rate, mp3.bitRate], ['mp3', 2, 48000, 192000]);

  await page.click('.export-verify');
  await page.waitForFunction(() => document.querySelector('.export-verify')?.textContent === 'Verification complete', null, { timeout: 60_000 });
  assert.equal(await page.locator('.export-cell.status.verified').count(), 2);
  assert.deepEqual(errors, []);
});
