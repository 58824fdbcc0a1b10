import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openBrowser, request, startBridge } from './harness.mjs';

async function windows(bridge) {
  const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
  assert.equal(res.status, 200);
  const model = JSON.parse(res.body);
  return { ...Object.fromEntries(model.windows.map((w) => [w.label, w])), exitCode: model.exitCode };
}

test('the splash and main pages drive the window model through the injected interface', { timeout: 60_000 }, async (t) => {
  const bridge = await startBridge(t);
  const context = await openBrowser(t);
  const pageErrors = [];

  const splash = await context.newPage();
  splash.on('pageerror', (error) => pageErrors.push(error.message));
  await splash.goto(`${bridge.origin}/splashscreen.html?window=splashscreen&token=${bridge.token}`);
  assert.equal(await splash.title(), 'Tarn 2');
  let model = await windows(bridge);
  assert.equal(model.splashscreen.shown, false);
  assert.equal(model.main.shown, false);

  assert.equal(await splash.evaluate(() => window.__tarn.invoke('show_splashscreen')), null);
  model = await windows(bridge);
  assert.equal(model.splashscreen.shown, true);
  // A light start runs the fixed script in the splash page before it is shown.
  if (model.splashscreen.evaluated.length > 0) {
    await splash.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  }
  // The splash holds no shell permission.
  const refused = await splash.evaluate(() => window.__tarn.listen('open-files', () => {}).then(() => 'ok', (e) => e));
  assert.equal(refused, 'Command event.listen not allowed by ACL');

  const main = await context.newPage();
  main.on('pageerror', (error) => pageErrors.push(error.message));
  await main.goto(`${bridge.url}&window=main`);
  await main.locator('#status').waitFor();
  assert.equal(await main.evaluate(() => window.__tarn.invoke('close_splashscreen')), null);
  model = await windows(bridge);
  assert.equal(model.splashscreen.closed, true);
  assert.equal(model.main.shown, true);
  assert.equal(model.exitCode, null);

  // The page sets its own title and hears about files dropped on its window.
  await main.evaluate(() => window.__tarn.window.setTitle('*a.trn2 - Tarn 2'));
  await main.evaluate(() => {
    window.dropped = [];
    return window.__tarn.window.onDragDrop((e) => window.dropped.push(e.payload.paths));
  });
  const drop = await request(bridge, {
    method: 'POST',
    path: '/windows/main/drop',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ paths: ['/music/<img src=x onerror=alert(1)>.wav'] }),
  });
  assert.equal(drop.status, 200);
  await main.waitForFunction(() => window.dropped.length === 1);
  assert.deepEqual(await main.evaluate(() => window.dropped), [['/music/<img src=x onerror=alert(1)>.wav']]);
  assert.equal((await windows(bridge)).main.title, '*a.trn2 - Tarn 2');
  assert.deepEqual(pageErrors, []);
});
