import { afterEach, describe, expect, it, vi } from 'vitest';
import { createChannel, emitTo, errorText, invoke as typedInvoke, listen as typedListen } from './ipc';

// The door itself, under names the page never sends: the command list's types stay out of it.
const invoke = typedInvoke as (command: string, args?: object) => Promise<unknown>;
const listen = typedListen as (event: string, handler: (event: unknown) => void) => Promise<() => void>;

class FakeChannel {
  static next = 1;
  readonly id = FakeChannel.next++;
  onmessage: (message: unknown) => void = () => {};
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

function installShell() {
  const fake = {
    invoke: vi.fn(async (command: string, args?: object): Promise<unknown> => {
      if (command === 'fails') throw 'Command fails is not available yet';
      return { command, args };
    }),
    invokeJson: vi.fn(async () => ({ value: null })),
    listen: vi.fn(async () => unlisten),
    emitTo: vi.fn(async () => {}),
    Channel: FakeChannel,
  };
  const unlisten = vi.fn();
  window.__tarn = fake;
  return { fake, unlisten };
}

afterEach(() => {
  delete window.__tarn;
});

describe('ipc', () => {
  it('passes the command and its arguments through and resolves with the result', async () => {
    const { fake } = installShell();
    await expect(invoke('get_settings', { key: 'x' })).resolves.toEqual({
      command: 'get_settings',
      args: { key: 'x' },
    });
    await invoke('get_os_locale');
    expect(fake.invoke).toHaveBeenLastCalledWith('get_os_locale');
  });

  it('rejects with the back end error string unchanged', async () => {
    installShell();
    const error = await invoke('fails').catch((e: unknown) => e);
    expect(error).toBe('Command fails is not available yet');
    expect(errorText(error)).toBe('Command fails is not available yet');
  });

  it('rejects, without throwing synchronously, when the page runs outside a shell', async () => {
    const call = invoke('get_os_locale');
    await expect(call).rejects.toThrow('window.__tarn is missing');
  });

  it('delegates listen and emitTo and hands back the unlisten function', async () => {
    const { fake, unlisten } = installShell();
    const handler = vi.fn();
    const stop = await listen('settings-changed', handler);
    expect(fake.listen).toHaveBeenCalledWith('settings-changed', handler);
    stop();
    expect(unlisten).toHaveBeenCalledOnce();

    await emitTo('help', 'theme-changed', { theme: 'light' });
    expect(fake.emitTo).toHaveBeenCalledWith('help', 'theme-changed', { theme: 'light' });
  });

  it('makes a shell channel that serialises to its marker and delivers messages', async () => {
    const { fake } = installShell();
    const received: number[] = [];
    const channel = createChannel<number>((n) => received.push(n));
    expect(channel).toBeInstanceOf(FakeChannel);
    channel.onmessage(7);
    expect(received).toEqual([7]);
    await invoke('analyze', { onProgress: channel });
    const sent = fake.invoke.mock.lastCall?.[1];
    expect(JSON.parse(JSON.stringify(sent))).toEqual({ onProgress: `__CHANNEL__:${channel.id}` });
  });
});

// The command list is enforced where the page is type-checked (the build runs tsc before it
// bundles): each call below must stay an error, or tsc fails on an unused directive.
export function callsOutsideTheCommandList(): void {
  // @ts-expect-error a command the list does not name
  void typedInvoke('no_such_command');
  // @ts-expect-error an argument the command does not take
  void typedInvoke('open_folder', { folder: '/x' });
  // @ts-expect-error a command that takes arguments, called without
  void typedInvoke('load_trn2_file');
  // @ts-expect-error an event the list does not name
  void typedListen('no-such-event', () => {});
}
