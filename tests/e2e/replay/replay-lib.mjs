// Replays recorded invocations against a fresh tarn2-bridge, session by session,
// and gives back each reply exactly as the bridge wrote it (the HTTP body).
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

function post(port, token, command, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method: 'POST',
        path: `/invoke/${command}`,
        headers: { 'Content-Type': 'application/json', 'X-Tarn-Token': token },
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      },
    );
    req.on('error', reject);
    req.end(Buffer.from(body, 'utf8'));
  });
}

/** Starts the bridge with an empty home; resolves with { port, token, stop }. */
export async function freshBridge(executable) {
  const home = await mkdtemp(path.join(tmpdir(), 'tarn2-replay-home-'));
  const child = spawn(executable, ['--port', '0'], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), LANG: 'C.UTF-8', LANGUAGE: '', LC_ALL: '' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const line = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`tarn2-bridge ended (${code}) before printing its address`)));
    readline.createInterface({ input: child.stdout }).once('line', resolve);
  });
  const [, port, token] = /:(\d+)\/\?token=(\w+)/.exec(line);
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      await new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGTERM');
      });
    }
    await rm(home, { recursive: true, force: true });
  };
  return { port: Number(port), token, stop };
}

/** Replays `entries` ({command, body}) in order in one fresh bridge; resolves with the replies. */
export async function replaySession(executable, entries) {
  const bridge = await freshBridge(executable);
  try {
    const replies = [];
    for (const e of entries) replies.push(await post(bridge.port, bridge.token, e.command, e.body));
    return replies;
  } finally {
    await bridge.stop();
  }
}
