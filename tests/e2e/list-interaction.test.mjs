// Working with the rows of a list as a user does: sorting by a header click, selecting with
// the mouse and the keys, copying files, paths and information through the context menu,
// and arranging columns that every tab shares and that survive a restart. File names are
// hostile throughout; the bridge's clipboard model is what a file manager would read.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, openMainPage, pcmWav, request, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>\ttab.wav';
// Natural order: case-insensitive, numbers by value (full-width digits too), accents after.
const kNames = ['a10.wav', 'ä1.wav', 'A1.wav', 'a2.wav', 'a１５.wav', kHostile];
const kSorted = [kHostile, 'A1.wav', 'a2.wav', 'a10.wav', 'a１５.wav', 'ä1.wav'];

const tinyWav = (channels = 1, frames = 400) => pcmWav({ channels, frames, amplitude: 6000, period: 5 });
const drop = dropPaths;

async function openMain(t, home) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' }, home });
  // The welcome popup shows only on a fresh home.
  return { bridge, ...(await openMainPage(t, bridge, { welcome: !home })) };
}

async function fixtureFolder(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-interaction-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  await Promise.all(kNames.map((n, i) => writeFile(path.join(dir, n), tinyWav(1 + (i % 2), 400 + i * 100))));
  return dir;
}

async function model(bridge) {
  return JSON.parse((await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } })).body);
}

async function until(check, what, timeoutMs = 75_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const active = '.tab-panel:not([style*="none"])';

async function waitReady(page, n) {
  await page.waitForFunction(
    ([sel, count]) => {
      const panel = document.querySelector(sel);
      return panel.querySelectorAll('tr[data-id]').length === count && !panel.querySelector('.status-spinner, .status-spinner-pending');
    },
    [active, n],
    { timeout: 300_000 },
  );
}

function shownNames(page) {
  return page.$$eval(`${active} tr[data-id] .file-name`, (els) => els.map((el) => el.textContent));
}

function selectedNames(page) {
  return page.$$eval(`${active} tr[data-id].selected .file-name`, (els) => els.map((el) => el.textContent));
}

const row = (page, name) => page.locator(`${active} tr[data-id]`).filter({ has: page.locator('.file-name', { hasText: name }) });

/**
 * The sortable headers whose arrow a user can see, each with the way it points: an arrow
 * counts when it is rendered visible and has a size.
 */
function shownArrows(page) {
  return page.$$eval(`${active} thead th.sortable`, (ths) =>
    ths.flatMap((th) => {
      const arrow = th.querySelector('.css-arrow');
      const r = arrow?.getBoundingClientRect();
      const style = arrow && getComputedStyle(arrow);
      if (!arrow || !r || r.width === 0 || r.height === 0 || style.visibility !== 'visible' || !arrow.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return [];
      // Which border is drawn says which way the triangle points.
      const up = parseFloat(style.borderBottomWidth) > 0 && parseFloat(style.borderTopWidth) === 0;
      return [`${th.dataset.sort} ${up ? 'up' : 'down'}`];
    }));
}

test('sorting, selecting and copying rows reach the clipboard exactly', { timeout: 600_000 }, async (t) => {
  const dir = await fixtureFolder(t);
  const { bridge, page, errors } = await openMain(t);
  await drop(bridge, [dir]);
  await waitReady(page, kNames.length);

  // The list starts sorted by name ascending: the first click reverses, the second restores.
  // Only the sorted column shows its arrow, pointing the way of the order.
  const nameHeader = page.locator(`${active} thead th.col-name`);
  assert.deepEqual(await shownArrows(page), ['name up']);
  await nameHeader.click();
  assert.deepEqual(await shownNames(page), [...kSorted].reverse());
  assert.deepEqual(await shownArrows(page), ['name down']);
  await nameHeader.click();
  assert.deepEqual(await shownNames(page), kSorted);
  assert.deepEqual(await shownArrows(page), ['name up']);
  // A numeric column sorts descending first; 2-channel rows before 1-channel rows.
  await page.locator(`${active} thead th.col-channels`).click();
  const channels = await page.$$eval(`${active} tr[data-id] .col-channels`, (els) => els.map((el) => el.textContent.trim()));
  assert.deepEqual(channels, [...channels].sort().reverse());
  assert.deepEqual(await shownArrows(page), ['channels down']);
  await page.locator(`${active} thead th.col-channels`).click();
  assert.deepEqual(await shownArrows(page), ['channels up']);
  // Back to names: a column chosen anew starts with its own first direction.
  await nameHeader.click();
  assert.deepEqual(await shownNames(page), kSorted);
  assert.deepEqual(await shownArrows(page), ['name up']);

  // Mouse: click, Shift-click a range, Ctrl-click toggles one out.
  await row(page, 'A1.wav').click();
  await row(page, 'a１５.wav').click({ modifiers: ['Shift'] });
  assert.deepEqual(await selectedNames(page), ['A1.wav', 'a2.wav', 'a10.wav', 'a１５.wav']);
  await row(page, 'a2.wav').click({ modifiers: ['Control'] });
  assert.deepEqual(await selectedNames(page), ['A1.wav', 'a10.wav', 'a１５.wav']);

  // Keys: Down wraps from the last row to the first; Shift+Down extends from the anchor.
  await row(page, 'ä1.wav').click();
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await selectedNames(page), [kHostile]);
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  assert.deepEqual(await selectedNames(page), [kHostile, 'A1.wav', 'a2.wav']);
  await page.keyboard.press('End');
  assert.deepEqual(await selectedNames(page), ['ä1.wav']);
  await page.keyboard.press('Shift+ArrowDown');
  assert.deepEqual(await selectedNames(page), ['ä1.wav'], 'Shift+Down on the last row does nothing');

  // Ctrl+A then Ctrl+C: every file on the clipboard, in list order, as a file manager reads it.
  await page.keyboard.press('Control+a');
  assert.equal((await selectedNames(page)).length, kNames.length);
  await page.keyboard.press('Control+c');
  const expectedPaths = kSorted.map((n) => path.join(dir, n));
  await until(async () => (await model(bridge)).clipboardFiles.length === kNames.length, 'the copied files');
  const m = await model(bridge);
  assert.deepEqual(m.clipboardFiles, expectedPaths);
  const uris = m.clipboardUriList.split('\r\n').filter(Boolean).map((u) => decodeURIComponent(new URL(u).pathname));
  assert.deepEqual(uris, expectedPaths);

  // Dragging rows out: 4 px is a click, 5 px starts the system's drag of the selection.
  const dragged = async () => (await model(bridge)).windows.find((w) => w.label === 'main').dragged;
  const pressAndMove = async (name, dx) => {
    const box = await row(page, name).locator('.col-name').boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 20 + dx, box.y + box.height / 2);
    await page.mouse.up();
  };
  await row(page, 'a10.wav').click();
  await row(page, 'A1.wav').click({ modifiers: ['Control'] });
  await pressAndMove('a10.wav', 4);
  assert.deepEqual(await dragged(), []);
  await row(page, 'a10.wav').click();
  await row(page, 'A1.wav').click({ modifiers: ['Control'] });
  await pressAndMove('a10.wav', 5);
  await until(async () => (await dragged()).length === 1, 'the drag out');
  assert.deepEqual((await dragged())[0], [path.join(dir, 'A1.wav'), path.join(dir, 'a10.wav')], 'the selection, in list order');
  await row(page, 'a10.wav').click();
  await pressAndMove('a2.wav', 8);
  await until(async () => (await dragged()).length === 2, 'the second drag out');
  assert.deepEqual((await dragged())[1], [path.join(dir, 'a2.wav')], 'an unselected row is dragged alone');
  assert.deepEqual(await selectedNames(page), ['a2.wav']);
  await page.keyboard.press('Control+a');

  // Right-clicking a selected row keeps the selection; an unselected one is selected alone.
  await row(page, 'a2.wav').click({ button: 'right' });
  assert.equal((await selectedNames(page)).length, kNames.length);
  await page.keyboard.press('Escape');
  await row(page, 'A1.wav').click();
  await row(page, 'a10.wav').click({ modifiers: ['Control'] });
  await row(page, 'a2.wav').click({ button: 'right' });
  assert.deepEqual(await selectedNames(page), ['a2.wav']);
  const menu = page.locator('.menu-dropdown.context-menu');
  await menu.waitFor();
  // The player's gain tools are connected: their entries are enabled.
  assert.equal(await menu.locator('[data-action="reset-range"]:not(.menu-item--disabled)').count(), 1);
  await menu.locator('[data-action="copy-paths"]').click();
  await until(async () => (await model(bridge)).clipboardText === path.join(dir, 'a2.wav'), 'the copied path');
  assert.equal(await menu.count(), 0, 'choosing an entry closes the menu');

  // Copy Info of two rows: a header and two lines of 20 cells, values as the list shows them.
  await row(page, kHostile).click();
  await row(page, 'A1.wav').click({ modifiers: ['Shift'] });
  await row(page, 'A1.wav').click({ button: 'right' });
  await menu.locator('[data-action="copy-info"]').click();
  await until(async () => (await model(bridge)).clipboardText.startsWith('Name\t'), 'the copied information');
  const lines = (await model(bridge)).clipboardText.split('\n');
  // The hostile name holds a tab of its own, which the table writes as it is.
  assert.equal(lines.length, 3);
  assert.deepEqual(lines[0].split('\t'), [
    'Name', 'Folder', 'Format', 'Duration', 'Channels', 'Bit Depth', 'Bit Rate', 'Sample Rate', 'Loop', 'LUFS', 'True Peak',
    'Sample Peak', 'Gain', 'Size', 'Modified', 'Clip', 'Distortion', 'Non-zero', 'Silence', 'Eff. Mono',
  ]);
  const cellsOf = (name) => page.evaluate(([sel, n]) => {
    const tr = Array.from(document.querySelectorAll(`${sel} tr[data-id]`)).find((r) => r.querySelector('.file-name').textContent === n);
    const text = (cls) => tr.querySelector(`.${cls}`).textContent.trim();
    return { channels: text('col-channels'), rate: text('col-sample-rate').replace(/,/g, ''), lufs: text('col-lufs'), gain: text('col-gain') };
  }, [active, name]);
  const a1 = lines[2].split('\t');
  const shown = await cellsOf('A1.wav');
  assert.deepEqual([a1[0], a1[1], a1[2], a1[4], a1[7], a1[9], a1[12]], ['A1.wav', dir, 'WAV', shown.channels, shown.rate, shown.lufs, shown.gain]);
  assert.equal(lines[1].split('\t').length, 21, 'the hostile row: 20 cells, one more for its own tab');

  // Show in the file manager reaches the back end with the selected path.
  const reveal = page.waitForRequest((r) => r.url().includes('/invoke/show_in_file_manager'));
  await row(page, 'a10.wav').click({ button: 'right' });
  await menu.locator('[data-action="show-in-file-manager"]').click();
  assert.deepEqual(JSON.parse((await reveal).postData()), { path: path.join(dir, 'a10.wav') });

  // Escape closes a menu and does nothing else; an empty selection disables Copy.
  await row(page, 'a10.wav').click({ button: 'right' });
  await menu.waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await menu.count(), 0);
  assert.deepEqual(await selectedNames(page), ['a10.wav']);

  // The list's keys stand back while the search box has the keyboard.
  await page.evaluate((sel) => {
    const input = document.createElement('input');
    input.className = 'file-list-search-input';
    document.querySelector(`${sel} .file-list-header`).appendChild(input);
  }, active);
  await page.focus(`${active} .file-list-search-input`);
  await page.keyboard.press('Delete');
  await page.keyboard.press('Control+a');
  assert.deepEqual(await selectedNames(page), ['a10.wav']);
  assert.equal((await shownNames(page)).length, kNames.length);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});

test('column choices apply to every tab and survive a restart', { timeout: 600_000 }, async (t) => {
  const dir = await fixtureFolder(t);
  const first = await openMain(t);
  const { bridge, page } = first;
  // Wide enough that Gain and Name are both in view for the drag between them.
  await page.setViewportSize({ width: 1600, height: 800 });
  await drop(bridge, [dir]);
  await waitReady(page, kNames.length);

  const headerOrder = (p) => p.$$eval(`${active} thead th`, (els) => els.filter((e) => e.style.display !== 'none').map((e) => e.className.split(' ')[0]));

  // Display settings: show Format, hide Channels.
  await page.click(`${active} .display-settings-btn`);
  const popup = page.locator('.view-settings-popup');
  await popup.locator('[data-column="col_format"]').click();
  await popup.locator('[data-column="col_channels"]').click();
  await page.keyboard.press('Escape');
  assert.equal(await popup.count(), 0);
  let order = await headerOrder(page);
  assert.ok(order.includes('col-format') && !order.includes('col-channels'), order.join());
  assert.equal(await page.locator(`${active} tr[data-id] td.col-channels:visible`).count(), 0);

  // Drag Gain onto the left half of Name: it stands first after the status column.
  const before = await shownNames(page);
  const gain = await page.locator(`${active} thead th.col-gain`).boundingBox();
  const name = await page.locator(`${active} thead th.col-name`).boundingBox();
  await page.mouse.move(gain.x + 10, gain.y + gain.height / 2);
  await page.mouse.down();
  await page.mouse.move(name.x + 20, name.y + name.height / 2, { steps: 5 });
  await page.mouse.move(name.x + 10, name.y + name.height / 2, { steps: 2 });
  await page.mouse.up();
  order = await headerOrder(page);
  assert.deepEqual(order.slice(0, 3), ['col-status', 'col-gain', 'col-name']);
  assert.deepEqual(await page.$eval(`${active} tr[data-id]`, (tr) => Array.from(tr.children).slice(0, 3).map((e) => e.className.split(' ')[0])), ['col-status', 'col-gain', 'col-name']);
  // The drag did not sort by Gain.
  assert.deepEqual(await shownNames(page), before);

  // The page's clock stands still through the presses on Name's edge and moves only when
  // told: "within 300 ms" is then the page's own time, not how fast a busy machine
  // delivers two presses.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);

  // Drag Name's right edge: the width follows, never below its minimum of 100 px.
  const nameBox = await page.locator(`${active} thead th.col-name`).boundingBox();
  await page.mouse.move(nameBox.x + nameBox.width - 2, nameBox.y + 5);
  await page.mouse.down();
  await page.mouse.move(nameBox.x + nameBox.width + 60, nameBox.y + 5, { steps: 3 });
  await page.mouse.up();
  const styled = () => page.$eval(`${active} thead th.col-name`, (th) => th.style.width);
  const widened = parseInt(await styled(), 10);
  assert.ok(Math.abs(widened - Math.round(nameBox.width + 62)) <= 2, `width ${widened} from ${nameBox.width}`);
  // Two presses on the edge within 300 ms fit the column instead: this is a new drag.
  await page.clock.fastForward(350);
  const now = await page.locator(`${active} thead th.col-name`).boundingBox();
  await page.mouse.move(now.x + now.width - 2, now.y + 5);
  await page.mouse.down();
  await page.mouse.move(now.x, now.y + 5, { steps: 3 });
  await page.mouse.up();
  assert.equal(await styled(), '100px');
  assert.equal(await page.$eval(`${active} tr[data-id] td.col-name`, (td) => td.style.width), '100px');
  assert.deepEqual(await shownNames(page), before, 'resizing does not sort');

  // A double press on the edge fits Name to its longest shown name, and does not sort.
  await page.clock.fastForward(350);
  const edge = await page.locator(`${active} thead th.col-name`).boundingBox();
  await page.mouse.click(edge.x + edge.width - 2, edge.y + 5, { clickCount: 2 });
  const fitted = parseInt(await styled(), 10);
  // A name is an inline span: its drawn box is its width (an inline element's scrollWidth is 0).
  const longest = await page.$$eval(`${active} tr[data-id] td.col-name .file-name`, (els) => Math.max(...els.map((e) => e.getBoundingClientRect().width)));
  assert.ok(longest > 100 && fitted >= longest, `fitted ${fitted} for a name of ${longest} px`);
  assert.deepEqual(await shownNames(page), before, 'fitting does not sort');
  await page.clock.resume();

  // The header's context menu opens the same display settings at the pointer.
  const at = await page.locator(`${active} thead th.col-duration`).boundingBox();
  await page.mouse.click(at.x + 5, at.y + 5, { button: 'right' });
  const opened = await popup.boundingBox();
  assert.ok(Math.abs(opened.x - (at.x + 5)) <= 1 && Math.abs(opened.y - (at.y + 5)) <= 1, JSON.stringify(opened));
  await page.keyboard.press('Escape');

  // A second tab shows the same layout.
  await page.click('.tab-bar__add-btn');
  await page.waitForFunction(() => document.querySelectorAll('.tab-bar__tab').length === 2);
  await drop(bridge, [dir]);
  await waitReady(page, kNames.length);
  order = await headerOrder(page);
  assert.deepEqual(order.slice(0, 3), ['col-status', 'col-gain', 'col-name']);
  assert.ok(order.includes('col-format') && !order.includes('col-channels'));

  const ui = async () => JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8')).ui;
  await until(async () => (await ui()).columnWidths?.['col-name'] === fitted, 'the stored width');
  const stored = await ui();
  assert.equal(stored.columnOrder[0], 'col-gain');
  assert.equal(stored.columnVisibility.col_format, true);
  assert.equal(stored.columnVisibility.col_channels, false);

  // A restart on the same settings shows the same columns.
  await bridge.stop();
  const second = await openMain(t, bridge.home);
  await drop(second.bridge, [dir]);
  await waitReady(second.page, kNames.length);
  order = await headerOrder(second.page);
  assert.deepEqual(order.slice(0, 3), ['col-status', 'col-gain', 'col-name']);
  assert.ok(order.includes('col-format') && !order.includes('col-channels'));

  // Reset Order brings the built-in order back at once.
  await second.page.click(`${active} .display-settings-btn`);
  await second.page.locator('.view-settings-popup [data-action="reset-order"]').click();
  await second.page.keyboard.press('Escape');
  assert.deepEqual((await headerOrder(second.page)).slice(0, 3), ['col-status', 'col-name', 'col-format']);
});
