// Every button of the page stays readable in both themes: for each kind of button and each
// state a user can put it in (at rest, hovered, pressed, switched on), the colour of its
// text or icon, as the browser computes it, stands out from the background it is drawn
// on by at least 3:1, the contrast asked of icons and controls. The playback panel's
// switches are switched on by clicking them, as a user would.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openMainPage, startBridge } from './harness.mjs';

const kMinContrast = 3;

// Buttons that appear in dialogs and popups, made here in each of their classes.
const kSpecimens = [
  'btn btn-primary', 'btn btn-cancel', 'btn btn-ghost', 'btn btn-danger',
  'btn btn-toggle', 'btn btn-toggle active', 'btn btn-toggle btn-toggle--warning active', 'btn btn-toggle btn-toggle--danger active',
  'btn btn-icon', 'btn btn-icon active', 'btn btn-icon-sq', 'btn btn-icon-sq active', 'btn-icon-ghost', 'btn-close',
];

// The switches of the playback panel that a click turns on.
const kPanelSwitches = ['.loop-btn', '.autoplay-btn', '.anomaly-highlight-btn', '.detail-toggle-btn'];

/**
 * For each selector: the contrast of its element's text colour against what lies under it,
 * in the page, and whether the element is under the pointer and pressed.
 */
function contrastsOf(page, selectors) {
  return page.evaluate((sels) => sels.map((sel) => {
    const el = document.querySelector(sel);
    const parse = (text) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
      return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
    };
    // The colours painted under the element, from the root up, blended by their alpha.
    const layers = [];
    for (let node = el; node; node = node.parentElement) layers.unshift(parse(getComputedStyle(node).backgroundColor));
    let under = [255, 255, 255];
    for (const [r, g, b, a] of layers) under = [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
    const [r, g, b, a] = parse(getComputedStyle(el).color);
    const fore = [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
    const luminance = (rgb) => {
      const [R, G, B] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const [hi, lo] = [luminance(fore), luminance(under)].sort((x, y) => y - x);
    return {
      contrast: (hi + 0.05) / (lo + 0.05),
      color: getComputedStyle(el).color,
      background: `rgb(${under.map(Math.round).join(', ')})`,
      hovered: el.matches(':hover'),
      pressed: el.matches(':active'),
    };
  }), selectors);
}

/** The main page with every kind of button on show, each switch of the playback panel on. */
async function pageOfButtons(t) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  // Colours are read when they have settled, not halfway through a transition.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  await page.evaluate((classes) => {
    const box = document.createElement('div');
    box.className = 'settings-popup button-specimens';
    box.style.cssText = 'position: fixed; left: 10px; top: 10px; display: flex; flex-wrap: wrap; gap: 6px; padding: 10px; z-index: 5000;';
    for (const [i, cls] of classes.entries()) {
      const b = document.createElement('button');
      b.className = `${cls} specimen-${i}`;
      b.textContent = 'Aa';
      box.appendChild(b);
    }
    document.body.appendChild(box);
  }, kSpecimens);
  for (const sw of kPanelSwitches) await page.click(sw);
  // The further options show their buttons too.
  await page.click('.expand-adv-btn');
  await page.click('.tab-panel:not([style*="none"]) .view-style-toggle-btn');

  const targets = [
    ...kSpecimens.map((cls, i) => [cls, `.specimen-${i}`]),
    ...(await page.evaluate(() => [...document.querySelectorAll('.playback-panel-content button.btn-icon:not(:disabled)')].filter((b) => b.checkVisibility()).map((b) => b.className))).map((cls) => [cls, `.playback-panel-content .${cls.split(' ')[1]}`]),
    ['view-style-toggle-btn active', '.tab-panel:not([style*="none"]) .view-style-toggle-btn'],
    ['file-ops-btn', '.tab-panel:not([style*="none"]) .file-ops-btn'],
    ['actions-menu-btn', '.tab-panel:not([style*="none"]) .actions-menu-btn'],
    ['display-settings-btn', '.tab-panel:not([style*="none"]) .display-settings-btn'],
  ];
  for (const sw of kPanelSwitches) assert.ok(targets.some(([cls]) => cls.includes(sw.slice(1)) && /\bactive\b/.test(cls)), `${sw} is on`);
  return { page, targets };
}

// One test per theme, each on a page of its own, so that each stays a few minutes' work
// at most on a busy machine.
for (const theme of ['dark', 'light']) {
  test(`every button state is readable in the ${theme} theme`, { timeout: 1_200_000 }, async (t) => {
    const { page, targets } = await pageOfButtons(t);
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    const failures = [];
    const check = (cls, state, { contrast, color, background }) => {
      if (!(contrast >= kMinContrast)) failures.push(`${theme} ${cls} ${state}: ${color} on ${background} (${contrast.toFixed(2)}:1)`);
    };

    // At rest, with the pointer away: every button read at once.
    await page.mouse.move(1, 1);
    const rest = await contrastsOf(page, targets.map(([, selector]) => selector));
    targets.forEach(([cls], i) => check(cls, 'rest', rest[i]));

    // Under the pointer, then pressed; released away from the button, so that a press
    // that is no click changes nothing. Each state is checked to hold when it is read.
    const centres = await page.evaluate((sels) => sels.map((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }), targets.map(([, selector]) => selector));
    for (const [i, [cls, selector]] of targets.entries()) {
      await page.mouse.move(...centres[i]);
      const [hovered] = await contrastsOf(page, [selector]);
      assert.ok(hovered.hovered, `${cls} is under the pointer`);
      check(cls, 'hover', hovered);
      await page.mouse.down();
      const [pressed] = await contrastsOf(page, [selector]);
      assert.ok(pressed.pressed, `${cls} is pressed`);
      check(cls, 'pressed', pressed);
      await page.mouse.move(1, 1);
      await page.mouse.up();
    }
    assert.deepEqual(failures, []);
  });
}
