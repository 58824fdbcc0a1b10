// Surfaces that open over others, as their users meet them in Chromium against the real
// back end: Escape closes the top one only, and the view-style editor beneath keeps its
// unsaved rules; a pressed button's tooltip does not lie over the menu it opened; the About
// tab shows its notice and logo before its buttons.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openMainPage, startBridge } from './harness.mjs';

const kActive = '.tab-panel:not([style*="none"])';
const kHostileName = '<img src=x onerror=window.__pwned=1> "style"';

async function openMain(t) {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const { page, errors } = await openMainPage(t, bridge);
  t.after(() => assert.deepEqual(errors, []));
  return { bridge, page };
}

/** What the editor holds as its user sees it: the name, and each rule's field and value. */
function editorState(page) {
  return page.evaluate(() => {
    const editor = document.querySelector('.view-style-editor');
    if (!editor) return null;
    return {
      name: editor.querySelector('.vse-name')?.value,
      rules: [...editor.querySelectorAll('.vse-rule')].map((el) => [el.querySelector('[data-field="field"] .custom-select-label')?.textContent, el.querySelector('input')?.value ?? null]),
    };
  });
}

test('Escape in each surface opened over the view-style editor closes that surface alone, and the editor keeps its rules', { timeout: 180_000 }, async (t) => {
  const { page } = await openMain(t);
  await page.click(`${kActive} .view-style-toggle-btn`);
  await page.click(`${kActive} .view-style-edit`);
  await page.waitForSelector('.view-style-editor');
  await page.fill('.vse-name', kHostileName);
  await page.press('.vse-name', 'Tab');
  await page.click('[data-action="add"]');
  await page.click('[data-action="add"]');
  const before = await editorState(page);
  assert.equal(before.name, kHostileName);
  assert.equal(before.rules.length, 2);

  // Each surface: how it opens, and what shows that it is open.
  const surfaces = [
    ['the import and export dialog', () => page.click('[data-action="import-export"]'), '.view-style-ie-dialog'],
    ['the save-as-template prompt', async () => {
      await page.click('[data-action="templates"]');
      await page.click('[data-save-template]');
    }, '.prompt-dialog'],
    ['the template menu', () => page.click('[data-action="templates"]'), '[data-save-template]'],
    ['a rule\'s field selector', () => page.click('.view-style-editor [data-field="field"][data-index="1"]'), '.custom-select-menu'],
    ['a rule\'s colour picker', () => page.locator('.view-style-editor .vse-rule[data-index="0"] .pcr-button').first().click(), '.pcr-app.visible'],
  ];
  for (const [label, open, shown] of surfaces) {
    await open();
    await page.waitForSelector(shown, { state: 'visible' });
    await page.keyboard.press('Escape');
    await page.waitForSelector(shown, { state: 'hidden' });
    assert.deepEqual(await editorState(page), before, `Escape in ${label} left the editor as it was`);
  }
  // With nothing over it and no text field holding the keyboard, Escape closes the editor.
  await page.click('.view-style-editor .vse-header .text-title');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.view-style-editor', { state: 'detached' });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a button\'s tooltip does not lie over the menu it opened, and comes back once the pointer leaves', { timeout: 120_000 }, async (t) => {
  const { page } = await openMain(t);
  for (const [button, menu] of [
    ['.file-ops-btn', '.file-ops-menu, .session-menu'],
    ['.actions-menu-btn', '.actions-menu'],
    ['.display-settings-btn', '.view-settings-popup, .settings-popup'],
  ]) {
    const target = page.locator(`${kActive} ${button}`);
    const title = await target.getAttribute('title');
    assert.ok(title, `${button} has a tooltip`);
    await target.click();
    await page.waitForSelector(menu, { state: 'visible' });
    // The pointer still rests where the button was pressed: nothing there may show a tooltip
    // (the button's own is held, or a surface lies over the button).
    const box = await target.boundingBox();
    const tip = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[title]')?.getAttribute('title') ?? null, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    assert.equal(tip, null, `${button}: no tooltip under the pointer while its menu is open`);
    await page.keyboard.press('Escape');
    await page.waitForSelector(menu, { state: 'hidden' });
    await page.mouse.move(0, 300);
    assert.equal(await target.getAttribute('title'), title, `${button}: its tooltip is back`);
  }
});

test('the About tab shows the notice and logo, then its two buttons', { timeout: 120_000 }, async (t) => {
  const { page } = await openMain(t);
  await page.click('.app-settings-btn');
  await page.click('.settings-tab[data-tab="about"]');
  await page.waitForSelector('.about-logs-btn', { state: 'visible' });
  const tops = await page.evaluate(() => Object.fromEntries(
    ['.about-icon', '.about-name', '.about-version', '.about-copyright', '.about-corporate-logo', '.about-license-btn', '.about-logs-btn'].map((s) => [s, document.querySelector(s).getBoundingClientRect().top]),
  ));
  const order = Object.entries(tops).sort((a, b) => a[1] - b[1]).map(([s]) => s);
  assert.deepEqual(order.slice(0, 5), ['.about-icon', '.about-name', '.about-version', '.about-copyright', '.about-corporate-logo']);
  assert.deepEqual(new Set(order.slice(5)), new Set(['.about-license-btn', '.about-logs-btn']));
});
