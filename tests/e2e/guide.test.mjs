// The user guide as its readers meet it, served by tarn2-bridge in Chromium: every
// language shows its chapters with every picture loaded and links that land; the guide
// follows the main window's theme; the floating section list follows the scroll; and
// values from settings or the back end's script reach the page only as text.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { invoke, openBrowser, request, startBridge } from './harness.mjs';

const kEnglish = { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' };
const kWait = 100_000;

// The chapter titles as the guide must show them, and its header texts, per language.
const kGuide = {
  ja: {
    title: 'Tarn 2 ユーザーガイド',
    version: 'Version 0.7.1 | 更新: 2026-05-27',
    toc: '目次',
    option: '日本語',
    chapters: ['1. はじめに', '2. 基本操作', '3. 再生オプション', '4. 各種設定ボタン', '5. 音量調整', '6. エクスポート', '7. 表示とカスタマイズ', '8. 異常検知', '9. 設定', '10. キーボードショートカット', '11. 更新履歴'],
  },
  en: {
    title: 'Tarn 2 User Guide',
    version: 'Version 0.7.1 | Updated: 2026-05-27',
    toc: 'Table of Contents',
    option: 'English',
    chapters: ['1. Getting Started', '2. Basic Usage', '3. Playback Options', '4. Setting Buttons', '5. Volume Adjustment', '6. Export', '7. Display and Customization', '8. Anomaly Detection', '9. Settings', '10. Keyboard Shortcuts', '11. Release Notes'],
  },
  'zh-CN': {
    title: 'Tarn 2 用户指南',
    version: 'Version 0.7.1 | 更新: 2026-05-27',
    toc: '目录',
    option: '中文(简体)',
    chapters: ['1. 入门指南', '2. 基本操作', '3. 播放选项', '4. 各项设置按钮', '5. 音量调整', '6. 导出', '7. 显示与自定义', '8. 异常检测', '9. 设置', '10. 键盘快捷键', '11. 发行说明'],
  },
  'zh-TW': {
    title: 'Tarn 2 使用指南',
    version: 'Version 0.7.1 | 更新: 2026-05-27',
    toc: '目錄',
    option: '中文(繁體)',
    chapters: ['1. 開始使用', '2. 基本操作', '3. 播放選項', '4. 各項設定按鈕', '5. 音量調整', '6. 匯出', '7. 顯示與自訂', '8. 異常偵測', '9. 設定', '10. 鍵盤快速鍵', '11. 發行說明'],
  },
};
const kSlugs = ['getting-started', 'basic-usage', 'playback-options', 'toolbar-buttons', 'gain-mode', 'export', 'display-style', 'anomaly-detection', 'settings', 'keyboard-shortcuts', 'release-notes'];

async function until(check, what) {
  const end = Date.now() + kWait;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function windowModel(bridge) {
  const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
  return JSON.parse(res.body);
}

// The guide opened as the help window's page, with the query the back end gives it.
async function openGuide(context, bridge, query, errors) {
  // The bridge streams events only to windows that exist, as the desktop shell does: open
  // the help window in the window model first when the test has not had the page open it.
  if (!(await windowModel(bridge)).windows.some((w) => w.label === 'help')) {
    assert.deepEqual(await invoke(bridge, 'open_help_window', { lang: 'ja', theme: 'dark' }), { ok: null });
  }
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  const glue = query.includes('?') ? '&' : '?';
  await page.goto(`${bridge.origin}/${query}${glue}window=help&token=${bridge.token}`);
  await page.waitForFunction(() => typeof window.switchLanguage === 'function', null, { timeout: kWait });
  return page;
}

async function quietMainPage(context, bridge, errors) {
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general = { ...config.general, locale: 'en', theme: 'dark', shownPopups: ['help-button-intro'] };
  assert.deepEqual(await invoke(bridge, 'set_config', { config }), { ok: null });
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${bridge.url}&window=main`);
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: kWait });
  return page;
}

test('every language shows its chapters, every picture loads and every link lands', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kEnglish });
  const context = await openBrowser(t);
  const errors = [];
  const page = await openGuide(context, bridge, 'help/index.html', errors);

  // Without a query: Japanese, dark, the dark logo.
  assert.deepEqual(
    await page.evaluate(() => ({
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
      logo: document.getElementById('footer-logo').getAttribute('src'),
      chosen: document.getElementById('lang-switcher').selectedOptions[0].textContent,
      title: document.title,
    })),
    { lang: 'ja', theme: 'dark', logo: 'images/corporate-logo-dark.png', chosen: '日本語', title: 'Tarn 2 User Guide' },
  );

  // Every picture of every language, the icon and both logos load.
  const logos = await page.evaluate(() => {
    const logo = document.getElementById('footer-logo');
    return Promise.all(['images/corporate-logo-light.png', 'images/corporate-logo-dark.png'].map((src) => {
      logo.src = src;
      return logo.decode().then(() => logo.naturalWidth);
    }));
  });
  assert.ok(logos.every((width) => width > 0), `logo widths ${logos}`);
  await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete), null, { timeout: kWait });
  const broken = await page.evaluate(() => Array.from(document.images).filter((img) => img.naturalWidth === 0).map((img) => img.getAttribute('src')));
  assert.deepEqual(broken, []);
  assert.equal(await page.evaluate(() => document.images.length), 4 * 22 + 2);

  for (const [lang, guide] of Object.entries(kGuide)) {
    await page.selectOption('#lang-switcher', lang);
    const shown = await page.evaluate(() => {
      const visible = (el) => el.offsetParent !== null || getComputedStyle(el).position === 'fixed';
      const texts = (selector) => Array.from(document.querySelectorAll(selector)).filter(visible).map((el) => el.textContent.trim());
      return {
        lang: document.documentElement.lang,
        title: texts('.guide-title span'),
        version: texts('.version span'),
        toc: texts('.toc h2'),
        chapters: texts('.content h2'),
        ids: Array.from(document.querySelectorAll('.content.active section')).map((s) => s.id),
        tocLinks: texts('.toc a'),
        images: Array.from(document.querySelectorAll('.content.active img')).map((img) => img.getAttribute('src')),
        languages: new Set(Array.from(document.querySelectorAll('[data-lang].active')).map((el) => el.dataset.lang)).size,
      };
    });
    assert.deepEqual(
      { ...shown, images: shown.images.length },
      {
        lang,
        title: [guide.title],
        version: [guide.version],
        toc: [guide.toc],
        chapters: guide.chapters,
        ids: kSlugs.map((slug) => `${lang}-${slug}`),
        tocLinks: guide.chapters,
        images: 22,
        languages: 1,
      },
      lang,
    );
    assert.ok(shown.images.every((src) => src.startsWith(`images/${lang}/`)), `${lang} pictures come from its own folder`);
  }

  // Every in-page link names an element, in its own language's block.
  const dangling = await page.evaluate(() =>
    Array.from(document.querySelectorAll('a[href^="#"]'))
      .filter((a) => {
        const target = document.getElementById(a.getAttribute('href').slice(1));
        const block = a.closest('[data-lang]');
        return !target || (block && !target.id.startsWith(`${block.dataset.lang}-`));
      })
      .map((a) => a.getAttribute('href')),
  );
  assert.deepEqual(dangling, []);

  // A table-of-contents entry scrolls to its chapter and adds its fragment, without a reload.
  await page.selectOption('#lang-switcher', 'en');
  await page.evaluate(() => (window.__sameDocument = true));
  const before = await page.evaluate(() => history.length);
  await page.click('.toc.active a[href="#en-settings"]');
  await page.waitForFunction(() => Math.abs(document.getElementById('en-settings').getBoundingClientRect().top) < 2, null, { timeout: kWait });
  assert.deepEqual(
    await page.evaluate(() => ({ hash: location.hash, same: window.__sameDocument, length: history.length })),
    { hash: '#en-settings', same: true, length: before + 1 },
  );
  // A cross-reference inside a chapter does the same.
  await page.click('#en-toolbar-buttons a[href="#en-anomaly-detection"]');
  await page.waitForFunction(() => location.hash === '#en-anomaly-detection', null, { timeout: kWait });
  assert.deepEqual(errors, []);
});

test('the floating section list follows the scroll, and in a narrow window waits for its toggle', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kEnglish });
  const context = await openBrowser(t);
  const errors = [];
  const page = await openGuide(context, bridge, 'help/index.html?lang=en&theme=light', errors);
  const nav = page.locator('.floating-nav[data-lang="en"]');

  await page.setViewportSize({ width: 1400, height: 800 });
  assert.equal(await nav.evaluate((el) => el.classList.contains('hidden')), true);
  assert.equal(await page.locator('#navToggle').isVisible(), false);
  await page.evaluate(() => window.scrollTo(0, document.getElementById('en-export').offsetTop + 10));
  await page.waitForFunction(() => !document.querySelector('.floating-nav[data-lang="en"]').classList.contains('hidden'), null, { timeout: kWait });
  await page.waitForFunction(() => document.querySelector('.floating-nav[data-lang="en"] a.active')?.dataset.section === 'en-export', null, { timeout: kWait });
  assert.equal(await nav.locator('a.active').count(), 1);

  await page.setViewportSize({ width: 900, height: 700 });
  await page.evaluate(() => window.dispatchEvent(new Event('scroll')));
  assert.equal(await nav.isVisible(), false);
  assert.equal(await page.textContent('#navToggle'), '\u2630');
  await page.click('#navToggle');
  assert.equal(await nav.isVisible(), true);
  assert.equal(await page.textContent('#navToggle'), '\u2715');
  await nav.locator('a[data-section="en-release-notes"]').click();
  await page.waitForFunction(() => location.hash === '#en-release-notes', null, { timeout: kWait });
  assert.equal(await nav.isVisible(), false);
  assert.equal(await page.textContent('#navToggle'), '\u2630');
  assert.deepEqual(errors, []);
});

test('an open guide follows the theme chosen in the main window', { timeout: 450_000 }, async (t) => {
  const bridge = await startBridge(t, { env: kEnglish });
  const context = await openBrowser(t);
  const errors = [];
  const main = await quietMainPage(context, bridge, errors);
  const guide = await openGuide(context, bridge, 'help/index.html?lang=en&theme=dark', errors);
  const look = () =>
    guide.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      background: getComputedStyle(document.body).backgroundColor,
      logo: document.getElementById('footer-logo').getAttribute('src'),
    }));
  assert.deepEqual(await look(), { theme: 'dark', background: 'rgb(26, 26, 26)', logo: 'images/corporate-logo-dark.png' });
  await guide.evaluate(() => (window.__sameDocument = true));

  await main.click('.app-settings-btn');
  await main.click('.settings-tab[data-tab="appearance"]');
  await main.click('[data-choice="general.theme"] [data-value="light"]');
  await guide.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: kWait });
  await guide.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(255, 255, 255)', null, { timeout: kWait });
  assert.deepEqual(await look(), { theme: 'light', background: 'rgb(255, 255, 255)', logo: 'images/corporate-logo-light.png' });

  await main.click('[data-choice="general.theme"] [data-value="dark"]');
  await guide.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, { timeout: kWait });
  assert.equal((await look()).logo, 'images/corporate-logo-dark.png');
  assert.equal(await guide.evaluate(() => window.__sameDocument), true);
  assert.deepEqual(errors, []);
});

test('values from settings and from the back end\'s script reach the guide only as text', { timeout: 450_000 }, async (t) => {
  const context = await openBrowser(t);
  const errors = [];
  const hostileLang = `en'"><img src=x onerror="window.__xss=1"></script><script>window.__xss=2</script>`;
  const hostileTheme = `light'); window.__xss=3; ('`;

  // A language stored in settings goes from the main page to the help window's address
  // (on a later start: a first start takes the system's language instead). The main
  // page may settle on one of its own languages; whatever it sends arrives as text.
  const first = await startBridge(t, { env: kEnglish });
  const config = (await invoke(first, 'get_config')).ok;
  config.general = { ...config.general, locale: hostileLang, shownPopups: ['help-button-intro'] };
  assert.deepEqual(await invoke(first, 'set_config', { config }), { ok: null });
  await first.stop();
  const bridge = await startBridge(t, { env: kEnglish, home: first.home });
  const main = await context.newPage();
  main.on('pageerror', (error) => errors.push(error.message));
  await main.goto(`${bridge.url}&window=main`);
  await main.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: kWait });
  await main.keyboard.press('F1');
  const address = (await until(async () => (await windowModel(bridge)).windows.find((w) => w.label === 'help'), 'the help window')).page;
  const sentLang = new URL(address, bridge.origin).searchParams.get('lang');

  const guide = await openGuide(context, bridge, address, errors);
  const state = () =>
    guide.evaluate(() => ({
      xss: window.__xss,
      images: document.images.length,
      scripts: document.scripts.length,
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
      active: document.querySelectorAll('[data-lang].active').length,
    }));
  const opened = await state();
  assert.equal(opened.xss, undefined);
  assert.equal(opened.images, 4 * 22 + 2);
  assert.equal(opened.lang, sentLang, 'the guide takes the language it was sent, as text');

  // A later call evaluates the fixed script in the open guide; run it as the shell would.
  assert.deepEqual(await invoke(bridge, 'open_help_window', { lang: hostileLang, theme: hostileTheme }), { ok: null });
  const help = (await windowModel(bridge)).windows.find((w) => w.label === 'help');
  const script = help.evaluated.at(-1);
  assert.ok(script, 'the back end evaluated a script in the open guide');
  await guide.evaluate((code) => (0, eval)(code), script);
  assert.deepEqual(await state(), { ...opened, lang: hostileLang, theme: hostileTheme, active: 0 });
  assert.deepEqual(errors, []);
});
