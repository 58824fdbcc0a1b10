// The player as its users meet it, against the real engine on a private PulseAudio server:
// a double click plays a row with a moving cursor, a click on the large waveform seeks,
// a gain of +6 dB is heard 6 dB louder on the sink's monitor, range play and a file's
// loop play their span, gain changes undo and redo exactly, loudness matching lands on
// the target as ffmpeg measures it, and a failed play marks the row without touching its
// analysis.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { mkdtemp, rm, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { readEngineStateInPage } from './engine.mjs';
import { invoke } from './harness.mjs';
import { drop, engineState, keepSinkResponsive, kRate, openMain, startPulse, startRecording, sox, until, waitReady } from './player-audio.mjs';

const kHostile = '<img src=x onerror=window.__pwned=1> "tone".wav';

/** A stereo 16-bit WAV of a 440 Hz sine with a `smpl` loop from `loop[0]` to `loop[1]` (inclusive). */
function loopedWav(seconds, loop) {
  const frames = seconds * kRate;
  const data = frames * 4;
  const smpl = 36 + 24;
  const b = Buffer.alloc(44 + data + 8 + smpl);
  b.write('RIFF', 0);
  b.writeUInt32LE(b.length - 8, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(2, 22);
  b.writeUInt32LE(kRate, 24);
  b.writeUInt32LE(kRate * 4, 28);
  b.writeUInt16LE(4, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < frames; i += 1) {
    const v = Math.round(6000 * Math.sin((2 * Math.PI * 440 * i) / kRate));
    b.writeInt16LE(v, 44 + i * 4);
    b.writeInt16LE(v, 46 + i * 4);
  }
  const at = 44 + data;
  b.write('smpl', at);
  b.writeUInt32LE(smpl, at + 4);
  b.writeUInt32LE(Math.round(1e9 / kRate), at + 8 + 8);
  b.writeUInt32LE(60, at + 8 + 12);
  b.writeUInt32LE(1, at + 8 + 28);
  b.writeUInt32LE(loop[0], at + 8 + 36 + 8);
  b.writeUInt32LE(loop[1], at + 8 + 36 + 12);
  return b;
}

/**
 * The RMS level (dB) of a raw float recording of a steady tone, as sox measures it: the
 * loudest of 50 ms pieces past the onset. A starved player or recorder can only lose
 * samples, never add any, so the loudest piece is a clean one.
 */
function recordedLevel(dir, name, bytes) {
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
  const first = samples.findIndex((x) => Math.abs(x) > 0.01);
  assert.ok(first >= 0, 'the monitor heard nothing');
  const piece = (kRate / 20) * 8;
  const levels = [];
  for (let from = (first - (first % 2) + kRate / 10) * 4; from + piece <= bytes.length && levels.length < 12; from += piece) {
    const file = path.join(dir, `${name}-${levels.length}.f32`);
    writeFileSync(file, bytes.subarray(from, from + piece));
    // sox writes its statistics to the standard error.
    const stats = spawnSync('sox', ['-t', 'f32', '-r', String(kRate), '-c', '2', file, '-n', 'stats'], { encoding: 'utf8' }).stderr;
    // A piece that a starved player left wholly silent measures "-inf": no level.
    const m = /RMS lev dB\s+(-inf|-?[\d.]+)/.exec(stats);
    assert.ok(m, stats);
    levels.push(m[1] === '-inf' ? -Infinity : Number(m[1]));
  }
  assert.ok(levels.length >= 5, 'too short a recording');
  assert.ok(levels.some(Number.isFinite), `no piece of ${name} held sound`);
  return Math.max(...levels);
}

function rowOf(page, name) {
  return page.evaluate((n) => {
    const row = window.__tarnTabs.getActiveFileList().getAllRows().find((r) => r.name === n);
    return row ? { id: row.id, gain: row.gain, status: row.status, lufs: row.audioInfo?.lufs ?? null, playbackError: row.playbackError ?? null } : null;
  }, name);
}

/** The time the panel shows: its text, and while the time moves the line its reel shows. */
function shownTime(page) {
  return page.evaluate(() => {
    const text = document.querySelector('.current-time').textContent;
    const reel = document.querySelector('.playback-time-reel-box');
    if (reel.hidden) return text;
    const line = Math.round(-new DOMMatrix(getComputedStyle(reel.firstElementChild).transform).f / reel.getBoundingClientRect().height);
    return `${text}${Math.floor(line / 10)}.${line % 10}`;
  });
}

/** Seconds of a shown time "MM:SS.T". */
function seconds(shown) {
  const [minutes, rest] = shown.split(':');
  return Number(minutes) * 60 + Number(rest);
}

async function dblclickRow(page, name) {
  await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: name }).locator('.col-name').dblclick();
}

test('the player plays, seeks, changes gain, loops and reports failures against the real engine', { timeout: 900_000 }, async (t) => {
  const server = await startPulse(t);
  keepSinkResponsive(t, server);
  const dir = await mkdtemp(path.join(tmpdir(), 'tarn2-player-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const tone = path.join(dir, kHostile);
  sox('-n', '-r', String(kRate), '-c', '2', '-b', '16', tone, 'synth', '20', 'sine', '440', 'vol', '0.1');
  const looped = path.join(dir, 'looped.wav');
  await writeFile(looped, loopedWav(4, [kRate, 2 * kRate]));
  const doomed = path.join(dir, 'doomed.wav');
  sox('-n', '-r', String(kRate), '-c', '2', '-b', '16', doomed, 'synth', '1', 'sine', '330', 'vol', '0.2');

  const { bridge, page, errors } = await openMain(t);
  await readEngineStateInPage(page);
  await drop(bridge, [tone, looped, doomed]);
  await waitReady(page, 3);

  await t.test('a double click plays the row: the engine advances and the cursor moves', async () => {
    await dblclickRow(page, kHostile);
    await until('the engine to play', async () => {
      const s = await engineState(bridge);
      return s.status === 'playing' && s.positionSeconds > 0.2;
    });
    // Where the cursor is drawn, its glide included (the element's own style changes only
    // when a glide starts).
    const cursor = () => page.evaluate(() => {
      const el = document.querySelector('.playback-waveform .waveform-playback-position');
      return el ? getComputedStyle(el).transform : '';
    });
    const first = await cursor();
    await until('the cursor to move', async () => (await cursor()) !== first);
    // While the time moves, its last characters turn on their own, apart from the text: the
    // shown time changes tenth by tenth within a second, and stays near the engine's.
    const seen = new Set();
    await until('the tenths to turn within a second', async () => {
      const shown = await shownTime(page);
      assert.match(shown, /^\d{2}:\d{2}\.\d$/);
      seen.add(shown);
      return [...seen].some((a) => [...seen].some((b) => a !== b && a.slice(0, -1) === b.slice(0, -1)));
    });
    const before = (await engineState(bridge)).positionSeconds;
    const shown = seconds(await shownTime(page));
    const after = (await engineState(bridge)).positionSeconds;
    assert.ok(shown >= before - 0.5 && shown <= after + 0.5, `shown ${shown} between ${before} and ${after}`);
    // The time's box has a fixed size set from the text's length: all of the time is inside
    // it, and the box is no wider than the time plus a character.
    const fit = await page.evaluate(() => {
      const box = document.querySelector('.playback-time');
      const parts = [...box.querySelectorAll('.current-time, .playback-time-reel-box:not([hidden]), .duration')].map((el) => el.getBoundingClientRect());
      const left = Math.min(...parts.map((r) => r.left));
      const right = Math.max(...parts.map((r) => r.right));
      const outer = box.getBoundingClientRect();
      const ch = parts.at(-1).width / box.querySelector('.duration').textContent.length;
      return { parts: parts.length, inside: left >= outer.left - 0.5 && right <= outer.right + 0.5 && parts.every((r) => r.height > 0), spare: outer.width - (right - left), ch };
    });
    assert.equal(await page.locator('.duration').textContent(), '00:20.0');
    assert.ok(fit.parts === 3 && fit.inside && fit.spare < fit.ch, JSON.stringify(fit));
    assert.equal(await page.locator('.playback-file-name').textContent(), kHostile);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  await t.test('a stopped row loses its playing mark and its position line, by Escape and by the stop button', async () => {
    const mark = () =>
      page.evaluate((n) => {
        const tr = [...document.querySelectorAll('tbody.file-list-body tr[data-id]')].find((r) => r.querySelector('.col-name')?.textContent?.includes(n));
        return { playing: tr.classList.contains('playing'), line: tr.querySelector('.waveform-playback-position')?.classList.contains('visible') ?? false };
      }, kHostile);
    for (const stop of [() => page.keyboard.press('Escape'), () => page.locator('.stop-btn').click()]) {
      await dblclickRow(page, kHostile);
      await until('the row to show that it plays', async () => {
        const m = await mark();
        return m.playing && m.line;
      });
      await stop();
      await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
      await until('the page to hear of the stop', async () => !(await page.evaluate(() => window.__tarnPlayer.player.isPlaying())));
      assert.deepEqual(await mark(), { playing: false, line: false });
      assert.equal(await shownTime(page), '00:00.0');
      assert.equal(await page.locator('.playback-time-spoken').textContent(), '00:00.0 / 00:20.0');
    }
    // Playing again, as the next steps expect.
    await dblclickRow(page, kHostile);
    await until('the engine to play', async () => (await engineState(bridge)).status === 'playing');
  });

  await t.test('a click on the large waveform seeks there within 50 ms', async () => {
    // The engine takes its commands in order: a state asked for as soon as the seek went
    // out is the state just after the seek, later by at most the time since the click.
    await page.evaluate(() => {
      window.__seeks = [];
      document.addEventListener('click', () => (window.__clickAt = performance.now()), true);
      window.__tarnPlayer.player.on('seek', (time) => {
        void window.__engineState().then((state) =>
          window.__seeks.push({ time, landed: state.positionSeconds, since: (performance.now() - window.__clickAt) / 1000 }),
        );
      });
    });
    const box = await page.locator('.playback-waveform canvas').boundingBox();
    await page.mouse.click(box.x + box.width * 0.7, box.y + box.height / 2);
    const seek = await until('the seek', () => page.evaluate(() => window.__seeks[0]));
    const fraction = (Math.round(box.x + box.width * 0.7) - box.x) / box.width;
    assert.ok(Math.abs(seek.time - fraction * 20) < 0.05, `seek to ${seek.time} for ${fraction}`);
    const off = seek.landed - seek.time;
    assert.ok(off > -0.05 && off < seek.since + 0.05, `landed at ${seek.landed} for ${seek.time}, ${seek.since} s after the click`);
  });

  await t.test('+6 dB set in the gain dialog is heard 6 dB louder, and undo and redo restore it exactly', async () => {
    // From the start of the file, so that both recordings hear the steady tone.
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
    await dblclickRow(page, kHostile);
    await until('the tone to play', async () => {
      const s = await engineState(bridge);
      return s.status === 'playing' && s.positionSeconds > 0.3 && s.positionSeconds < 5;
    });
    const before = startRecording(server, { seconds: 1 });
    const quiet = recordedLevel(dir, 'before', await before.done);
    await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: kHostile }).locator('.col-name').click();
    await page.keyboard.press('Enter');
    const field = page.locator('.gain-popup .gain-input[data-field="set"]');
    await field.fill('6');
    // Recorded once the engine has taken the new gain.
    const gainTaken = page.waitForResponse((r) => r.url().includes('/invoke/audio_set_gain'));
    await field.press('Enter');
    assert.equal((await rowOf(page, kHostile)).gain, 6);
    await gainTaken;
    const after = startRecording(server, { seconds: 1 });
    const loud = recordedLevel(dir, 'after', await after.done);
    assert.ok(Math.abs(loud - quiet - 6) <= 0.5, `heard ${quiet} dB, then ${loud} dB`);

    await page.keyboard.press('Control+KeyZ');
    assert.equal((await rowOf(page, kHostile)).gain, 0);
    await page.keyboard.press('Control+Shift+KeyZ');
    assert.equal((await rowOf(page, kHostile)).gain, 6);
    await page.keyboard.press('Control+KeyZ');
    assert.equal((await rowOf(page, kHostile)).gain, 0);
    assert.equal(await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: kHostile }).locator('.col-gain').textContent(), '+0.00');
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
  });

  await t.test('matching loudness sets the gain that brings the measured loudness to the target', async () => {
    await page.keyboard.press('Control+Shift+KeyN');
    const row = await rowOf(page, kHostile);
    const target = (await invoke(bridge, 'get_config')).ok.gainMode.targetLufs;
    assert.ok(Math.abs(row.gain - (target - row.lufs)) < 1e-5, `gain ${row.gain} for ${row.lufs} LUFS`);
    assert.ok(row.gain <= target - row.lufs, 'the match never overshoots the target');
    // ffmpeg measures the file with the gain applied.
    const report = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', tone, '-af', `volume=${row.gain}dB,ebur128`, '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
    const measured = Number(/Integrated loudness:\s+I:\s+(-?[\d.]+) LUFS/.exec(report)?.[1]);
    assert.ok(Math.abs(measured - target) <= 0.1, `ffmpeg measures ${measured} LUFS`);
  });

  await t.test('range play plays only its span, and a file loop plays between its points', async () => {
    await page.evaluate(() => {
      const list = window.__tarnTabs.getActiveFileList();
      const row = list.getAllRows().find((r) => r.name === 'looped.wav');
      row.rangeStartPercent = 0.25;
      row.rangeEndPercent = 0.5;
      list.updateItem(row.id, {});
    });
    await page.locator('.expand-adv-btn').click();
    await page.locator('.range-btn').click();
    await dblclickRow(page, 'looped.wav');
    const positions = [];
    await until('the range to end', async () => {
      const s = await engineState(bridge);
      if (s.status === 'playing') positions.push(s.positionSeconds);
      // Seen playing once is enough: a busy machine may answer only a few times in the span.
      return positions.length > 0 && s.status === 'stopped';
    });
    assert.ok(Math.min(...positions) >= 0.99, `started at ${Math.min(...positions)}`);
    assert.ok(Math.max(...positions) <= 2.1, `ran to ${Math.max(...positions)}`);

    // Range play off, the loop on: the engine loops the file's own points (1 s to 2 s).
    await page.locator('.range-btn').click();
    await page.locator('.loop-btn').click();
    await dblclickRow(page, 'looped.wav');
    const looping = [];
    await until('two wraps', async () => {
      const s = await engineState(bridge);
      if (s.status === 'playing') looping.push(s.positionSeconds);
      const wraps = looping.filter((p, i) => i > 0 && p < looping[i - 1]).length;
      return wraps >= 2;
    });
    const state = await engineState(bridge);
    assert.deepEqual([state.loopEnabled, state.loopStartFileFrame, state.loopEndFileFrame], [true, kRate, 2 * kRate]);
    assert.ok(Math.max(...looping) <= 2.05, `ran to ${Math.max(...looping)}`);
    await page.locator('.loop-btn').click();
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
  });

  await t.test('Alt-drags draw play ranges: on the panel for its file, on a row for the whole selection, undone in one step', async () => {
    await page.locator('.range-btn').click();
    const ranges = () =>
      page.evaluate(() => window.__tarnTabs.getActiveFileList().getAllRows().map((r) => [r.name, r.rangeStartPercent ?? 0, r.rangeEndPercent ?? 1]));
    const altDrag = async (box, from, to) => {
      await page.keyboard.down('Alt');
      await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * to, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      await page.keyboard.up('Alt');
    };
    // The panel shows looped.wav (played last); an Alt-click without movement changes nothing.
    const panelBox = await page.locator('.playback-waveform').boundingBox();
    const before = await ranges();
    await altDrag(panelBox, 0.5, 0.5);
    assert.deepEqual(await ranges(), before);
    await altDrag(panelBox, 0.6, 0.2);
    const looped = (await ranges()).find(([name]) => name === 'looped.wav');
    assert.ok(Math.abs(looped[1] - 0.2) < 0.01 && Math.abs(looped[2] - 0.6) < 0.01, JSON.stringify(looped));

    // Two rows selected; a drag on one's thumbnail gives both the range; one undo restores both.
    await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: kHostile }).locator('.col-name').click();
    await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: 'doomed.wav' }).locator('.col-name').click({ modifiers: ['Control'] });
    const thumb = await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: 'doomed.wav' }).locator('.waveform-container').boundingBox();
    const beforeRows = await ranges();
    await altDrag(thumb, 0.25, 0.75);
    const after = Object.fromEntries((await ranges()).map(([n, a, b]) => [n, [a, b]]));
    for (const name of [kHostile, 'doomed.wav']) assert.ok(Math.abs(after[name][0] - 0.25) < 0.02 && Math.abs(after[name][1] - 0.75) < 0.02, `${name}: ${after[name]}`);
    await page.keyboard.press('Control+KeyZ');
    assert.deepEqual(await ranges(), beforeRows);
    await page.locator('.range-btn').click();
  });

  await t.test('the selection becomes the reference, pinned above the rows, played with R and cleared', async () => {
    await page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: kHostile }).locator('.col-name').click();
    await page.keyboard.press('Control+KeyR');
    const pinned = page.locator('tbody.reference-tbody tr.reference-row');
    await pinned.waitFor({ timeout: 25_000 });
    assert.equal(await pinned.locator('.file-name').textContent(), kHostile);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.keyboard.press('KeyR');
    await until('the reference to play', async () => (await engineState(bridge)).status === 'playing');
    assert.ok((await page.evaluate(() => window.__tarnPlayer.nowPlaying.id)).startsWith('__reference__'));
    // The pinned row shows that it plays, and stops showing it with the stop.
    await until('the reference row to show that it plays', async () => (await pinned.getAttribute('class')).includes('playing'));
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
    await until('the reference row to stop showing it', async () => !(await pinned.getAttribute('class')).includes('playing'));
    await page.keyboard.press('Control+Shift+KeyR');
    await until('the reference row to go', async () => (await pinned.count()) === 0);
    const recent = (await invoke(bridge, 'get_config')).ok.recentReferences.items;
    assert.deepEqual(recent, [{ path: tone, name: kHostile }]);
  });

  await t.test('with auto play and keep position, the reference row and the file take over at the same position', async () => {
    await page.locator('.autoplay-btn').click();
    await page.locator('.keep-pos-btn').click();
    const row = page.locator('tbody.file-list-body tr[data-id]').filter({ hasText: kHostile }).locator('.col-name');
    await row.click();
    await until('the file to play past 1.5 s', async () => (await engineState(bridge)).positionSeconds > 1.5);
    await page.keyboard.press('Control+KeyR');
    await page.locator('tbody.reference-tbody tr.reference-row .col-name').click();
    await until('the reference to take over', () => page.evaluate(() => window.__tarnPlayer.nowPlaying?.id.startsWith('__reference__')));
    // Played on from there: ahead by the time that passed, however long a busy machine took.
    const switched = await page.evaluate(async () => {
      const at = window.__tarnPlayer.player.getCurrentTime();
      const from = performance.now();
      await new Promise((r) => setTimeout(r, 300));
      const asked = (performance.now() - from) / 1000;
      const state = await window.__engineState();
      return { at, state, asked, answered: (performance.now() - from) / 1000 };
    });
    assert.equal(switched.state.status, 'playing');
    const ahead = switched.state.positionSeconds - switched.at;
    assert.ok(switched.at > 1.5 && ahead > switched.asked - 0.35 && ahead < switched.answered + 0.35, JSON.stringify(switched));
    await row.click();
    await until('the file to take over again', () => page.evaluate(() => window.__tarnPlayer.nowPlaying?.id.startsWith('__reference__') === false));
    await until('the file to play on from there', async () => {
      const s = await engineState(bridge);
      return s.status === 'playing' && s.positionSeconds > switched.at;
    });
    await page.locator('.autoplay-btn').click();
    await page.locator('.keep-pos-btn').click();
    await page.keyboard.press('Control+Shift+KeyR');
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
  });

  await t.test('continuous play moves on to the next visible row at the end of a file', async () => {
    await page.locator('.continuous-btn').click();
    await dblclickRow(page, 'doomed.wav');
    await until('the next row to play', () => page.evaluate(() => window.__tarnPlayer.nowPlaying?.name === 'looped.wav' && window.__tarnPlayer.player.isPlaying()));
    assert.equal(await page.locator('.playback-file-name').textContent(), 'looped.wav');
    await page.locator('.continuous-btn').click();
    await page.locator('.stop-btn').click();
    await until('stopped', async () => (await engineState(bridge)).status === 'stopped');
  });

  await t.test('a failed play marks the row and keeps its analysis', async () => {
    await unlink(doomed);
    await dblclickRow(page, 'doomed.wav');
    await page.locator('.toast-error', { hasText: 'File not found: doomed.wav' }).first().waitFor({ timeout: 50_000 });
    const row = await rowOf(page, 'doomed.wav');
    assert.equal(row.status, 'ready');
    assert.equal(typeof row.lufs, 'number');
    assert.equal(row.playbackError, 'File not found: doomed.wav');
    assert.ok(await page.locator('tr.playback-error').filter({ hasText: 'doomed.wav' }).count());
  });

  assert.deepEqual(errors, []);
});
