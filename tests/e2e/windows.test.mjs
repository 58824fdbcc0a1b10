import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openBrowser, request, startBridge } from './harness.mjs';

async function windows(bridge) {
  const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
  assert.equal(res.status, 200);
  const model = JSON.parse(res.body);
  return { ...Object.fromEntries(model.windows.map((w) => [w.label, w])), exitCode: model.exitCode };
}

async function waitForModel(bridge, ready) {
  for (let i = 0; i < 100; i += 1) {
    const model = await windows(bridge);
    if (ready(model)) return model;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail('the window model never reached the expected state');
}

test('the splash and main pages drive the window model through the injected interface', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t);
  const context = await openBrowser(t);
  const pageErrors = [];

  const splash = await context.newPage();
  splash.on('pageerror', (error) => pageErrors.push(error.message));
  await splash.goto(`${bridge.origin}/splashscreen.html?window=splashscreen&token=${bridge.token}`);
  assert.equal(await splash.title(), 'Tarn 2');
  // The windows start hidden; the splash page's own call brings the splash on screen.
  let model = await waitForModel(bridge, (m) => m.splashscreen.shown);
  assert.equal(model.main.shown, false);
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
  await main.waitForFunction(() => document.documentElement.dataset.appState !== undefined);
  // The main page closes the splash itself, no sooner than two seconds after its start.
  model = await waitForModel(bridge, (m) => m.splashscreen.closed);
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

  // The user closes the main window; the page, with nothing unsaved, lets it go, and
  // with its last window the application would end.
  const close = await request(bridge, { method: 'POST', path: '/windows/main/close', headers: { 'X-Tarn-Token': bridge.token } });
  assert.deepEqual(JSON.parse(close.body), { closeRequested: true });
  model = await waitForModel(bridge, (m) => m.exitCode !== null);
  assert.equal(model.exitCode, 0);
  assert.equal(model.main.closed, true);
  assert.deepEqual(pageErrors, []);
});
