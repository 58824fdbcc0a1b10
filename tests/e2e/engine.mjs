// What the playback tests share: the engine's events as the bridge streams them,
// a wait that checks again until a state holds, and the engine's state.

import assert from 'node:assert/strict';
import http from 'node:http';
import { performance } from 'node:perf_hooks';

import { invoke } from './harness.mjs';

const kWait = 75_000;

// The "audio:playback-event" payloads streamed to the main window, each with the
// time its chunk arrived (`at`, performance.now()); resolves once the stream is open.
export function playbackEvents(t, bridge) {
  const events = [];
  const req = http.get({
    host: '127.0.0.1',
    port: bridge.port,
    path: '/events?window=main',
    headers: { 'X-Tarn-Token': bridge.token },
    agent: false,
  });
  t.after(() => req.destroy());
  return new Promise((resolve, reject) => {
    req.on('error', reject);
    req.on('response', (res) => {
      assert.equal(res.statusCode, 200);
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        const at = performance.now();
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          for (const line of frame.split('\n')) {
            if (!line.startsWith('data: ')) continue;
            const message = JSON.parse(line.slice(6));
            if (message.event === 'audio:playback-event') events.push({ ...message.payload, at });
          }
        }
      });
      // After the stream is open, a cut connection is the bridge's end, which the
      // tests see through the bridge itself.
      req.removeListener('error', reject);
      req.on('error', () => {});
      resolve(events);
    });
  });
}

// Checks again until `check` gives a value, after `pauseMs` or on the next turn of
// the event loop (the event stream keeps being read meanwhile); resolves with the
// value and the time it was first seen.
export async function until(what, check, pauseMs = 0) {
  const deadline = performance.now() + kWait;
  for (;;) {
    const value = await check();
    if (value) return { value, at: performance.now() };
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => (pauseMs > 0 ? setTimeout(resolve, pauseMs) : setImmediate(resolve)));
  }
}

export async function ok(bridge, command, args) {
  const reply = await invoke(bridge, command, args);
  assert.ok('ok' in reply, `${command}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

const kStateTimeout = 'rustError.playback.stateTimeout';

// The engine's state. The bridge gives the engine thread 100 ms to answer and says
// "stateTimeout" otherwise, which a starved machine can cause while the thread opens
// a file or a device; that is no state, so it is asked again, as the page's own poll does.
export async function engineState(bridge) {
  const { value } = await until('an answer from the engine', async () => {
    const reply = await invoke(bridge, 'audio_get_state');
    if (String(reply.err).includes(kStateTimeout)) return null;
    assert.ok('ok' in reply, `audio_get_state: ${JSON.stringify(reply)}`);
    return reply.ok;
  });
  return value;
}

// The same read from inside the page, for steps that time it on the page's own clock:
// defines `window.__engineState()` (now and after every navigation), which asks again
// while the engine answers "stateTimeout" and rejects on any other failure.
export async function readEngineStateInPage(page) {
  const define = (timeoutCode) => {
    window.__engineState = async () => {
      for (;;) {
        try {
          return await window.__tarn.invoke('audio_get_state');
        } catch (error) {
          if (!String(error).includes(timeoutCode)) throw error;
        }
      }
    };
  };
  await page.addInitScript(define, kStateTimeout);
  await page.evaluate(define, kStateTimeout);
}
