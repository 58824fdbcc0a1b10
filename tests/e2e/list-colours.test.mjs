// The list's colours as a user sees them, in both themes: every text on rows tinted by their
// loudness, highlighted by a view style with the built-in styles' colours and no text colour,
// selected or under the pointer reads at 4.5:1 or better, and a text in a state colour (a
// clipping gain) at least as well as on an untinted row (measured from the colours the
// browser computes, layer by layer, at both ends of each text); the dirty mark of a
// selected coloured row lies clear of the selection frame; the scroll-bar corner takes the
// theme's colour.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, openMainPage, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>';
// Loudness across the whole tint scale (target -6 LUFS), the yellow-olive row among them.
const kLoudness = [-3, -8, -11, -13, -15.3, -17, -20, -24, -28, -33, -40, -47];
// A style with the built-in colours, each on a field every row has, none with a text colour.
const kStyle = {
  id: 'colours', name: 'colours', displayType: 'highlightOnly', matchMode: 'any', isFavorite: false, createdAt: 0, updatedAt: 0,
  conditions: [
    ['name', 'contains', { type: 'string', value: 'take' }, '#EAB30880'],
    ['sampleRate', 'equal', { type: 'number', value: 48000 }, '#22C55E80'],
    ['sampleRate', 'equal', { type: 'number', value: 44100 }, '#EAB30880'],
    ['lufs', 'lessThan', { type: 'number', value: -20 }, '#EF444480'],
    ['lufs', 'greaterOrEqual', { type: 'number', value: -20 }, '#22C55E80'],
    ['truePeak', 'greaterThan', { type: 'number', value: -100 }, '#F9731680'],
    ['duration', 'greaterThan', { type: 'number', value: 0 }, '#3B82F680'],
    ['channels', 'greaterOrEqual', { type: 'number', value: 1 }, '#A855F780'],
  ].map(([field, operator, value, bg], i) => ({ id: `c${i}`, field, operator, value, highlightStyle: { backgroundColor: bg, textColor: null } })),
};

async function openThemed(t, theme) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general = { ...config.general, theme };
  config.gainMode = { ...config.gainMode, lufsColoringEnabled: true, lufsColorLightness: 40, targetLufs: -6 };
  assert.ok('ok' in (await invoke(bridge, 'set_config', { config })));
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  await page.setViewportSize({ width: 1100, height: 600 });
  // Colours are read when they have settled, not halfway through a transition.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  await page.waitForFunction((th) => document.documentElement.getAttribute('data-theme') === th && window.__tarnTabs?.getActiveFileList()?.getViewStyleManager(), theme, { timeout: 100_000 });
  // Analysed rows as a reopened list restores them, none of them saved: each shows its mark.
  await page.evaluate(
    async ([loudness, style, hostile]) => {
      const list = window.__tarnTabs.getActiveFileList();
      const summary = { clipCount: 0, distortionCount: 0, hasNonZeroCrossStart: false, hasNonZeroCrossEnd: false, hasChannelMismatch: false, silenceStartMs: 0, silenceEndMs: 0 };
      const rows = [];
      for (let copy = 0; copy < 3; copy += 1) {
        for (const [i, lufs] of loudness.entries()) {
          rows.push({
            id: `row-${copy}-${i}`, name: `take ${copy}-${i} ${i === 4 ? hostile : 'long enough to fill the name column'}.wav`, size: 160000 + i, lastModified: 1_700_000_000_000,
            fullPath: `/nowhere/${copy}-${i}.wav`, gain: 0, initialGain: null, status: 'ready',
            audioInfo: {
              fileType: 'wav', sampleRate: i % 2 ? 48000 : 44100, bitDepth: 24, channels: 2, duration: 61.2, encoding: 'pcm', totalSamples: 2937600, dataStartOffset: 44,
              channelMask: null, metadata: null, bitRate: null, lufs, truePeak: lufs + 10, samplePeak: lufs + 9, anomalyInfo: { hasAnomalies: false, events: [], summary },
            },
          });
        }
      }
      list.appendRestoredRows(rows, []);
      const manager = list.getViewStyleManager();
      await manager.reorder([...manager.getPresets(), style]);
      manager.select(style.id);
    },
    [kLoudness, kStyle, kHostile],
  );
  await page.waitForFunction(() => document.querySelectorAll('.tab-panel tr[data-id] .content-highlight.has-text-color').length > 50, null, { timeout: 100_000 });
  return { bridge, page };
}

/**
 * Every text of the drawn rows (placeholders and dimmed marks aside) with the least contrast
 * it has against what lies under it: the surface, the loudness tint at that point of its
 * fade, the backing under the text, the row's and the cell's backgrounds and the text's own.
 */
function textContrasts(page) {
  return page.evaluate(() => {
    const scratch = document.createElement('div');
    document.body.appendChild(scratch);
    const parse = (text) => {
      scratch.style.color = '';
      scratch.style.color = text;
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(getComputedStyle(scratch).color);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
    };
    const over = ([r, g, b, a], under) => [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
    const luminance = (rgb) => {
      const [R, G, B] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const dimmed = '.pending-value, .col-anomaly-none, .col-loop-none, .col-disabled';
    const out = [];
    for (const tr of document.querySelectorAll('.tab-panel tbody.file-list-body tr[data-id]')) {
      const status = tr.querySelector('td.col-status');
      const tint = tr.classList.contains('lufs-colored') ? parse(tr.style.getPropertyValue('--lufs-bg')) : [0, 0, 0, 0];
      // The surface: every background from the root to the table.
      let surface = [255, 255, 255];
      const chain = [];
      for (let node = tr.closest('table'); node; node = node.parentElement) chain.unshift(node);
      for (const node of chain) surface = over(parse(getComputedStyle(node).backgroundColor), surface);
      for (const span of tr.querySelectorAll('.content-highlight')) {
        const td = span.closest('td');
        if (span.textContent.trim() === '' || td.matches(dimmed) || !span.checkVisibility()) continue;
        const box = span.getBoundingClientRect();
        const before = getComputedStyle(span, '::before');
        const backing = before.content === 'none' ? [0, 0, 0, 0] : parse(before.backgroundColor);
        backing[3] *= Number(before.opacity);
        const rowLayers = [parse(getComputedStyle(tr).backgroundColor), parse(getComputedStyle(td).backgroundColor), parse(getComputedStyle(span).backgroundColor)];
        const readAgainst = (under) => contrast(over(parse(getComputedStyle(span).color), under), under);
        let least = Infinity;
        // The tint fades from the status cell's left edge to nothing 420 px on.
        for (const x of [box.left + 1, box.right - 1]) {
          const fade = Math.max(0, 1 - (x - status.getBoundingClientRect().left) / 420);
          let under = over([tint[0], tint[1], tint[2], tint[3] * fade], surface);
          for (const layer of [backing, ...rowLayers]) under = over(layer, under);
          least = Math.min(least, readAgainst(under));
        }
        // The same text on the same row without a tint: a state colour (a clipping gain)
        // that reads below 4.5:1 even there must read no worse on the tint.
        const untinted = readAgainst(rowLayers.reduce((under, layer) => over(layer, under), surface));
        out.push({ row: tr.dataset.id, cell: td.className, state: `${tr.className}${tr.matches(':hover') ? ' hover' : ''}`, text: span.textContent.slice(0, 20), colour: getComputedStyle(span).color, contrast: least, required: Math.min(4.5, untinted) });
      }
    }
    scratch.remove();
    return out;
  });
}

for (const theme of ['dark', 'light']) {
  test(`text on coloured, highlighted, selected and hovered rows reads at 4.5:1 in the ${theme} theme`, { timeout: 600_000 }, async (t) => {
    const { page } = await openThemed(t, theme);
    const rows = page.locator('.tab-panel tr[data-id]');
    // Selected rows of several tints, and one under the pointer.
    await rows.nth(4).click();
    await rows.nth(1).click({ modifiers: ['Control'] });
    await rows.nth(7).click({ modifiers: ['Control'] });
    await rows.nth(2).hover();
    const measured = await textContrasts(page);
    assert.ok(measured.length > 200, `${measured.length} texts measured`);
    assert.ok(measured.some((m) => m.state.includes('selected') && m.state.includes('lufs-colored')), 'a selected coloured row was measured');
    assert.ok(measured.some((m) => m.state.includes('hover')), 'a hovered row was measured');
    assert.ok(measured.some((m) => m.cell.includes('col-clipping') && m.state.includes('selected')), 'a clipping gain on a selected row was measured');
    assert.deepEqual(measured.filter((m) => !(m.contrast >= m.required - 0.01)).map((m) => `${m.state} ${m.cell} "${m.text}" ${m.colour}: ${m.contrast.toFixed(2)}:1, ${m.required.toFixed(2)}:1 required`), []);
    assert.deepEqual(measured.filter((m) => !m.cell.includes('col-clipping') && !(m.required >= 4.5)).map((m) => `${m.state} ${m.cell} "${m.text}" ${m.colour}: ${m.required.toFixed(2)}:1`), [], 'the page\'s own text reads at 4.5:1 without a tint');

    // The dirty mark of a selected coloured row lies clear of the frame's thick left band.
    const mark = await page.evaluate(() => {
      const tr = document.querySelector('.tab-panel tr[data-id].selected.lufs-colored');
      const td = tr.querySelector('td.col-status');
      const frame = getComputedStyle(td, '::after');
      const left = td.getBoundingClientRect().left + parseFloat(frame.left);
      const box = tr.querySelector('.dirty-mark').getBoundingClientRect();
      return { frame: frame.content !== 'none', band: [left, left + parseFloat(frame.borderLeftWidth)], mark: [box.left, box.right], visibility: getComputedStyle(tr.querySelector('.dirty-mark')).visibility };
    });
    assert.ok(mark.frame, 'the selected coloured row has its frame');
    assert.equal(mark.visibility, 'visible');
    assert.ok(mark.band[1] - mark.band[0] >= 6, `the band is ${mark.band[1] - mark.band[0]} px`);
    assert.ok(mark.mark[0] >= mark.band[1] || mark.mark[1] <= mark.band[0], `mark ${mark.mark} against band ${mark.band}`);

    // The corner between the two scroll bars takes the theme's input surface.
    const corner = await page.evaluate(() => {
      const box = document.querySelector('.tab-panel .file-list-table-container');
      const probe = document.createElement('div');
      probe.style.background = 'var(--surface-input)';
      document.body.appendChild(probe);
      const expected = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return { both: box.scrollWidth > box.clientWidth && box.scrollHeight > box.clientHeight, corner: getComputedStyle(box, '::-webkit-scrollbar-corner').backgroundColor, expected };
    });
    assert.ok(corner.both, 'the list scrolls both ways, so the corner is shown');
    assert.equal(corner.corner, corner.expected);
  });
}
