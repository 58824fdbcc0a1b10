// Builds table.jsonl from recordings of real traffic (tarn2-bridge run with
// TARN2_BRIDGE_RECORD while the page and the end-to-end tests drive it).
// Usage: node tests/e2e/replay/select.mjs <bridge> <recording files...>
//
// Only invocations whose reply depends on nothing but the invocations before
// them can be replayed in a fresh bridge. Commands that open dialogs, start
// programs, write files, export or play are never replayed (unless their
// arguments were refused, which happens before anything is done); the others
// are replayed session by session against the given bridge, and an invocation is
// kept only when its reply comes back byte for byte as recorded (those on files
// that are gone, or on times and ids, drop out). The kept set is replayed again
// until it is stable.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { replaySession } from './replay-lib.mjs';

const kNeverReplayed = new Set([
  'open_audio_file_dialog', 'open_audio_files_dialog', 'open_trn2_load_dialog', 'open_trn2_save_dialog',
  'open_export_folder_dialog', 'pick_external_editor', 'load_view_style_file', 'save_view_style_file',
  'save_trn2_file', 'start_export', 'cancel_export', 'verify_export', 'validate_audio_files_streaming',
  'show_in_file_manager', 'show_file_properties', 'open_folder', 'open_in_external_editor', 'open_help_window',
  'audio_load', 'audio_play', 'audio_resume', 'window.destroy', 'clear_db_cache',
  // Their replies carry the cache's schema version, which moves with the cache's own changes.
  'get_db_stats', 'get_db_schema_version',
  // It carries the day it was made.
  'get_license_text',
]);
const kMaxBody = 256 * 1024;

const [bridge, ...files] = process.argv.slice(2);
const sessions = [];
for (const file of files) {
  const entries = readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const picked = entries.filter((e) => {
    if (e.body.length > kMaxBody) return false;
    if (e.reply.startsWith('{"err":"invalid args') || e.reply.startsWith('{"err":"invalid JSON arguments')) return true;
    return !kNeverReplayed.has(e.command);
  });
  if (picked.length > 0) sessions.push(picked);
}

const kept = [];
for (let s = 0; s < sessions.length; ++s) {
  let entries = sessions[s];
  for (let round = 0; round < 4 && entries.length > 0; ++round) {
    const replies = await replaySession(bridge, entries);
    const same = entries.filter((e, i) => replies[i] === e.reply);
    if (same.length === entries.length) break;
    entries = same;
  }
  for (const e of entries) kept.push({ session: s, command: e.command, body: e.body, reply: e.reply });
}
const out = path.join(path.dirname(fileURLToPath(import.meta.url)), 'table.jsonl');
writeFileSync(out, kept.map((e) => JSON.stringify(e)).join('\n') + '\n');
const counts = {};
for (const e of kept) counts[e.command] = (counts[e.command] ?? 0) + 1;
console.log(`${kept.length} invocations in ${new Set(kept.map((e) => e.session)).size} sessions`, counts);
