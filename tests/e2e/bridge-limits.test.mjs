// The bridge under a local process that is slow, idle or greedy: many event streams,
// streams that never read, hundreds of sockets that never finish their request, huge
// bodies. Whatever goes on, the page's own call must be answered at once, its events
// must reach it, and the bridge must stay small.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { dropPaths, invoke, openMainPage, request, startBridge } from './harness.mjs';

const kAnswerWithinMs = 1000;
const kPeakMemoryMb = 200;
const kWaitMs = 300_000;

function assertSmall(t, bridge) {
  const peak = peakMemoryMb(bridge.pid);
  t.diagnostic(`peak memory of the bridge: ${peak.toFixed(0)} MB`);
  assert.ok(peak < kPeakMemoryMb, `peak ${peak.toFixed(0)} MB`);
}

function peakMemoryMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = /^VmHWM:\s+(\d+) kB$/m.exec(status);
  assert.ok(match, 'VmHWM missing from /proc/<pid>/status');
  return Number(match[1]) / 1024;
}

// The page's own call: answered, and within a second.
async function assertAnsweredAtOnce(bridge) {
  const started = performance.now();
  const reply = await invoke(bridge, 'get_os_locale');
  const took = performance.now() - started;
  assert.equal(typeof reply.ok, 'string', JSON.stringify(reply));
  assert.ok(took < kAnswerWithinMs, `get_os_locale took ${took.toFixed(0)} ms`);
}

function head(bridge, requestLine, more = '') {
  return `${requestLine}\r\nHost: 127.0.0.1:${bridge.port}\r\nX-Tarn-Token: ${bridge.token}\r\n${more}\r\n`;
}

function connect(bridge) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: bridge.port });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

// Resolves when the bridge has closed the connection, with what it sent.
function whenClosed(socket) {
  return new Promise((resolve) => {
    let text = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      text += chunk;
    });
    socket.on('error', () => {});
    if (socket.destroyed) resolve(text);
    socket.once('close', () => resolve(text));
  });
}

function withTimeout(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${kWaitMs} ms`)), kWaitMs);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Whether the bridge has given up on `socket`: its end of the connection, in the kernel's
// table, is closing or gone. Seen without reading, so a reader that stopped can wait for
// the bridge's decision instead of for a time.
function letGo(bridge, socket) {
  const port = (n) => `:${n.toString(16).toUpperCase().padStart(4, '0')}`;
  const entry = readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .find(([, local, remote]) => local?.endsWith(port(bridge.port)) && remote?.endsWith(port(socket.localPort)));
  return entry === undefined || entry[3] !== '01';
}

// Resolves once `check()` holds, polling it.
function until(check, what) {
  return withTimeout(
    (async () => {
      while (!check()) await new Promise((r) => setTimeout(r, 20));
    })(),
    what,
  );
}

// Opens GET /events; resolves with the status once the answer's head (and for a
// stream, its first comment) has arrived.
async function openStream(bridge, window) {
  const socket = await connect(bridge);
  socket.on('error', () => {});
  socket.setEncoding('latin1');
  socket.write(head(bridge, `GET /events?window=${window} HTTP/1.1`));
  let text = '';
  const closed = new Promise((resolve) => socket.once('close', resolve));
  const status = await withTimeout(
    new Promise((resolve) => {
      const check = () => {
        const code = Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 0);
        if (code === 200 && text.includes(': connected\n\n')) resolve(200);
        else if (code !== 0 && code !== 200 && text.includes('\r\n\r\n')) resolve(code);
      };
      socket.on('data', (chunk) => {
        text += chunk;
        check();
      });
      socket.once('close', () => resolve(Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 0)));
    }),
    `GET /events?window=${window}`,
  );
  return { status, socket, closed, received: () => text };
}

test('60 event streams: each window keeps 16, the newest in place of the oldest; made-up windows 404; calls still get through', async (t) => {
  const bridge = await startBridge(t);
  const streams = [];
  t.after(() => streams.forEach((s) => s.socket.destroy()));
  for (let i = 0; i < 20; i += 1) streams.push(await openStream(bridge, 'main'));
  for (let i = 0; i < 20; i += 1) streams.push(await openStream(bridge, 'splashscreen'));
  // Labels of windows that do not exist take no places from the real ones.
  for (let i = 0; i < 20; i += 1) streams.push(await openStream(bridge, `w${i % 5}`));

  assert.deepEqual(streams.slice(0, 40).map((s) => s.status), Array(40).fill(200));
  assert.deepEqual(streams.slice(40).map((s) => s.status), Array(20).fill(404));
  // Each window's four oldest streams gave way to its four newest.
  await withTimeout(Promise.all([...streams.slice(0, 4), ...streams.slice(20, 24)].map((s) => s.closed)), 'the oldest streams being let go');
  await assertAnsweredAtOnce(bridge);

  // The open streams still carry events.
  const emitted = await request(bridge, {
    method: 'POST',
    path: '/emit',
    headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': bridge.token },
    body: JSON.stringify({ window: 'main', event: 'ping', payload: 7 }),
  });
  assert.equal(emitted.status, 200);
  await withTimeout(
    new Promise((resolve) => {
      const poll = setInterval(() => {
        if ([4, 19].every((i) => streams[i].received().includes('data: {"event":"ping","payload":7}'))) {
          clearInterval(poll);
          resolve();
        }
      }, 20);
    }),
    'the event on the open streams',
  );
  assert.equal(streams[4].socket.destroyed, false);
  assertSmall(t, bridge);
});

test('16 streams on "main" that never read, then the page opens: it hears its events at once', async (t) => {
  const bridge = await startBridge(t);
  const stalled = [];
  t.after(() => stalled.forEach((s) => s.socket.destroy()));
  for (let i = 0; i < 16; i += 1) {
    const stream = await openStream(bridge, 'main');
    assert.equal(stream.status, 200);
    stream.socket.pause();
    stalled.push(stream);
  }
  const { page, errors } = await openMainPage(t, bridge);
  await page.evaluate(() => {
    window.dropped = [];
    return window.__tarn.window.onDragDrop((e) => window.dropped.push(e.payload.paths));
  });
  const started = performance.now();
  await dropPaths(bridge, [path.join(bridge.home, '<img src=x onerror=alert(1)>.wav')]);
  await page.waitForFunction(() => window.dropped.length === 1, null, { timeout: 5000 });
  t.diagnostic(`the drop reached the page after ${(performance.now() - started).toFixed(0)} ms`);
  assert.deepEqual(errors, []);
});

test('500 slow or idle sockets: a call is answered at once and they are all let go', async (t) => {
  const bridge = await startBridge(t);
  const sockets = [];
  t.after(() => sockets.forEach((s) => s.destroy()));
  for (let i = 0; i < 500; i += 1) {
    const socket = await connect(bridge);
    socket.on('error', () => {});
    // Half drip their head a line at a time, half say nothing at all.
    if (i % 2 === 0) socket.write(`POST /invoke/get_os_locale HTTP/1.1\r\nHost: 127.0.0.1:${bridge.port}\r\n`);
    sockets.push(socket);
  }
  const closed = sockets.map((s) => whenClosed(s));
  let drips = 0;
  const drip = setInterval(() => {
    sockets.forEach((s, i) => {
      if (i % 2 === 0 && !s.destroyed) s.write('X-Drip: 1\r\n');
    });
    drips += 1;
  }, 2000);
  t.after(() => clearInterval(drip));

  await assertAnsweredAtOnce(bridge);
  await until(() => drips > 0, 'a line dripped on every other socket');
  await assertAnsweredAtOnce(bridge);
  // None of them ever gets an answer: each is closed once its head is overdue.
  const answers = await withTimeout(Promise.all(closed), 'the slow sockets being closed');
  assert.deepEqual(new Set(answers), new Set(['']));
  await assertAnsweredAtOnce(bridge);
  assertSmall(t, bridge);
});

// Sends each head and then body bytes as fast as the bridge takes them, until it
// closes the connection or `total` bytes went out; resolves with the answers in order.
// The senders run on a thread of their own: copying 1.6 GB into sockets on the test's
// own thread would delay its reading of the very answer it times.
const kPushSource = `
const net = require('node:net');
const { parentPort, workerData } = require('node:worker_threads');
const { port, heads, total, chunked } = workerData;
const block = Buffer.alloc(1024 * 1024, 0x20);
const framed = Buffer.concat([Buffer.from(block.length.toString(16) + '\\r\\n'), block, Buffer.from('\\r\\n')]);
function push(head, body) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let text = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('error', () => {});
    socket.once('close', () => resolve(text));
    socket.once('connect', async () => {
      socket.write(head);
      for (let sent = 0; sent < total && !socket.destroyed; sent += block.length) {
        if (!socket.write(body)) {
          await new Promise((r) => { socket.once('drain', r); socket.once('close', r); });
        }
      }
    });
  });
}
Promise.all(heads.map((head, i) => push(head, chunked[i] ? framed : block))).then((answers) => parentPort.postMessage(answers));
`;

function pushBodies(bridge, heads, total, chunked) {
  const worker = new Worker(kPushSource, { eval: true, workerData: { port: bridge.port, heads, total, chunked } });
  const answers = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return withTimeout(answers, 'the answers to the large bodies').finally(() => worker.terminate());
}

test('four 200 MB bodies are refused before they are read; memory stays small', async (t) => {
  const bridge = await startBridge(t);
  const total = 200 * 1024 * 1024;
  const sized = head(bridge, 'POST /invoke/get_os_locale HTTP/1.1', `Content-Length: ${total}\r\n`);
  const chunkedHead = head(bridge, 'POST /invoke/get_os_locale HTTP/1.1', 'Transfer-Encoding: chunked\r\n');
  const pushed = pushBodies(
    bridge,
    [...Array(4).fill(sized), ...Array(4).fill(chunkedHead)],
    total,
    [...Array(4).fill(false), ...Array(4).fill(true)],
  );
  await assertAnsweredAtOnce(bridge);
  const answers = await pushed;
  for (const answer of answers) assert.match(answer, /^HTTP\/1\.1 413 /);
  assert.match(answers[0], /request body too large: at most \d+ bytes/);
  await assertAnsweredAtOnce(bridge);
  assertSmall(t, bridge);
});

test('the largest real request, a filter over 100,000 files with the longest names, is within the limit', async (t) => {
  const bridge = await startBridge(t);
  // Names of 250 bytes or so, near the file system's limit of 255.
  const stem = '録'.repeat(80);
  const files = Array.from({ length: 100_000 }, (_, i) => [
    crypto.randomUUID(),
    {
      name: `${stem}_${String(i).padStart(6, '0')}.wav`,
      duration: 183.47210884353742 + i,
      sampleRate: 96000,
      bitDepth: 24,
      bitRate: 4608000,
      channels: 2,
      size: 103219,
      lastModified: 1773446400123,
      fileType: 'WAV',
      encoding: 'PCM',
      hasLoop: false,
      lufs: -23.456789012345678,
      truePeak: -1.0234567890123456,
      samplePeak: -1.2345678901234567,
      gain: -3.5,
      hasClip: false,
      hasDistortion: false,
      hasNonZeroCross: true,
      hasSilence: false,
      hasChannelMismatch: false,
    },
  ]);
  // Encoded before the connection opens: turning 100 million characters into bytes
  // while connected, on a loaded machine, can keep the head from the bridge past its
  // head deadline, which then rightly drops the connection.
  const body = Buffer.from(JSON.stringify({ files, preset: null, searchText: '' }));
  files.length = 0;
  t.diagnostic(`filter_file_list of 100,000 files: ${(body.length / 1048576).toFixed(1)} MiB`);
  const res = await request(bridge, {
    method: 'POST',
    path: '/invoke/filter_file_list',
    headers: {
      'Content-Type': 'application/json',
      'Content-Length': body.length,
      'X-Tarn-Token': bridge.token,
      // As a browser asks: the reply must still come plain, since compressing tens
      // of megabytes costs seconds that a loopback connection never wins back.
      'Accept-Encoding': 'gzip, deflate, br',
    },
    body,
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers['content-encoding'], undefined);
  const reply = JSON.parse(res.body);
  assert.equal(Object.keys(reply.ok).length, 100_000);
});

// Limits small enough to reach in seconds; the bridge reads them from its environment.
const kSmallLimits = 'transfer_grace_ms=500,min_transfer_rate=1048576,max_unread=1048576,slow_reader_patience_ms=300';

test('40 senders of 1 MB bodies at a byte a second: calls are answered at once, each sender gets 408', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { TARN2_BRIDGE_TEST_LIMITS: kSmallLimits } });
  const sockets = [];
  t.after(() => sockets.forEach((s) => s.destroy()));
  for (let i = 0; i < 40; i += 1) {
    const socket = await connect(bridge);
    socket.on('error', () => {});
    socket.write(head(bridge, 'POST /invoke/get_os_locale HTTP/1.1', `Content-Length: ${1024 * 1024}\r\n`) + '{');
    sockets.push(socket);
  }
  const answers = sockets.map((s) => whenClosed(s));
  let drips = 0;
  const drip = setInterval(() => {
    sockets.forEach((s) => !s.destroyed && s.write(' '));
    drips += 1;
  }, 1000);
  t.after(() => clearInterval(drip));

  await assertAnsweredAtOnce(bridge);
  await until(() => drips > 0, 'a byte dripped on every sender');
  await assertAnsweredAtOnce(bridge);
  const texts = await withTimeout(Promise.all(answers), 'the slow senders being let go');
  for (const text of texts) assert.match(text, /^HTTP\/1\.1 408 /);
  await assertAnsweredAtOnce(bridge);
  assertSmall(t, bridge);
});

test('40 readers that never read their 4 MB read_file answers lose them; the bridge stays small', { timeout: 600_000 }, async (t) => {
  const bridge = await startBridge(t, { env: { TARN2_BRIDGE_TEST_LIMITS: kSmallLimits } });
  const file = path.join(bridge.home, 'four-mb.bin');
  writeFileSync(file, randomBytes(4 * 1024 * 1024));
  const body = JSON.stringify({ path: file });
  const sockets = [];
  t.after(() => sockets.forEach((s) => s.destroy()));
  for (let i = 0; i < 40; i += 1) {
    const socket = await connect(bridge);
    socket.on('error', () => {});
    socket.write(head(bridge, 'POST /invoke/read_file HTTP/1.1', `Content-Length: ${body.length}\r\n`) + body);
    sockets.push(socket);
  }
  // Nothing is read until the bridge has had to decide: the sockets fill and stall.
  sockets.forEach((s) => s.pause());
  await until(() => sockets.every((s) => letGo(bridge, s)), 'the bridge to give up on the stalled readers');
  const received = await withTimeout(
    Promise.all(
      sockets.map((s) => {
        let bytes = 0;
        s.on('data', (chunk) => {
          bytes += chunk.length;
        });
        const closed = new Promise((resolve) => s.once('close', () => resolve(bytes)));
        s.resume();
        return closed;
      }),
    ),
    'the stalled readers being let go',
  );
  // Each answer is about 14 MB of JSON; a reader let go has only part of it.
  for (const bytes of received) assert.ok(bytes < 14 * 1024 * 1024, `${bytes} bytes`);
  await assertAnsweredAtOnce(bridge);
  // What is held no longer grows with the number of such readers (it came to 1.3 GB for
  // these 40): only the answers made while the first ones wait out their last second, each
  // held once while it is handed to its connection (about 390 MB seen here).
  const peak = peakMemoryMb(bridge.pid);
  t.diagnostic(`peak memory of the bridge: ${peak.toFixed(0)} MB`);
  assert.ok(peak < 600, `peak ${peak.toFixed(0)} MB`);
});
