// The desktop shell's transport: calls go through the web view's message handler
// with the page's secret, which only the script injected into our own top frame
// knows; replies, events and channel messages come back as calls of
// `window.__tarnBackend`, which the back end runs in the page.

import { argsText, type JsonArgs, type TransportFactory } from './transport';

export interface MessageHandler {
  postMessage(message: string): void;
}

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

/** `target` is the page's window; `handler` the web view's "tarn" message handler. */
export function gtkTransport(target: object, handler: MessageHandler, nonce: string): TransportFactory {
  return (deliverEvent, deliverChannel) => {
    const pending = new Map<number, Pending>();
    let nextId = 1;
    Object.defineProperty(target, '__tarnBackend', {
      value: Object.freeze({
        reply: (id: number, ok: boolean, value: unknown) => {
          const p = pending.get(id);
          if (!p) return;
          pending.delete(id);
          if (ok) p.resolve(value);
          else p.reject(value);
        },
        event: deliverEvent,
        channel: deliverChannel,
      }),
      writable: false,
      configurable: false,
    });
    const send = (message: (id: number) => string): Promise<unknown> =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        handler.postMessage(message(id));
      });
    const call = (command: string, args: unknown) => send((id) => JSON.stringify({ nonce, id, command, args }));
    // The same message with the arguments' text put in as it is, in the same key order. The
    // message handler takes text, so bytes are read back into text first; the result comes
    // back already read, as every reply does.
    const callText = async (command: string, args: JsonArgs) => {
      const argsJson = argsText(args);
      const value = await send((id) => `{"nonce":${JSON.stringify(nonce)},"id":${id},"command":${JSON.stringify(command)},"args":${argsJson}}`);
      return { value };
    };
    return { call, callText, open: () => Promise.resolve() };
  };
}
