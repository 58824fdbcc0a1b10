// The global interface both shells put into every page before its own scripts run,
// `window.__tarn`: invoke, listen, emitTo, Channel, the calling window's operations,
// clipboard text and dragging files out. The page reaches it only through
// app/ipc.ts; the transport underneath decides which shell carries the calls.

import type { DeliverChannel, DeliverEvent, JsonArgs, JsonReply, Transport, TransportFactory } from './transport';

export interface TarnEvent {
  event: string;
  payload: unknown;
}

export type Handler = (event: TarnEvent) => void;

/** A progress channel: serialised as its id, fed in index order whatever order messages arrive in. */
export interface TarnChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
  deliver(index: number, message: unknown): void;
}

export function createTarn(windowLabel: string, makeTransport: TransportFactory) {
  const listeners = new Map<string, Set<Handler>>();
  const channels = new Map<number, TarnChannel>();
  let nextChannel = 1;

  class Channel implements TarnChannel {
    readonly id: number;
    onmessage: (message: unknown) => void = () => {};
    private next = 0;
    private readonly pending = new Map<number, unknown>();

    constructor() {
      this.id = nextChannel++;
      channels.set(this.id, this);
    }

    toJSON(): string {
      return `__CHANNEL__:${this.id}`;
    }

    deliver(index: number, message: unknown): void {
      this.pending.set(index, message);
      while (this.pending.has(this.next)) {
        const m = this.pending.get(this.next);
        this.pending.delete(this.next);
        this.next += 1;
        this.onmessage(m);
      }
    }
  }

  const deliverEvent: DeliverEvent = (event, payload) => {
    for (const handler of Array.from(listeners.get(event) ?? [])) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const deliverChannel: DeliverChannel = (id, index, message) => {
    channels.get(id)?.deliver(index, message);
  };
  const transport: Transport = makeTransport(deliverEvent, deliverChannel);

  const invoke = (command: string, args?: unknown): Promise<unknown> =>
    transport.call(command, args === undefined ? {} : args);

  // Arguments already written as JSON text or its bytes (a long list) go through without a
  // tree, and the reply comes back as the shell received it.
  const invokeJson = (command: string, args: JsonArgs): Promise<JsonReply> => transport.callText(command, args);
  const keepJsonPieces = (pieces: readonly Uint8Array<ArrayBuffer>[]): void => transport.keepPieces?.(pieces);

  const listen = async (event: string, handler: Handler): Promise<() => void> => {
    const id = await invoke('event.listen', { event });
    await transport.open();
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    handlers.add(handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      listeners.get(event)?.delete(handler);
      invoke('event.unlisten', { event, id }).catch(() => {});
    };
  };

  const emitTo = async (label: string, event: string, payload?: unknown): Promise<void> => {
    await invoke('event.emit_to', { target: label, event, payload: payload === undefined ? null : payload });
  };

  const currentWindow = Object.freeze({
    label: windowLabel,
    title: () => invoke('window.title'),
    setTitle: (title: string) => invoke('window.set_title', { title }),
    isMaximized: () => invoke('window.is_maximized'),
    unmaximize: () => invoke('window.unmaximize'),
    setSize: (width: number, height: number) => invoke('window.set_size', { width, height }),
    destroy: () => invoke('window.destroy'),
    onCloseRequested: (handler: Handler) => listen('window:close-requested', handler),
    onDragDrop: (handler: Handler) => listen('window:drag-drop', handler),
    onDragEnter: (handler: Handler) => listen('window:drag-enter', handler),
    onDragLeave: (handler: Handler) => listen('window:drag-leave', handler),
  });
  const clipboard = Object.freeze({
    readText: () => invoke('clipboard.read_text'),
    writeText: (text: string) => invoke('clipboard.write_text', { text }),
  });
  const startDrag = (paths: string[]) => invoke('drag.start', { paths });

  return Object.freeze({
    invoke,
    invokeJson,
    keepJsonPieces,
    listen,
    emitTo,
    Channel,
    windowLabel,
    window: currentWindow,
    clipboard,
    startDrag,
  });
}

/** Puts the interface on `target` (the page's window) for good: it cannot be replaced. */
export function installTarn(target: object, windowLabel: string, makeTransport: TransportFactory): void {
  Object.defineProperty(target, '__tarn', {
    value: createTarn(windowLabel, makeTransport),
    writable: false,
    configurable: false,
  });
}
