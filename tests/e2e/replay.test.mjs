// Real requests recorded from the page and the tests (tests/e2e/replay/table.jsonl,
// made by replay/select.mjs), replayed session by session in a fresh bridge: every
// reply must come back byte for byte as it was recorded.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { repoRoot } from './harness.mjs';
import { replaySession } from './replay/replay-lib.mjs';

const table = readFileSync(path.join(repoRoot, 'tests/e2e/replay/table.jsonl'), 'utf8')
  .split('\n')
  .filter(Boolean)
  .map((line) => JSON.parse(line));
const sessions = new Map();
for (const entry of table) {
  if (!sessions.has(entry.session)) sessions.set(entry.session, []);
  sessions.get(entry.session).push(entry);
}
const bridge = path.resolve(repoRoot, process.env.TARN2_BRIDGE ?? 'build/src/tarn2-bridge');

test('recorded replies come back byte for byte', async () => {
  assert.ok(table.length > 0, 'the table holds recorded requests');
  for (const [session, entries] of sessions) {
    const replies = await replaySession(bridge, entries);
    entries.forEach((e, i) => {
      assert.equal(replies[i], e.reply, `session ${session}, ${e.command} ${e.body.slice(0, 200)}`);
    });
  }
});
