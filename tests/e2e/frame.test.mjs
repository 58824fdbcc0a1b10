// The page's frame against the real back end: start-up language, stored theme and text
// size, the splash hand-over, the welcome popup, the help window, run-time switches of
// language and theme, and hostile texts through every frame component.

import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, openBrowser, repoRoot, request, startBridge } from './harness.mjs';

const kLanguageEnv = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
const kHostile = [
  '<img src=x onerror="window.__xss=1">.wav',
  '"><script>window.__xss=2</script>',
  '\u202Egnp.exe\u202C مرحبا שלום.wav',
  `${'very long name '.repeat(300)}.wav`,
];

function artifactsDir() {
  const bridge = path.resolve(repoRoot, process.env.TARN2_BRIDGE ?? 'build/src/tarn2-bridge');
  return process.env.TARN2_E2E_ARTIFACTS ?? path.join(path.dirname(path.dirname(bridge)), 'e2e-artifacts');
}

async function storedSettings(bridge) {
  return JSON.parse(await readFile(path.join(bridge.dataDir, 'config.json'), 'utf8'));
}

async function windowModel(bridge) {
  const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
  return JSON.parse(res.body);
}

async function until(check, what, timeoutMs = 100_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function openMain(t, bridge, { probe = false } = {}) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(`${bridge.url}&window=main${probe ? '&frame-probe' : ''}`);
  return { page, errors };
}

const appState = (page, states) =>
  page.waitForFunction((wanted) => wanted.includes(document.documentElement.dataset.appState), states, { timeout: 100_000 });

test('a fresh start speaks the system language, hands over after the splash floor and welcomes once', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { ...kLanguageEnv, LANG: 'zh_TW.UTF-8' } });
  const { page, errors } = await openMain(t, bridge);

  await appState(page, ['shown']);
  const marks = await page.evaluate(() => {
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
    return { start: at('tarn:start'), close: at('tarn:splash-close') };
  });
  assert.ok(marks.close - marks.start >= 2000, `the splash closed ${marks.close - marks.start} ms after the start`);
  const model = await windowModel(bridge);
  const byLabel = Object.fromEntries(model.windows.map((w) => [w.label, w]));
  assert.equal(byLabel.splashscreen.closed, true);
  assert.equal(byLabel.main.shown, true);

  const popup = page.locator('.info-popup');
  await popup.waitFor();
  assert.equal(await popup.locator('.info-popup-title').textContent(), '關於使用者指南');
  assert.equal(await popup.locator('.info-popup-ok-btn').textContent(), '關閉');
  assert.equal((await storedSettings(bridge)).general.locale, 'zh-TW');
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');

  await popup.locator('.info-popup-ok-btn').click();
  await appState(page, ['ready']);
  assert.equal(await page.evaluate(() => typeof window.toast?.error), 'function');
  await until(async () => (await storedSettings(bridge)).general.shownPopups.includes('help-button-intro'), 'the welcome flag in config.json');

  await page.reload();
  await appState(page, ['ready']);
  assert.equal(await page.locator('.info-popup').count(), 0);
  assert.deepEqual(errors, []);
});

test('a later start takes the stored language, theme and text size; F1 opens the help; switches apply at run time', { timeout: 600_000 }, async (t) => {
  const first = await startBridge(t, { env: { ...kLanguageEnv, LANG: 'en_US.UTF-8' } });
  const config = (await invoke(first, 'get_config')).ok;
  config.general = { ...config.general, theme: 'light', textSize: 130, locale: 'ja', shownPopups: ['help-button-intro'] };
  assert.deepEqual(await invoke(first, 'set_config', { config }), { ok: null });
  await first.stop();

  const bridge = await startBridge(t, { env: { ...kLanguageEnv, LANG: 'en_US.UTF-8' }, home: first.home });
  const { page, errors } = await openMain(t, bridge, { probe: true });
  await appState(page, ['ready']);
  await page.waitForFunction(() => window.__tarnFrame !== undefined);
  assert.deepEqual(
    await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      scale: document.documentElement.style.getPropertyValue('--text-scale'),
      row: document.documentElement.style.getPropertyValue('--file-row-height'),
      locale: window.__tarnFrame.getLocale(),
    })),
    { theme: 'light', scale: '1.3', row: '39px', locale: 'ja' },
  );

  // F1 asks the back end for the help window in the current language and theme.
  await page.keyboard.press('F1');
  const help = await until(async () => (await windowModel(bridge)).windows.find((w) => w.label === 'help'), 'the help window');
  assert.match(help.page, /lang=ja/);
  assert.match(help.page, /theme=light/);

  // Every colour token changes with the theme, except those that are the same in both.
  const tokens = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      const names = [];
      for (const sheet of Array.from(document.styleSheets)) {
        for (const rule of Array.from(sheet.cssRules)) {
          // Aliases (values that name another token) follow their token; the test checks the tokens.
          if (rule.selectorText !== ':root') continue;
          for (const name of Array.from(rule.style)) {
            if (name.startsWith('--') && !rule.style.getPropertyValue(name).includes('var(')) names.push(name);
          }
        }
      }
      return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
    });
  const dir = artifactsDir();
  await mkdir(dir, { recursive: true });
  const light = await tokens();
  // A toast and a dialog over the frame, so that the pictures show the themed controls.
  await page.evaluate(() => {
    const frame = window.__tarnFrame;
    frame.toast(frame.t('toast.layoutReset'), 'info');
    window.__shown = frame.showConfirmDialog({ title: frame.t('settings.dialog.cacheReset.title'), message: frame.t('settings.dialog.cacheReset.message'), danger: true });
  });
  // Pictures once the toast has slid fully in.
  await page.waitForFunction(() => {
    const toast = document.querySelector('.toast.visible');
    return toast !== null && getComputedStyle(toast).opacity === '1';
  });
  await page.screenshot({ path: path.join(dir, 'main-light.png') });
  await page.evaluate(() => window.__tarnFrame.changeThemeMode('dark'));
  const dark = await tokens();
  await page.screenshot({ path: path.join(dir, 'main-dark.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__shown), false);
  const changed = Object.keys(dark).filter((name) => dark[name] !== light[name]);
  assert.equal(changed.length, 91, `changed: ${changed.join(' ')}`);
  assert.equal(light['--surface-base'], '#f2f2f2');
  assert.equal(dark['--surface-base'], '#1a1a1a');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(26, 26, 26)');
  assert.equal((await storedSettings(bridge)).general.theme, 'dark');

  // The language: texts shown after the switch are English, and the page hears about it.
  const buttons = async () => {
    await page.evaluate(() => {
      window.__dialog = window.__tarnFrame.showConfirmDialog({ message: window.__tarnFrame.t('settings.dialog.layoutReset.message') });
    });
    const texts = await page.locator('.confirm-dialog').evaluate((box) => Array.from(box.querySelectorAll('button, .confirm-dialog-message'), (el) => el.textContent));
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__dialog), false);
    return texts;
  };
  assert.deepEqual(await buttons(), ['ウィンドウのレイアウトと列の設定を初期状態に戻しますか？', 'キャンセル', 'OK']);
  await page.evaluate(() => {
    window.__localeEvents = 0;
    document.addEventListener('locale-changed', () => (window.__localeEvents += 1));
  });
  await page.evaluate(() => window.__tarnFrame.changeLanguage('en'));
  assert.equal(await page.evaluate(() => window.__localeEvents), 1);
  assert.deepEqual(await buttons(), ['Reset window layout and column settings to defaults?', 'Cancel', 'OK']);
  assert.equal((await storedSettings(bridge)).general.locale, 'en');

  await page.evaluate(() => window.__tarnFrame.changeTextSize(86));
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--text-scale')), '0.9');
  assert.equal((await storedSettings(bridge)).general.textSize, 90);
  assert.deepEqual(errors, []);
});

test('hostile names and metadata appear as text in every frame component', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t);
  const { page, errors } = await openMain(t, bridge, { probe: true });
  // A fresh home always gets the welcome popup, a moment after the hand-over; it is
  // closed first (the start reaches 'ready' only then), or it would turn up among the
  // popups below and take their clicks.
  await page.locator('.info-popup-ok-btn').click();
  await appState(page, ['ready']);
  await page.waitForFunction(() => window.__tarnFrame !== undefined);

  const shown = await page.evaluate(async (texts) => {
    const frame = window.__tarnFrame;
    const found = {};
    for (const [i, text] of texts.entries()) frame.toast(text, ['error', 'info', 'success'][i % 3]);
    found.toasts = Array.from(document.querySelectorAll('.toast'), (el) => el.textContent);

    const confirm = frame.showConfirmDialog({ title: texts[0], message: texts.join('\n'), confirmText: texts[1], cancelText: texts[2] });
    const box = document.querySelector('.confirm-dialog');
    found.confirm = [box.querySelector('.confirm-dialog-title').textContent, box.querySelector('.confirm-dialog-message').innerText.split('\n'), Array.from(box.querySelectorAll('button'), (b) => b.textContent)];
    box.querySelector('.btn-primary').click();
    found.confirmed = await confirm;

    const prompt = frame.showPromptDialog({ title: texts[1], message: texts[0], placeholder: texts[1], defaultValue: texts[0] });
    const input = document.querySelector('.prompt-dialog-input');
    found.prompt = [input.value, input.placeholder, document.querySelector('.prompt-dialog-message').textContent];
    document.querySelector('.prompt-dialog .btn-primary').click();
    found.prompted = await prompt;

    const info = frame.showInfoPopup({ title: texts[0], message: texts[1] });
    found.info = [document.querySelector('.info-popup-title').textContent, document.querySelector('.info-popup-message').textContent];
    document.querySelector('.info-popup-ok-btn').click();
    await info;

    frame.openCustomSelect(texts);
    found.select = Array.from(document.querySelectorAll('.custom-select-menu .menu-item, .custom-select-menu .menu-group-label'), (el) => el.textContent);
    const menu = document.querySelector('.custom-select-menu').getBoundingClientRect();
    found.menuFits = menu.left >= 0 && menu.top >= 0 && menu.right <= window.innerWidth && menu.bottom <= window.innerHeight;
    const elements = [...document.querySelectorAll('img'), ...Array.from(document.scripts).filter((el) => el.textContent.includes('__xss'))];
    found.injected = elements.map((el) => el.outerHTML.slice(0, 200));
    return found;
  }, kHostile);

  assert.deepEqual(shown.toasts, kHostile);
  assert.deepEqual(shown.confirm, [kHostile[0], kHostile, [kHostile[2], kHostile[1]]]);
  assert.equal(shown.confirmed, true);
  assert.deepEqual(shown.prompt, [kHostile[0], kHostile[1], kHostile[0]]);
  assert.equal(shown.prompted, kHostile[0]);
  assert.deepEqual(shown.info, [kHostile[0], kHostile[1]]);
  assert.deepEqual(shown.select, kHostile.flatMap((text) => [text, text]));
  assert.equal(shown.menuFits, true, 'the menu of very long names stays inside the window');
  assert.deepEqual(shown.injected, []);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.keyboard.press('Escape');
  assert.deepEqual(errors, []);
});
