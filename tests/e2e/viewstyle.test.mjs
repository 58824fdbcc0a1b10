// View styles against the real back end: export and import through the file dialogs
// (with a hostile file whose colours must not reach the page), and a table of view styles
// applied to sox-made files through the page's filter service, compared with what
// `filter_file_list` answers for the same files when asked directly.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, invoke, openBrowser, openMainPage, pcmWav, request, startBridge } from './harness.mjs';

async function answerDialog(bridge, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
}

async function until(check, what, timeoutMs = 100_000) {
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
  await page.waitForFunction(() => window.__tarnViewStyle !== undefined, null, { timeout: 100_000 });
  // The one-time welcome popup comes after the splash; it is put away before the dialogs.
  await page.locator('.info-popup-ok-btn').click({ timeout: 100_000 });
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 100_000 });
  return { page, errors };
}

const storedPresets = async (bridge) => JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8')).viewStyle.presets;
const presets = (page) => page.evaluate(() => window.__tarnViewStyle.manager.getPresets());

async function waitForToast(page, text) {
  await page.waitForFunction((wanted) => Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes(wanted)), text, { timeout: 100_000 });
}

test('export a style, change it, import it back; a hostile file keeps its colours out', { timeout: 600_000 }, async (t) => {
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

test('view styles applied through the page filter equal filter_file_list for sox-made files', { timeout: 600_000 }, async (t) => {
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
    const data = { name: item.name, size: Math.ceil(item.size / 1024), lastModified: item.lastModified, hasLoop: false, gain: item.gain,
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

test('the editor creates a coloured view style with a live preview and the bar applies it', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  const { page, errors } = await openProbe(t, bridge);
  await page.evaluate(() => {
    const items = window.__tarnViewStyle.previewItems;
    for (let i = 0; i < 150; i += 1) {
      // The list's rows, as the list hands them to the editor.
      const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
      const audioInfo = { fileType: 'wav', encoding: 'pcm', sampleRate: i % 3 === 0 ? 48000 : 44100, channels: 2, bitDepth: 16, duration: 1, bitRate: null, lufs: -20, truePeak: -1, samplePeak: -1, anomalyInfo: { hasAnomalies: false, events: [], summary } };
      items.push({ id: `f${i}`, name: `<img src=x onerror=alert(1)> ${i}.wav`, size: 4096, lastModified: 0, fullPath: null, gain: 0, initialGain: null, status: 'ready', audioInfo });
    }
  });
  await page.click('.view-style-edit');
  await page.waitForSelector('.view-style-editor');
  assert.equal(await page.isDisabled('.vse-save'), true);
  await page.fill('.vse-name', 'Fourty-eight');
  await page.click('[data-action="add"]');
  await page.click('[data-action="match-only"]');
  // The default condition is sample rate = 48000: 34 of the first 100 items match.
  await page.waitForFunction(() => document.querySelector('.vse-count')?.textContent === '34/100 items (of 150 total)', null, { timeout: 100_000 });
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

test('the styles table through the mounted bar: visible rows and cell colours equal filter_file_list', { timeout: 900_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANGUAGE: 'en', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  const dir = await scratch(t);
  const specs = [
    ['48k stereo.wav', ['-r', '48000', '-c', '2', '-b', '24']],
    ['44k mono.wav', ['-r', '44100', '-c', '1', '-b', '16']],
    ['96k quad.wav', ['-r', '96000', '-c', '4', '-b', '24']],
    ['22k lo.aiff', ['-r', '22050', '-c', '1', '-b', '8']],
    ['<img src=x onerror=window.__xss=1>.flac', ['-r', '48000', '-c', '2', '-b', '16']],
  ];
  for (const [name, args] of specs) sox(dir, name, args);
  // 30,820 bytes: the size cell reads "31 KB" (rounded up), and so must the filter.
  await writeFile(path.join(dir, 'odd size.wav'), pcmWav({ frames: (30_820 - 44) / 2, amplitude: 6000, period: 3 }));
  const names = [...specs.map(([name]) => name), 'odd size.wav'];
  const now = Date.now();
  for (const [i, name] of names.entries()) {
    const when = new Date(Math.floor((now - i * 3 * 86_400_000) / 1000) * 1000);
    await utimes(path.join(dir, name), when, when);
  }

  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(bridge.url);
  await page.locator('.info-popup-ok-btn').click({ timeout: 100_000 });
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: 100_000 });
  const res = await request(bridge, { method: 'POST', path: '/windows/main/drop', headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token }, body: JSON.stringify({ paths: [dir] }) });
  assert.equal(res.status, 200, res.body);
  await page.waitForFunction((n) => {
    const list = window.__tarnTabs?.getActiveFileList();
    return list && list.getAllRows().length === n && list.getAllRows().every((r) => r.status === 'ready' && r.size > 0);
  }, names.length, { timeout: 300_000 });
  // A gain of +4 dB on one row, as the gain tools would set it: it lifts the mono file
  // between the stereo files (+3 LU) and the four-channel one (+6 LU).
  await page.evaluate(() => {
    const list = window.__tarnTabs.getActiveFileList();
    const row = list.getAllRows().find((r) => r.name === '44k mono.wav');
    list.updateItem(row.id, { gain: 4 });
  });
  const rows = await page.evaluate(() => window.__tarnTabs.getActiveFileList().getAllRows().map((r) => ({ id: r.id, name: r.name, gain: r.gain, summary: r.audioInfo.anomalyInfo.summary })));
  assert.equal(await page.textContent('.file-list-body tr:has(.file-name:text-is("odd size.wav")) .col-size'), '31 KB');

  // What the back end itself says of each file: header, loudness, size and time.
  const files = [];
  for (const row of rows) {
    const file = path.join(dir, row.name);
    const header = (await invoke(bridge, 'parse_audio_header', { path: file })).ok;
    const loud = (await invoke(bridge, 'analyze_audio_loudness', { path: file })).ok;
    const info = await stat(file);
    const s = row.summary;
    files.push([row.id, {
      name: row.name, size: Math.ceil(info.size / 1024), lastModified: Math.floor(info.mtimeMs), hasLoop: false, gain: row.gain,
      hasClip: s.clipCount > 0, hasDistortion: s.distortionCount > 0, hasNonZeroCross: s.hasNonZeroCrossStart || s.hasNonZeroCrossEnd,
      hasSilence: s.silenceStartMs > 0 || s.silenceEndMs > 0, hasChannelMismatch: s.hasChannelMismatch,
      duration: header.duration, sampleRate: header.sampleRate, bitDepth: header.bitDepth, channels: header.channels,
      ...(header.bitRate != null ? { bitRate: header.bitRate } : {}),
      fileType: header.fileType.toLowerCase(), encoding: header.encoding.toLowerCase(),
      ...(loud.integratedLufs != null ? { lufs: loud.integratedLufs } : {}),
      ...(loud.truePeakDbtp != null ? { truePeak: loud.truePeakDbtp } : {}),
      ...(loud.samplePeakDb != null ? { samplePeak: loud.samplePeakDb } : {}),
    }]);
  }
  const lufsOf = (name) => files.find(([, d]) => d.name === name)[1].lufs;
  const cond = (id, field, operator, value, bg = '#22c55e80', text = null) => ({ id, field, operator, value, highlightStyle: { backgroundColor: bg, textColor: text } });
  const style = (name, displayType, matchMode, conditions) => ({ id: `s-${name}`, name, conditions, displayType, matchMode, isFavorite: false, createdAt: 0, updatedAt: 0 });
  const monoLifted = lufsOf('44k mono.wav') + 4;
  const table = [
    style('name contains', 'showMatched', 'all', [cond('a', 'name', 'contains', { type: 'string', value: 'K ST' })]),
    style('lufs with gain', 'showMatched', 'all', [cond('a', 'lufs', 'between', { type: 'numberRange', min: monoLifted - 0.4, max: monoLifted + 0.4 })]),
    style('rates any', 'highlightOnly', 'any', [cond('a', 'sampleRate', 'greaterOrEqual', { type: 'number', value: 96000 }), cond('b', 'bitDepth', 'lessThan', { type: 'number', value: 16 }, '#ef444480', '#ffffff')]),
    style('relative days', 'showMatched', 'all', [cond('a', 'lastModified', 'greaterOrEqual', { type: 'relativeDays', value: 7 })]),
    style('absolute range', 'showMatched', 'all', [cond('a', 'lastModified', 'between', { type: 'dateRange', min: now - 10 * 86_400_000, max: now - 4 * 86_400_000 })]),
    style('regex', 'showMatched', 'all', [cond('a', 'name', 'matches', { type: 'string', value: '^\\d+k (mono|stereo)' })]),
    style('refused regex', 'showMatched', 'all', [cond('a', 'name', 'matches', { type: 'string', value: '(unclosed' })]),
    style('size as shown', 'showMatched', 'all', [cond('a', 'size', 'equal', { type: 'number', value: 31 })]),
  ];
  // The styles join the list's own, through the manager that the bar shows.
  await page.evaluate((styles) => {
    const manager = window.__tarnTabs.getActiveFileList().getViewStyleManager();
    return manager.reorder([...manager.getPresets(), ...styles]);
  }, table);

  // The header's sun button shows the bar and remembers it.
  assert.equal(await page.isVisible('.tab-panel .view-style-bar'), false);
  await page.click('.tab-panel .view-style-toggle-btn');
  await page.waitForSelector('.tab-panel .view-style-bar', { state: 'visible' });
  assert.equal(await page.getAttribute('.tab-panel .view-style-toggle-btn', 'title'), 'View Style: ON');
  await until(async () => JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8')).ui.viewStyleBarVisible === true, 'the bar state to be stored');

  const shown = () => page.evaluate(() => Array.from(document.querySelectorAll('.tab-panel .file-list-body tr[data-id]'), (tr) => {
    const cells = {};
    for (const el of tr.querySelectorAll('.content-highlight.has-text-color')) cells[el.dataset.field] = { bg: el.style.backgroundColor, text: el.style.color };
    return { id: tr.dataset.id, cells };
  }));
  const css = (colour) => page.evaluate((c) => {
    const el = document.createElement('span');
    if (c) el.style.color = c;
    return el.style.color;
  }, colour);
  const outcomes = new Map();
  for (const preset of table) {
    await page.click('.tab-panel .view-style-bar .view-style-select');
    await page.click(`.custom-select-menu [data-value="${preset.id}"]`);
    const direct = (await invoke(bridge, 'filter_file_list', { files, preset, searchText: '' })).ok;
    assert.ok(direct, preset.name);
    const expectedIds = rows.map((r) => r.id).filter((id) => direct[id].visible);
    await until(async () => (await shown()).map((r) => r.id).join() === expectedIds.join(), `${preset.name}: rows ${expectedIds}`);
    const expectedCells = {};
    for (const id of expectedIds) {
      for (const [field, cell] of Object.entries(direct[id].cellHighlights)) (expectedCells[id] ??= {})[field] = { bg: await css(cell.bg), text: await css(cell.text) };
    }
    const got = Object.fromEntries((await shown()).filter((r) => Object.keys(r.cells).length > 0).map((r) => [r.id, r.cells]));
    assert.deepEqual(got, expectedCells, `${preset.name} cells`);
    outcomes.set(preset.name, expectedIds.join());
    assert.equal(await page.textContent('.status-files'), expectedIds.length === rows.length ? `${rows.length} items` : `${expectedIds.length} / ${rows.length} items shown`);
  }
  assert.ok(new Set(outcomes.values()).size >= 6, JSON.stringify([...outcomes]));
  assert.equal(outcomes.get('refused regex'), '');
  assert.equal(outcomes.get('size as shown'), rows.find((r) => r.name === 'odd size.wav').id);
  assert.equal(outcomes.get('lufs with gain'), rows.find((r) => r.name === '44k mono.wav').id);

  // The search box combines with the active style; typing reaches no list shortcut.
  await page.click('.tab-panel .view-style-bar .view-style-select');
  await page.click(`.custom-select-menu [data-value="${table[2].id}"]`);
  const search = page.locator('.tab-panel .file-list-search-input');
  assert.equal(await search.getAttribute('placeholder'), 'Search by filename...');
  await search.click();
  await page.keyboard.type('stereo OR quad');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('stereo OR quad');
  const nameOf = (id) => rows.find((r) => r.id === id).name;
  await until(async () => (await shown()).map((r) => nameOf(r.id)).join() === '48k stereo.wav,96k quad.wav', 'the search to combine with the style');
  assert.equal(await page.evaluate(() => window.__tarnTabs.getActiveFileList().getAllRows().length), rows.length);
  assert.equal(await page.isVisible('.tab-panel .file-list-search-clear'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('file-list')), true);
  assert.equal(await search.inputValue(), 'stereo OR quad');
  await page.click('.tab-panel .file-list-search-clear');
  await until(async () => (await shown()).length === rows.length, 'the cleared search to show every row');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('file-list-search-input')), true);
  assert.equal(await page.isVisible('.tab-panel .file-list-search-clear'), false);

  // Hidden again with a style applied, the button says which.
  await page.click('.tab-panel .view-style-toggle-btn');
  assert.equal(await page.getAttribute('.tab-panel .view-style-toggle-btn', 'title'), 'View Style: OFF (rates any applied)');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

// A style of tens of thousands of conditions would hold every command for minutes: the
// import refuses its file and names it, the filter command refuses the style before it
// judges a single file, and other calls are answered meanwhile.
test('a style over the condition limit is refused on import and by the filter command', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  const dir = await scratch(t);
  const { page, errors } = await openProbe(t, bridge);
  const before = await storedPresets(bridge);

  const conditions = Array.from({ length: 30_000 }, (_, i) => ({ id: `c${i}`, field: 'name', operator: 'contains', value: { type: 'string', value: `zz${i}` } }));
  const style = { id: 'huge', name: '<b>Huge</b>', conditions, displayType: 'showMatched', matchMode: 'any' };
  const huge = path.join(dir, 'huge.json');
  await writeFile(huge, JSON.stringify({ version: 1, exportedAt: '2026-01-01T00:00:00.000Z', presets: [{ ...style, name: 'Fine', conditions: [] }, style] }));
  await answerDialog(bridge, { paths: [huge] });
  await page.evaluate(() => window.__tarnViewStyle.manager.openImportExport());
  await page.click('.view-style-ie-dialog [data-role="import"]');
  await waitForToast(page, 'The view style "<b>Huge</b>" holds 30000 conditions; a view style may hold at most 256.');
  assert.deepEqual((await presets(page)).map((p) => p.id), before.map((p) => p.id), 'nothing of the file is taken');
  assert.deepEqual(await storedPresets(bridge), before);

  const file = { name: 'a.wav', size: 1, lastModified: 0, hasLoop: false, hasClip: false, hasDistortion: false, hasNonZeroCross: false, hasSilence: false, hasChannelMismatch: false };
  const files = Array.from({ length: 100_000 }, (_, i) => [`r${i}`, { ...file, name: `take ${i}.wav` }]);
  // Sent with its length, as the page's long requests are.
  const body = JSON.stringify({ files, preset: style, searchText: '' });
  const [filtered, other] = await Promise.all([
    request(bridge, { method: 'POST', path: '/invoke/filter_file_list', headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'X-Tarn-Token': bridge.token }, body }),
    invoke(bridge, 'filter_matches_search', { name: 'take 1.wav', searchText: 'take' }),
  ]);
  assert.equal(filtered.status, 200);
  assert.deepEqual(JSON.parse(filtered.body), { err: 'invalid args `preset` for command `filter_file_list`: invalid length 30000, expected a view style of at most 256 conditions' });
  assert.deepEqual(other, { ok: true });
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

// A stored view style with two coloured rules (a background with alpha, no text colour), as
// the built-in "Overshoot" has; the list's bar is shown and the style is active.
// `ui` and `analysis` add to those sections (the list's columns, the anomaly detection).
function withOvershoot(config, { locale = 'en', textSize = 100, ui = {}, analysis = {} } = {}) {
  const rule = (id, field) => ({ id, field, operator: 'greaterThan', value: { type: 'number', value: -1 }, highlightTarget: null, highlightStyle: { backgroundColor: '#EF444480', textColor: null } });
  config.general = { ...config.general, locale, textSize };
  config.ui = { ...config.ui, viewStyleBarVisible: true, ...ui };
  config.analysis = { ...config.analysis, ...analysis };
  config.viewStyle = {
    ...config.viewStyle,
    initialized: true,
    selectedPresetId: 'over',
    presets: [{ id: 'over', name: 'Overshoot', conditions: [rule('tp', 'truePeak'), rule('sp', 'samplePeak')], displayType: 'highlightOnly', matchMode: 'any', rowHighlightStyle: null, isFavorite: false, createdAt: 1, updatedAt: 1 }],
  };
  return config;
}

async function openWithOvershoot(t, options = {}) {
  // A fresh installation takes the system's language.
  const language = options.locale ?? 'en';
  const bridge = await startBridge(t, { env: { LANG: language === 'ja' ? 'ja_JP.UTF-8' : 'en_US.UTF-8', LANGUAGE: language } });
  const config = withOvershoot((await invoke(bridge, 'get_config')).ok, options);
  assert.ok('ok' in (await invoke(bridge, 'set_config', { config })));
  const { page, errors } = await openMainPage(t, bridge);
  return { bridge, page, errors };
}

const kActiveBar = '.tab-panel:not([style*="none"]) .view-style-bar';

async function openEditor(page) {
  await page.click(`${kActiveBar} .view-style-edit`);
  await page.waitForSelector('.view-style-editor');
}

/** Opens one of a rule's two colour widgets and answers what its text field shows. */
async function openSwatch(page, index, which) {
  await page.locator(`.vse-rule[data-index="${index}"] .pcr-button`).nth(which === 'background' ? 0 : 1).click();
  const result = page.locator('.pcr-app.visible .pcr-result');
  await result.waitFor();
  return result.inputValue();
}

test('the colour widgets open on the rule\'s colours, keep what is not moved, and the import/export dialog gives the focus back into the editor', { timeout: 600_000 }, async (t) => {
  const { bridge, page, errors } = await openWithOvershoot(t);
  // The page draws the edit button's tooltip once the pointer rests on it (the element holds
  // no `title` meanwhile, so the engine shows none of its own); the press takes it away.
  const edit = page.locator(`${kActiveBar} .view-style-edit`);
  await edit.hover();
  await page.waitForFunction(() => document.querySelector('.page-tooltip')?.textContent === 'Edit View Styles');
  assert.equal(await edit.getAttribute('title'), null);
  await openEditor(page);
  assert.equal(await page.locator('.page-tooltip').count(), 0);
  const theme = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return { surface: style.getPropertyValue('--surface-base').trim().toUpperCase(), text: style.getPropertyValue('--text-default').trim().toUpperCase() };
  });
  // Every swatch keeps its tooltip.
  assert.deepEqual(await page.locator('.vse-rule .pcr-button').evaluateAll((buttons) => buttons.map((b) => b.title)), ['Background', 'Text', 'Background', 'Text']);

  // The background opens on the rule's colour with its alpha; only the opacity is moved.
  const swatchColour = () => page.locator('.vse-rule[data-index="0"] .pcr-button').first().evaluate((b) => b.style.getPropertyValue('--pcr-color'));
  await page.waitForFunction(() => document.querySelector('.vse-rule .pcr-button')?.style.getPropertyValue('--pcr-color').startsWith('rgba(239, 68, 68, 0.5'));
  const before = await swatchColour();
  assert.equal(await openSwatch(page, 0, 'background'), '#EF444480');
  const opacity = await page.locator('.pcr-app.visible .pcr-opacity').boundingBox();
  await page.mouse.click(opacity.x + opacity.width * 0.9, opacity.y + opacity.height / 2);
  const moved = await page.inputValue('.pcr-app.visible .pcr-result');
  assert.match(moved, /^#EF4444[0-9A-F]{2}$/);
  assert.notEqual(moved, '#EF444480');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.pcr-app.visible').length === 0);
  // The swatch shows what the rule now holds, not the colour from before the opening.
  const after = await swatchColour();
  assert.match(after, /^rgba\(239, 68, 68, /);
  assert.notEqual(after, before);

  // A rule without a text colour opens on the page's text colour; an opaque swatch picked
  // there is stored with its alpha.
  assert.equal(await openSwatch(page, 0, 'text'), theme.text);
  await page.locator('.pcr-app.visible .pcr-swatches button').nth(1).click();
  assert.equal(await page.inputValue('.pcr-app.visible .pcr-result'), '#EF4444');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.pcr-app.visible').length === 0);
  // A new rule without colours opens on the page's surface colour.
  await page.click('[data-action="add"]');
  assert.equal(await openSwatch(page, 2, 'background'), theme.surface);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.pcr-app.visible').length === 0);
  await page.click('.vse-rule[data-index="2"] [data-action="remove"]');

  await page.click('.vse-save');
  await until(async () => (await storedPresets(bridge))[0].conditions[0].highlightStyle.backgroundColor !== '#EF444480', 'the changed colour to be stored');
  const stored = (await storedPresets(bridge))[0].conditions.map((c) => c.highlightStyle);
  assert.deepEqual(stored, [{ backgroundColor: moved, textColor: '#EF4444FF' }, { backgroundColor: '#EF444480', textColor: null }]);

  // The duplicate button draws its icon rather than a font glyph.
  assert.equal(await page.locator('[data-action="duplicate"] svg').count(), 1);
  assert.doesNotMatch(await page.textContent('[data-action="duplicate"]'), /\u29c9/);

  // The import/export dialog over the editor: closing it, by its button or by Escape after
  // an import drew the editor again, gives the focus back to the editor's button.
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el?.closest('.view-style-editor') ? el.dataset.action ?? el.className : `outside: ${el?.className}`;
  });
  await page.click('.vse-sidebar [data-action="import-export"]');
  await page.waitForSelector('.view-style-ie-dialog');
  await page.click('.view-style-ie-footer [data-role="close"]');
  assert.equal(await focused(), 'import-export');
  const dir = await freshDir(t, 'tarn2-viewstyle-focus-');
  const file = path.join(dir, 'one.json');
  await writeFile(file, JSON.stringify({ version: 1, exportedAt: '2026-01-01T00:00:00.000Z', presets: [{ id: 'x', name: 'Imported', conditions: [], displayType: 'highlightOnly', matchMode: 'all' }] }));
  await page.click('.vse-sidebar [data-action="import-export"]');
  await answerDialog(bridge, { paths: [file] });
  await page.click('.view-style-ie-dialog [data-role="import"]');
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.vse-preset-name')).some((el) => el.textContent === 'Imported'));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.view-style-ie-dialog', { state: 'detached' });
  assert.equal(await focused(), 'import-export');
  assert.equal(await page.locator('.view-style-editor').count(), 1);
  assert.deepEqual(errors, []);
});

test('the editor\'s preview shows every value whole at each text size and window size, in English and Japanese', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-viewstyle-preview-');
  const files = ['<img src=x onerror=alert(1)> a rather long take name for the preview 01.wav', 'short.wav'].map((name, i) => {
    const file = path.join(dir, name);
    sox(dir, name, ['-r', i === 0 ? '96000' : '44100', '-c', '2', '-b', '24']);
    return file;
  });
  // Every column the preview can show, the widest texts (dates, sizes, "Sample Peak") among them.
  const ui = { columnVisibility: { col_format: true, col_bitRate: true, col_samplePeak: true, col_size: true, col_date: true } };
  const analysis = { anomalyDetectionEnabled: true };
  for (const locale of ['en', 'ja']) {
    for (const textSize of [100, 125, 150]) {
      const { bridge, page, errors } = await openWithOvershoot(t, { locale, textSize, ui, analysis });
      await dropPaths(bridge, files);
      await page.waitForFunction((n) => {
        const rows = window.__tarnTabs.getActiveFileList().getAllRows();
        return rows.length === n && rows.every((r) => r.status === 'ready' && typeof r.audioInfo?.samplePeak === 'number');
      }, files.length, { timeout: 300_000 });
      await openEditor(page);
      if (textSize === 100) {
        const titles = await page.locator('.vse-rule .pcr-button').evaluateAll((buttons) => buttons.slice(0, 2).map((b) => b.title));
        assert.deepEqual(titles, locale === 'ja' ? ['背景', '文字'] : ['Background', 'Text']);
      }
      await page.waitForSelector('.vse-preview-table tbody tr');
      assert.equal(await page.locator('.vse-preview-table th').count(), 18);
      for (const [width, height] of [[1200, 800], [1400, 900], [1600, 1000]]) {
        await page.setViewportSize({ width, height });
        // Measured once the layout has settled after the resize.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const cut = await page.evaluate(() => {
          const out = [];
          const body = document.querySelector('.vse-preview-body');
          for (const cell of document.querySelectorAll('.vse-preview-table th, .vse-preview-table td')) {
            if (cell.classList.contains('col-name')) continue; // names shorten with an ellipsis, as in the list
            // Columns beyond the preview's width are scrolled to, as in the list; there each shows whole.
            cell.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            const left = body.getBoundingClientRect().left + body.clientLeft;
            const right = left + body.clientWidth;
            const box = cell.getBoundingClientRect();
            const text = cell.firstElementChild ?? cell;
            const range = document.createRange();
            range.selectNodeContents(text);
            const drawn = range.getBoundingClientRect();
            if (cell.scrollWidth > cell.clientWidth || drawn.right > Math.min(right, box.right) + 0.5 || drawn.left < Math.max(left, box.left) - 0.5) {
              out.push(`"${cell.textContent}" ${cell.scrollWidth} > ${cell.clientWidth}, drawn ${Math.round(drawn.left)}…${Math.round(drawn.right)} in ${Math.round(box.left)}…${Math.round(box.right)}, seen ${Math.round(left)}…${Math.round(right)}`);
            }
          }
          return out;
        });
        assert.deepEqual(cut, [], `${locale} ${textSize} % ${width} × ${height}`);
      }
      assert.deepEqual(errors, []);
      await bridge.stop();
    }
  }
});

test('the editor\'s preview shows the list\'s columns in the list\'s order, each cell as the list writes it, and keeps its scroll across updates', { timeout: 600_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-viewstyle-columns-');
  const hostile = '<img src=x onerror=window.__xss=1> take.wav';
  const names = [hostile, ...Array.from({ length: 29 }, (_, i) => `take ${String(i + 1).padStart(2, '0')}.wav`)];
  const files = names.map((name, i) => sox(dir, name, ['-r', i % 2 ? '44100' : '48000', '-c', '2', '-b', '16']));
  const ui = { columnOrder: ['col-sample-rate', 'col-duration', 'col-name', 'col-lufs'], columnVisibility: { col_channels: false, col_loop: false, col_size: true } };
  const { bridge, page, errors } = await openWithOvershoot(t, { ui });
  await page.setViewportSize({ width: 1200, height: 800 });
  await dropPaths(bridge, files);
  await page.waitForFunction((n) => {
    const rows = window.__tarnTabs.getActiveFileList().getAllRows();
    return rows.length === n && rows.every((r) => r.status === 'ready' && typeof r.audioInfo?.truePeak === 'number');
  }, files.length, { timeout: 300_000 });
  await openEditor(page);
  await page.waitForSelector('.vse-preview-table tbody tr');

  const headings = await page.locator('.vse-preview-table th').allTextContents();
  // The anomaly columns are away with the anomaly detection, as in the list.
  assert.deepEqual(headings, ['Sample Rate', 'Duration', 'Name', 'LUFS', 'Bit Depth', 'True Peak', 'Size']);
  // The same columns as the list's own header shows, in its order, less the thumbnail and the gain.
  const seen = await page.evaluate(() => {
    const classOf = (cell) => Array.from(cell.classList).find((c) => c.startsWith('col-'));
    const list = Array.from(document.querySelector('.file-list-body').closest('table').querySelectorAll('thead th'))
      .filter((th) => getComputedStyle(th).display !== 'none')
      .map(classOf)
      .filter((c) => !['col-status', 'col-waveform', 'col-gain'].includes(c));
    return { list, preview: Array.from(document.querySelectorAll('.vse-preview-table th'), classOf) };
  });
  assert.deepEqual(seen.preview, seen.list);

  // Every cell reads as the list's cell of the same file and column.
  const cells = await page.evaluate(() => {
    const out = [];
    for (const tr of document.querySelectorAll('.vse-preview-table tbody tr')) {
      const listed = document.querySelector(`.file-list-body tr[data-id="${CSS.escape(tr.dataset.id)}"]`);
      if (!listed) continue;
      for (const td of tr.children) {
        const cls = Array.from(td.classList).find((c) => c.startsWith('col-'));
        out.push([cls, td.textContent, listed.querySelector(`td.${cls}`)?.textContent]);
      }
    }
    return out;
  });
  assert.ok(cells.length >= 12, `compared ${cells.length} cells`);
  for (const [cls, preview, list] of cells) assert.equal(preview, list, cls);
  const first = page.locator('.vse-preview-table tbody tr').first();
  assert.equal(await first.locator('td.col-name').textContent(), hostile);
  assert.equal(await first.locator('td.col-duration').textContent(), '00:00.5');
  assert.equal(await page.locator('.vse-preview-table img').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // An edit draws the table anew where the user had scrolled it.
  const before = await page.evaluate(() => {
    const body = document.querySelector('.vse-preview-body');
    body.scrollTop = body.scrollHeight;
    body.scrollLeft = body.scrollWidth;
    document.querySelector('.vse-preview-table').dataset.drawn = 'before';
    return { top: body.scrollTop, left: body.scrollLeft };
  });
  assert.ok(before.top > 0, 'the preview scrolls');
  await page.click('[data-action="add"]');
  await page.waitForFunction(() => document.querySelector('.vse-preview-table:not([data-drawn])') !== null, null, { timeout: 100_000 });
  assert.deepEqual(await page.evaluate(() => {
    const body = document.querySelector('.vse-preview-body');
    return { top: body.scrollTop, left: body.scrollLeft };
  }), before);
  assert.deepEqual(errors, []);
});
