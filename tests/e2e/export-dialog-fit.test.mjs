// The export dialog's list as its user reads it, against the real back end: at a 1600 px
// window every column header shows whole in each of the four languages and the rows line
// up under it, the count line names each count once; at every text size, language and
// window width every value shows whole; the info line sets its parts apart; the After
// columns show what is written (the bit rate of a converted lossless file, two channels
// for a six-channel source to MP3), and the export then writes exactly that. Sources are
// made by sox.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { exportRow, openExportDialog, openExportPage } from './export-dialog.mjs';
import { freshDir, request, sparseWav, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror="window.__xss=1">';
const kLanguageEnv = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' };

function sox(file, { rate = 44100, channels = 2, bits = 16, float = false, seconds = 0.2 } = {}) {
  const encoding = float ? ['-e', 'floating-point'] : [];
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), ...encoding, '-b', String(bits), file, 'synth', String(seconds), 'sine', '440', 'gain', '-6'], { stdio: 'ignore' });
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

// What the user would see cut, read in the page: header cells and row cells whose text
// overflows their box (the name excepted: it is cut on purpose, its full path in the
// tooltip), row cells that stick out of their row, rows that do not line up under the
// header; and whether the list must scroll sideways to show its last column.
function cutCells() {
  const overflows = (cell) => {
    if (cell.scrollWidth > cell.clientWidth) return true;
    // scrollWidth is rounded: a fraction of a pixel already brings the ellipsis.
    const range = document.createRange();
    range.selectNodeContents(cell);
    const style = getComputedStyle(cell);
    const inner = cell.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return range.getBoundingClientRect().width > inner + 0.01;
  };
  const table = document.querySelector('.export-table').getBoundingClientRect();
  const scroller = document.querySelector('.export-vlist');
  const head = Array.from(document.querySelectorAll('.export-head-cells .export-cell'));
  const headLefts = head.map((c) => Math.round(c.getBoundingClientRect().left)).join();
  const cut = head.filter((c) => overflows(c) || c.scrollHeight > c.clientHeight).map((c) => `header "${c.textContent}"`);
  const misaligned = [];
  for (const row of document.querySelectorAll('.export-row')) {
    const box = row.getBoundingClientRect();
    const cells = Array.from(row.querySelectorAll(':scope > .export-cell'));
    for (const cell of cells) {
      if (cell.classList.contains('name')) continue;
      const b = cell.getBoundingClientRect();
      if (overflows(cell) || b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5) cut.push(`${row.dataset.fileId} "${cell.textContent}"`);
    }
    if (cells.map((c) => Math.round(c.getBoundingClientRect().left)).join() !== headLefts) misaligned.push(row.dataset.fileId);
  }
  // The last column (status) in view: whole within the table's frame.
  const last = [head.at(-1), ...document.querySelectorAll('.export-row > .export-cell.status')];
  const lastInView = last.every((c) => c.getBoundingClientRect().right <= table.right + 0.5);
  return { cut, misaligned, lastInView, sideways: scroller.scrollWidth > scroller.clientWidth };
}

// Reads the list as it opens and, where it must scroll sideways, scrolled to its end too.
async function layoutOf(page) {
  const first = await page.evaluate(cutCells);
  if (!first.sideways) return { ...first, end: null };
  await page.evaluate(() => {
    const scroller = document.querySelector('.export-vlist');
    scroller.scrollLeft = scroller.scrollWidth;
  });
  await page.waitForFunction(() => document.querySelector('.export-table-head').style.transform !== '');
  const end = await page.evaluate(cutCells);
  await page.evaluate(() => (document.querySelector('.export-vlist').scrollLeft = 0));
  return { ...first, end: { cut: end.cut, misaligned: end.misaligned, lastInView: end.lastInView } };
}

test('every value shows whole at each text size, in each language, at 1200 and 1400 px', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-fit-');
  // The widest values a column can meet: a two-hour recording (three-digit minutes), eight
  // channels of 32-bit float at 192 kHz (a five-digit bit rate), 24-bit AIFF, and gains
  // with two digits and a sign.
  const long = path.join(root, 'long.wav');
  sparseWav(long, 192000 * 7300);
  const wide = path.join(root, 'wide.wav');
  sox(wide, { rate: 192000, channels: 8, bits: 32, float: true, seconds: 0.05 });
  const aiff = path.join(root, `${kHostile}.aiff`);
  sox(aiff, { rate: 96000, bits: 24 });
  const plain = path.join(root, 'take.wav');
  sox(plain);
  // Enough rows that the list scrolls, so that its scroll bar takes its room.
  const files = [['long', long, -12.35], ['wide', wide, 0], ['aiff', aiff, 3.5], ['plain', plain, -0.5]];
  for (let i = 0; i < 30; i += 1) files.push([`more${i}`, plain, 0]);

  const { page, errors } = await openExportPage(t, bridge, { frame: true });
  // Text sizes go in steps of ten: asked for 125 %, the page takes 130 %.
  for (const [width, height] of [[1200, 800], [1400, 900]]) {
    await page.setViewportSize({ width, height });
    for (const size of [100, 130, 150]) {
      await page.evaluate((p) => window.__tarnFrame.changeTextSize(p), size);
      for (const locale of ['en', 'ja', 'zh-CN', 'zh-TW']) {
        const where = `${width} px, ${size} %, ${locale}`;
        await page.evaluate((l) => window.__tarnFrame.changeLanguage(l), locale);
        await openExportDialog(page, files);
        const whole = (layout) => ({
          cut: layout.cut,
          misaligned: layout.misaligned,
          // All in view, or in view once scrolled to the end.
          inView: layout.end ? layout.end.lastInView && layout.end.cut.length === 0 && layout.end.misaligned.length === 0 : layout.lastInView,
        });
        const fits = { cut: [], misaligned: [], inView: true };
        const opened = await layoutOf(page);
        assert.deepEqual(whole(opened), fits, where);
        // Only large text in the small window may need the sideways scroll.
        if (size <= 100 || (width >= 1400 && size <= 130)) assert.equal(opened.sideways, false, where);
        assert.deepEqual(await exportRow(page, 'long').locator('.export-cell.duration').allTextContents(), ['121:40.0'], where);
        // A format change widens the After values (drawn bold as changed): they still fit.
        await page.click('.export-panel-host [data-row="format"] [data-value="flac"]');
        await page.click('.export-panel-host [data-row="sampleRate"] [data-value="192000"]');
        await page.waitForFunction(() => document.querySelectorAll('.export-row[data-file-id="plain"] .export-cell.after')[4]?.textContent === '192000');
        assert.deepEqual(whole(await layoutOf(page)), fits, `${where}, FLAC at 192 kHz`);
        await page.click('.export-panel-host .export-format-reset');
        await page.keyboard.press('Escape');
        await page.locator('.export-dialog').waitFor({ state: 'detached' });
      }
    }
  }
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

test('the info line sets the counts and the result apart in each language', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kLanguageEnv });
  const root = await freshDir(t, 'tarn2-e2e-export-fit-');
  const out = path.join(root, 'out');
  mkdirSync(out);
  const a = path.join(root, 'a.wav');
  const b = path.join(root, 'b.wav');
  sox(a);
  sox(b);
  const { page, errors } = await openExportPage(t, bridge, { viewport: { width: 1400, height: 900 }, frame: true });
  await openExportDialog(page, [['a', a], ['b', b]]);
  await answerFolder(bridge, out);
  await page.click('.export-browse');
  await page.waitForFunction((f) => document.querySelector('.export-output-dir').value === f, out);
  await page.keyboard.press('Escape');
  await page.locator('.export-dialog').waitFor({ state: 'detached' });

  const lines = {
    en: ['2 items · 2 items to convert', '2 items · 2 items to convert · Done: 2'],
    ja: ['2件 · 変換対象 2件', '2件 · 変換対象 2件 · 完了: 2'],
    'zh-CN': ['2 项 · 待转换 2 项', '2 项 · 待转换 2 项 · 完成: 2'],
    'zh-TW': ['2 項 · 待轉換 2 項', '2 項 · 待轉換 2 項 · 完成: 2'],
  };
  // What the user reads: hidden parts are not in the element's rendered text.
  const line = () => page.locator('.export-guide').evaluate((el) => el.innerText.slice(el.querySelector('.export-guide-text').innerText.length + 2).trim());
  for (const [locale, [before, after]] of Object.entries(lines)) {
    await page.evaluate((l) => window.__tarnFrame.changeLanguage(l), locale);
    await openExportDialog(page, [['a', a], ['b', b]]);
    await page.click('.export-panel-host [data-row="format"] [data-value="flac"]');
    assert.equal(await line(), before, locale);
    await page.click('.export-start');
    await page.waitForFunction(() => document.querySelector('.export-result-text')?.textContent !== '', null, { timeout: 60_000 });
    assert.equal(await line(), after, locale);
    await page.click('.export-panel-host .export-format-reset');
    await page.keyboard.press('Escape');
    await page.locator('.export-dialog').waitFor({ state: 'detached' });
  }
  assert.deepEqual(errors, []);
});

async function answerFolder(bridge, folder) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths: [folder] }),
  });
  assert.equal(res.status, 200, res.body);
}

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
  await answerFolder(bridge, out);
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
