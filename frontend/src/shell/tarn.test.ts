import { describe, expect, it, vi } from 'vitest';

import { createTarn, installTarn } from './tarn';
import type { DeliverChannel, DeliverEvent } from './transport';

type Tarn = ReturnType<typeof createTarn>;

// A transport that answers every call from a table and hands out the delivery functions.
function fakeShell(answers: Record<string, unknown> = {}) {
  let deliverEvent: DeliverEvent = () => {};
  let deliverChannel: DeliverChannel = () => {};
  const calls: [string, unknown][] = [];
  const open = vi.fn(async () => {});
  const tarn = createTarn('main', (event, channel) => {
    deliverEvent = event;
    deliverChannel = channel;
    return {
      call: async (command, args) => {
        calls.push([command, args]);
        if (command === 'fails') throw 'Command fails not found';
        return answers[command] ?? null;
      },
      callText: async (command, argsJson) => {
        calls.push([command, argsJson]);
        return { value: answers[command] ?? null };
      },
      open,
    };
  });
  return {
    tarn,
    calls,
    open,
    event: (e: string, p: unknown) => deliverEvent(e, p),
    channel: (...a: Parameters<DeliverChannel>) => deliverChannel(...a),
  };
}

describe('invoke', () => {
  it('sends {} for missing arguments and passes answers and error texts through', async () => {
    const shell = fakeShell({ get_os_locale: 'ja' });
    await expect(shell.tarn.invoke('get_os_locale')).resolves.toBe('ja');
    await shell.tarn.invoke('is_directory', { path: '/a' });
    await expect(shell.tarn.invoke('fails')).rejects.toBe('Command fails not found');
    await expect(shell.tarn.invokeJson('get_os_locale', '{"a":1}')).resolves.toEqual({ value: 'ja' });
    expect(shell.calls).toEqual([
      ['get_os_locale', {}],
      ['is_directory', { path: '/a' }],
      ['fails', {}],
      ['get_os_locale', '{"a":1}'],
    ]);
  });
});

describe('Channel', () => {
  it('is sent as its id and hands messages over in index order', () => {
    const shell = fakeShell();
    const first = new shell.tarn.Channel();
    const second = new shell.tarn.Channel();
    expect(second.id).toBe(first.id + 1);
    expect(JSON.stringify({ onEvent: second })).toBe(`{"onEvent":"__CHANNEL__:${second.id}"}`);

    const seen: unknown[] = [];
    second.onmessage = (m) => seen.push(m);
    shell.channel(second.id, 2, 'c');
    shell.channel(second.id, 0, 'a');
    expect(seen).toEqual(['a']);
    shell.channel(second.id, 1, 'b');
    shell.channel(999, 0, 'to no channel');
    expect(seen).toEqual(['a', 'b', 'c']);
  });
});

describe('listen', () => {
  it('registers with the back end, opens the transport and delivers until unlistened', async () => {
    const shell = fakeShell({ 'event.listen': 41 });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await shell.tarn.listen('open-files', () => {
      throw new Error('a faulty handler');
    });
    const unlisten = await shell.tarn.listen('open-files', (e) => seen.push(e));
    expect(shell.open).toHaveBeenCalled();

    shell.event('open-files', ['/a.trn2']);
    shell.event('other', 1);
    expect(seen).toEqual([{ event: 'open-files', payload: ['/a.trn2'] }]);
    expect(errors).toHaveBeenCalledTimes(1);

    unlisten();
    unlisten();
    shell.event('open-files', ['/b.trn2']);
    expect(seen).toHaveLength(1);
    await Promise.resolve();
    expect(shell.calls.filter(([c]) => c === 'event.unlisten')).toEqual([
      ['event.unlisten', { event: 'open-files', id: 41 }],
    ]);
    errors.mockRestore();
  });
});

describe('window, clipboard and drag operations', () => {
  it.each([
    ['emitTo', (t: Tarn) => t.emitTo('help', 'theme', undefined), 'event.emit_to', { target: 'help', event: 'theme', payload: null }],
    ['title', (t: Tarn) => t.window.title(), 'window.title', {}],
    ['setTitle', (t: Tarn) => t.window.setTitle('<b>x</b>'), 'window.set_title', { title: '<b>x</b>' }],
    ['setSize', (t: Tarn) => t.window.setSize(1200, 800), 'window.set_size', { width: 1200, height: 800 }],
    ['destroy', (t: Tarn) => t.window.destroy(), 'window.destroy', {}],
    ['writeText', (t: Tarn) => t.clipboard.writeText('a'), 'clipboard.write_text', { text: 'a' }],
    ['startDrag', (t: Tarn) => t.startDrag(['/a.wav']), 'drag.start', { paths: ['/a.wav'] }],
    ['onDragDrop', (t: Tarn) => t.window.onDragDrop(() => {}), 'event.listen', { event: 'window:drag-drop' }],
  ])('%s calls %s', async (_name, run, command, args) => {
    const shell = fakeShell();
    await run(shell.tarn);
    expect(shell.calls[0]).toEqual([command, args]);
  });
});

describe('installTarn', () => {
  it('puts a frozen interface on the window that no page script can replace', () => {
    const target: Record<string, unknown> = {};
    installTarn(target, 'help', () => ({ call: async () => null, callText: async () => ({ value: null }), open: async () => {} }));
    const tarn = target['__tarn'] as Tarn;
    expect(tarn.windowLabel).toBe('help');
    expect(tarn.window.label).toBe('help');
    expect(Object.isFrozen(tarn)).toBe(true);
    expect(Object.isFrozen(tarn.window)).toBe(true);
    expect(() => {
      target['__tarn'] = {};
    }).toThrow(TypeError);
    expect(() => Object.defineProperty(target, '__tarn', { value: {} })).toThrow(TypeError);
    expect(target['__tarn']).toBe(tarn);
  });
});
