// The gain dialog as its user meets it, in Chromium against tarn2-bridge: Enter on a row
// opens it centred over a full-window overlay and wholly inside the window, at small and
// large windows and at text sizes 100, 125 and 150 %, in English and in Japanese.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, openBrowser, sox, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror="window.__pwned=1"> take';
const kStartMs = 150_000;

test('the gain dialog opens centred over an overlay at every window and text size', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const dir = await freshDir(t, 'tarn2-e2e-gain-dialog-');
  const file = path.join(dir, `${kHostile}.wav`);
  sox('-n', '-r', '48000', '-c', '2', '-b', '16', file, 'synth', '0.5', 'sine', '440', 'vol', '0.3');

  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${bridge.url}&frame-probe`);
  await page.locator('.info-popup-ok-btn').click({ timeout: kStartMs });
  await page.waitForFunction(() => document.documentElement.dataset.appState === 'ready' && window.__tarnFrame !== undefined, null, { timeout: kStartMs });
  await dropPaths(bridge, [file]);
  await page.waitForFunction(() => window.__tarnTabs.getActiveFileList().getAllRows()[0]?.status === 'ready', null, { timeout: kStartMs });
  const row = page.locator('tbody.file-list-body tr[data-id] .col-name').first();

  const placed = () =>
    page.evaluate(() => {
      const box = document.querySelector('.gain-popup').getBoundingClientRect();
      const cover = document.querySelector('.gain-popup-overlay').getBoundingClientRect();
      const w = document.documentElement.clientWidth;
      const h = document.documentElement.clientHeight;
      return {
        dx: box.left + box.width / 2 - w / 2,
        dy: box.top + box.height / 2 - h / 2,
        inside: box.left >= 0 && box.top >= 0 && box.right <= w && box.bottom <= h,
        covered: cover.left <= 0 && cover.top <= 0 && cover.right >= w && cover.bottom >= h,
        // The dialog is the topmost thing at its own centre, the overlay at the window's corner.
        onTop: document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('.gain-popup') !== null,
        overlayAtCorner: document.elementFromPoint(1, 1)?.classList.contains('gain-popup-overlay') ?? false,
        focused: document.activeElement?.matches('.gain-popup .gain-input') ?? false,
        box: [box.left, box.top, box.width, box.height].map(Math.round),
      };
    });

  for (const locale of ['en', 'ja']) {
    await page.evaluate((l) => window.__tarnFrame.changeLanguage(l), locale);
    for (const size of [100, 125, 150]) {
      await page.evaluate((n) => window.__tarnFrame.changeTextSize(n), size);
      for (const viewport of [{ width: 1600, height: 1000 }, { width: 1200, height: 800 }, { width: 900, height: 600 }]) {
        await page.setViewportSize(viewport);
        await row.click();
        await page.keyboard.press('Enter');
        await page.locator('.gain-popup').waitFor();
        const at = await placed();
        const label = `${locale} ${size} % ${viewport.width}×${viewport.height}: ${JSON.stringify(at)}`;
        assert.ok(Math.abs(at.dx) <= 1 && Math.abs(at.dy) <= 1, label);
        assert.deepEqual([at.inside, at.covered, at.onTop, at.overlayAtCorner, at.focused], [true, true, true, true, true], label);
        await page.keyboard.press('Escape');
        await page.locator('.gain-popup-overlay').waitFor({ state: 'detached' });
      }
    }
  }
  // A window resized under the open dialog keeps it centred.
  await page.setViewportSize({ width: 1600, height: 1000 });
  await row.click();
  await page.keyboard.press('Enter');
  await page.locator('.gain-popup').waitFor();
  await page.setViewportSize({ width: 1000, height: 700 });
  const resized = await placed();
  assert.ok(Math.abs(resized.dx) <= 1 && Math.abs(resized.dy) <= 1 && resized.inside, JSON.stringify(resized));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});
