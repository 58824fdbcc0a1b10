import { describe, expect, it } from 'vitest';

import { gtkTransport } from './gtk-transport';

interface Backend {
  reply(id: number, ok: boolean, value: unknown): void;
  event(event: string, payload: unknown): void;
  channel(id: number, index: number, message: unknown): void;
}

function setUp() {
  const posted: unknown[] = [];
  const target: Record<string, unknown> = {};
  const events: [string, unknown][] = [];
  const channel: [number, number, unknown][] = [];
  const transport = gtkTransport(target, { postMessage: (m) => posted.push(JSON.parse(m)) }, 'n0nce')(
    (e, p) => events.push([e, p]),
    (id, index, message) => channel.push([id, index, message]),
  );
  const backend = target['__tarnBackend'] as Backend;
  return { transport, posted, target, backend, events, channel };
}

describe('gtkTransport', () => {
  it('signs each call with the secret and settles it by its id', async () => {
    const t = setUp();
    const first = t.transport.call('get_os_locale', {});
    const second = t.transport.call('is_directory', { path: '/x' });
    expect(t.posted).toEqual([
      { nonce: 'n0nce', id: 1, command: 'get_os_locale', args: {} },
      { nonce: 'n0nce', id: 2, command: 'is_directory', args: { path: '/x' } },
    ]);
    t.backend.reply(2, false, 'not a directory');
    t.backend.reply(1, true, 'ja');
    t.backend.reply(1, true, 'a second reply is ignored');
    t.backend.reply(7, true, 'no such call');
    await expect(first).resolves.toBe('ja');
    await expect(second).rejects.toBe('not a directory');
    await expect(t.transport.open()).resolves.toBeUndefined();
  });

  it('puts arguments given as text into the signed message as they are', async () => {
    const raw: string[] = [];
    const target: Record<string, unknown> = {};
    const transport = gtkTransport(target, { postMessage: (m) => raw.push(m) }, 'n"0nce')(() => {}, () => {});
    const answer = transport.callText('filter_file_list', '{"z":1,"a":[2]}');
    expect(raw).toEqual(['{"nonce":"n\\"0nce","id":1,"command":"filter_file_list","args":{"z":1,"a":[2]}}']);
    (target['__tarnBackend'] as Backend).reply(1, true, {});
    await expect(answer).resolves.toEqual({ value: {} });
    // Bytes go in as the text they encode.
    void transport.callText('filter_file_list', new TextEncoder().encode('{"n":"☃ \u2028"}'));
    expect(raw[1]).toBe('{"nonce":"n\\"0nce","id":2,"command":"filter_file_list","args":{"n":"☃ \u2028"}}');
  });

  it('passes events and channel messages on, and its back door cannot be replaced', () => {
    const t = setUp();
    t.backend.event('open-files', ['/a.trn2']);
    t.backend.channel(4, 0, 'm');
    expect(t.events).toEqual([['open-files', ['/a.trn2']]]);
    expect(t.channel).toEqual([[4, 0, 'm']]);
    expect(Object.isFrozen(t.backend)).toBe(true);
    expect(() => {
      t.target['__tarnBackend'] = {};
    }).toThrow(TypeError);
  });
});
