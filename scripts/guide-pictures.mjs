// Takes the user guide's pictures from the real page: tarn2-bridge serves the page,
// Debian's Chromium shows it, and each picture is one named step below. Sound files
// for the list are made here with sox. Pictures shared by every language are taken
// once (in English) into frontend/help/images/common/, the others once per language
// into frontend/help/images/<lang>/. Rebuild afterwards so the executables carry them.
//
//   scripts/make-guide-pictures [--bridge build/src/tarn2-bridge] [--only name,name]
//                               [--lang en,ja] [--out DIR] [--list]
//
// A step whose part of the page cannot be found falls back to a picture of the whole
// window and is named in the summary, so the guide never lacks a picture.

import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { invoke, openBrowser, repoRoot, request, startBridge } from '../tests/e2e/harness.mjs';

const kLanguages = ['en', 'ja', 'zh-CN', 'zh-TW'];
const kViewport = { width: 1200, height: 760 };
const kWait = 30_000;
const kImagesDir = path.join(repoRoot, 'frontend', 'help', 'images');

// The list the pictures show: names a sound designer would recognise, and one file
// for what the guide points out (a clipped file, a tone whose ends are not silent, mono).
const kFixtures = [
  ['Ambience_Forest_Loop.wav', ['-r', '48000', '-c', '2', '-b', '24'], ['synth', '6', 'pinknoise', 'vol', '0.25', 'fade', 'q', '0.3', '6', '0.3']],
  ['Dialogue_Take_03.wav', ['-r', '48000', '-c', '1', '-b', '24'], ['synth', '3', 'sine', '180-320', 'tremolo', '5', '60', 'vol', '0.4', 'fade', 'q', '0.05', '3', '0.1']],
  ['Explosion_Large_Clipped.wav', ['-r', '48000', '-c', '2', '-b', '16'], ['synth', '2.5', 'brownnoise', 'vol', '4', 'fade', 'q', '0', '2.5', '1.5']],
  ['Footstep_Gravel_01.flac', ['-r', '44100', '-c', '2', '-b', '16'], ['synth', '0.6', 'whitenoise', 'vol', '0.5', 'fade', 'q', '0.01', '0.6', '0.5']],
  ['Music_Cue_A.aiff', ['-r', '44100', '-c', '2', '-b', '16'], ['synth', '5', 'sine', '220', 'sine', '277', 'vol', '0.3', 'fade', 'q', '0.2', '5', '0.5']],
  ['Tone_1kHz_Reference.wav', ['-r', '48000', '-c', '2', '-b', '24'], ['synth', '2', 'sine', '1000', 'vol', '0.5']],
  ['UI_Click_Confirm.wav', ['-r', '48000', '-c', '1', '-b', '16'], ['synth', '0.15', 'square', '2000', 'vol', '0.3', 'fade', 'q', '0', '0.15', '0.1']],
  ['Whoosh_Long_02.wav', ['-r', '96000', '-c', '2', '-b', '24'], ['synth', '3', 'pinknoise', 'band', '800', '400', 'vol', '0.6', 'fade', 'h', '1.5', '3', '1.5']],
];

async function makeFixtures(dir) {
  for (const [name, format, effects] of kFixtures) {
    // -V1: the clipped file clips on purpose; sox need not say so.
    execFileSync('sox', ['-V1', '-n', ...format, path.join(dir, name), ...effects], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return kFixtures.map(([name]) => path.join(dir, name));
}

// The harness ties clean-ups to a test; here they run when the script ends.
function scope() {
  const releases = [];
  return {
    t: { after: (release) => releases.push(release) },
    close: async () => {
      while (releases.length > 0) await releases.pop()();
    },
  };
}

async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function firstVisible(page, selectors) {
  for (const selector of selectors) {
    const found = page.locator(selector).first();
    if ((await found.count()) > 0 && (await found.isVisible())) return found;
  }
  return null;
}

async function closeOverlays(page) {
  for (let i = 0; i < 4; i += 1) {
    const open = await page.locator('.modal-overlay, .settings-popup-overlay, .view-settings-overlay, .menu-dropdown, .export-dialog, .context-menu').count();
    if (open === 0) return;
    await page.keyboard.press('Escape');
    await settle(page);
  }
}

async function selectRows(page, count) {
  const rows = page.locator('.tab-panel tr[data-id]');
  await rows.first().click();
  if (count > 1) await rows.nth(Math.min(count, await rows.count()) - 1).click({ modifiers: ['Shift'] });
}

// Plays a file briefly so that the player shows its waveform, then stops it. A page
// without the player (or a bridge without sound) keeps going with an empty player.
async function loadIntoPlayer(page, name) {
  try {
    await page.locator('.tab-panel tr[data-id]').filter({ hasText: name }).locator('.col-name').dblclick({ timeout: 5_000 });
    await page.waitForSelector('.playback-waveform:not(.empty)', { timeout: 10_000 });
    await page.keyboard.press('Escape');
  } catch (error) {
    console.log(`(the player shows no file: ${error.message.split('\n')[0]})`);
  }
}

async function dragMarker(page, which, fraction) {
  const wave = await page.locator('.playback-waveform').first().boundingBox();
  const grip = await page.locator(`.playback-waveform .range-marker-${which} .range-marker-grip`).first().boundingBox();
  if (!wave || !grip) throw new Error(`no ${which} marker to drag`);
  // A marker at the edge hangs half outside the waveform: take it from inside.
  const x = Math.min(Math.max(grip.x + grip.width / 2, wave.x + 1), wave.x + wave.width - 2);
  await page.mouse.move(x, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(wave.x + wave.width * fraction, grip.y + grip.height / 2, { steps: 8 });
  await page.mouse.up();
}

async function openSettings(page, tab) {
  if ((await page.locator('.settings-popup:not(.gain-popup)').count()) === 0) await page.click('.app-settings-btn');
  await page.waitForSelector('.settings-popup .settings-tab-content', { timeout: kWait });
  await page.click(`.settings-tab[data-tab="${tab}"]`);
  await page.waitForSelector(`.settings-tab-content[data-content="${tab}"]`, { timeout: kWait });
}

function settingsStep(name, tab) {
  return { name, prepare: (page) => openSettings(page, tab), targets: ['.settings-popup:not(.gain-popup)'] };
}

async function clickIfHidden(page, shown, button) {
  if (!(await page.locator(shown).first().isVisible().catch(() => false))) await page.click(button, { timeout: 5_000 });
}

// Each step: its picture's name, whether one picture serves every language, what to
// do on the page first, and what to photograph: `targets`, the first of these parts
// that is shown, or `around`, the box around every shown match of these selectors.
const kSteps = [
  { name: 'overview', targets: [] },
  { name: 'filelist', targets: ['.tab-area'] },
  { name: 'playback-control', shared: true, targets: ['.playback-controls', '#playback-panel'] },
  {
    name: 'filemenu',
    prepare: (page) => page.click('.file-ops-btn', { timeout: 5_000 }),
    around: ['.file-ops-btn', '.file-ops-menu'],
  },
  {
    name: 'playback-options',
    shared: true,
    prepare: (page) => clickIfHidden(page, '.playback-advanced-options', '.expand-adv-btn'),
    around: ['.loop-btn', '.autoplay-btn', '.expand-adv-btn', '.playback-advanced-options'],
  },
  {
    name: 'range-markers',
    shared: true,
    prepare: async (page) => {
      await clickIfHidden(page, '.playback-advanced-options', '.expand-adv-btn');
      if (!(await page.locator('.range-btn.active').count())) await page.click('.range-btn', { timeout: 5_000 });
      await page.locator('.playback-waveform .waveform-range-overlay').first().waitFor({ state: 'attached', timeout: 5_000 });
      // A range from a fifth to three quarters of the file shows both markers.
      await dragMarker(page, 'start', 0.2);
      await dragMarker(page, 'end', 0.75);
    },
    targets: ['.playback-waveform'],
  },
  {
    name: 'toolbar-buttons',
    shared: true,
    around: ['#playback-panel [class*="anomaly"][class*="btn"]', '#playback-panel [class*="detail"][class*="btn"]', '.app-settings-btn', '#playback-panel .help-btn'],
  },
  {
    name: 'gain-popup',
    prepare: async (page) => {
      await selectRows(page, 3);
      await page.keyboard.press('Enter');
    },
    targets: ['.gain-popup'],
  },
  {
    name: 'view-popup',
    prepare: (page) => page.click('.display-settings-btn', { timeout: 5_000 }),
    targets: ['.view-settings-popup'],
  },
  { name: 'export-button', shared: true, around: ['.export-btn'] },
  {
    name: 'export-dialog',
    prepare: async (page) => {
      await selectRows(page, 1);
      await page.keyboard.press('Control+Shift+E');
      await page.locator('.export-dialog').waitFor({ timeout: kWait });
    },
    targets: ['.export-dialog'],
  },
  {
    name: 'view-style-bar',
    prepare: async (page) => {
      await clickIfHidden(page, '.view-style-bar', '.view-style-toggle-btn');
      // The first style in the bar's menu, so that the bar shows one in use.
      await page.click('.view-style-bar .custom-select-trigger', { timeout: 5_000 });
      await page.click('.custom-select-menu .menu-item:not([data-value=""])', { timeout: 5_000 });
    },
    around: ['.view-style-bar', '.tab-panel tr[data-id]'],
  },
  {
    name: 'view-style-editor',
    prepare: async (page) => {
      await clickIfHidden(page, '.view-style-bar', '.view-style-toggle-btn');
      await page.click('.view-style-edit', { timeout: 5_000 });
    },
    targets: ['.view-style-editor'],
  },
  {
    name: 'detail-panel',
    prepare: async (page) => {
      // The clipped file, so that the picture shows issues as well as the file's facts.
      await page.locator('.tab-panel tr[data-id]', { hasText: 'Clipped' }).first().locator('.col-name').click();
      if (await page.locator('#detail-panel').isHidden()) await page.keyboard.press('KeyI');
      await page.locator('#detail-panel .anomaly-summary-line').first().waitFor({ timeout: 10_000 });
    },
    targets: ['#detail-panel'],
  },
  {
    name: 'detection-result',
    prepare: async (page) => {
      await page.locator('.tab-panel tr[data-id]', { hasText: 'Clipped' }).first().click();
    },
    targets: ['.main-area'],
  },
  settingsStep('setting-gain', 'gain'),
  settingsStep('setting-anomaly', 'anomaly'),
  settingsStep('setting-appearance', 'appearance'),
  settingsStep('setting-controls', 'controls'),
  settingsStep('setting-system', 'system'),
  settingsStep('setting-about', 'about'),
  {
    name: 'settings-shortcut',
    prepare: async (page) => {
      await openSettings(page, 'controls');
      await page.click('.settings-tab-content[data-content="controls"] [data-action="shortcuts"]', { timeout: 5_000 });
    },
    targets: ['.shortcut-dialog'],
  },
];

// The box around every shown match, with a margin, kept inside the window.
async function boxAround(page, selectors, margin = 12) {
  return page.evaluate(
    ({ selectors, margin }) => {
      const boxes = selectors
        .flatMap((selector) => Array.from(document.querySelectorAll(selector)))
        .map((el) => el.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0);
      if (boxes.length === 0) return null;
      const left = Math.max(0, Math.min(...boxes.map((r) => r.left)) - margin);
      const top = Math.max(0, Math.min(...boxes.map((r) => r.top)) - margin);
      const right = Math.min(window.innerWidth, Math.max(...boxes.map((r) => r.right)) + margin);
      const bottom = Math.min(window.innerHeight, Math.max(...boxes.map((r) => r.bottom)) + margin);
      return { x: left, y: top, width: right - left, height: bottom - top };
    },
    { selectors, margin },
  );
}

async function dropFiles(bridge, paths) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/windows/main/drop',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ paths }),
  });
  if (res.status !== 200) throw new Error(`the drop was refused: ${res.status} ${res.body}`);
}

// A first start takes the system's language, so each language gets a bridge of its own
// started in that language; the stored settings only skip the welcome popup.
const kSystemLocales = { en: 'en_US.UTF-8', ja: 'ja_JP.UTF-8', 'zh-CN': 'zh_CN.UTF-8', 'zh-TW': 'zh_TW.UTF-8' };

async function bridgeSpeaking(t, lang) {
  const bridge = await startBridge(t, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: kSystemLocales[lang] } });
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general = { ...config.general, theme: 'dark', shownPopups: ['help-button-intro'] };
  config.ui = { ...config.ui, detailPanelVisible: false };
  const answer = await invoke(bridge, 'set_config', { config });
  if (!('ok' in answer)) throw new Error(`set_config failed: ${JSON.stringify(answer)}`);
  return bridge;
}

// One page per language with the fixture files listed and analysed.
async function openListedPage(context, bridge, files) {
  const page = await context.newPage();
  await page.setViewportSize(kViewport);
  page.on('dialog', (dialog) => void dialog.dismiss());
  await page.goto(`${bridge.url}&window=main`);
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready', null, { timeout: kWait });
  await dropFiles(bridge, files);
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll('.tab-panel tr[data-id]').length === n &&
      !document.querySelector('.tab-panel .status-spinner, .tab-panel .status-spinner-pending'),
    files.length,
    { timeout: 120_000 },
  );
  await loadIntoPlayer(page, 'Music_Cue_A');
  // Toasts about the drop would cover the pictures.
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((toast) => toast.remove()));
  return page;
}

async function takeStep(page, step, file) {
  await closeOverlays(page);
  let fallback = null;
  try {
    if (step.prepare) await step.prepare(page);
  } catch (error) {
    fallback = `could not prepare (${error.message.split('\n')[0]})`;
  }
  await settle(page);
  await mkdir(path.dirname(file), { recursive: true });
  const options = { path: file, animations: 'disabled' };
  if (step.around) {
    const clip = await boxAround(page, step.around);
    if (clip) {
      await page.screenshot({ ...options, clip });
      return fallback;
    }
    fallback ??= `none of ${step.around.join(', ')} is on the page`;
  } else if (step.targets.length > 0) {
    const target = await firstVisible(page, step.targets);
    if (target) {
      await target.screenshot(options);
      return fallback;
    }
    fallback ??= `none of ${step.targets.join(', ')} is on the page`;
  }
  await page.screenshot(options);
  return fallback;
}

async function main() {
  const { values } = parseArgs({
    options: {
      bridge: { type: 'string' },
      out: { type: 'string' },
      only: { type: 'string' },
      lang: { type: 'string' },
      list: { type: 'boolean' },
    },
  });
  if (values.list) {
    for (const step of kSteps) console.log(`${step.name}${step.shared ? ' (one picture for all languages)' : ''}`);
    return;
  }
  if (values.bridge) process.env.TARN2_BRIDGE = path.resolve(values.bridge);
  const imagesDir = values.out ? path.resolve(values.out) : kImagesDir;
  const only = values.only ? new Set(values.only.split(',')) : null;
  const languages = values.lang ? values.lang.split(',') : kLanguages;
  for (const name of only ?? []) {
    if (!kSteps.some((step) => step.name === name)) throw new Error(`no step named ${name}; see --list`);
  }
  const steps = kSteps.filter((step) => !only || only.has(step.name));

  const { t, close } = scope();
  const fixtureDir = await mkdtemp(path.join(tmpdir(), 'tarn2-guide-sounds-'));
  t.after(() => rm(fixtureDir, { recursive: true, force: true }));
  const fallbacks = [];
  try {
    const files = await makeFixtures(fixtureDir);
    const context = await openBrowser(t);
    for (const lang of languages) {
      if (!(lang in kSystemLocales)) throw new Error(`no language ${lang}; the guide has ${Object.keys(kSystemLocales).join(', ')}`);
      const wanted = steps.filter((step) => !step.shared || lang === 'en');
      if (wanted.length === 0) continue;
      const bridge = await bridgeSpeaking(t, lang);
      const page = await openListedPage(context, bridge, files);
      for (const step of wanted) {
        const file = path.join(imagesDir, step.shared ? 'common' : lang, `${step.name}.png`);
        const fallback = await takeStep(page, step, file);
        console.log(`${step.shared ? 'common' : lang}/${step.name}.png${fallback ? `  (whole window: ${fallback})` : ''}`);
        if (fallback) fallbacks.push(`${lang}/${step.name}`);
      }
      await page.close();
      await bridge.stop();
    }
  } finally {
    await close();
  }
  if (fallbacks.length > 0) {
    console.log(`\n${fallbacks.length} picture(s) show the whole window because their part of the page was missing:`);
    console.log(`  ${fallbacks.join(' ')}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
