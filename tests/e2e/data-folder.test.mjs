// The data folder after the application was killed in the middle of saving its settings:
// the next start finds the settings whole and removes every temporary file that our own
// saves left there, however new, and nothing else: files of the user's that only look
// like temporaries stay, however old.

import assert from 'node:assert/strict';
import { readdir, readFile, utimes, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, startBridge } from './harness.mjs';

// The names our saves stage in the data folder: the target's name behind a dot, our mark,
// twelve lower-case hexadecimal digits and ".part".
const ours = (name) => /^\.(config\.json|\.window-state\.json)\.tarn2-tmp-[0-9a-f]{12}\.part$/.test(name);

test('a start after kill -9 during saves leaves no temporary of ours in the data folder', { timeout: 600_000 }, async (t) => {
  let bridge = await startBridge(t);
  const { home, dataDir } = bridge;
  let saves = 0;
  let left = 0;
  for (let round = 0; round < 5; round++) {
    const config = (await invoke(bridge, 'get_config')).ok;
    // Four writers save until the process is killed under them, after a few saves each.
    let killed = false;
    const writer = async (n) => {
      for (let i = 0; !killed; i++) {
        config.ui = { ...config.ui, viewStyleSelectWidth: 100 + n * 1000 + i };
        try {
          await invoke(bridge, 'set_config', { config });
          saves++;
        } catch {
          return;  // the connection died with the process
        }
        if (i === 5 + round && n === 0) {
          killed = true;
          process.kill(bridge.pid, 'SIGKILL');
        }
      }
    };
    await Promise.all([0, 1, 2, 3].map(writer));
    assert.equal((await bridge.exit).signal, 'SIGKILL');
    left += (await readdir(dataDir)).filter(ours).length;
    bridge = await startBridge(t, { home });
    assert.deepEqual((await readdir(dataDir)).filter(ours), [], `round ${round}`);
  }
  assert.ok(saves > 0);
  t.diagnostic(`${saves} saves, ${left} temporaries left by the kills`);

  // Leftovers planted as a killed save leaves them, just written; and files that only look
  // alike, of any age.
  const planted = ['.config.json.tarn2-tmp-0123456789ab.part', '..window-state.json.tarn2-tmp-ba9876543210.part'];
  const alike = [
    '.config.json.backup', '.config.json.Notes1', '.config.json.abc123', '.config.json.Zz9Yx8',
    '.config.json.tarn2-tmp-0123456789ab.part.bak', '.config.json.tarn2-tmp-0123456789AB.part',
    'config.json.tarn2-tmp-0123456789ab.part', '.cache.db.tarn2-tmp-0123456789ab.part', '.window-state.json.tmp',
  ];
  assert.deepEqual(planted.filter(ours), planted);
  assert.deepEqual(alike.filter(ours), []);
  await bridge.stop();
  const longAgo = new Date('2001-09-09T01:46:40Z');
  for (const name of [...planted, ...alike]) await writeFile(path.join(dataDir, name), '{"half":');
  for (const name of alike) await utimes(path.join(dataDir, name), longAgo, longAgo);
  bridge = await startBridge(t, { home });
  assert.equal((await invoke(bridge, 'set_config', { config: (await invoke(bridge, 'get_config')).ok })).ok, null);
  const names = await readdir(dataDir);
  assert.deepEqual(names.filter(ours), []);
  for (const name of alike) assert.ok(names.includes(name), `${name} stays`);
  // The settings are whole: the last save that finished, or one before it.
  const stored = JSON.parse(await readFile(path.join(dataDir, 'config.json'), 'utf8'));
  assert.equal(typeof stored.ui.viewStyleSelectWidth, 'number');
  assert.deepEqual((await invoke(bridge, 'get_config')).ok.ui, stored.ui);
});
