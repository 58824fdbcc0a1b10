// The data folder after the application was killed in the middle of saving its settings:
// the next start finds the settings whole and removes every temporary file that our own
// saves left there, however new, and nothing else.

import assert from 'node:assert/strict';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { invoke, startBridge } from './harness.mjs';

// The names our saves stage in the data folder.
const ours = (name) => /^\.config\.json\.[A-Za-z0-9]{6}$/.test(name) || name === '.window-state.json.tmp';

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

  // Leftovers planted as a killed save leaves them, just written; and files that only look alike.
  const planted = ['.config.json.Zz9Yx8', '.window-state.json.tmp'];
  const alike = ['.config.json.Zz9Y', '.config.json.Zz9Yx8.bak', 'config.json.Zz9Yx8', '.cache.db.Zz9Yx8'];
  await bridge.stop();
  for (const name of [...planted, ...alike]) await writeFile(path.join(dataDir, name), '{"half":');
  bridge = await startBridge(t, { home });
  const names = await readdir(dataDir);
  assert.deepEqual(names.filter(ours), []);
  for (const name of alike) assert.ok(names.includes(name), `${name} stays`);
  // The settings are whole: the last save that finished, or one before it.
  const stored = JSON.parse(await readFile(path.join(dataDir, 'config.json'), 'utf8'));
  assert.equal(typeof stored.ui.viewStyleSelectWidth, 'number');
  assert.deepEqual((await invoke(bridge, 'get_config')).ok.ui, stored.ui);
});
