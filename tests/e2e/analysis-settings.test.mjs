// The analysis settings reach the analysis: a clip threshold raised in the settings window
// changes how a newly dropped, clipped file is analysed, as the list shows it and as the
// cache (read by the sqlite3 program) holds it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { dropPaths, freshDir, invoke, openMainPage, sox, startBridge } from './harness.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>.wav';
const kWait = 150_000;

function sqlite3(db, sql) {
  return execFileSync('sqlite3', ['-batch', '-separator', '|', db, sql], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

/** The cache rows: path → { hash, flags, clips }. */
function cacheRows(bridge) {
  const out = sqlite3(path.join(bridge.dataDir, 'cache.db'), 'SELECT path, detection_config_hash, analysis_flags, anomaly_info FROM audio_file_cache');
  const rows = new Map();
  for (const line of out.split('\n').filter(Boolean)) {
    const [file, hash, flags, ...anomaly] = line.split('|');
    rows.set(path.basename(file), { hash, flags: JSON.parse(flags), clips: JSON.parse(anomaly.join('|')).clipEvents.length });
  }
  return rows;
}

/** The rows of the list once none is busy: name → { clip warning shown }. */
async function settledRows(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('.tab-panel tr[data-id]').length === n && !document.querySelector('.tab-panel .status-spinner, .tab-panel .status-spinner-pending'),
    count,
    { timeout: kWait },
  );
  return page.evaluate(() =>
    Object.fromEntries(
      Array.from(document.querySelectorAll('.tab-panel tr[data-id]'), (tr) => [
        tr.querySelector('.file-name')?.textContent,
        { clip: !!tr.querySelector('.col-clip .warning-icon') },
      ]),
    ),
  );
}

test('changed analysis settings decide how a newly dropped file is analysed', { timeout: 900_000 }, async (t) => {
  const dir = await freshDir(t, 'tarn2-analysis-settings-');
  // A 440 Hz sine at twice full scale: each half wave is flat at full scale for some 30
  // samples, far more than the default two and fewer than the hundred set below.
  const clipped = (name) => sox('-n', '-r', '44100', '-c', '1', '-b', '16', path.join(dir, name), 'synth', '0.5', 'sine', '440', 'gain', '6');
  clipped('before.wav');
  clipped(kHostile);

  const bridge = await startBridge(t, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const config = (await invoke(bridge, 'get_config')).ok;
  config.general = { ...config.general, locale: 'en', shownPopups: ['help-button-intro'] };
  config.analysis = { ...config.analysis, anomalyDetectionEnabled: true };
  assert.deepEqual(await invoke(bridge, 'set_config', { config }), { ok: null });
  const { page, errors } = await openMainPage(t, bridge, { welcome: false });

  const kAllFlags = { lufs: true, truePeak: true, samplePeak: true, silence: true, anomaly: true };

  // With the built-in settings the file is clipped.
  await dropPaths(bridge, [path.join(dir, 'before.wav')]);
  let rows = await settledRows(page, 1);
  assert.deepEqual(rows['before.wav'].clip, true);
  const before = cacheRows(bridge).get('before.wav');
  assert.equal(before.hash, 'clip:2,dist:-0.2/3,zc:-40.0/both,sil:-60.0/50.0,ch:99.9,merge:10.0');
  assert.deepEqual(before.flags, kAllFlags);
  assert.ok(before.clips > 0, 'clip events with the built-in threshold');

  // The settings window: clips must now run for 100 samples.
  await page.click('.app-settings-btn');
  await page.waitForSelector('.settings-popup .settings-tab-content');
  await page.click('.settings-tab[data-tab="anomaly"]');
  await page.fill('[data-threshold-key="clipConsecutiveSamples"]', '100');
  await page.press('[data-threshold-key="clipConsecutiveSamples"]', 'Tab');
  await page.waitForFunction(
    async () => (await window.__tarn.invoke('get_config')).analysis.thresholds.clipConsecutiveSamples === 100,
    null,
    { timeout: kWait },
  );
  await page.click('.settings-popup-close');

  // A file dropped now is analysed with the new threshold, and so is the row re-analysed
  // after the window closed.
  await dropPaths(bridge, [path.join(dir, kHostile)]);
  rows = await settledRows(page, 2);
  assert.deepEqual(rows[kHostile].clip, false);
  const kRaised = 'clip:100,dist:-0.2/3,zc:-40.0/both,sil:-60.0/50.0,ch:99.9,merge:10.0';
  const stored = cacheRows(bridge);
  assert.deepEqual(stored.get(kHostile), { hash: kRaised, flags: kAllFlags, clips: 0 });
  await page.waitForFunction(() => !document.querySelector('.tab-panel .col-clip .warning-icon'), null, { timeout: kWait });
  assert.equal(cacheRows(bridge).get('before.wav').hash, kRaised);

  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.deepEqual(errors, []);
});
