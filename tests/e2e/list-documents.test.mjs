// List documents as their users meet them through the bridge: a list saved from the list
// menu through the dialog model and reopened in a new tab with its gains and ranges; the
// delayed rewrite after an analysis that never stores unsaved gains; closing with
// "continue without saving"; malformed documents that leave the tab as it was; and an
// older document whose missing file stays a row. Hostile names throughout.

import assert from 'node:assert/strict';
import { copyFile, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { freshDir, invoke, openMainPage, request, sox, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>';

const folder = (t) => freshDir(t, 'tarn2-listdoc-');

async function tones(dir, names) {
  for (const [i, name] of names.entries()) {
    sox('-n', '-r', '44100', '-c', '2', '-b', '16', path.join(dir, name), 'synth', '0.4', 'sine', String(300 + 100 * i), 'vol', '0.5');
  }
  return names.map((n) => path.join(dir, n));
}

async function post(bridge, route, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: route,
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200, res.body);
}

const drop = (bridge, paths) => post(bridge, '/windows/main/drop', { paths });
const answerDialog = (bridge, body) => post(bridge, '/dialogs/answer', body);

/** The bridge with its settings changed before the page reads them. */
async function openMain(t, general = {}, ui = {}) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  if (Object.keys(general).length + Object.keys(ui).length > 0) {
    const config = (await invoke(bridge, 'get_config')).ok;
    config.general = { ...config.general, ...general };
    config.ui = { ...config.ui, ...ui };
    assert.ok('ok' in (await invoke(bridge, 'set_config', { config })));
  }
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  return { bridge, page };
}

/** Rows of the active tab's list as state: every member a document keeps. */
function activeRows(page) {
  return page.evaluate(() =>
    window.__tarnTabs.getActiveFileList().getAllRows().map((r) => ({
      path: r.fullPath,
      gain: r.gain,
      start: r.rangeStartPercent ?? null,
      end: r.rangeEndPercent ?? null,
      status: r.status,
      lufs: r.audioInfo?.lufs ?? null,
      sampleRate: r.audioInfo?.sampleRate ?? null,
    })),
  );
}

async function waitSettled(page, count) {
  await page.waitForFunction(
    (n) => {
      const list = window.__tarnTabs.getActiveFileList();
      const rows = list.getAllRows();
      return rows.length === n && rows.every((r) => r.status === 'ready' || r.status === 'error') && !list.documents.isOpening();
    },
    count,
    { timeout: 300_000 },
  );
}

/** A gain step with the list's own keys on the row at `index` of the active list. */
async function stepGain(page, index, key, times) {
  await page.locator('.tab-panel:not([style*="none"]) tr[data-id]').nth(index).click();
  for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
}

/** Header cells of the active list in the order shown, with their widths. */
function columnLayout(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.tab-panel:not([style*="none"]) .file-list-table thead th'), (th) => [th.className.split(' ')[0], th.style.width || getComputedStyle(th).width]));
}

async function menuAction(page, action) {
  await page.click('.tab-panel:not([style*="none"]) .file-ops-btn');
  await page.click(`.file-ops-menu [data-action="${action}"]`);
}

const activeLabel = (page) => page.locator('.tab-bar__tab--active .tab-bar__label').textContent();

test('a list saved with gains and ranges reopens in a new tab with every row, gain and range', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  const names = ['a-one.wav', `${kHostile}.wav`, 'c-three.wav'];
  await tones(dir, names);
  // A column layout of the user's own: loudness moved next to the name, the name narrowed.
  const { bridge, page } = await openMain(t, {}, { columnOrder: ['col-name', 'col-lufs', 'col-duration', 'col-channels', 'col-true-peak'], columnWidths: { 'col-name': 180 } });
  await drop(bridge, [dir]);
  await waitSettled(page, 3);
  // Sorted by name, descending; gains by the list's gain keys, a range as the waveform sets it.
  await page.click('.tab-panel:not([style*="none"]) th[data-sort="name"]');
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().sortState?.direction === 'desc');
  await stepGain(page, 0, 'ArrowLeft', 5);
  await stepGain(page, 2, 'ArrowRight', 3);
  await page.evaluate(() => {
    const list = window.__tarnTabs.getActiveFileList();
    window.__tarnPlayer.handleRangeChangeForItem(list, list.getAllRows()[2].id, { startPercent: 0.25, endPercent: 0.75 });
  });
  const before = await activeRows(page);
  assert.deepEqual(before.map((r) => path.basename(r.path)), [...names].sort().reverse());
  assert.deepEqual(before.map((r) => [r.gain, r.start, r.end]), [[-0.5, null, null], [0, null, null], [0.3, 0.25, 0.75]]);
  const layout = await columnLayout(page);
  const order = layout.map(([cls]) => cls);
  assert.ok(order.indexOf('col-lufs') < order.indexOf('col-duration'), order.join());
  assert.equal(await activeLabel(page), '*New List');

  // A save that fails says why, and the list stays unsaved.
  await answerDialog(bridge, { paths: [path.join(dir, 'no such folder', 'x.trn2')] });
  await menuAction(page, 'save');
  const failed = page.locator('.toast', { hasText: 'Cannot save list' });
  await failed.waitFor({ timeout: 100_000 });
  assert.match(await failed.textContent(), /^Cannot save list: File write error: No such file or directory/);
  assert.equal(await activeLabel(page), '*New List');

  const listPath = path.join(dir, `${kHostile} list.trn2`);
  await answerDialog(bridge, { paths: [listPath] });
  await menuAction(page, 'save');
  await page.locator('.toast', { hasText: `Saved ${kHostile} list` }).waitFor({ timeout: 100_000 });
  assert.equal(await activeLabel(page), `${kHostile} list`);
  assert.equal(await page.locator('.tab-panel:not([style*="none"]) .dirty-mark[style*="visible"]').count(), 0);

  // The file is compact JSON in the document's form, key by key.
  const text = await readFile(listPath, 'utf8');
  assert.ok(!text.includes('\n'));
  const doc = JSON.parse(text);
  assert.deepEqual(Object.keys(doc), ['version', 'createdAt', 'savedAt', 'detectionConfigHash', 'anomalyDetectionEnabled', 'detectionSettings', 'files']);
  assert.equal(doc.version, 2);
  assert.match(doc.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(doc.createdAt, doc.savedAt);
  const config = (await invoke(bridge, 'get_config')).ok;
  const detectionConfig = { silenceEnabled: true, anomalyEnabled: true, ...config.analysis.thresholds };
  assert.equal(doc.detectionConfigHash, (await invoke(bridge, 'get_detection_config_hash', { detectionConfig })).ok);
  assert.equal(doc.anomalyDetectionEnabled, config.analysis.anomalyDetectionEnabled);
  assert.deepEqual(Object.keys(doc.detectionSettings.detection), ['clip', 'distortion', 'nonZeroCross', 'silence', 'channelMismatch']);
  assert.deepEqual(doc.detectionSettings.thresholds, config.analysis.thresholds);
  assert.deepEqual(doc.files.map((e) => e.filePath), before.map((r) => r.path));
  const cacheIds = (await invoke(bridge, 'get_cache_ids_batch', { paths: before.map((r) => r.path) })).ok;
  for (const [i, entry] of doc.files.entries()) {
    const expectedKeys = ['filePath', 'gain', 'fileSize', 'lastModified', 'audioInfo', 'loudness', 'anomalySummary', 'dbCacheId'];
    if (i === 2) expectedKeys.push('rangeStartPercent', 'rangeEndPercent');
    assert.deepEqual(Object.keys(entry), expectedKeys, `entry ${i}`);
    assert.equal(entry.dbCacheId, cacheIds[i].cacheId);
    assert.deepEqual(Object.keys(entry.audioInfo).slice(0, 8), ['fileType', 'sampleRate', 'bitDepth', 'channels', 'duration', 'encoding', 'totalSamples', 'dataStartOffset']);
    const header = (await invoke(bridge, 'parse_audio_header', { path: entry.filePath })).ok;
    assert.equal(entry.fileSize, header.fileSize);
    assert.equal(entry.lastModified, header.modifiedAt);
    assert.equal(entry.audioInfo.sampleRate, 44100);
    assert.deepEqual(Object.keys(entry.loudness), ['lufs', 'truePeak', 'samplePeak']);
    assert.deepEqual(Object.keys(entry.anomalySummary), ['clipCount', 'distortionCount', 'hasNonZeroCrossStart', 'hasNonZeroCrossEnd', 'hasChannelMismatch', 'silenceStartMs', 'silenceEndMs']);
  }
  assert.deepEqual(doc.files.map((e) => e.gain), [-0.5, 0, 0.3]);
  assert.equal(doc.files[2].rangeStartPercent, 0.25);
  assert.equal(doc.files[2].rangeEndPercent, 0.75);

  // Reopened from a copy (the original is already open, which would only switch tabs).
  const copyPath = path.join(dir, 'copy.trn2');
  await copyFile(listPath, copyPath);
  await answerDialog(bridge, { paths: [copyPath] });
  await menuAction(page, 'open');
  await page.waitForFunction(() => document.querySelectorAll('.tab-bar__tab').length === 2);
  await waitSettled(page, 3);
  assert.equal(await activeLabel(page), 'copy');
  const after = await activeRows(page);
  assert.deepEqual(after, before, 'rows in the saved order with their gains and ranges');
  assert.equal(await page.evaluate(() => window.__tarnTabs.getActiveFileList().sortState), null, 'no column claims an order the rows do not have');
  assert.deepEqual(await columnLayout(page), layout);
  // The cache gave the reopened rows their thumbnails; nothing is dirty.
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows().every((r) => r.audioInfo?.waveform));
  assert.equal(await page.evaluate(() => window.__tarnTabs.getActiveTab().session.isDirty(window.__tarnTabs.getActiveFileList().getAllRows())), false);
  assert.equal(await page.title(), 'copy - Tarn 2');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The recent lists hold both, newest first, and the menu shows them as text.
  await page.click('.tab-panel:not([style*="none"]) .file-ops-btn');
  assert.deepEqual(await page.locator('.file-ops-menu .session-menu-recent .menu-item-label').allTextContents(), ['copy', `${kHostile} list`]);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.file-ops-menu').count(), 0);
});

test('the rewrite after an analysis keeps the saved gain; closing without saving discards the change', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  await tones(dir, ['one.wav', 'two.wav']);
  const extra = path.join(await folder(t), 'late.wav');
  sox('-n', '-r', '48000', '-c', '1', extra, 'synth', '0.3', 'sine', '880');
  const { bridge, page } = await openMain(t);
  await drop(bridge, [dir]);
  await waitSettled(page, 2);
  await stepGain(page, 0, 'ArrowRight', 5);
  const listPath = path.join(dir, 'saved.trn2');
  await answerDialog(bridge, { paths: [listPath] });
  await page.keyboard.press('Control+s');
  await page.locator('.toast', { hasText: 'Saved saved' }).waitFor({ timeout: 100_000 });
  assert.equal(await activeLabel(page), 'saved');
  const saved = JSON.parse(await readFile(listPath, 'utf8'));

  // Unsaved: a new gain and a new row. The new row's analysis rewrites the document 2 s later.
  await stepGain(page, 0, 'ArrowLeft', 8);
  assert.equal((await activeRows(page))[0].gain, -0.3);
  await drop(bridge, [extra]);
  await waitSettled(page, 3);
  let rewritten = saved;
  for (let i = 0; i < 200 && rewritten.savedAt === saved.savedAt; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    rewritten = JSON.parse(await readFile(listPath, 'utf8'));
  }
  assert.notEqual(rewritten.savedAt, saved.savedAt, 'the rewrite ran');
  assert.equal(rewritten.createdAt, saved.createdAt);
  assert.deepEqual(rewritten.files.map((e) => [e.filePath, e.gain]), saved.files.map((e) => [e.filePath, e.gain]), 'saved gains, no unsaved row');
  assert.equal(await activeLabel(page), '*saved');

  // Close the list: the warning, then "Continue" discards; the file keeps the saved gain.
  await menuAction(page, 'close');
  await page.locator('.close-confirm-dialog').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'btn btn-cancel close-confirm-cancel');
  await page.click('.close-confirm-ok');
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows().length === 0);
  assert.equal(await activeLabel(page), 'New List');
  assert.equal(JSON.parse(await readFile(listPath, 'utf8')).files[0].gain, 0.5);

  // Reopened from the recent lists: the saved gain returns.
  await menuAction(page, 'recent');
  await waitSettled(page, 2);
  assert.equal((await activeRows(page))[0].gain, 0.5);
});

/** The main window's title as the window model holds it, once it reads `expected`. */
async function waitTitle(bridge, expected) {
  let title;
  for (let i = 0; i < 1500; i += 1) {
    const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
    title = JSON.parse(res.body).windows.find((w) => w.label === 'main')?.title;
    if (title === expected) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(title, expected);
}

test('a saved list is clean again after delete, undo, redo, undo, and closes without a warning', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  await tones(dir, ['one.wav', `${kHostile}.wav`, 'three.wav']);
  const { bridge, page } = await openMain(t);
  await drop(bridge, [dir]);
  await waitSettled(page, 3);
  await answerDialog(bridge, { paths: [path.join(dir, 'chain.trn2')] });
  await page.keyboard.press('Control+s');
  await page.locator('.toast', { hasText: 'Saved chain' }).waitFor({ timeout: 100_000 });
  await waitTitle(bridge, 'chain - Tarn 2');

  const marks = () => page.$$eval('.tab-panel:not([style*="none"]) tr[data-id] .dirty-mark', (els) => els.map((el) => getComputedStyle(el).visibility));
  const expectState = async (rows, dirty) => {
    await page.waitForFunction((n) => window.__tarnTabs.getActiveFileList().getAllRows().length === n, rows);
    assert.equal(await activeLabel(page), dirty ? '*chain' : 'chain');
    await waitTitle(bridge, dirty ? '*chain - Tarn 2' : 'chain - Tarn 2');
    assert.deepEqual(await marks(), Array(rows).fill('hidden'), 'no row differs from the document');
  };
  await page.locator('.tab-panel:not([style*="none"]) tr[data-id]').nth(1).click();
  await page.keyboard.press('Delete');
  await expectState(2, true);
  await page.keyboard.press('Control+z');
  await expectState(3, false);
  await page.keyboard.press('Control+y');
  await expectState(2, true);
  await page.keyboard.press('Control+z');
  await expectState(3, false);

  // Nothing to lose: closing the list asks nothing and empties it.
  await menuAction(page, 'close');
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows().length === 0);
  assert.equal(await page.locator('.close-confirm-dialog').count(), 0);
  assert.equal(await activeLabel(page), 'New List');
});

test('a malformed document leaves the tab as it was and says why', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  const [wav] = await tones(dir, ['keep.wav']);
  const good = { version: 2, files: [{ filePath: wav, gain: 0, fileSize: 1, lastModified: 1, audioInfo: null, loudness: null, anomalySummary: null }] };
  const cases = [
    ['truncated.trn2', JSON.stringify(good).slice(0, 40), 'the file is not valid JSON'],
    ['not-array.trn2', JSON.stringify({ version: 2, files: { a: 1 } }), 'the file holds no list of files'],
    [`${kHostile}.trn2`, JSON.stringify({ version: 2, files: [good.files[0], { ...good.files[0], filePath: 42 }] }), 'entry 2 is malformed'],
    ['future.trn2', JSON.stringify({ version: 3, files: [] }), 'unsupported version 3'],
  ];
  const { bridge, page } = await openMain(t, { openSessionMode: 'currentTab', warnOnUnsavedClose: false });
  await drop(bridge, [wav]);
  await waitSettled(page, 1);
  const before = await activeRows(page);
  for (const [name, content, reason] of cases) {
    const file = path.join(dir, name);
    await writeFile(file, content);
    await drop(bridge, [file]);
    const toast = page.locator('.toast', { hasText: name });
    await toast.waitFor({ timeout: 100_000 });
    assert.equal(await toast.textContent(), `Cannot open list: ${name} — ${reason}`);
    assert.deepEqual(await activeRows(page), before, name);
    assert.equal(await activeLabel(page), '*New List');
  }
  assert.equal(await page.locator('.tab-bar__tab').count(), 1);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('an older document keeps its unreadable file as an error row, and saving keeps it in the file', { timeout: 600_000 }, async (t) => {
  const dir = await folder(t);
  const [wav] = await tones(dir, ['here.wav']);
  const gone = path.join(dir, 'gone.wav');
  const v1 = path.join(dir, 'old.trn2');
  await writeFile(v1, JSON.stringify({ version: 1, files: [{ filePath: wav, gain: 2 }, { filePath: gone, gain: -4 }] }));
  const { bridge, page } = await openMain(t);
  await drop(bridge, [v1]);
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows().length === 2, null, { timeout: 150_000 });
  await waitSettled(page, 2);
  const rows = await activeRows(page);
  assert.deepEqual(rows.map((r) => [path.basename(r.path), r.gain, r.status]).sort(), [['gone.wav', -4, 'error'], ['here.wav', 2, 'ready']]);
  assert.equal(await activeLabel(page), 'old');
  await answerDialog(bridge, { paths: [v1] });
  await menuAction(page, 'save-as');
  await page.locator('.toast', { hasText: 'Saved old' }).waitFor({ timeout: 100_000 });
  const doc = JSON.parse(await readFile(v1, 'utf8'));
  assert.equal(doc.version, 2);
  assert.deepEqual(doc.files.map((e) => [path.basename(e.filePath), e.gain]).sort(), [['gone.wav', -4], ['here.wav', 2]]);
});
