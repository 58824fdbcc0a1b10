import { describe, expect, it, vi } from 'vitest';

import { bridgeTransport, type BridgeServices, type EventStream } from './bridge-transport';

class FakeStream implements EventStream {
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((message: MessageEvent) => void) | null = null;
  evalListener: ((message: MessageEvent) => void) | null = null;
  constructor(readonly url: string) {}
  addEventListener(_type: 'eval', listener: (message: MessageEvent) => void): void {
    this.evalListener = listener;
  }
  message(data: unknown) {
    this.onmessage?.({ data: JSON.stringify(data) } as MessageEvent);
  }
}

function setUp(reply: unknown = { ok: 'ja' }) {
  const order: string[] = [];
  const streams: FakeStream[] = [];
  const requests: { url: string; init: RequestInit }[] = [];
  const services: BridgeServices = {
    fetch: vi.fn(async (url: string, init: RequestInit) => {
      order.push('fetch');
      requests.push({ url, init });
      const text = typeof reply === 'string' ? reply : JSON.stringify(reply);
      return { text: async () => text, blob: async () => new Blob([text]) };
    }),
    openStream: (url) => {
      order.push('stream');
      const stream = new FakeStream(url);
      streams.push(stream);
      // The stream opens a moment later, as a real one does.
      setTimeout(() => stream.onopen?.(new Event('open')), 0);
      return stream;
    },
    evaluate: vi.fn(),
  };
  const events: [string, unknown][] = [];
  const channel: [number, number, unknown][] = [];
  const transport = bridgeTransport({ window: 'help window', token: 'c0ffee' }, services)(
    (e, p) => events.push([e, p]),
    (id, index, message) => channel.push([id, index, message]),
  );
  return { transport, services, order, streams, requests, events, channel };
}

describe('bridgeTransport', () => {
  it('opens the event stream before the first call and posts the call as JSON with the token', async () => {
    const t = setUp();
    await expect(t.transport.call('window.set_title', { title: '<img src=x onerror=alert(1)>' })).resolves.toBe('ja');
    await t.transport.call('get_os_locale', {});
    expect(t.order).toEqual(['stream', 'fetch', 'fetch']);
    expect(t.streams[0]?.url).toBe('/events?window=help%20window');
    expect(t.requests[0]?.url).toBe('/invoke/window.set_title');
    expect(t.requests[0]?.init).toMatchObject({
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Tarn-Window': 'help window', 'X-Tarn-Token': 'c0ffee' },
      body: '{"title":"<img src=x onerror=alert(1)>"}',
    });
  });

  it('posts arguments given as text or bytes as they are, and hands the result over as its bytes', async () => {
    const result = '{"b":{"visible":true},"a":[1, "}☃"]}';
    const t = setUp(`{"ok":${result}}`);
    const text = '{"files":[["b",{"name":"<img src=x onerror=alert(1)> \u2028 ☃"}],["a",{}]],"files2":1}';
    const reply = await t.transport.callText('filter_file_list', text);
    expect(reply).toEqual({ bytes: new TextEncoder().encode(result) });
    expect(t.requests[0]?.init.body).toBe(text);
    const bytes = new TextEncoder().encode(text);
    await t.transport.callText('filter_file_list', bytes);
    const body = t.requests[1]?.init.body;
    expect(body).toBeInstanceOf(Blob);
    expect(new Uint8Array(await (body as Blob).arrayBuffer())).toEqual(bytes);
    // The bridge answers a call without its token header with 403, whatever cookie it has.
    for (const r of t.requests) expect(r.init.headers).toMatchObject({ 'X-Tarn-Token': 'c0ffee' });
  });

  it('waits for the stream before the first text call, and later sends within the call', async () => {
    const t = setUp();
    const first = t.transport.callText('filter_file_list', '{}');
    expect(t.order).toEqual(['stream']);
    await first;
    void t.transport.callText('filter_file_list', '{"a":1}');
    expect(t.requests.map((r) => r.init.body)).toEqual(['{}', '{"a":1}']);
  });

  it('sends pieces of arguments as the bytes they hold, from what it kept of their buffer, cut where needed', async () => {
    const t = setUp(`{"ok":{}}`);
    const buffer = new Uint8Array(200_000).map((_, i) => 32 + (i % 90));
    const head = new TextEncoder().encode('{"files":[');
    const tail = new TextEncoder().encode(']}');
    const piece = (from: number, to: number) => buffer.subarray(from, to);
    const sent = async () => new Uint8Array(await (t.requests.at(-1)!.init.body as Blob).arrayBuffer());
    const joined = (...pieces: Uint8Array[]) => new Uint8Array(pieces.flatMap((p) => [...p]));
    t.transport.keepPieces!([piece(60_000, 130_000)]);
    // What was kept, before and beyond it (more kept), across kept places, small pieces beside them.
    const cases: Array<[string, Uint8Array<ArrayBuffer>[]]> = [
      ['the kept piece', [head, piece(60_000, 130_000), tail]],
      ['before and beyond it', [head, piece(1, 150_000), tail]],
      ['across both', [head, piece(70_000, 120_000), piece(199_990, 200_000), tail]],
      ['a short piece', [head, piece(5, 60), tail]],
      ['the whole buffer', [head, piece(0, 200_000), tail]],
    ];
    for (const [what, pieces] of cases) {
      await t.transport.callText('filter_file_list', pieces);
      expect(await sent(), what).toEqual(joined(...pieces));
    }
    // What goes out is what was kept (pieces are never written again once handed over).
    const before = joined(head, piece(0, 200_000), tail);
    buffer.fill(33, 0, 200_000);
    await t.transport.callText('filter_file_list', [head, piece(0, 200_000), tail]);
    expect(await sent()).toEqual(before);
  });

  it('reads replies in any other shape whole', async () => {
    await expect(setUp('{ "ok": 1 }').transport.callText('x', '{}')).resolves.toEqual({ value: 1 });
    await expect(setUp('{"err":"Command x not found"}').transport.callText('x', '{}')).rejects.toBe('Command x not found');
  });

  it('escapes the command in the path and rejects with the error text', async () => {
    const t = setUp({ err: 'Command a/../b not found' });
    await expect(t.transport.call('a/../b', {})).rejects.toBe('Command a/../b not found');
    expect(t.requests[0]?.url).toBe('/invoke/a%2F..%2Fb');
  });

  it('hands events, channel messages and scripts from the stream to the page', async () => {
    const t = setUp();
    await t.transport.open();
    await t.transport.open();
    expect(t.streams).toHaveLength(1);
    const stream = t.streams[0]!;
    stream.message({ event: 'open-files', payload: ['/a.trn2'] });
    stream.message({ event: '__channel__', payload: { id: 3, index: 0, message: { done: 1 } } });
    stream.evalListener?.({ data: JSON.stringify('document.title = "x"') } as MessageEvent);
    expect(t.events).toEqual([['open-files', ['/a.trn2']]]);
    expect(t.channel).toEqual([[3, 0, { done: 1 }]]);
    expect(t.services.evaluate).toHaveBeenCalledWith('document.title = "x"');
  });
});
