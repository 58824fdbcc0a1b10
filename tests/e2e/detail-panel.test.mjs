// The detail panel and the anomaly marks as their users meet them, against the real back
// end and engine: clipped bursts marked on the large waveform where the samples clip, a
// leading silence, a dual-mono file, a file's loop points, tags as ffprobe reads them,
// several files at once, an issue entry that seeks the engine, the copied issue table
// against the analysis, folded sections and the panel's width after a restart, and
// hostile names and tags shown as text.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { freshDir, invoke, openMainPage, request, startBridge } from './harness.mjs';
import { drop, engineState, kRate, sox, startPulse, until, waitReady } from './player-audio.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1>';

/** A 16-bit WAV of `frames` frames; `sample(frame, channel)` gives each value; optional extra chunks. */
function wav({ channels = 1, rate = kRate, frames, sample, chunks = [] }) {
  const data = frames * 2 * channels;
  const extra = chunks.reduce((n, c) => n + 8 + c.body.length + (c.body.length % 2), 0);
  const b = Buffer.alloc(44 + data + extra);
  b.write('RIFF', 0);
  b.writeUInt32LE(b.length - 8, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2 * channels, 28);
  b.writeUInt16LE(2 * channels, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < frames; i += 1) for (let c = 0; c < channels; c += 1) b.writeInt16LE(sample(i, c), 44 + (i * channels + c) * 2);
  let at = 44 + data;
  for (const c of chunks) {
    b.write(c.id, at);
    b.writeUInt32LE(c.body.length, at + 4);
    c.body.copy(b, at + 8);
    at += 8 + c.body.length + (c.body.length % 2);
  }
  return b;
}

const tone = (i, amplitude = 6000) => Math.round(amplitude * Math.sin((2 * Math.PI * 440 * i) / kRate));

/** A `smpl` chunk with one forward loop from `start` to `end` (frames). */
function smpl(start, end) {
  const body = Buffer.alloc(36 + 24);
  body.writeUInt32LE(Math.round(1e9 / kRate), 8);
  body.writeUInt32LE(60, 12);
  body.writeUInt32LE(1, 28);
  body.writeUInt32LE(start, 36 + 8);
  body.writeUInt32LE(end, 36 + 12);
  return { id: 'smpl', body };
}

// The seven texts as a LIST INFO chunk (ffprobe reads ISFT as "encoder", ICRD as "date").
const kTags = { INAM: kHostile, IART: 'Tab\tArtist', ICMT: 'Line one', ICOP: '(c) 2024 Somebody', ISFT: 'Tarn Test Writer', ICRD: '2024-05-06', IGNR: 'Field Recording' };
function infoList(tags) {
  const parts = [Buffer.from('INFO')];
  for (const [id, text] of Object.entries(tags)) {
    const value = Buffer.from(`${text}\0`, 'utf8');
    const head = Buffer.alloc(8);
    head.write(id, 0);
    head.writeUInt32LE(value.length, 4);
    parts.push(head, value, Buffer.alloc(value.length % 2));
  }
  return { id: 'LIST', body: Buffer.concat(parts) };
}

// Two bursts held at full scale inside a quiet tone: the samples that clip, in frames.
const kBursts = [
  [24_000, 26_399],
  [62_400, 63_359],
];
const clippedSample = (i) => {
  for (const [a, b] of kBursts) if (i >= a && i <= b) return i % 2 === 0 ? 32767 : -32768;
  return tone(i, 3000);
};

async function windowsModel(bridge) {
  return JSON.parse((await request(bridge, { path: '/windows', headers: { 'X-Tarn-Token': bridge.token } })).body);
}

const rowLocator = (page, name) => page.locator('tbody.file-list-body tr[data-id]').filter({ has: page.locator('.file-name', { hasText: name }) });

/** The panel's field texts by label, for one section. */
function fields(page, section) {
  return page.$$eval(`#detail-panel .detail-section[data-section="${section}"] .detail-row`, (rows) =>
    Object.fromEntries(rows.map((r) => [r.querySelector('.detail-label').textContent, r.querySelector('.detail-value').textContent])),
  );
}

async function showOnly(page, name) {
  await rowLocator(page, name).locator('.col-name').click();
  await page.waitForFunction((n) => document.querySelector('#detail-panel .detail-section[data-section="basic"] .detail-value')?.textContent === n, name);
}

test('the detail panel and the anomaly marks against the real back end', { timeout: 1_200_000 }, async (t) => {
  await startPulse(t);
  const dir = await freshDir(t, 'tarn2-detail-');
  const file = (name) => path.join(dir, name);

  await writeFile(file('clipped.wav'), wav({ frames: 2 * kRate, sample: clippedSample }));
  sox('-n', '-r', String(kRate), '-c', '1', '-b', '16', file('quiet.wav'), 'trim', '0', '0.5');
  sox('-n', '-r', String(kRate), '-c', '1', '-b', '16', file('body.wav'), 'synth', '1', 'sine', '440', 'vol', '0.3');
  sox(file('quiet.wav'), file('body.wav'), file('leading-silence.wav'));
  await writeFile(file('dual-mono.wav'), wav({ channels: 2, frames: kRate, sample: (i) => tone(i) }));
  await writeFile(file('looped.wav'), wav({ channels: 2, frames: kRate, sample: (i) => tone(i), chunks: [smpl(4800, 38_399)] }));
  await writeFile(file('rate-44k.wav'), wav({ rate: 44100, frames: 44100, sample: (i) => tone(i) }));
  await writeFile(file(`${kHostile}.wav`), wav({ frames: kRate, sample: (i) => tone(i), chunks: [infoList(kTags)] }));

  const home = await freshDir(t, 'tarn2-detail-home-');
  const bridge = await startBridge(t, { home, env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
  const { page, errors } = await openMainPage(t, bridge);
  // The anomaly display on (it starts off), then the files.
  await page.locator('.anomaly-highlight-btn').click();
  await page.waitForFunction(() => document.querySelector('.anomaly-highlight-btn')?.classList.contains('active'));
  const names = ['clipped.wav', 'leading-silence.wav', 'dual-mono.wav', 'looped.wav', 'rate-44k.wav', `${kHostile}.wav`];
  await drop(bridge, names.map(file));
  await waitReady(page, names.length);
  await page.keyboard.press('KeyI').catch(() => {});
  if (!(await page.locator('#detail-panel').isVisible())) await page.locator('.detail-toggle-btn').click();
  assert.ok(await page.locator('#detail-panel').isVisible(), 'the detail button shows the panel');

  await t.test('clipped bursts: regions on the large waveform lie on the clipped samples, within one pixel', async () => {
    await rowLocator(page, 'clipped.wav').locator('.col-name').dblclick();
    await until('the engine to play', async () => (await engineState(bridge)).status === 'playing');
    const regions = await until('the regions', () =>
      page.evaluate(() => {
        const overlay = document.querySelector('.playback-waveform .waveform-anomaly-overlay');
        if (!overlay || overlay.classList.contains('hidden')) return null;
        const box = overlay.getBoundingClientRect();
        const found = [...overlay.querySelectorAll('.anomaly-region--clip')].map((r) => {
          const b = r.getBoundingClientRect();
          return [b.left - box.left, b.right - box.left];
        });
        return found.length ? { width: box.width, found } : null;
      }),
    );
    const frames = 2 * kRate;
    assert.equal(regions.found.length, kBursts.length, JSON.stringify(regions));
    kBursts.forEach(([a, b], i) => {
      const [left, right] = regions.found[i];
      assert.ok(Math.abs(left - (a / frames) * regions.width) <= 1, `burst ${i} starts at ${left}`);
      assert.ok(Math.abs(right - ((b + 1) / frames) * regions.width) <= 1, `burst ${i} ends at ${right}`);
    });
    // The row's small waveform carries the same marks; the button hides both.
    assert.equal(await rowLocator(page, 'clipped.wav').locator('.waveform-anomaly-overlay:not(.hidden) .anomaly-region--clip').count(), kBursts.length);
    assert.ok((await page.locator('.playback-waveform .waveform-marker-layer .anomaly-marker--clip').count()) >= kBursts.length);
    await page.locator('.anomaly-highlight-btn').click();
    await until('the marks to hide', () => page.evaluate(() => [...document.querySelectorAll('.waveform-anomaly-overlay')].every((o) => o.classList.contains('hidden'))));
    assert.equal(await page.locator('.playback-waveform .waveform-marker-layer').isVisible(), false);
    await page.locator('.anomaly-highlight-btn').click();
    await until('the marks to return', () => page.evaluate(() => !document.querySelector('.playback-waveform .waveform-anomaly-overlay').classList.contains('hidden')));
  });

  await t.test('an issue entry seeks the engine to the event\'s start', async () => {
    await showOnly(page, 'clipped.wav');
    const entry = page.locator('#detail-panel .anomaly-event--clip').nth(1);
    const start = Number(await entry.getAttribute('data-start-time'));
    assert.ok(Math.abs(start - kBursts[1][0] / kRate) < 0.011, `the second burst's entry starts at ${start}`);
    if ((await engineState(bridge)).status !== 'playing') await rowLocator(page, 'clipped.wav').locator('.col-name').dblclick();
    await entry.click();
    const landed = await until('the seek', async () => {
      const s = await engineState(bridge);
      return s.positionSeconds >= start - 0.02 && s.positionSeconds < start + 0.3 ? s.positionSeconds : null;
    });
    assert.ok(landed >= start - 0.02, `landed at ${landed}`);
    await page.locator('.stop-btn').click();
  });

  await t.test('the copied issue table matches the analysis\'s events', async () => {
    const reply = await invoke(bridge, 'analyze_audio_cached', { path: file('clipped.wav') });
    const events = reply.ok.result.anomalyInfo.clipEvents;
    await page.locator('#detail-panel .copy-anomaly-btn').click();
    await until('the copied table', async () => (await windowsModel(bridge)).clipboardText?.startsWith('No.\t'));
    await page.locator('.toast-info').first().waitFor();
    const lines = (await windowsModel(bridge)).clipboardText.split('\n');
    const clipLines = lines.slice(1).map((l) => l.split('\t')).filter((c) => c[3] === 'Clip');
    assert.deepEqual(clipLines.map((c) => [Number(c[7]), Number(c[8]), Number(c[4])]), events.map((e) => [e.startSample, e.endSample, e.channel + 1]));
    for (const line of lines) assert.equal(line.split('\t').length, 12, line);
  });

  await t.test('a leading half second of silence, a dual-mono file and a file\'s loop points', async () => {
    await showOnly(page, 'leading-silence.wav');
    const summary = await page.locator('#detail-panel .anomaly-summary').innerText();
    assert.match(summary, /Leading silence: 500ms/);
    await showOnly(page, 'dual-mono.wav');
    assert.match(await page.locator('#detail-panel .anomaly-summary').innerText(), /Channels are effectively identical/);
    await showOnly(page, 'looped.wav');
    const loop = await fields(page, 'loop');
    assert.deepEqual(loop, { Loop: 'Present', Start: '4800 (00:00.100)', End: '38399 (00:00.800)' });
  });

  await t.test('tags equal what ffprobe reads, hostile ones shown as text', async () => {
    await showOnly(page, `${kHostile}.wav`);
    const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags', '-of', 'json', file(`${kHostile}.wav`)], { encoding: 'utf8' })).format.tags;
    const shown = await fields(page, 'metadata');
    const want = { Title: 'title', Artist: 'artist', Comment: 'comment', Copyright: 'copyright', Software: 'encoder', 'Creation Date': 'date', Genre: 'genre' };
    for (const [label, tag] of Object.entries(want)) {
      assert.ok(probed[tag], `ffprobe reads ${tag}`);
      assert.equal(shown[label], probed[tag], label);
    }
    assert.equal((await fields(page, 'basic')).Name, `${kHostile}.wav`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#detail-panel img').count(), 0);
  });

  await t.test('several files: shared values once, mixed rates as "(multiple values)"', async () => {
    await rowLocator(page, 'dual-mono.wav').locator('.col-name').click();
    await rowLocator(page, 'rate-44k.wav').locator('.col-name').click({ modifiers: ['Control'] });
    await page.waitForFunction(() => document.querySelector('#detail-panel .detail-section[data-section="basic"] .detail-value')?.textContent === '(multiple values)');
    const basic = await fields(page, 'basic');
    assert.equal(basic['Sample Rate'], '(multiple values)');
    assert.equal(basic['Bit Depth'], '16 bit');
  });

  await t.test('folded sections and the panel\'s width survive a restart', async () => {
    await page.locator('#detail-panel .detail-section[data-section="metadata"] .section-title').click();
    await page.locator('#detail-panel .detail-section[data-section="loop"] .section-title').click();
    const sep = await page.locator('.grid-separator').boundingBox();
    await page.mouse.move(sep.x + sep.width / 2, sep.y + 50);
    await page.mouse.down();
    await page.mouse.move(sep.x - 80, sep.y + 50, { steps: 5 });
    await page.mouse.up();
    const width = Math.round((await page.locator('#detail-panel').boundingBox()).width);
    await until('the stored layout', async () => {
      const ui = (await invoke(bridge, 'get_config')).ok.ui;
      return ui.gridSeparatorWidth === width && ui.detailPanelCollapsed.join() === 'loop,metadata';
    });
    assert.deepEqual(errors, []);
    await bridge.stop();

    const again = await startBridge(t, { home, env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en' } });
    const { page: second } = await openMainPage(t, again, { welcome: false });
    assert.ok(await second.locator('#detail-panel').isVisible());
    assert.equal(Math.round((await second.locator('#detail-panel').boundingBox()).width), width);
    await drop(again, [file('looped.wav')]);
    await waitReady(second, 1);
    await showOnly(second, 'looped.wav');
    const folded = await second.$$eval('#detail-panel .detail-section.collapsed', (s) => s.map((e) => e.dataset.section));
    assert.deepEqual(folded, ['loop', 'metadata']);
  });
});
