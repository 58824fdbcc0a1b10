import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openBrowser, request, startBridge } from './harness.mjs';

test('the main page starts against the bridge and hands over from the splash', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t);
  const context = await openBrowser(t);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(bridge.url);

  await page.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 100_000 });
  assert.ok(await page.locator('#app.app-container #playback-panel').count(), 'the page layout is built');
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.deepEqual(pageErrors, []);
});

test('the bridge answers only requests that carry its token and a loopback host', { timeout: 150_000 }, async (t) => {
  const bridge = await startBridge(t);
  const withToken = { 'X-Tarn-Token': bridge.token };
  const cases = [
    { what: 'page with the token in the query', path: `/?token=${bridge.token}`, status: 200 },
    { what: 'page with the token header', path: '/', headers: withToken, status: 200 },
    { what: 'page with localhost as host', path: '/', headers: { ...withToken, Host: `localhost:${bridge.port}` }, status: 200 },
    { what: 'page without a token', path: '/', status: 403 },
    { what: 'page with a wrong token', path: '/?token=wrong', status: 403 },
    { what: 'page with a wrong token header', path: '/', headers: { 'X-Tarn-Token': `${bridge.token}x` }, status: 403 },
    { what: 'page with a foreign host', path: '/', headers: { ...withToken, Host: `evil.example:${bridge.port}` }, status: 403 },
    { what: 'command without a token', method: 'POST', path: '/invoke/get_os_locale', body: '{}', status: 403 },
    { what: 'events without a token', path: '/events?window=main', status: 403 },
  ];
  for (const c of cases) {
    const res = await request(bridge, c);
    assert.equal(res.status, c.status, c.what);
  }
});
