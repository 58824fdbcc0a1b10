// File intake through the bridge as the page meets it: validation streamed over a
// channel, the dialog model answering the dialog commands, and list documents
// saved and read back, with hostile file names throughout.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile, copyFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, dropUriList, invoke, openBrowser, openMainPage, pcmWav, request, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=alert(1)> "q" \'s.wav';

async function fixtureDir(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-intake-e2e-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

async function dialogs(bridge) {
  const res = await request(bridge, { path: '/dialogs', headers: { 'X-Tarn-Token': bridge.token } });
  assert.equal(res.status, 200);
  return JSON.parse(res.body);
}

async function answerDialog(bridge, body) {
  const res = await request(bridge, {
    method: 'POST',
    path: '/dialogs/answer',
    headers: { 'X-Tarn-Token': bridge.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return res.status;
}

async function waitForDialog(bridge, count) {
  for (let i = 0; i < 200; i += 1) {
    const model = await dialogs(bridge);
    if (model.requests.length >= count && model.waiting > 0) return model;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail('no dialog was asked for');
}

async function mainPage(t, bridge) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('dialog', (dialog) => errors.push(`script dialog: ${dialog.message()}`));
  await page.goto(`${bridge.url}&window=main`);
  await page.waitForFunction(() => window.__tarn !== undefined);
  t.after(() => assert.deepEqual(errors, []));
  return page;
}

test('streaming validation reports 50, 100, 120 on the page\'s channel and names the bad file', { timeout: 450_000 }, async (t) => {
  const dir = await fixtureDir(t);
  const good = path.join(dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', good, 'synth', '0.05', 'sine', '440']);
  const bad = path.join(dir, kHostile);
  await writeFile(bad, 'not a sound at all, only text pretending to be one');
  const paths = [];
  for (let i = 0; i < 120; i += 1) {
    const p = path.join(dir, `tone ${i}.wav`);
    await copyFile(good, p);
    paths.push(p);
  }
  paths[60] = bad;

  const bridge = await startBridge(t);
  const page = await mainPage(t, bridge);
  const messages = await page.evaluate(
    (list) =>
      new Promise((resolve, reject) => {
        const got = [];
        const channel = new window.__tarn.Channel();
        channel.onmessage = (m) => {
          got.push(m);
          if (m.done) resolve(got);
        };
        window.__tarn.invoke('validate_audio_files_streaming', { paths: list, batchSize: 50, onProgress: channel })
          .then((reply) => { if (reply !== null) reject(new Error(`reply ${reply}`)); }, reject);
      }),
    paths,
  );
  assert.deepEqual(messages.map((m) => m.progress), [50, 100, 120]);
  assert.deepEqual(messages.map((m) => m.done), [false, false, true]);
  assert.ok(messages.every((m) => m.total === 120));
  assert.equal(messages[1].validFiles.length, 49);
  assert.deepEqual(messages[1].invalidFiles, [bad]);
  assert.deepEqual(messages[1].invalidFileDetails, [{ name: kHostile, kind: 'unsupported', code: 'unknownFormat' }]);
  assert.equal(messages[2].validFiles.length, 20);
});

test('the dialog model records each dialog and answers it from the queue', { timeout: 450_000 }, async (t) => {
  const dir = await fixtureDir(t);
  const bridge = await startBridge(t);
  const page = await mainPage(t, bridge);

  // Asked first, answered after: the page waits for the answer.
  const chosen = page.evaluate(() => window.__tarn.invoke('open_audio_files_dialog'));
  let model = await waitForDialog(bridge, 1);
  const asked = model.requests[0];
  assert.equal(asked.kind, 'openFiles');
  assert.equal(asked.title, 'オーディオファイルを追加');
  assert.equal(asked.filters.length, 8);
  assert.deepEqual(asked.filters[0], { name: 'オーディオファイル', extensions: ['wav', 'aiff', 'aif', 'flac', 'mp3', 'm4a', 'aac', 'ogg'] });
  assert.equal(await answerDialog(bridge, { paths: [path.join(dir, kHostile), '/b.wav'] }), 200);
  assert.deepEqual(await chosen, [path.join(dir, kHostile), '/b.wav']);

  // Answered first, asked after; and cancelled dialogs.
  assert.equal(await answerDialog(bridge, { cancel: true }), 200);
  assert.deepEqual(await page.evaluate(() => window.__tarn.invoke('open_audio_files_dialog')), []);
  assert.equal(await answerDialog(bridge, { cancel: true }), 200);
  assert.equal(await page.evaluate(() => window.__tarn.invoke('open_trn2_save_dialog', { defaultName: 'Take <1>' })), null);
  model = await dialogs(bridge);
  assert.equal(model.requests[2].kind, 'saveFile');
  assert.equal(model.requests[2].fileName, 'Take <1>.trn2');
  assert.equal(model.requests[2].answer, null);
  assert.equal(await answerDialog(bridge, { paths: 'nope' }), 400);

  // A list document saved where the save dialog says and read back where the open dialog says.
  const listPath = path.join(dir, 'Take <1>.trn2');
  const content = JSON.stringify({ version: 2, files: [{ filePath: path.join(dir, kHostile) }] });
  await answerDialog(bridge, { paths: [listPath] });
  const where = await page.evaluate(() => window.__tarn.invoke('open_trn2_save_dialog', { defaultName: 'Take <1>' }));
  assert.equal(where, listPath);
  assert.equal(await page.evaluate(([p, c]) => window.__tarn.invoke('save_trn2_file', { path: p, content: c }), [where, content]), null);
  assert.equal(await readFile(listPath, 'utf8'), content);
  await answerDialog(bridge, { paths: [listPath] });
  const opened = await page.evaluate(() => window.__tarn.invoke('open_trn2_load_dialog'));
  assert.equal(await page.evaluate((p) => window.__tarn.invoke('load_trn2_file', { path: p }), opened), content);

  // View styles export and import through their own dialogs.
  const stylesPath = path.join(dir, 'styles.json');
  await answerDialog(bridge, { paths: [stylesPath] });
  assert.equal(await page.evaluate(() => window.__tarn.invoke('save_view_style_file', { content: '{"version":1,"presets":[]}' })), true);
  await answerDialog(bridge, { paths: [stylesPath] });
  assert.equal(await page.evaluate(() => window.__tarn.invoke('load_view_style_file')), '{"version":1,"presets":[]}');
  model = await dialogs(bridge);
  assert.deepEqual(model.requests.slice(-2).map((r) => [r.kind, r.fileName]), [['saveFile', 'view-styles.json'], ['openFile', null]]);
});

test('classification and listing answer hostile names exactly', { timeout: 300_000 }, async (t) => {
  const dir = await fixtureDir(t);
  await mkdir(path.join(dir, 'sub folder'));
  await writeFile(path.join(dir, 'sub folder', kHostile), 'x');
  await writeFile(path.join(dir, 'sub folder', 'notes.txt'), 'x');
  const bridge = await startBridge(t);
  const sorted = await invoke(bridge, 'classify_paths', {
    paths: [path.join(dir, 'sub folder'), path.join(dir, 'sub folder', kHostile), path.join(dir, 'sub folder', 'notes.txt'), '/no/such'],
  });
  assert.deepEqual(sorted, {
    ok: {
      directories: [path.join(dir, 'sub folder')],
      audioFiles: [path.join(dir, 'sub folder', kHostile)],
      otherFiles: [path.join(dir, 'sub folder', 'notes.txt')],
    },
  });
  const listed = await invoke(bridge, 'list_audio_files_batch', { directories: [dir, '/no/such'], recursive: true });
  assert.deepEqual(listed, { ok: { files: [path.join(dir, 'sub folder', kHostile)], rejected: [] } });
  // The bridge's fresh home has no user-dirs file: its Documents folder is the default one.
  if (process.env.XDG_CONFIG_HOME === undefined) {
    const document = await invoke(bridge, 'get_document_dir');
    assert.equal(document.ok, path.join(bridge.home, 'Documents'));
  }
});

test('a dropped folder\'s file whose name is not UTF-8 is reported with its reason, not added as a row that cannot open', { timeout: 450_000 }, async (t) => {
  const dir = await fixtureDir(t);
  await writeFile(path.join(dir, 'fine.wav'), pcmWav());
  // "bad<0xFF>.wav": bytes that no text can carry to the page and back.
  await writeFile(Buffer.concat([Buffer.from(path.join(dir, 'bad')), Buffer.from([0xff]), Buffer.from('.wav')]), pcmWav());
  const bridge = await startBridge(t);
  const { page, errors } = await openMainPage(t, bridge);
  await dropPaths(bridge, [dir]);
  const toast = page.locator('.toast', { hasText: 'name is not valid UTF-8' });
  await toast.waitFor({ timeout: 150_000 });
  assert.equal(await toast.textContent(), 'Cannot read: bad\uFFFD.wav（name is not valid UTF-8）');
  await page.waitForFunction(() => document.querySelectorAll('.tab-panel tr[data-id]').length === 1, null, { timeout: 150_000 });
  const names = await page.$$eval('.tab-panel tr[data-id]', (rows) => rows.map((r) => r.textContent));
  assert.ok(names[0].includes('fine.wav'), names[0]);
  assert.deepEqual(errors, []);
});

// A desktop drop and a file chooser name files by address ("text/uri-list"), which can hold
// any bytes; the page's text cannot. Such a file is refused by name, never passed on as
// another name (a row that cannot open, or an export into a folder of another name).
test('a dropped or chosen file whose name is not UTF-8 is refused with its reason', { timeout: 450_000 }, async (t) => {
  const dir = await fixtureDir(t);
  const fine = path.join(dir, `${kHostile}.wav`);
  await writeFile(fine, pcmWav());
  await writeFile(Buffer.concat([Buffer.from(path.join(dir, 'bad')), Buffer.from([0xff]), Buffer.from('.wav')]), pcmWav());
  const address = (name) => `file://${encodeURI(dir)}/${name}`;
  const uris = `${address(encodeURIComponent(`${kHostile}.wav`))}\r\n${address('bad%FF.wav')}\r\n`;
  const bridge = await startBridge(t);
  const { page, errors } = await openMainPage(t, bridge);

  await dropUriList(bridge, uris);
  const toast = page.locator('.toast', { hasText: 'name is not valid UTF-8' });
  await toast.waitFor({ timeout: 150_000 });
  assert.equal(await toast.textContent(), 'Cannot read: bad\uFFFD.wav（name is not valid UTF-8）');
  await page.waitForFunction(() => document.querySelectorAll('.tab-panel tr[data-id]').length === 1, null, { timeout: 150_000 });
  const names = await page.$$eval('.tab-panel tr[data-id]', (rows) => rows.map((r) => r.textContent));
  assert.ok(names[0].includes(`${kHostile}.wav`), names[0]);

  // The chooser's answer: refused as a whole, the bad path shown as well as text can.
  assert.equal(await answerDialog(bridge, { uris }), 200);
  const chosen = await page.evaluate(() => window.__tarn.invoke('open_audio_files_dialog').then(() => 'answered', (e) => String(e)));
  assert.deepEqual(JSON.parse(chosen), { code: 'rustError.file.open', detail: `name is not valid UTF-8: ${dir}/bad\uFFFD.wav` });
  assert.equal(await answerDialog(bridge, { uris: address(encodeURIComponent(`${kHostile}.wav`)) }), 200);
  assert.deepEqual(await page.evaluate(() => window.__tarn.invoke('open_audio_files_dialog')), [fine]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(errors, []);
});

test('files copied to the clipboard or dragged out keep their exact paths', { timeout: 300_000 }, async (t) => {
  const bridge = await startBridge(t);
  const page = await mainPage(t, bridge);
  const model = async () =>
    JSON.parse((await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } })).body);
  const paths = [`/music/${kHostile}`, '/music/new\nline.wav', '/music/tab\there %41.wav'];

  assert.equal(await page.evaluate((p) => window.__tarn.invoke('copy_files_to_clipboard', { paths: p }), paths), null);
  assert.deepEqual((await model()).clipboardFiles, paths);
  // An empty copy leaves the clipboard as it was.
  assert.equal(await page.evaluate(() => window.__tarn.invoke('copy_files_to_clipboard', { paths: [] })), null);
  assert.deepEqual((await model()).clipboardFiles, paths);

  await page.evaluate((p) => window.__tarn.invoke('drag.start', { paths: p }), paths);
  const main = (await model()).windows.find((w) => w.label === 'main');
  assert.deepEqual(main.dragged, [paths]);
});
