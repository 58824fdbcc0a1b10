// View styles against the real back end: export and import through the file dialogs
// (with a hostile file whose colours must not reach the page), and a table of view styles
// applied to sox-made files through the page's filter service, compared with what
// `filter_file_list` answers for the same files when asked directly.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, openBrowser, request, startBridge } from './harness.mjs';

async function answerDialog(bridge, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
}

async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function scratch(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-viewstyle-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

async function openProbe(t, bridge) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${bridge.url}&window=main&viewstyle-probe`);
  await page.waitForFunction(() => window.__tarnViewStyle !== undefined, null, { timeout: 20_000 });
  // The one-time welcome popup comes after the splash; it is put away before the dialogs.
  await page.locator('.info-popup-ok-btn').click({ timeout: 20_000 });
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 20_000 });
  return { page, errors };
}

const storedPresets = async (bridge) => JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8')).viewStyle.presets;
const presets = (page) => page.evaluate(() => window.__tarnViewStyle.manager.getPresets());

async function waitForToast(page, text) {
  await page.waitForFunction((wanted) => Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes(wanted)), text, { timeout: 20_000 });
}

test('export a style, change it, import it back; a hostile file keeps its colours out', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  const dir = await scratch(t);
  const { page, errors } = await openProbe(t, bridge);

  const initial = await presets(page);
  const initialStored = await storedPresets(bridge);
  assert.deepEqual(initialStored.map((p) => p.id), initial.map((p) => p.id));
  assert.deepEqual(initial.map((p) => p.name), ['Color by Format', 'Overshoot', 'Low Quality', 'Lossless', 'Multichannel', 'Recent', 'Dual Mono', 'TV Loudness', 'Streaming Loudness']);

  // Export two view styles through the dialog.
  const exported = path.join(dir, 'styles.json');
  await answerDialog(bridge, { paths: [exported] });
  await page.evaluate(() => window.__tarnViewStyle.manager.openImportExport());
  await page.click('.view-style-ie-dialog [data-role="none"]');
  assert.equal(await page.isDisabled('.view-style-ie-dialog [data-role="export"]'), true);
  await page.check(`.view-style-ie-item input[data-id="${initial[1].id}"]`);
  await page.check(`.view-style-ie-item input[data-id="${initial[7].id}"]`);
  await page.click('.view-style-ie-dialog [data-role="export"]');
  await waitForToast(page, '2 styles exported');
  const file = JSON.parse(await readFile(exported, 'utf8'));
  assert.equal(file.version, 1);
  assert.match(file.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(file.presets.map((p) => p.name), ['Overshoot', 'TV Loudness']);

  // Change one of them, then import the file under "overwrite": the original returns.
  await page.evaluate((id) => {
    const manager = window.__tarnViewStyle.manager;
    const changed = manager.getPresets().find((p) => p.id === id);
    changed.conditions = changed.conditions.slice(1);
    changed.matchMode = 'all';
    return manager.savePreset(changed, true);
  }, initial[7].id);
  assert.notDeepEqual((await presets(page))[7], initial[7]);
  await answerDialog(bridge, { paths: [exported] });
  await page.click('.view-style-ie-dialog [data-rule="overwrite"]');
  await page.click('.view-style-ie-dialog [data-role="import"]');
  await waitForToast(page, '2 styles imported');
  assert.deepEqual(await storedPresets(bridge), initialStored, 'overwrite keeps ids, places and the exported contents');

  // The same file under "rename" adds copies under the import suffix.
  await answerDialog(bridge, { paths: [exported] });
  await page.click('.view-style-ie-dialog [data-rule="rename"]');
  await page.click('.view-style-ie-dialog [data-role="import"]');
  await until(async () => (await storedPresets(bridge)).length === 11, 'the renamed import to be stored');
  const renamed = (await storedPresets(bridge)).slice(9);
  assert.deepEqual(renamed.map((p) => p.name), ['Overshoot (Import)', 'TV Loudness (Import)']);
  assert.deepEqual(renamed.map((p) => p.conditions), [initialStored[1].conditions, initialStored[7].conditions]);

  // A hostile file: colours that are not colours, a field and an operator the page does not know.
  const hostile = path.join(dir, 'hostile.json');
  const bad = 'red;background:url(x)';
  await writeFile(hostile, JSON.stringify({
    version: 1,
    presets: [{
      id: 'x', name: '<img src=x onerror="window.__xss=1">', isFavorite: true, createdAt: 1, updatedAt: 1,
      rowHighlightStyle: { backgroundColor: bad, textColor: '#00ff00' },
      conditions: [
        { id: 'c1', field: 'sampleRate', operator: 'greaterThan', value: { type: 'number', value: 1 }, highlightStyle: { backgroundColor: bad, textColor: 'rgba(1, 2, 3, 0.5)' } },
        { id: 'c2', field: 'evil', operator: 'equal', value: { type: 'number', value: 1 } },
        { id: 'c3', field: 'lufs', operator: 'sqlInject', value: { type: 'number', value: 1 } },
      ],
    }],
  }));
  await answerDialog(bridge, { paths: [hostile] });
  await page.click('.view-style-ie-dialog [data-role="import"]');
  await until(async () => (await storedPresets(bridge)).length === 12, 'the hostile import to be stored');
  await waitForToast(page, 'Invalid file format');
  const imported = (await presets(page))[11];
  assert.deepEqual(imported.rowHighlightStyle, { backgroundColor: null, textColor: '#00ff00' });
  assert.deepEqual(imported.conditions.map((c) => [c.field, c.highlightStyle]), [['sampleRate', { backgroundColor: null, textColor: 'rgba(1, 2, 3, 0.5)' }]]);
  await page.click('.view-style-ie-dialog [data-role="close"]');
  assert.equal(await page.locator('.view-style-ie-dialog').count(), 0);

  // The hostile name shows as text in the bar, and nothing of the colour reaches a style.
  await page.evaluate(() => window.__tarnViewStyle.manager.select(window.__tarnViewStyle.manager.getPresets()[11].id));
  assert.equal(await page.textContent('.view-style-bar .custom-select-label'), '<img src=x onerror="window.__xss=1">');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  const styles = await page.evaluate(() => Array.from(document.querySelectorAll('[style]'), (el) => el.getAttribute('style')).join('\n'));
  assert.doesNotMatch(styles, /url\(/);
  const stored = await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8');
  assert.doesNotMatch(stored, /url\(x\)|evil|sqlInject/);

  // A cancelled load changes nothing and shows nothing new.
  const before = await presets(page);
  await answerDialog(bridge, { cancel: true });
  await page.evaluate(() => window.__tarnViewStyle.manager.importPresets());
  assert.deepEqual(await presets(page), before);
  assert.deepEqual(errors, []);
});

function sox(dir, name, args) {
  const file = path.join(dir, name);
  execFileSync('sox', ['-n', ...args, file, 'synth', ...(args.includes('--') ? [] : ['0.5', 'sine', '440'])], { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

test('view styles applied through the page filter equal filter_file_list for sox-made files', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t);
  const dir = await scratch(t);
  const specs = [
    ['48k stereo.wav', ['-r', '48000', '-c', '2', '-b', '24']],
    ['44k mono.wav', ['-r', '44100', '-c', '1', '-b', '16']],
    ['96k quad.wav', ['-r', '96000', '-c', '4', '-b', '24']],
    ['22k lo.aiff', ['-r', '22050', '-c', '1', '-b', '8']],
    ['<img src=x onerror=alert(1)>.flac', ['-r', '48000', '-c', '2', '-b', '16']],
    ['(take 1).wav', ['-r', '32000', '-c', '2', '-b', '16']],
  ];
  const items = [];
  for (const [i, [name, args]] of specs.entries()) {
    const file = sox(dir, name, args);
    const header = await invoke(bridge, 'parse_audio_header', { path: file });
    assert.ok(header.ok, JSON.stringify(header));
    const info = header.ok;
    const size = (await stat(file)).size;
    items.push({
      id: `f${i}`,
      name,
      size,
      lastModified: Date.now() - i * 3 * 86_400_000,
      status: 'done',
      gain: i === 1 ? 6 : 0,
      audioInfo: { duration: info.duration, sampleRate: info.sampleRate, bitDepth: info.bitDepth, bitRate: info.bitRate, channels: info.channels, fileType: info.fileType, encoding: info.encoding },
      analysis: { lufs: -20 - i, truePeak: -3 + i, samplePeak: -4 + i, events: i === 2 ? [{ type: 'clip' }] : [] },
    });
  }
  const { page, errors } = await openProbe(t, bridge);
  const now = Date.now();
  const cond = (id, field, operator, value, bg = '#22c55e80') => ({ id, field, operator, value, highlightStyle: { backgroundColor: bg, textColor: null } });
  const style = (name, displayType, matchMode, conditions) => ({ id: `s-${name}`, name, conditions, displayType, matchMode, isFavorite: false, createdAt: 0, updatedAt: 0, rowHighlightStyle: { backgroundColor: '#3b82f680', textColor: null } });
  const table = [
    style('name contains', 'showMatched', 'all', [cond('a', 'name', 'contains', { type: 'string', value: 'TAKE' })]),
    style('lufs with gain', 'showMatched', 'all', [cond('a', 'lufs', 'between', { type: 'numberRange', min: -16, max: -14 })]),
    style('rates any', 'highlightOnly', 'any', [cond('a', 'sampleRate', 'greaterOrEqual', { type: 'number', value: 96000 }), cond('b', 'bitDepth', 'lessThan', { type: 'number', value: 16 }, '#ef444480')]),
    style('relative days', 'showMatched', 'all', [cond('a', 'lastModified', 'greaterOrEqual', { type: 'relativeDays', value: 7 })]),
    style('absolute range', 'showMatched', 'all', [cond('a', 'lastModified', 'between', { type: 'dateRange', min: now - 10 * 86_400_000, max: now - 4 * 86_400_000 })]),
    style('regex', 'showMatched', 'all', [cond('a', 'name', 'matches', { type: 'string', value: '^\\d+k (mono|stereo)' })]),
    style('refused regex', 'showMatched', 'all', [cond('a', 'name', 'matches', { type: 'string', value: '(unclosed' })]),
    style('size and clip', 'showMatched', 'any', [cond('a', 'size', 'greaterThan', { type: 'number', value: Math.round(items[0].size / 1024) - 1 }), cond('b', 'hasClip', 'equal', { type: 'boolean', value: true })]),
    style('in list', 'highlightOnly', 'all', [cond('a', 'channels', 'in', { type: 'numberList', value: [1, 4] })]),
  ];
  const evalData = (item) => {
    const data = { name: item.name, size: Math.round(item.size / 1024), lastModified: item.lastModified, hasLoop: false, gain: item.gain,
      hasClip: item.analysis.events.some((e) => e.type === 'clip'), hasDistortion: false, hasNonZeroCross: false, hasSilence: false, hasChannelMismatch: false,
      lufs: item.analysis.lufs, truePeak: item.analysis.truePeak, samplePeak: item.analysis.samplePeak, fileType: item.audioInfo.fileType, encoding: item.audioInfo.encoding };
    for (const key of ['duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels']) data[key] = item.audioInfo[key];
    return data;
  };
  const outcomes = new Map();
  for (const preset of table) {
    const direct = await invoke(bridge, 'filter_file_list', { files: items.map((item) => [item.id, evalData(item)]), preset, searchText: '' });
    assert.ok(direct.ok, `${preset.name}: ${JSON.stringify(direct)}`);
    const shown = await page.evaluate(async ({ items, preset }) => {
      const probe = window.__tarnViewStyle;
      const results = await probe.filterFileList(items, preset, '');
      const visible = await probe.applyToList(items, preset, '');
      return { results, visible };
    }, { items, preset });
    assert.deepEqual(shown.results, direct.ok, preset.name);
    outcomes.set(preset.name, shown.visible.ids.join());
    assert.deepEqual(shown.visible.ids, items.filter((item) => direct.ok[item.id].visible).map((item) => item.id), preset.name);
    const expected = {};
    for (const id of shown.visible.ids) {
      for (const [field, cell] of Object.entries(direct.ok[id].cellHighlights)) {
        const css = await page.evaluate(({ bg, text }) => ({ bg: window.__tarnViewStyle.cssColor(bg), text: window.__tarnViewStyle.cssColor(text) }), cell);
        (expected[id] ??= {})[field] = css;
      }
    }
    assert.deepEqual(shown.visible.cells, expected, `${preset.name} cells`);
  }
  // The table must tell files apart: the styles give different rows, the refused regex none.
  assert.ok(new Set(outcomes.values()).size >= 6, JSON.stringify([...outcomes]));
  assert.equal(outcomes.get('refused regex'), '');
  assert.equal(outcomes.get('lufs with gain'), 'f1', 'the gain of +6 dB lifts -21 LUFS into the range');
  // A search combines with the view style; with no style it needs no command call at all.
  const combined = await page.evaluate(({ items, preset }) => window.__tarnViewStyle.applyToList(items, preset, 'stereo OR quad'), { items, preset: table[2] });
  assert.deepEqual(combined.ids, ['f0', 'f2']);
  const searchOnly = await page.evaluate(({ items }) => window.__tarnViewStyle.applyToList(items, null, '-wav'), { items });
  assert.deepEqual(searchOnly.ids, ['f3', 'f4']);
  assert.deepEqual(errors, []);
});

test('the editor creates a coloured view style with a live preview and the bar applies it', { timeout: 120_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  const { page, errors } = await openProbe(t, bridge);
  await page.evaluate(() => {
    const items = window.__tarnViewStyle.previewItems;
    for (let i = 0; i < 150; i += 1) {
      items.push({ id: `f${i}`, name: `<img src=x onerror=alert(1)> ${i}.wav`, size: 4096, lastModified: 0, status: 'done', audioInfo: { sampleRate: i % 3 === 0 ? 48000 : 44100, channels: 2 } });
    }
  });
  await page.click('.view-style-edit');
  await page.waitForSelector('.view-style-editor');
  assert.equal(await page.isDisabled('.vse-save'), true);
  await page.fill('.vse-name', 'Fourty-eight');
  await page.click('[data-action="add"]');
  await page.click('[data-action="match-only"]');
  // The default condition is sample rate = 48000: 34 of the first 100 items match.
  await page.waitForFunction(() => document.querySelector('.vse-count')?.textContent === '34/100 items (of 150 total)', null, { timeout: 20_000 });
  assert.equal(await page.locator('.vse-preview-table tbody tr').count(), 34);
  // Pick a background from the swatches of the colour widget.
  await page.locator('.vse-rule .pcr-button').first().click();
  await page.locator('.pcr-app.visible .pcr-swatches button').nth(4).click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('.vse-preview-table .content-highlight.has-text-color[data-field="sampleRate"]')?.style.backgroundColor !== '');
  // A second rule, dragged by its handle above the first: the coloured rule moves down.
  await page.click('[data-action="add"]');
  await page.locator('.vse-rule[data-index="1"] .vse-handle').dragTo(page.locator('.vse-rule[data-index="0"]'), { targetPosition: { x: 5, y: 2 } });
  await page.waitForFunction(() => document.querySelectorAll('.vse-rule').length === 2);
  await page.click('.vse-save');
  await until(async () => (await storedPresets(bridge)).some((p) => p.name === 'Fourty-eight'), 'the new view style to be stored');
  const stored = (await storedPresets(bridge)).find((p) => p.name === 'Fourty-eight');
  assert.equal(stored.displayType, 'showMatched');
  assert.equal(stored.conditions[0].highlightStyle, null);
  assert.match(stored.conditions[1].highlightStyle.backgroundColor, /^#[0-9A-F]{8}$/i);
  const config = JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8'));
  assert.equal(config.viewStyle.selectedPresetId, stored.id);
  await page.click('.vse-footer [data-action="close"]');
  assert.equal(await page.textContent('.view-style-bar .custom-select-label'), 'Fourty-eight');
  assert.equal(await page.evaluate(() => window.__tarnViewStyle.changes.at(-1)?.name), 'Fourty-eight');
  assert.deepEqual(errors, []);
});
