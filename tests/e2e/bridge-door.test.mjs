// The bridge as a web door: other local pages in the same browser, which the browser
// sends the bridge's cookie for, and a name that resolves to 127.0.0.1, must neither
// write a file nor close a window, while the bridge's own page keeps working.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { freshDir, invoke, openBrowser, request, startBridge } from './harness.mjs';

const kEvilName = 'evil.test';

// A page of another origin that tries the bridge every way a page can without its
// token: a no-cors fetch, a cors fetch (its answer is hidden from the page, but the
// command would still run), a text/plain form post whose fields make a JSON body, and
// a no-cors post to a window route. The page's title reads "done" once all have ended.
function attackPage(bridgeOrigin, folder, tag) {
  const target = (name) => JSON.stringify(path.join(folder, `${tag}-${name}.trn2`));
  const invokeUrl = `${bridgeOrigin}/invoke/save_trn2_file`;
  const field = `{"path":${target('form')},"content":"x","pad":"`;
  return `<!doctype html><html><head><title>working</title></head><body>
<iframe name="sink"></iframe>
<form id="form" method="POST" enctype="text/plain" action="${invokeUrl}" target="sink">
<input type="hidden" name='${field.replaceAll("'", '&#39;')}' value='"}'>
</form>
<script>
const body = (name) => JSON.stringify({ path: name, content: 'x' });
const form = new Promise((resolve) => {
  document.querySelector('iframe').addEventListener('load', resolve, { once: true });
  document.getElementById('form').submit();
});
Promise.allSettled([
  fetch(${JSON.stringify(invokeUrl)}, { method: 'POST', mode: 'no-cors', credentials: 'include', body: body(${target('no-cors')}) }),
  fetch(${JSON.stringify(invokeUrl)}, { method: 'POST', mode: 'cors', credentials: 'include', body: body(${target('cors')}) }),
  fetch(${JSON.stringify(`${bridgeOrigin}/windows/main/close`)}, { method: 'POST', mode: 'no-cors', credentials: 'include', body: '{}' }),
  form,
]).then(() => { document.title = 'done'; });
</script></body></html>`;
}

// Serves `page(host)` on 127.0.0.1 at a port of its own; closed when the test ends.
async function serveAttacker(t, page) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(page(req.headers.host ?? ''));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return server.address().port;
}

async function mainWindow(bridge) {
  const res = await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } });
  return JSON.parse(res.body).windows.find((w) => w.label === 'main');
}

test('pages of another port and of a name for 127.0.0.1 write nothing; the page itself still does', { timeout: 90_000 }, async (t) => {
  const bridge = await startBridge(t);
  const folder = await freshDir(t, 'tarn2-e2e-door-');
  const attackerPort = await serveAttacker(t, (host) => {
    // The page at evil.test attacks the bridge by its own name (the browser resolves it
    // to 127.0.0.1) and by its address; the page at 127.0.0.1 by the address.
    const evil = host.startsWith(kEvilName);
    const origin = evil ? `http://${kEvilName}:${bridge.port}` : bridge.origin;
    return attackPage(origin, folder, evil ? 'evil' : 'port');
  });
  const context = await openBrowser(t, { args: [`--host-resolver-rules=MAP ${kEvilName} 127.0.0.1`] });

  // The bridge's own page first, so that the browser holds its cookie.
  const own = await context.newPage();
  await own.goto(bridge.url);
  await own.waitForFunction(() => ['shown', 'ready'].includes(document.documentElement.dataset.appState), null, { timeout: 30_000 });

  // Every answer the bridge gave to the other pages, as the browser saw it.
  const answers = [];
  const attackers = [`http://127.0.0.1:${attackerPort}/`, `http://${kEvilName}:${attackerPort}/`];
  for (const url of attackers) {
    const page = await context.newPage();
    page.on('response', (response) => {
      if (new URL(response.url()).port === String(bridge.port)) answers.push({ url: response.url(), status: response.status() });
    });
    await page.goto(url);
    await page.waitForFunction(() => document.title === 'done', null, { timeout: 30_000 });
    await page.close();
  }

  const tried = ['no-cors', 'cors', 'form'].flatMap((name) => ['port', 'evil'].map((tag) => path.join(folder, `${tag}-${name}.trn2`)));
  for (const file of tried) assert.equal(existsSync(file), false, `${file} was written`);
  assert.equal((await mainWindow(bridge)).closed, false);
  // The requests did reach the bridge, and it refused each one itself.
  t.diagnostic(`refused: ${answers.map((a) => `${a.status} ${a.url}`).join(', ')}`);
  assert.ok(answers.length >= 6, JSON.stringify(answers));
  for (const answer of answers) assert.equal(answer.status, 403, JSON.stringify(answer));

  // The bridge's own page still calls and writes.
  const mine = path.join(folder, 'own <img src=x onerror=alert(1)>.trn2');
  await own.evaluate((file) => window.__tarn.invoke('save_trn2_file', { path: file, content: 'mine' }), mine);
  assert.equal(readFileSync(mine, 'utf8'), 'mine');
});

test('a request with the cookie and a foreign Origin, as a tool would send it, is refused', async (t) => {
  const bridge = await startBridge(t);
  const folder = await freshDir(t, 'tarn2-e2e-door-');
  const file = path.join(folder, 'written.trn2');
  const cookie = `tarn_token_${bridge.port}=${bridge.token}`;
  const send = (headers) =>
    request(bridge, {
      method: 'POST',
      path: '/invoke/save_trn2_file',
      headers: { Host: `127.0.0.1:${bridge.port}`, 'Content-Type': 'text/plain', ...headers },
      body: JSON.stringify({ path: file, content: 'x' }),
    });

  const refused = [
    { what: 'cookie and a foreign Origin', headers: { Cookie: cookie, Origin: 'http://127.0.0.1:8000' } },
    { what: 'cookie alone', headers: { Cookie: cookie } },
    { what: 'token header and a foreign Origin', headers: { 'X-Tarn-Token': bridge.token, Origin: 'http://127.0.0.1:8000' } },
    { what: 'token header from a same-site page', headers: { 'X-Tarn-Token': bridge.token, 'Sec-Fetch-Site': 'same-site' } },
  ];
  for (const { what, headers } of refused) {
    const res = await send(headers);
    assert.equal(res.status, 403, what);
  }
  assert.equal(existsSync(file), false);

  // The same call as the bridge's own page sends it.
  const res = await send({ 'X-Tarn-Token': bridge.token, Origin: bridge.origin, 'Sec-Fetch-Site': 'same-origin' });
  assert.equal(res.status, 200);
  assert.deepEqual(JSON.parse(res.body), { ok: null });
  assert.equal(readFileSync(file, 'utf8'), 'x');
  // And a tool's plain call.
  assert.deepEqual(await invoke(bridge, 'load_trn2_file', { path: file }), { ok: 'x' });
});

test('the cookie cannot read the window or dialog model by an escaped path', async (t) => {
  const bridge = await startBridge(t);
  const copied = ['/private/chosen <b>"take".wav'];
  assert.deepEqual(await invoke(bridge, 'copy_files_to_clipboard', { paths: copied }), { ok: null });
  const cookie = `tarn_token_${bridge.port}=${bridge.token}`;
  const get = (target, headers) => request(bridge, { path: target, headers: { Host: `127.0.0.1:${bridge.port}`, ...headers } });

  for (const target of ['/%64ialogs', '/%77indows', '/%77%69%6e%64%6f%77%73', '/dialogs', '/windows']) {
    const res = await get(target, { Cookie: cookie });
    assert.equal(res.status, 403, target);
    assert.ok(!res.body.includes('chosen'), target);
  }
  for (const target of ['/%2564ialogs', '/assets%2F..%2Fwindows', '/%u0077indows']) {
    assert.equal((await get(target, { Cookie: cookie })).status, 400, target);
  }
  // The escaped path is the model itself, as the router serves it: the header reads it.
  const model = await get('/%77indows', { 'X-Tarn-Token': bridge.token });
  assert.equal(model.status, 200);
  assert.deepEqual(JSON.parse(model.body).clipboardFiles, copied);
});

test('a range of a page file is ignored: the whole file goes out as 200', async (t) => {
  const bridge = await startBridge(t);
  const page = await request(bridge, { path: `/?token=${bridge.token}` });
  const script = /<script[^>]*\bsrc="([^"]+)"/.exec(page.body)?.[1];
  assert.ok(script, 'the page names its script');
  const cookie = { Cookie: `tarn_token_${bridge.port}=${bridge.token}` };
  const whole = await request(bridge, { path: new URL(script, bridge.origin).pathname, headers: cookie });
  assert.equal(whole.status, 200);
  for (const range of ['bytes=0-9', 'bytes=-5', 'bytes=oops']) {
    const res = await request(bridge, { path: new URL(script, bridge.origin).pathname, headers: { ...cookie, Range: range } });
    assert.equal(res.status, 200, range);
    assert.equal(res.headers['content-range'], undefined, range);
    assert.equal(res.body, whole.body, range);
  }
});
