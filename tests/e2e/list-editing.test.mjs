// Editing a list as its users meet it, against the real back end: a reopened list
// analyses every row that needs it (a fresh data folder, a file touched after saving) and
// F5 analyses them again; deleted rows come back with Ctrl+Z exactly as they were, with
// their gains, ranges and analysis, and go again with redo; Delete keeps a row selected so
// that it can be pressed again; the export button follows the active list; rejected files
// are reported in an info toast; "+ New Style" always starts in the name field.

import assert from 'node:assert/strict';
import { copyFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, invoke, openMainPage, pcmWav, request, sox, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>';
const kActive = '.tab-panel:not([style*="none"])';

async function tones(dir, names, seconds = 0.4) {
  for (const [i, name] of names.entries()) {
    sox('-n', '-r', '44100', '-c', '2', '-b', '16', path.join(dir, name), 'synth', String(seconds), 'sine', String(300 + 100 * i), 'vol', '0.5');
  }
  return names.map((n) => path.join(dir, n));
}

async function openMain(t, options = {}) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' }, ...options });
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  return { bridge, page };
}

async function answerDialog(bridge, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200, res.body);
}

/** The active list's rows with everything a removal must keep. */
function rows(page) {
  return page.evaluate(() =>
    window.__tarnTabs.getActiveFileList().getAllRows().map((r) => ({
      name: r.name,
      gain: r.gain,
      start: r.rangeStartPercent ?? null,
      end: r.rangeEndPercent ?? null,
      status: r.status,
      lufs: r.audioInfo?.lufs ?? null,
      truePeak: r.audioInfo?.truePeak ?? null,
      duration: r.audioInfo?.duration ?? null,
      waveform: r.audioInfo?.waveform ? r.audioInfo.waveform.channels.length : 0,
    })),
  );
}

/** What the user sees: the names shown, and which rows are selected and focused. */
function shown(page) {
  return page.evaluate((active) => {
    const trs = [...document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`)];
    return {
      names: trs.map((tr) => tr.querySelector('.col-name')?.textContent?.trim()),
      selected: trs.filter((tr) => tr.classList.contains('selected')).map((tr) => tr.querySelector('.col-name')?.textContent?.trim()),
      focused: trs.filter((tr) => tr.classList.contains('focused')).map((tr) => tr.querySelector('.col-name')?.textContent?.trim()),
    };
  }, kActive);
}

async function waitAnalysed(page, count) {
  await page.waitForFunction(
    (n) => {
      const list = window.__tarnTabs.getActiveFileList();
      const all = list.getAllRows();
      return all.length === n && all.every((r) => r.status === 'ready' && r.audioInfo?.waveform && r.audioInfo.lufs !== null) && !list.documents.isOpening() && list.getStatus().analyzingCount === 0;
    },
    count,
    { timeout: 300_000 },
  );
}

const row = (page, name) => page.locator(`${kActive} tbody.file-list-body tr[data-id]`).filter({ hasText: name });

test('a reopened list analyses every row that needs it, on a fresh data folder and after a file changed', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-reopen-');
  const names = ['a.wav', `${kHostile}.wav`, 'c.wav'];
  await tones(dir, names);
  const first = await openMain(t);
  await dropPaths(first.bridge, [dir]);
  await waitAnalysed(first.page, 3);
  const saved = await rows(first.page);
  const listPath = path.join(dir, 'saved.trn2');
  await answerDialog(first.bridge, { paths: [listPath] });
  await first.page.keyboard.press('Control+s');
  await first.page.locator('.toast', { hasText: 'Saved saved' }).waitFor({ timeout: 100_000 });

  // Another machine, or a fresh install: nothing of these files is in its cache.
  const fresh = await openMain(t);
  await dropPaths(fresh.bridge, [listPath]);
  await waitAnalysed(fresh.page, 3);
  assert.deepEqual(await rows(fresh.page), saved);
  assert.equal(await fresh.page.locator(`${kActive} .status-bar`).textContent().then((s) => s.includes('Analyzing')), false);
  // F5 analyses every row again, and every row ends analysed.
  await fresh.page.evaluate(() => {
    window.__mostWaiting = 0;
    window.__tarnTabs.getActiveFileList().on('status-changed', (s) => {
      window.__mostWaiting = Math.max(window.__mostWaiting, s.analyzingCount);
    });
  });
  await fresh.page.keyboard.press('F5');
  await fresh.page.waitForFunction(() => window.__mostWaiting > 0);
  await waitAnalysed(fresh.page, 3);
  assert.equal(await fresh.page.evaluate(() => window.__mostWaiting), 3);
  assert.deepEqual(await rows(fresh.page), saved);

  // One file changed after saving: its row is analysed anew and shows the new file.
  await tones(dir, [names[1]], 1.5);
  const copy = path.join(dir, 'copy.trn2');
  await copyFile(listPath, copy);
  await dropPaths(first.bridge, [copy]);
  await first.page.waitForFunction(() => document.querySelectorAll('.tab-bar__tab').length === 2);
  await waitAnalysed(first.page, 3);
  const reopened = await rows(first.page);
  const touched = `${kHostile}.wav`;
  assert.deepEqual(reopened.map((r) => [r.name, r.duration]), saved.map((r) => [r.name, r.name === touched ? 1.5 : 0.4]));
  assert.deepEqual(reopened.filter((r) => r.name !== touched), saved.filter((r) => r.name !== touched));
  assert.equal(await first.page.evaluate(() => window.__pwned), undefined);
});

test('deleted rows come back with undo exactly, go again with redo; Delete keeps a row selected', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-undo-');
  const names = ['a.wav', `b ${kHostile}.wav`, 'c.wav', 'd.wav', 'e.wav'];
  await tones(dir, names);
  const { bridge, page } = await openMain(t);
  await dropPaths(bridge, [dir]);
  await waitAnalysed(page, 5);
  // Gains by the list's keys, a range as the waveform sets it.
  await row(page, 'a.wav').click();
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowLeft');
  await row(page, 'c.wav').click();
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowRight');
  await page.evaluate(() => {
    const list = window.__tarnTabs.getActiveFileList();
    const target = list.getAllRows().find((r) => r.name.startsWith('b '));
    window.__tarnPlayer.handleRangeChangeForItem(list, target.id, { startPercent: 0.25, endPercent: 0.75 });
  });
  const before = await rows(page);
  assert.deepEqual(before.map((r) => [r.gain, r.start, r.end]), [[-0.5, null, null], [0, 0.25, 0.75], [0.3, null, null], [0, null, null], [0, null, null]]);

  // Three rows selected and deleted: the row now in their place is the one selected.
  await row(page, 'a.wav').click();
  await row(page, 'c.wav').click({ modifiers: ['Shift'] });
  await page.keyboard.press('Delete');
  assert.deepEqual(await shown(page), { names: ['d.wav', 'e.wav'], selected: ['d.wav'], focused: ['d.wav'] });

  const undo = () => page.keyboard.press('Control+z');
  const redo = () => page.keyboard.press('Control+Shift+z');
  await undo();
  // Back at once, with their analysis: no row waits for a new one.
  assert.deepEqual(await rows(page), before);
  assert.deepEqual((await shown(page)).names, names);
  await redo();
  assert.deepEqual((await rows(page)).map((r) => r.name), ['d.wav', 'e.wav']);
  await undo();
  assert.deepEqual(await rows(page), before);
  // The range drawn before the removal still undoes on the row that came back, and so do
  // the gain steps before it.
  await undo();
  assert.deepEqual((await rows(page)).map((r) => [r.start, r.end]), names.map(() => [null, null]));
  for (let i = 0; i < 3; i += 1) await undo();
  assert.deepEqual((await rows(page)).map((r) => r.gain), [-0.5, 0, 0, 0, 0]);
  for (let i = 0; i < 4; i += 1) await redo();
  assert.deepEqual(await rows(page), before);

  // Delete three times from the keyboard: three rows go, each time the next one is selected.
  await row(page, 'c.wav').click();
  for (const expected of [['d.wav'], ['e.wav'], [`b ${kHostile}.wav`]]) {
    await page.keyboard.press('Delete');
    assert.deepEqual((await shown(page)).selected, expected);
  }
  assert.deepEqual((await shown(page)).names, ['a.wav', `b ${kHostile}.wav`]);

  // An addition is one step too: undo takes the dropped file out, redo brings it back.
  const [late] = await tones(await freshDir(t, 'tarn2-undo-late-'), ['late.wav']);
  await dropPaths(bridge, [late]);
  await waitAnalysed(page, 3);
  await undo();
  assert.deepEqual((await rows(page)).map((r) => r.name), ['a.wav', `b ${kHostile}.wav`]);
  await redo();
  await waitAnalysed(page, 3);
  assert.deepEqual((await rows(page)).map((r) => r.name), ['a.wav', `b ${kHostile}.wav`, 'late.wav']);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the export button is enabled exactly while the active list shows files; rejected files get an info toast', { timeout: 600_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-export-btn-');
  const [wav] = await tones(dir, ['one.wav']);
  const bad = path.join(dir, `${kHostile}.wav`);
  await writeFile(bad, 'only text that pretends to be a sound');
  const { bridge, page } = await openMain(t);
  const exportDisabled = () => page.isDisabled('.export-btn');
  assert.equal(await exportDisabled(), true, 'an empty list at start');
  await dropPaths(bridge, [wav, bad]);
  await waitAnalysed(page, 1);
  assert.equal(await exportDisabled(), false);
  const toast = page.locator('.toast', { hasText: kHostile });
  await toast.waitFor({ timeout: 100_000 });
  assert.match(await toast.getAttribute('class'), /^toast toast-info\b/);
  assert.equal(await toast.textContent(), `Unsupported format: ${kHostile}.wav（unknownFormat）`);

  await page.click('.tab-bar__add-btn');
  await page.waitForFunction(() => document.querySelectorAll('.tab-bar__tab').length === 2);
  assert.equal(await exportDisabled(), true, 'an empty new tab');
  await page.locator('.tab-bar__tab').first().click();
  assert.equal(await exportDisabled(), false, 'back on the list with a file');
  // A search that hides every row leaves nothing to export.
  await page.fill(`${kActive} .file-list-search-input`, 'nothing matches this');
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllItemsCount() === 0);
  assert.equal(await exportDisabled(), true);
});

test('"+ New Style" puts the focus in the name field every time', { timeout: 600_000 }, async (t) => {
  const { page } = await openMain(t);
  await page.click(`${kActive} .view-style-toggle-btn`);
  await page.click(`${kActive} .view-style-edit`);
  await page.waitForSelector('.view-style-editor');
  const focusedClass = () => page.evaluate(() => document.activeElement?.className ?? '');
  for (let i = 0; i < 3; i += 1) {
    // Anywhere else first: a rule added, then the new-style button.
    await page.click('[data-action="add"]');
    await page.click('.vse-new');
    assert.match(await focusedClass(), /\bvse-name\b/, `press ${i + 1}`);
  }
});

test('the default column widths show every header and value whole, at 100 % and 130 % text size, in English and Japanese', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-widths-');
  const [wav] = await tones(dir, ['two seconds.wav'], 2);
  for (const [locale, textSize] of [['en', 100], ['en', 130], ['ja', 130]]) {
    const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
    const config = (await invoke(bridge, 'get_config')).ok;
    config.general = { ...config.general, locale, textSize };
    // Every column that can be shown is shown.
    config.ui = { ...config.ui, columnVisibility: {} };
    assert.ok('ok' in (await invoke(bridge, 'set_config', { config })));
    const { page, errors } = await openMainPage(t, bridge);
    await page.setViewportSize({ width: 1200, height: 800 });
    await dropPaths(bridge, [wav]);
    await waitAnalysed(page, 1);
    await page.evaluate(() => {
      const list = window.__tarnTabs.getActiveFileList();
      list.updateItem(list.getAllRows()[0].id, { gain: 29 });
    });
    const cut = await page.evaluate((active) => {
      const out = [];
      for (const cell of document.querySelectorAll(`${active} thead th, ${active} tbody.file-list-body tr[data-id] td`)) {
        const cls = [...cell.classList].find((c) => c.startsWith('col-'));
        if (cell.style.display === 'none' || ['col-name', 'col-waveform', 'col-status'].includes(cls)) continue;
        if (cell.scrollWidth > cell.clientWidth) out.push(`${cell.tagName} ${cls} "${cell.textContent.trim()}" ${cell.scrollWidth} > ${cell.clientWidth}`);
      }
      return out;
    }, kActive);
    assert.deepEqual(cut, [], `${locale} ${textSize} %`);
    assert.equal(await page.locator(`${kActive} td.col-duration`).textContent(), '00:02.0');
    assert.equal(await page.locator(`${kActive} td.col-gain`).textContent(), '+29.00');
    assert.deepEqual(errors, []);
  }
});

test('a text size changed at run time lays the rows out at their new height; new thresholds analyse every row again', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-textsize-');
  const paths = [];
  for (let i = 0; i < 80; i += 1) {
    const p = path.join(dir, `take ${String(i).padStart(2, '0')}.wav`);
    await writeFile(p, pcmWav({ frames: 800, period: 3 + (i % 5) }));
    paths.push(p);
  }
  const { bridge, page } = await openMain(t);
  await dropPaths(bridge, [dir]);
  await waitAnalysed(page, 80);
  await page.click('.app-settings-btn');
  await page.click('.settings-tab[data-tab="appearance"]');
  const slider = page.locator('.settings-text-size-slider');
  await slider.focus();
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--text-scale').trim() === '1.5');

  // Thresholds changed in the same window: closing it sends every row to analysis again.
  await page.evaluate(() => {
    window.__mostWaiting = 0;
    window.__tarnTabs.getActiveFileList().on('status-changed', (s) => {
      window.__mostWaiting = Math.max(window.__mostWaiting, s.analyzingCount);
    });
  });
  await page.click('.settings-tab[data-tab="anomaly"]');
  await page.fill('[data-threshold-key="silenceThresholdDb"]', '-50');
  await page.press('[data-threshold-key="silenceThresholdDb"]', 'Tab');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__mostWaiting === 80);
  await waitAnalysed(page, 80);

  // The last row, reached from the keyboard, sits where the scroller's spacer says it does.
  await page.locator(`${kActive} tbody.file-list-body tr[data-id]`).first().click();
  await page.keyboard.press('End');
  // Read once the list has drawn its last row (the scroller draws on the next frame).
  await page.waitForFunction((active) => {
    const ids = window.__tarnTabs.getActiveFileList().getAllItems().map((r) => r.id);
    const rows = document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`);
    return rows[rows.length - 1]?.dataset.id === ids[ids.length - 1];
  }, kActive);
  const layout = await page.evaluate((active) => {
    const list = window.__tarnTabs.getActiveFileList();
    const rows = [...document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`)];
    const ids = list.getAllItems().map((r) => r.id);
    const first = ids.indexOf(rows[0].dataset.id);
    const spacer = document.querySelector(`${active} .virtual-spacer-top`);
    const box = document.querySelector(`${active} .file-list-table-container`).getBoundingClientRect();
    const last = rows[rows.length - 1].getBoundingClientRect();
    return {
      cssHeight: parseInt(getComputedStyle(document.documentElement).getPropertyValue('--file-row-height'), 10),
      drawnHeight: Math.round(rows[0].getBoundingClientRect().height),
      spacer: Math.round(spacer?.getBoundingClientRect().height ?? 0),
      expectedSpacer: first * Math.round(rows[0].getBoundingClientRect().height),
      lastShown: rows[rows.length - 1].dataset.id === ids[ids.length - 1] && last.bottom <= box.bottom + 1 && last.top >= box.top,
    };
  }, kActive);
  assert.equal(layout.cssHeight, 43);
  assert.equal(layout.drawnHeight, layout.cssHeight);
  assert.ok(Math.abs(layout.spacer - layout.expectedSpacer) <= 1, JSON.stringify(layout));
  assert.ok(layout.lastShown, JSON.stringify(layout));
});
