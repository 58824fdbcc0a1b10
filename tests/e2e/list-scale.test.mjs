// The file list at 100,000 rows against the real back end: a view style applied, the list
// scrolled by the wheel and by dragging the scroll bar, then sorted by name. At every stop
// the rows a user sees (found by what is at points of the screen), their order and the
// colours of their cells are what `filter_file_list` answers for the same files when asked
// directly, in list order, and after the sort in natural name order.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openMainPage, request, startBridge } from './harness.mjs';

const kRows = 100_000;
const kRowHeight = 33;
const kHostile = '<img src=x onerror=alert(1)>';

// Every third file is 48 kHz (the style shows only those); numbers are scattered so that
// the name sort moves every row, and some names carry markup.
const numberOf = (i) => (i * 7919) % kRows;
const nameOf = (i) => `${i % 2 ? 'Take' : 'take'} ${numberOf(i)}${i % 97 === 0 ? ` ${kHostile}` : ''}.wav`;
const rateOf = (i) => (i % 3 === 0 ? 48000 : 44100);

const kStyle = {
  id: 'scale-style', name: 'scale', displayType: 'showMatched', matchMode: 'all', isFavorite: false, createdAt: 0, updatedAt: 0,
  conditions: [{ id: 'c', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 48000 }, highlightStyle: { backgroundColor: '#22c55e80', textColor: '#112233' } }],
};

/** The rows a user sees: the row under each row-high band of the table, from the top down. */
function rowsOnScreen(page) {
  return page.evaluate((rowHeight) => {
    const box = document.querySelector('.tab-panel .file-list-table-container');
    const rect = box.getBoundingClientRect();
    const head = box.querySelector('thead').getBoundingClientRect().bottom;
    const x = rect.left + 60;
    const seen = [];
    for (let y = head + rowHeight / 2; y < rect.bottom - 4; y += rowHeight) {
      const tr = document.elementFromPoint(x, y)?.closest('tr[data-id]');
      if (!tr) continue;
      const rate = tr.querySelector('.col-sample-rate .content-highlight');
      const style = getComputedStyle(rate);
      seen.push({ id: tr.dataset.id, name: tr.querySelector('.file-name').textContent, bg: style.backgroundColor, color: style.color });
    }
    return { rows: seen, scrollTop: box.scrollTop };
  }, kRowHeight);
}

/** The rows on screen are the expected rows from the one at the scroll position, with the back end's colours. */
function checkScreen(screen, expected, results, where) {
  assert.ok(screen.rows.length >= 15, `${where}: a screenful of rows is shown (${screen.rows.length})`);
  const first = expected.indexOf(screen.rows[0].id);
  assert.ok(first >= 0, `${where}: the first row shown is a matching row`);
  // The row at the top of the view is the one at the scroll position (within the row cut by the header).
  assert.ok(Math.abs(first - Math.floor(screen.scrollTop / kRowHeight)) <= 1, `${where}: row ${first} at scroll ${screen.scrollTop}`);
  assert.deepEqual(screen.rows.map((r) => r.id), expected.slice(first, first + screen.rows.length), `${where}: rows in order`);
  for (const row of screen.rows) {
    const cell = results[row.id].cellHighlights.sampleRate;
    assert.equal(cell.bg, '#22c55e80', `${where}: the back end colours ${row.id}`);
    assert.deepEqual([row.bg, row.color], ['rgba(34, 197, 94, 0.5)', 'rgb(17, 34, 51)'], `${where}: ${row.id} is drawn in the style's colours`);
  }
}

test('100,000 rows: a style applied, scrolled by wheel and scroll bar, sorted by name', { timeout: 1_200_000 }, async (t) => {
  const bridge = await startBridge(t);
  const dialogs = [];
  const { page, errors } = await openMainPage(t, bridge, { onPage: (p) => p.on('dialog', (d) => dialogs.push(d.message()) && d.dismiss()) });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.waitForFunction(() => window.__tarnTabs?.getActiveFileList()?.getViewStyleManager(), null, { timeout: 100_000 });

  // Analysed rows as a reopened list restores them.
  await page.evaluate(
    async ([n, style, hostile]) => {
      const list = window.__tarnTabs.getActiveFileList();
      const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
      const rows = Array.from({ length: n }, (_, i) => {
        const number = (i * 7919) % n;
        return {
          id: `row-${i}`, name: `${i % 2 ? 'Take' : 'take'} ${number}${i % 97 === 0 ? ` ${hostile}` : ''}.wav`, size: 1600 + i, lastModified: 1_700_000_000_000 + i,
          fullPath: `/nowhere/${i}.wav`, gain: 0, initialGain: 0, status: 'ready',
          audioInfo: {
            fileType: 'wav', sampleRate: i % 3 === 0 ? 48000 : 44100, bitDepth: 16, channels: 1, duration: 1, encoding: 'pcm', totalSamples: 8000, dataStartOffset: 44,
            channelMask: null, metadata: null, bitRate: null, lufs: -20, truePeak: -1, samplePeak: -1.2, anomalyInfo: { hasAnomalies: false, events: [], summary },
          },
        };
      });
      list.appendRestoredRows(rows, []);
      const manager = list.getViewStyleManager();
      await manager.reorder([...manager.getPresets(), style]);
      manager.select(style.id);
    },
    [kRows, kStyle, kHostile],
  );

  // The back end's own answer for the same files, in list order.
  const files = Array.from({ length: kRows }, (_, i) => [`row-${i}`, {
    name: nameOf(i), size: Math.ceil((1600 + i) / 1024), lastModified: 1_700_000_000_000 + i, hasLoop: false, hasClip: false, hasDistortion: false,
    hasNonZeroCross: false, hasSilence: false, hasChannelMismatch: false, sampleRate: rateOf(i),
  }]);
  const body = JSON.stringify({ files, preset: kStyle, searchText: '' });
  const res = await request(bridge, {
    method: 'POST',
    path: '/invoke/filter_file_list',
    headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'X-Tarn-Token': bridge.token },
    body,
  });
  const results = JSON.parse(res.body).ok;
  assert.ok(results, res.body.slice(0, 200));
  const expected = files.map(([id]) => id).filter((id) => results[id].visible);
  assert.equal(expected.length, Math.ceil(kRows / 3));

  await page.waitForFunction((want) => window.__tarnTabs.getActiveFileList().getStatus().visibleFiles === want, expected.length, { timeout: 300_000 });
  // Settled: the scroll position held from one frame to the next, and the rows beyond the
  // view on either side drawn (the list adds them once the scrolling pauses), unless the
  // list ends there.
  const settle = () =>
    page.waitForFunction(
      (rowHeight) => {
        const box = document.querySelector('.tab-panel .file-list-table-container');
        const held = window.__settledTop === box.scrollTop;
        window.__settledTop = box.scrollTop;
        const drawn = box.querySelectorAll('tbody tr[data-id]');
        if (!held || drawn.length === 0) return false;
        // The rows start below the header, or at the top edge once the header is scrolled away.
        const top = Math.max(box.querySelector('thead').getBoundingClientRect().bottom, box.getBoundingClientRect().top);
        const spacer = (where) => parseFloat(box.querySelector(`.virtual-spacer-${where} td`)?.style.height || '0');
        const above = spacer('top') === 0 || drawn[0].getBoundingClientRect().top <= top - rowHeight;
        const below = spacer('bottom') === 0 || drawn[drawn.length - 1].getBoundingClientRect().bottom >= box.getBoundingClientRect().bottom + rowHeight;
        return above && below;
      },
      kRowHeight,
      { timeout: 300_000 },
    );
  await settle();
  checkScreen(await rowsOnScreen(page), expected, results, 'style applied');

  // The wheel, in steps of about twelve rows.
  const box = await page.locator('.tab-panel .file-list-table-container').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 40; i += 1) await page.mouse.wheel(0, 400);
  await settle();
  const wheeled = await rowsOnScreen(page);
  assert.ok(wheeled.scrollTop > 10_000, `the wheel scrolled (${wheeled.scrollTop})`);
  checkScreen(wheeled, expected, results, 'after the wheel');

  // The scroll bar dragged: the position follows the pointer one step per frame, with
  // stops along the way to look at what is shown.
  for (const stop of [0.25, 0.5, 0.999]) {
    await page.evaluate(async (to) => {
      const c = document.querySelector('.tab-panel .file-list-table-container');
      const from = c.scrollTop / (c.scrollHeight - c.clientHeight);
      for (let k = 1; k <= 10; k += 1) {
        c.scrollTop = (from + ((to - from) * k) / 10) * (c.scrollHeight - c.clientHeight);
        await new Promise((r) => requestAnimationFrame(r));
      }
    }, stop);
    checkScreen(await rowsOnScreen(page), expected, results, `dragged to ${stop}`);
    await settle();
    checkScreen(await rowsOnScreen(page), expected, results, `dragged to ${stop}, paused`);
  }

  // Sorted by name (natural order: the number, whatever the case of "take").
  await page.locator('.tab-panel thead th.col-name').click();
  await page.locator('.tab-panel thead th.col-name').click();
  const byName = [...expected].sort((a, b) => numberOf(Number(a.slice(4))) - numberOf(Number(b.slice(4))));
  const status = await page.evaluate(() => window.__tarnTabs.getActiveFileList().sortState);
  assert.deepEqual(status, { column: 'name', direction: 'asc' });
  await settle();
  checkScreen(await rowsOnScreen(page), byName, results, 'sorted, where the view was');
  await page.evaluate(() => (document.querySelector('.tab-panel .file-list-table-container').scrollTop = 0));
  await settle();
  const top = await rowsOnScreen(page);
  checkScreen(top, byName, results, 'sorted, at the top');
  assert.equal(top.rows[0].name, nameOf(Number(byName[0].slice(4))));
  assert.match(top.rows[0].name, /^[Tt]ake 0/);
  await page.evaluate(() => {
    const c = document.querySelector('.tab-panel .file-list-table-container');
    c.scrollTop = c.scrollHeight * 0.6;
  });
  await settle();
  checkScreen(await rowsOnScreen(page), byName, results, 'sorted, after a jump');

  // Markup in names stays text.
  const hostileShown = await page.evaluate(() => document.querySelectorAll('.tab-panel .file-list-body img').length);
  assert.equal(hostileShown, 0);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
});
