// The settings window, the shortcut editor and the notices viewer, driven in Chromium
// against tarn2-bridge: a change on every tab is stored in "config.json" and shown again
// after a restart on the same data directory; a shortcut capture that conflicts shows
// the locale table's text and stores nothing.

import assert from 'node:assert/strict';
import { mkdir, readFile, rename } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, openBrowser, request, startBridge, startSoundServer } from './harness.mjs';

const kEnglish = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' };
const kWait = 100_000;
const kHostileEditor = '/opt/<img src=x onerror=alert(1)>/editor';

async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function storedConfig(bridge) {
  return JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8'));
}

// A started bridge whose page will not greet the user with the first-start popup.
async function quietBridge(t, home, env = {}) {
  const bridge = await startBridge(t, { env: { ...kEnglish, ...env }, home });
  if (!home) {
    const config = (await invoke(bridge, 'get_config')).ok;
    config.general = { ...config.general, locale: 'en', shownPopups: ['help-button-intro'] };
    assert.deepEqual(await invoke(bridge, 'set_config', { config }), { ok: null });
  }
  return bridge;
}

async function openMain(t, bridge) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('dialog', (dialog) => {
    errors.push(`a browser dialog opened: ${dialog.message()}`);
    void dialog.dismiss();
  });
  await page.goto(bridge.url);
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: kWait });
  return { page, errors };
}

async function openSettings(page, tab) {
  if ((await page.locator('.settings-popup').count()) === 0) await page.click('.app-settings-btn');
  await page.waitForSelector('.settings-popup .settings-tab-content');
  await page.click(`.settings-tab[data-tab="${tab}"]`);
  await page.waitForSelector(`.settings-tab-content[data-content="${tab}"]`);
}

async function answerDialog(bridge, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
}

test('a change on every tab is stored at once and shown again after a restart', { timeout: 900_000 }, async (t) => {
  const first = await quietBridge(t);
  const { page, errors } = await openMain(t, first);
  await page.evaluate(() => {
    window.__anomalyChanges = 0;
    window.addEventListener('anomaly-config-changed', () => (window.__anomalyChanges += 1));
  });

  await openSettings(page, 'gain');
  await page.fill('[data-gain-key="targetLufs"]', '-16.5');
  await page.press('[data-gain-key="targetLufs"]', 'Tab');
  await until(async () => (await storedConfig(first)).gainMode.targetLufs === -16.5, 'the target LUFS in config.json');

  await openSettings(page, 'anomaly');
  await page.fill('[data-threshold-key="silenceThresholdDb"]', '-97');
  await page.press('[data-threshold-key="silenceThresholdDb"]', 'Tab');
  const refusal = page.locator('.settings-threshold-error');
  await refusal.waitFor();
  assert.equal(await refusal.getAttribute('title'), 'Please enter a value between -96 and -20');
  await page.fill('[data-threshold-key="silenceThresholdDb"]', '-50');
  await page.press('[data-threshold-key="silenceThresholdDb"]', 'Tab');
  await until(async () => (await storedConfig(first)).analysis.thresholds.silenceThresholdDb === -50, 'the silence threshold in config.json');
  assert.equal(await page.locator('.settings-threshold-error').count(), 0);

  await openSettings(page, 'appearance');
  await page.click('[data-choice="general.theme"] [data-value="light"]');
  await until(async () => (await storedConfig(first)).general.theme === 'light', 'the theme in config.json');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');

  await openSettings(page, 'controls');
  await page.click('[data-choice="playback.spaceKeyMode"] [data-value="smart"]');
  await until(async () => (await storedConfig(first)).playback.spaceKeyMode === 'smart', 'the space key mode in config.json');

  await openSettings(page, 'system');
  await answerDialog(first, { paths: [kHostileEditor] });
  await page.click('.settings-editor-row button[data-action="pick-editor"]');
  await until(async () => (await storedConfig(first)).general.externalEditorPath === kHostileEditor, 'the editor in config.json');
  await page.click('.custom-select-trigger[data-field="retention"]');
  await page.click('.custom-select-menu .menu-item[data-value="30"]');
  await until(async () => (await storedConfig(first)).database.retentionDays === 30, 'the retention in config.json');

  // The About tab and its notices viewer; Escape closes only the viewer.
  await openSettings(page, 'about');
  assert.equal(await page.textContent('.about-version'), 'Version 0.7.1');
  const notices = (await invoke(first, 'get_license_text')).ok;
  await page.click('.about-license-btn');
  await page.waitForFunction((text) => document.querySelector('.license-text')?.textContent === text, notices, { timeout: kWait });
  assert.equal(await page.locator('.license-text *').count(), 0, 'the notices are text, not markup');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.license-dialog-overlay').count(), 0);
  assert.equal(await page.locator('.settings-popup').count(), 1);

  // Closing announces the changed thresholds once.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.settings-popup').count(), 0);
  assert.equal(await page.evaluate(() => window.__anomalyChanges), 1);
  assert.deepEqual(errors, []);
  await first.stop();

  const second = await quietBridge(t, first.home);
  const again = await openMain(t, second);
  const p = again.page;
  await openSettings(p, 'gain');
  assert.equal(await p.inputValue('[data-gain-key="targetLufs"]'), '-16.5');
  await openSettings(p, 'anomaly');
  assert.equal(await p.inputValue('[data-threshold-key="silenceThresholdDb"]'), '-50.0');
  await openSettings(p, 'appearance');
  assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
  assert.match(await p.getAttribute('[data-choice="general.theme"] .active', 'data-value'), /^light$/);
  await openSettings(p, 'controls');
  assert.equal(await p.getAttribute('[data-choice="playback.spaceKeyMode"] .active', 'data-value'), 'smart');
  await openSettings(p, 'system');
  assert.equal(await p.inputValue('.settings-editor-path'), kHostileEditor);
  assert.equal(await p.textContent('.custom-select-trigger[data-field="retention"]'), '30 days');
  assert.deepEqual(again.errors, []);
});

test('a conflicting shortcut capture shows the conflict and stores nothing until a free key is pressed', { timeout: 600_000 }, async (t) => {
  const bridge = await quietBridge(t);
  const { page, errors } = await openMain(t, bridge);
  await openSettings(page, 'controls');
  await page.click('[data-action="shortcuts"]');
  await page.waitForSelector('.shortcut-dialog');
  const before = await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8');

  await page.click('.shortcut-row[data-id="play"] .shortcut-add');
  await page.keyboard.press('Escape');
  const chip = page.locator('.shortcut-row[data-id="play"] .shortcut-chip.capturing');
  assert.equal(await chip.locator('.shortcut-chip-text').textContent(), 'Conflicts with "Stop"');
  assert.ok(await chip.evaluate((el) => el.classList.contains('conflict')));
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await chip.locator('.shortcut-chip-text').textContent(), 'Conflicts with "Gain +0.01dB"');
  assert.equal(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8'), before, 'nothing stored');
  assert.equal(await page.locator('.shortcut-dialog-overlay').count(), 1, 'Escape was captured, not a close');

  await page.keyboard.press('KeyP');
  await until(async () => {
    const stored = (await storedConfig(bridge)).shortcuts.customBindings.play;
    return stored?.length === 2 && stored[1].code === 'KeyP';
  }, 'the new binding in config.json');
  assert.deepEqual(
    await page.locator('.shortcut-row[data-id="play"] .shortcut-chip-text').allTextContents(),
    ['Space', 'P'],
  );
  assert.ok(await page.locator('.shortcut-row[data-id="play"] .shortcut-reset').isEnabled());

  // Escape without a capture closes the editor, and only the editor.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.shortcut-dialog-overlay').count(), 0);
  assert.equal(await page.locator('.settings-popup').count(), 1);
  assert.deepEqual(errors, []);
});

test('a store that fails leaves the control on the stored value and shows the error', { timeout: 600_000 }, async (t) => {
  const bridge = await quietBridge(t);
  const { page, errors } = await openMain(t, bridge);
  await openSettings(page, 'gain');
  const stored = await page.inputValue('[data-gain-key="targetLufs"]');

  // A folder in place of "config.json": the back end can no longer replace the file.
  const file = path.join(bridge.dataDir, 'config.json');
  await rename(file, `${file}.kept`);
  await mkdir(path.join(file, 'in-the-way'), { recursive: true });

  await page.fill('[data-gain-key="targetLufs"]', '-20');
  await page.press('[data-gain-key="targetLufs"]', 'Tab');
  await page.waitForSelector('.toast-error', { timeout: kWait });
  assert.equal(await page.inputValue('[data-gain-key="targetLufs"]'), stored);

  await openSettings(page, 'appearance');
  const theme = await page.getAttribute('html', 'data-theme');
  const other = theme === 'dark' ? 'light' : 'dark';
  await page.click(`[data-choice="general.theme"] [data-value="${other}"]`);
  await until(async () => (await page.locator('.toast-error').count()) >= 2, 'the second error toast');
  assert.equal(await page.getAttribute('[data-choice="general.theme"] .active', 'data-value'), 'auto');
  assert.equal(await page.getAttribute('html', 'data-theme'), theme);
  assert.deepEqual(errors, []);
});

test('the output devices of the sound server are listed, and the chosen one is stored; the cache is cleared after confirmation', { timeout: 600_000 }, async (t) => {
  const server = await startSoundServer(t);
  const bridge = await quietBridge(t, undefined, { PULSE_SERVER: server });
  const { page, errors } = await openMain(t, bridge);
  await openSettings(page, 'system');
  await page.click('.custom-select-trigger[data-field="device"]');
  assert.deepEqual(await page.locator('.custom-select-menu .menu-item').allTextContents(), ['System Default', 'Tarn_A (Default)', 'Tarn_B']);
  await page.click('.custom-select-menu .menu-item[data-value="PulseAudio:tarn_b"]');
  await until(async () => (await storedConfig(bridge)).playback.deviceId === 'PulseAudio:tarn_b', 'the device in config.json');
  assert.equal(await page.textContent('.custom-select-trigger[data-field="device"]'), 'Tarn_B');

  await page.click('[data-action="clear-cache"]');
  await page.click('.confirm-dialog [data-role="confirm"]');
  await page.waitForFunction(() => document.querySelector('.confirm-dialog-message')?.textContent === '0 cache records deleted.', null, { timeout: kWait });
  await page.click('.confirm-dialog [data-role="confirm"]');
  assert.equal(await page.textContent('.settings-db-records'), '0');
  assert.deepEqual(errors, []);
});

test('resetting the layout asks first, then restores the window size and closes the settings window', { timeout: 600_000 }, async (t) => {
  const bridge = await quietBridge(t);
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general = { ...config.general, textSize: 130 };
  config.ui = { ...config.ui, detailPanelVisible: true, gridSeparatorWidth: 420 };
  assert.deepEqual(await invoke(bridge, 'set_config', { config }), { ok: null });
  const { page, errors } = await openMain(t, bridge);
  const mainSize = async () => {
    const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
    const main = JSON.parse(res.body).windows.find((w) => w.label === 'main');
    return [main.width, main.height];
  };
  await page.evaluate(() => window.__tarn.window.setSize(900, 600));
  assert.deepEqual(await mainSize(), [900, 600]);
  await openSettings(page, 'appearance');

  await page.click('[data-action="layout-reset"]');
  await page.click('.confirm-dialog [data-role="cancel"]');
  assert.equal((await storedConfig(bridge)).ui.gridSeparatorWidth, 420, 'cancelled: nothing reset');
  assert.equal(await page.locator('.settings-popup').count(), 1);

  await page.click('[data-action="layout-reset"]');
  await page.click('.confirm-dialog [data-role="confirm"]');
  await page.waitForSelector('.toast', { timeout: kWait });
  assert.equal(await page.locator('.settings-popup').count(), 0);
  const stored = await storedConfig(bridge);
  assert.deepEqual([stored.ui.gridSeparatorWidth, stored.ui.detailPanelVisible, stored.general.textSize], [300, false, 100]);
  assert.deepEqual(await mainSize(), [1200, 800]);
  assert.deepEqual(errors, []);
});

test('the window shows its English texts word for word on every tab', { timeout: 600_000 }, async (t) => {
  const bridge = await quietBridge(t);
  const { page, errors } = await openMain(t, bridge);
  const expected = {
    gain: ['Target', 'Target LUFS', 'Normalize Target Peak', 'Use True Peak Reference', 'Gain Step', 'Normal (← →)', 'Fine (Shift+← →)', 'Reset Gain Settings'],
    anomaly: ['Anomaly Detection', 'Show All', 'Clip', 'consecutive samples clipping', 'Distortion', 'dB or above,', 'consecutive samples', 'Non-zero cross', 'boundary level', 'dB or above', 'Start & End', 'Silence', 'dB or below,', 'ms or longer', 'Effectively mono', 'All channels', '% or more identical', 'Merge interval:', 'ms: merge nearby detections', 'Reset Thresholds'],
    appearance: ['Appearance', 'Theme', 'System', 'Light', 'Dark', 'Text Size', 'Language', 'Layout', 'Reset Layout'],
    controls: ['Playback Shortcut Behavior', 'Always Play', 'Play/Stop', 'Smart', 'Continuous Play Interval', 'sec', 'Auto-Play Trigger', 'Selection', 'Mouse Over', 'Open List', 'New Tab', 'Current Tab', 'Keyboard Shortcuts', 'Customize...'],
    system: ['External Editor', 'Cache', 'Schema:', 'Records:', 'Size:', 'Retention:', 'Clear Cache', 'Warning', 'Warn when closing unsaved list'],
  };
  await openSettings(page, 'gain');
  assert.deepEqual(await page.locator('.settings-tab').allTextContents(), ['Gain', 'Detection', 'Appearance', 'Controls', 'System', 'About']);
  for (const [tab, texts] of Object.entries(expected)) {
    await openSettings(page, tab);
    // Every text node and tooltip of the tab, as the user reads them.
    const shown = await page.evaluate((name) => {
      const root = document.querySelector(`.settings-tab-content[data-content="${name}"]`);
      const out = new Set();
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim()) out.add(n.textContent.trim());
      for (const el of root.querySelectorAll('[title]')) out.add(el.getAttribute('title'));
      return [...out];
    }, tab);
    assert.deepEqual(texts.filter((text) => !shown.includes(text)), [], `${tab}: ${shown.join(' | ')}`);
  }
  await openSettings(page, 'controls');
  const tips = await page.locator('.settings-tab-content [title]').evaluateAll((els) => els.map((el) => el.getAttribute('title')));
  for (const tip of ['Always play from start', 'Stop if playing, play if stopped', 'Stop if playing same file, play if different', 'Play when file is selected', 'Play when mouse hovers over file']) assert.ok(tips.includes(tip), tip);
  assert.deepEqual(errors, []);
});
