// Smaller things of the main window as its users meet them, in Chromium against the real
// back end: the playing row's thumbnail seeks under a pointer cursor and leaves the
// selection alone; a narrower window stores the detail panel's new width; a list document
// without a version says so in words.

import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, invoke, openEnglishMain } from './harness.mjs';
import { engineState, keepSinkResponsive, kRate, openMain as openPlayer, sox, startPulse, until, waitReady } from './player-audio.mjs';

const kActive = '.tab-panel:not([style*="none"])';
const kHostile = '<img src=x onerror=window.__pwned=1> & "q".wav';

test('the playing row\'s thumbnail seeks under a pointer cursor and keeps the selection; other thumbnails select', { timeout: 120_000 }, async (t) => {
  const server = await startPulse(t);
  keepSinkResponsive(t, server);
  const dir = await freshDir(t, 'tarn2-thumb-');
  const tone = path.join(dir, kHostile);
  sox('-n', '-r', String(kRate), '-c', '2', '-b', '16', tone, 'synth', '20', 'sine', '440', 'vol', '0.1');
  const other = path.join(dir, 'other.wav');
  sox('-n', '-r', String(kRate), '-c', '2', '-b', '16', other, 'synth', '2', 'sine', '330', 'vol', '0.1');
  const { bridge, page, errors } = await openPlayer(t);
  t.after(() => assert.deepEqual(errors, []));
  await dropPaths(bridge, [tone, other]);
  await waitReady(page, 2);
  const row = (name) => page.locator(`${kActive} tbody.file-list-body tr[data-id]`).filter({ hasText: name });
  const cursor = (name) => row(name).locator('.waveform-container canvas').evaluate((c) => getComputedStyle(c).cursor);
  const selected = () => page.evaluate(() => [...window.__tarnTabs.getActiveFileList().getState().selectedIds]);

  assert.notEqual(await cursor('other.wav'), 'pointer');
  await row(kHostile).locator('.col-name').dblclick();
  await until('the engine to play', async () => (await engineState(bridge)).status === 'playing');
  await page.waitForFunction((active) => document.querySelector(`${active} tbody.file-list-body tr.playing`) !== null, kActive);
  assert.equal(await cursor(kHostile), 'pointer');
  assert.notEqual(await cursor('other.wav'), 'pointer');

  // Select the other row, then click the middle of the playing row's thumbnail.
  await row('other.wav').locator('.col-duration').click();
  const before = await selected();
  const canvas = await row(kHostile).locator('.waveform-container canvas').boundingBox();
  await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
  await until('the engine to seek to the middle', async () => {
    const s = await engineState(bridge);
    return Math.abs(s.positionSeconds - 10) < 1.5 && s.status === 'playing';
  });
  assert.deepEqual(await selected(), before);
  // A click on another row's thumbnail selects that row.
  await row(kHostile).locator('.col-duration').click();
  const box = await row('other.wav').locator('.waveform-container canvas').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(
    (active) => document.querySelector(`${active} tbody.file-list-body tr.selected`)?.textContent.includes('other.wav'),
    kActive,
  );
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a narrower window narrows the detail panel to half its width and stores that width', { timeout: 120_000 }, async (t) => {
  const { bridge, page } = await openEnglishMain(t, (config) => {
    config.ui = { ...config.ui, gridSeparatorWidth: 520, detailPanelVisible: true };
  });
  await page.setViewportSize({ width: 1200, height: 800 });
  const width = () => page.evaluate(() => document.getElementById('detail-panel').getBoundingClientRect().width);
  assert.equal(await width(), 520);
  await page.setViewportSize({ width: 800, height: 800 });
  await page.waitForFunction(() => document.getElementById('detail-panel').getBoundingClientRect().width === 400);
  const stored = async () => (await invoke(bridge, 'get_config')).ok.ui.gridSeparatorWidth;
  await until('the new width to be stored', async () => (await stored()) === 400);
  // Widening the window again keeps the stored width.
  await page.setViewportSize({ width: 1200, height: 800 });
  assert.equal(await width(), 400);
  assert.equal(await stored(), 400);
});

test('a list document without a version is refused in words', { timeout: 120_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-noversion-');
  const doc = path.join(dir, `${kHostile}.trn2`);
  await writeFile(doc, JSON.stringify({ files: [] }));
  const { bridge, page } = await openEnglishMain(t);
  await dropPaths(bridge, [doc]);
  const toast = page.locator('.toast', { hasText: 'Cannot open list' });
  await toast.waitFor();
  const text = await toast.textContent();
  assert.match(text, /the file states no version/);
  assert.ok(text.includes(`${kHostile}.trn2`), text);
  assert.doesNotMatch(text, /undefined/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
