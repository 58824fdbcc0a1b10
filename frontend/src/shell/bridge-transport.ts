// The loopback bridge's transport: calls go over POST /invoke, events arrive over
// one event stream per page. Scripts the back end runs in the page arrive as
// "eval" frames, which no page can send, since pages only send "message" frames
// through emitTo.

import type { TransportFactory } from './transport';

/** The part of an EventSource that the transport uses. */
export interface EventStream {
  onopen: ((event: Event) => void) | null;
  onmessage: ((message: MessageEvent) => void) | null;
  addEventListener(type: 'eval', listener: (message: MessageEvent) => void): void;
}

/** What the transport uses of the page's environment (the browser's, unless a test gives its own). */
export interface BridgeServices {
  fetch: (url: string, init: RequestInit) => Promise<{ json(): Promise<unknown> }>;
  openStream: (url: string) => EventStream;
  evaluate: (script: string) => void;
}

export function browserServices(): BridgeServices {
  return {
    fetch: (url, init) => fetch(url, init),
    openStream: (url) => new EventSource(url),
    // Indirect, so that the script runs in the page's global scope.
    evaluate: (script) => {
      (0, eval)(script);
    },
  };
}

type Reply = { ok: unknown } | { err: unknown };

export function bridgeTransport(windowLabel: string, services: BridgeServices): TransportFactory {
  return (deliverEvent, deliverChannel) => {
    const post = async (path: string, body: string): Promise<Reply> => {
      const response = await services.fetch(path, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', 'X-Tarn-Window': windowLabel },
        body,
      });
      return (await response.json()) as Reply;
    };

    let opened: Promise<void> | null = null;
    const open = (): Promise<void> => {
      if (opened) return opened;
      opened = new Promise((resolve) => {
        const source = services.openStream('/events?window=' + encodeURIComponent(windowLabel));
        source.onopen = () => resolve();
        source.addEventListener('eval', (m) => services.evaluate(JSON.parse(m.data) as string));
        source.onmessage = (m) => {
          const e = JSON.parse(m.data) as { event: string; payload: unknown };
          if (e.event === '__channel__') {
            const p = e.payload as { id: number; index: number; message: unknown };
            deliverChannel(p.id, p.index, p.message);
            return;
          }
          deliverEvent(e.event, e.payload);
        };
      });
      return opened;
    };

    // The stream is open before the first call, so that what the back end does in
    // answer to it (a script to run, an event) cannot arrive before the page listens.
    const callText = async (command: string, argsJson: string): Promise<unknown> => {
      await open();
      const reply = await post('/invoke/' + encodeURIComponent(command), argsJson);
      if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return (reply as { ok: unknown }).ok;
      throw (reply as { err: unknown }).err;
    };
    const call = (command: string, args: unknown): Promise<unknown> => callText(command, JSON.stringify(args === undefined ? {} : args));
    return { call, callText, open };
  };
}
