// The file list as its users see it, against the real back end in Chromium: a selected row
// stands apart from the others when every row carries its loudness colour, in both themes,
// and what a view style or the gain marks on such a row stays legible; the keyboard never
// leaves the focus row behind the list's edges at any text size; a file that cannot be read
// says why in words; and keys typed into the search box stay in the box.

import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { engineState } from './engine.mjs';
import { dropPaths, freshDir, invoke, openEnglishMain, pcmWav, request, sox } from './harness.mjs';

const kActive = '.tab-panel:not([style*="none"])';
const kHostile = ['<img src=x onerror=window.__pwned=1>', `a&b "q" 'x'`, '${7*7} %s'];

async function waitSettled(page, count) {
  await page.waitForFunction(
    (n) => {
      const list = window.__tarnTabs.getActiveFileList();
      const all = list.getAllRows();
      return all.length === n && all.every((r) => r.status === 'ready' || r.status === 'error') && list.getStatus().analyzingCount === 0;
    },
    count,
    { timeout: 90_000 },
  );
}

/**
 * The colours a user sees in rectangles of the page, read from a screenshot: for each
 * rectangle, its most common colour (the background) and the colour that differs most from
 * it in luminance (the strokes of its text), as [r, g, b].
 */
async function seenColours(page, rects) {
  const shot = await page.screenshot();
  return page.evaluate(
    async ({ png, rects }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${png}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const lum = ([r, g, b]) => {
        const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
      };
      const scale = img.width / window.innerWidth;
      return rects.map(({ x, y, width, height }) => {
        const data = ctx.getImageData(Math.round(x * scale), Math.round(y * scale), Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))).data;
        const counts = new Map();
        for (let i = 0; i < data.length; i += 4) {
          const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
          counts.set(key, (counts.get(key) ?? 0) + 1);
        }
        const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
        let stroke = background;
        for (const key of counts.keys()) {
          const colour = key.split(',').map(Number);
          if (Math.abs(lum(colour) - lum(background)) > Math.abs(lum(stroke) - lum(background))) stroke = colour;
        }
        return { background, stroke };
      });
    },
    { png: shot.toString('base64'), rects },
  );
}

function contrast(a, b) {
  const lum = ([r, g, b2]) => {
    const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b2);
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('a selected row stands apart from loudness-coloured rows, and highlights and marks stay legible on them, in both themes', { timeout: 240_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-colours-');
  // Loud enough to be coloured far from the target and to pass -1 dBTP; all alike, so the
  // selected row is compared with rows of the very same colour.
  const files = kHostile.map((name) => path.join(dir, `${name}.wav`));
  for (const file of files) sox('-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', '1', 'sine', '440', 'vol', '0.99');
  for (const theme of ['dark', 'light']) {
    const { bridge, page } = await openEnglishMain(t, (config) => {
      config.general = { ...config.general, theme };
    });
    await page.setViewportSize({ width: 1600, height: 700 });
    await dropPaths(bridge, [dir]);
    await waitSettled(page, 3);
    // The overshoot style marks true peaks above -1 dBTP; +6 dB on one row clips its gain.
    await page.click(`${kActive} .view-style-toggle-btn`);
    await page.click(`${kActive} .view-style-select`);
    await page.locator('.custom-select-menu .menu-item', { hasText: 'Overshoot' }).first().click();
    await page.waitForSelector(`${kActive} tbody.file-list-body .col-true-peak .content-highlight.has-text-color`);
    await page.evaluate(() => {
      const list = window.__tarnTabs.getActiveFileList();
      list.updateItem(list.getAllRows()[2].id, { gain: 6 });
    });
    await page.waitForSelector(`${kActive} tbody.file-list-body .col-gain.col-clipping`);
    const trs = page.locator(`${kActive} tbody.file-list-body tr[data-id]`);
    assert.equal(await trs.count(), 3);
    for (let i = 0; i < 3; i += 1) assert.match((await trs.nth(i).getAttribute('class')) ?? '', /\blufs-colored\b/, `${theme}: row ${i} is coloured`);
    await trs.nth(1).locator('.col-duration').click();
    await page.waitForFunction((active) => document.querySelector(`${active} tbody.file-list-body tr.selected`)?.classList.contains('focused'), kActive);
    await page.mouse.move(0, 0);
    // Rows 0 and 2 differ from row 1 only by its selection.
    const boxes = await page.evaluate((active) => {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      };
      const trs = [...document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`)];
      return trs.map((tr) => {
        const r = rect(tr);
        return {
          row: r,
          // The left edge, where the colour is strongest; the middle of the row, where it has faded.
          edge: { x: r.x, y: r.y + 4, width: 6, height: r.height - 8 },
          middle: { ...rect(tr.querySelector('.col-waveform')), height: 1, y: r.y + 1 },
          highlight: rect(tr.querySelector('.col-true-peak .content-highlight')),
          beside: { ...rect(tr.querySelector('.col-true-peak')), y: r.y + 1, height: 2 },
          gain: rect(tr.querySelector('.col-gain .content-highlight') ?? tr.querySelector('.col-gain')),
          name: rect(tr.querySelector('.col-name')),
        };
      });
    }, kActive);
    const seen = await seenColours(page, boxes.flatMap((b) => [b.edge, b.middle, b.highlight, b.beside, b.gain, b.name]));
    const [plain, selected, clipped] = [0, 1, 2].map((i) => {
      const [edge, middle, highlight, beside, gain, name] = seen.slice(i * 6, i * 6 + 6);
      return { edge, middle, highlight, beside, gain, name };
    });
    // The frame at the selected row's left edge stands out from the loudness colour there
    // (3:1, as any state shown by colour should), and its background differs further right.
    assert.ok(contrast(selected.edge.background, plain.edge.background) >= 3, `${theme}: frame ${selected.edge.background} on ${plain.edge.background}`);
    assert.notDeepEqual(selected.middle.background, plain.middle.background, `${theme}: selected background`);
    // The style's highlight stays a visible patch on the coloured row, its text and the
    // clipping gain's red text legible (4.5:1) on what lies behind them, and so do names.
    for (const [label, row] of [['plain', plain], ['selected', selected], ['clipped', clipped]]) {
      assert.ok(contrast(row.highlight.background, row.beside.background) >= 1.5, `${theme} ${label}: highlight ${row.highlight.background} beside ${row.beside.background}`);
      assert.ok(contrast(row.highlight.stroke, row.highlight.background) >= 4.5, `${theme} ${label}: highlight text ${row.highlight.stroke} on ${row.highlight.background}`);
      assert.ok(contrast(row.name.stroke, row.name.background) >= 4.5, `${theme} ${label}: name ${row.name.stroke} on ${row.name.background}`);
    }
    assert.ok(contrast(clipped.gain.stroke, clipped.gain.background) >= 3, `${theme}: clipping gain ${clipped.gain.stroke} on ${clipped.gain.background}`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  }
});

/** Where the focus row lies against the band in which rows can be seen whole. */
function focusPlace(page) {
  return page.evaluate((active) => {
    const list = window.__tarnTabs.getActiveFileList();
    const focus = list.getState().focusedId;
    const box = document.querySelector(`${active} .file-list-table-container`);
    const tr = focus && box.querySelector(`tbody.file-list-body tr[data-id="${CSS.escape(focus)}"]`);
    if (!tr || !tr.classList.contains('focused')) return null;
    const inner = box.getBoundingClientRect().top + box.clientTop;
    // The sticky header cells, not their row group, which scrolls away under them.
    const header = box.querySelector('thead th').getBoundingClientRect().bottom;
    const reference = box.querySelector('tbody.reference-tbody').getBoundingClientRect().bottom;
    const r = tr.getBoundingClientRect();
    return {
      index: list.getAllRows().findIndex((row) => row.id === focus),
      top: r.top - Math.max(header, reference),
      bottom: inner + box.clientHeight - r.bottom,
    };
  }, kActive);
}

async function setTextSize(page, percent) {
  await page.click('.app-settings-btn');
  await page.click('.settings-tab[data-tab="appearance"]');
  const slider = page.locator('.settings-text-size-slider');
  await slider.focus();
  await page.keyboard.press('Home');
  for (let v = 80; v < percent; v += 10) await page.keyboard.press('ArrowRight');
  await page.waitForFunction((scale) => getComputedStyle(document.documentElement).getPropertyValue('--text-scale').trim() === scale, String(percent / 100));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-popup', { state: 'detached' });
}

test('rows are as tall as the row height says, and the keyboard keeps the focus row whole in view at every text size', { timeout: 240_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-scroll-');
  for (let i = 0; i < 120; i += 1) {
    await writeFile(path.join(dir, `${kHostile[i % 3]} ${String(i).padStart(3, '0')}.wav`), pcmWav({ frames: 400, period: 2 + (i % 7) }));
  }
  const { bridge, page } = await openEnglishMain(t);
  await page.setViewportSize({ width: 1200, height: 800 });
  await dropPaths(bridge, [dir]);
  await waitSettled(page, 120);
  for (const percent of [80, 90, 100, 150]) {
    await setTextSize(page, percent);
    // The rows are drawn again at their new height; a height that never matches fails below.
    await page
      .waitForFunction((active) => {
        const want = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--file-row-height'));
        const trs = [...document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`)];
        return trs.length > 0 && trs.every((tr) => tr.getBoundingClientRect().height === want);
      }, kActive, { timeout: 5_000 })
      .catch(() => {});
    const heights = await page.evaluate((active) => {
      const want = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--file-row-height'));
      const got = [...document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`)].map((tr) => tr.getBoundingClientRect().height);
      return { want, got: [...new Set(got)] };
    }, kActive);
    assert.deepEqual(heights.got, [heights.want], `${percent} %: rows ${heights.got} px, the variable ${heights.want} px`);

    await page.locator(`${kActive} tbody.file-list-body tr[data-id]`).first().locator('.col-duration').click();
    await page.keyboard.press('Home');
    const moves = [...Array(30).fill('ArrowDown'), 'PageDown', 'PageDown', 'PageDown', 'End', 'PageUp', 'PageUp', ...Array(25).fill('ArrowUp'), 'Home'];
    let last = -1;
    for (const [n, key] of moves.entries()) {
      await page.keyboard.press(key);
      await page.waitForFunction((before) => {
        const list = window.__tarnTabs.getActiveFileList();
        const focus = list.getState().focusedId;
        const index = list.getAllRows().findIndex((row) => row.id === focus);
        return index !== before;
      }, last);
      const place = await focusPlace(page);
      assert.ok(place, `${percent} % ${key} #${n + 1}: the focus row is drawn`);
      assert.ok(place.top >= -0.5 && place.bottom >= -0.5, `${percent} % ${key} #${n + 1}: row ${place.index} is ${-place.top} px under the header or ${-place.bottom} px below the list`);
      last = place.index;
    }
    assert.equal(last, 0);
  }
});

test('a file whose header cannot be read says so in words on an error row', { timeout: 120_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-broken-');
  // A WAV without its format chunk: the header itself cannot be read.
  const samples = pcmWav({ frames: 400 }).subarray(36);
  const broken = Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), Buffer.from('WAVE'), samples]);
  broken.writeUInt32LE(broken.length - 8, 4);
  const name = `${kHostile[0]} broken.wav`;
  await writeFile(path.join(dir, name), broken);
  await writeFile(path.join(dir, 'fine.wav'), pcmWav({ frames: 400 }));
  // Without validation every dropped file becomes a row, and the list reads its header.
  const { bridge, page } = await openEnglishMain(t, (config) => {
    config.general = { ...config.general, validateBeforeAdd: false };
  });
  await dropPaths(bridge, [dir]);
  await waitSettled(page, 2);
  const row = page.locator(`${kActive} tbody.file-list-body tr[data-id]`).filter({ hasText: 'broken.wav' });
  assert.match((await row.getAttribute('class')) ?? '', /\bplayback-error\b/);
  const tip = await row.locator('.status-error').getAttribute('title');
  assert.match(tip, /^Header parse error: \S/);
  assert.doesNotMatch(tip, /rustError|"code"|[{}]/);
  const fine = page.locator(`${kActive} tbody.file-list-body tr[data-id]`).filter({ hasText: 'fine.wav' });
  assert.doesNotMatch((await fine.getAttribute('class')) ?? '', /\bplayback-error\b/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

/** Everything a stray shortcut could change: settings, playback, selection, panels, buttons. */
async function listState(bridge, page) {
  const config = (await invoke(bridge, 'get_config')).ok;
  delete config.viewStyle.searchText;
  const playback = await engineState(bridge);
  const seen = await page.evaluate((active) => {
    const list = window.__tarnTabs.getActiveFileList();
    const state = list.getState();
    return {
      rows: list.getAllRows().map((r) => [r.name, r.gain, r.rangeStartPercent ?? null, r.rangeEndPercent ?? null]),
      selected: [...state.selectedIds],
      focus: state.focusedId,
      reference: document.querySelector(`${active} tbody.reference-tbody`)?.children.length ?? 0,
      detail: document.getElementById('detail-panel')?.hidden ?? null,
      buttons: [...document.querySelectorAll('.playback-panel button')].map((b) => b.className),
      tabs: document.querySelectorAll('.tab-bar__tab').length,
      overlays: document.querySelectorAll('.modal-overlay, .settings-popup, .menu-dropdown').length,
    };
  }, kActive);
  return { config, playback: [playback.status, playback.fileFrame], ...seen };
}

test('keys typed into the search box stay in it, in a full list and in an empty one', { timeout: 120_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-search-');
  for (const [i, name] of ['ambience one.wav', 'ambience two.wav', `${kHostile[1]}.wav`].entries()) {
    await writeFile(path.join(dir, name), pcmWav({ frames: 4000, period: 3 + i }));
  }
  const { bridge, page } = await openEnglishMain(t);
  const box = page.locator(`${kActive} .file-list-search-input`);

  // An empty list draws itself anew after a filter pass: typing goes on where it was.
  await box.click();
  await page.keyboard.type('amb');
  await page.evaluate((active) => {
    document.querySelector(`${active} .file-list-search-input`).__before = true;
  }, kActive);
  await page.waitForFunction((active) => !document.querySelector(`${active} .file-list-search-input`).__before, kActive);
  await page.keyboard.type('ience');
  assert.equal(await box.inputValue(), 'ambience');
  await page.click(`${kActive} .file-list-search-clear`);

  // Keys typed while the dropped files arrive and the list draws itself anew stay in the box.
  const quiet = async () => {
    const { config, playback, detail, buttons, overlays } = await listState(bridge, page);
    return { config, playback, detail, buttons, overlays };
  };
  // The help button's welcome highlight goes after a few seconds; a busy machine gets here sooner.
  await page.waitForFunction(() => !document.querySelector('.info-popup-highlight'));
  const calm = await quiet();
  await dropPaths(bridge, [dir]);
  await page.keyboard.type('nab likr 1234', { delay: 20 });
  await waitSettled(page, 3);
  assert.equal(await box.inputValue(), 'nab likr 1234');
  assert.deepEqual(await quiet(), calm);
  await page.click(`${kActive} .file-list-search-clear`);
  await page.waitForFunction((active) => document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`).length === 3, kActive);
  await page.locator(`${kActive} tbody.file-list-body tr[data-id]`).nth(1).locator('.col-duration').click();
  const before = await listState(bridge, page);
  // Letters, digits and signs that the list binds (repeat, autoplay, range play, loop, the
  // detail panel, keep position, reference, seeking, volume, Space to play), then the keys
  // that move, change gains and delete rows there.
  const typed = 'nab likr 1234.-= ambience';
  await box.click();
  await page.keyboard.type(typed);
  for (const key of ['ArrowRight', 'ArrowLeft', 'Delete', 'Backspace', 'Home', 'End', 'Shift+ArrowLeft', 'Shift+ArrowRight']) await page.keyboard.press(key);
  assert.equal(await box.inputValue(), typed.slice(0, -2));
  await page.waitForFunction(
    (active) => document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`).length === 0,
    kActive,
  );
  await page.click(`${kActive} .file-list-search-clear`);
  await page.waitForFunction((active) => document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`).length === 3, kActive);
  assert.deepEqual(await listState(bridge, page), before);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('undo after a save brings the removed rows back and leaves the tab clean', { timeout: 120_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-undo-clean-');
  for (const [i, name] of kHostile.entries()) await writeFile(path.join(dir, `${name}.wav`), pcmWav({ frames: 4000, period: 3 + i }));
  const { bridge, page } = await openEnglishMain(t);
  await dropPaths(bridge, [dir]);
  await waitSettled(page, 3);
  const label = () => page.locator('.tab-bar__tab--active .tab-bar__label').textContent();
  const answer = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ paths: [path.join(dir, 'kept.trn2')] }),
  });
  assert.equal(answer.status, 200, answer.body);
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => document.querySelector('.tab-bar__tab--active .tab-bar__label')?.textContent === 'kept');
  assert.equal(await page.title(), 'kept - Tarn 2');

  const trs = page.locator(`${kActive} tbody.file-list-body tr[data-id]`);
  await trs.nth(0).locator('.col-duration').click();
  await trs.nth(1).locator('.col-duration').click({ modifiers: ['Shift'] });
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => document.querySelector('.tab-bar__tab--active .tab-bar__label')?.textContent === '*kept');
  assert.equal(await trs.count(), 1);
  await page.keyboard.press('Control+z');
  await page.waitForFunction((active) => document.querySelectorAll(`${active} tbody.file-list-body tr[data-id]`).length === 3, kActive);
  await page.waitForFunction(() => document.querySelector('.tab-bar__tab--active .tab-bar__label')?.textContent === 'kept');
  assert.equal(await label(), 'kept');
  assert.equal(await page.title(), 'kept - Tarn 2');
  assert.equal(await page.evaluate(() => window.__tarnTabs.getActiveFileList().hasUnsavedChanges()), false);
  // Redo takes them out again, and the tab is marked again.
  await page.keyboard.press('Control+y');
  await page.waitForFunction(() => document.querySelector('.tab-bar__tab--active .tab-bar__label')?.textContent === '*kept');
});

test('the marks and range handles of rows scrolled under the list header stay beneath it', { timeout: 180_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-layers-');
  // Full-scale square waves: every file clips, so every thumbnail carries anomaly marks.
  for (let i = 0; i < 40; i += 1) {
    await writeFile(path.join(dir, `${kHostile[i % 3]} ${String(i).padStart(2, '0')}.wav`), pcmWav({ frames: 8000, sample: (n) => (Math.floor(n / 16) % 2 ? 32767 : -32768) }));
  }
  const { bridge, page } = await openEnglishMain(t);
  await page.setViewportSize({ width: 1400, height: 700 });
  await dropPaths(bridge, [dir]);
  await waitSettled(page, 40);
  await page.click('.anomaly-highlight-btn');
  // Range play (its key, B) shows every row's range handles.
  await page.locator(`${kActive} tbody.file-list-body tr[data-id]`).first().locator('.col-duration').click();
  await page.keyboard.press('b');
  await page.waitForSelector(`${kActive} tbody.file-list-body .waveform-container .anomaly-region`);
  await page.waitForSelector(`${kActive} tbody.file-list-body .waveform-container .waveform-range-overlay`);
  // Rows half under the header: the right half of the header's waveform cell, where it has
  // no text, shows its own background alone, with no mark or handle of the rows painted on it.
  const strip = await page.evaluate((active) => {
    const box = document.querySelector(`${active} .file-list-table-container`);
    const h = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--file-row-height'));
    box.scrollTop = 2.5 * h;
    const r = box.querySelector('thead th.col-waveform').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + 2, width: r.width / 2 - 3, height: r.height - 4 };
  }, kActive);
  await page.mouse.move(0, 0);
  const [seen] = await seenColours(page, [strip]);
  assert.deepEqual(seen.stroke, seen.background, `the header shows ${seen.stroke} on its ${seen.background}`);
  // The rows' marks are there to be covered: the same strip one row lower shows them.
  const below = { ...strip, y: strip.y + strip.height + 6 };
  const [row] = await seenColours(page, [below]);
  assert.notDeepEqual(row.stroke, row.background);
});
