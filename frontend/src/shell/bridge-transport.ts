// The loopback bridge's transport: calls go over POST /invoke, events arrive over
// one event stream per page. Scripts the back end runs in the page arrive as
// "eval" frames, which no page can send, since pages only send "message" frames
// through emitTo. Every call carries the run's token in its own header: the
// bridge's cookie only lets a browser fetch the pages and their event stream, so
// that another local page, which the browser would send the cookie for, can do
// nothing.

import type { JsonArgs, JsonReply, TransportFactory } from './transport';

/** The part of an EventSource that the transport uses. */
export interface EventStream {
  onopen: ((event: Event) => void) | null;
  onmessage: ((message: MessageEvent) => void) | null;
  addEventListener(type: 'eval', listener: (message: MessageEvent) => void): void;
}

/** What the transport uses of the page's environment (the browser's, unless a test gives its own). */
export interface BridgeServices {
  fetch: (url: string, init: RequestInit) => Promise<{ text(): Promise<string>; blob(): Promise<Blob> }>;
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

function readReply(text: string): unknown {
  const reply = JSON.parse(text) as Reply;
  if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return (reply as { ok: unknown }).ok;
  throw (reply as { err: unknown }).err;
}

// The bridge answers {"ok":<result>} or {"err":<text>}, the result written as the command
// wrote it: a reply that starts so is handed over as the bytes of its result.
const kOkStart = new TextEncoder().encode('{"ok":');

function replyBytes(bytes: Uint8Array): JsonReply {
  const framed = bytes.length > kOkStart.length && kOkStart.every((b, i) => bytes[i] === b) && bytes[bytes.length - 1] === 0x7d;
  if (framed) return { bytes: bytes.subarray(kOkStart.length, bytes.length - 1) };
  return { value: readReply(new TextDecoder().decode(bytes)) };
}

// Pieces shorter than this are copied into each request as they are.
const kKeptPieceMin = 64 * 1024;

/**
 * Blobs of the bytes of arguments given in pieces, by the buffer they lie in. A Blob costs the
 * page a copy of its bytes and the browser as long again to take them over; once taken over,
 * a request made of it goes out several times faster than its bytes would. Pieces never
 * change once handed over (see `JsonArgs`), so what was made of a piece's bytes serves every
 * later request that holds them: each buffer keeps blobs of the places handed over, in
 * order, one more each time a piece reaches beyond them.
 */
class KeptPieces {
  private readonly byBuffer = new WeakMap<ArrayBuffer, { start: number; end: number; blob: Blob }[]>();

  /** The piece as blobs (whole where a kept blob lies inside it, cut where it does not). */
  blobsOf(piece: Uint8Array<ArrayBuffer>): (Blob | Uint8Array<ArrayBuffer>)[] {
    if (piece.length < kKeptPieceMin) return [piece];
    const from = piece.byteOffset;
    const to = from + piece.length;
    let kept = this.byBuffer.get(piece.buffer);
    if (!kept) this.byBuffer.set(piece.buffer, (kept = []));
    const keep = (start: number, end: number, at: number) => {
      const made = { start, end, blob: new Blob([new Uint8Array(piece.buffer, start, end - start)]) };
      kept.splice(at, 0, made);
      return made;
    };
    const out: Blob[] = [];
    let at = from;
    for (let i = 0; i < kept.length && at < to; i += 1) {
      let k = kept[i]!;
      if (k.end <= at) continue;
      if (k.start > at) k = keep(at, Math.min(to, k.start), i);
      const end = Math.min(to, k.end);
      out.push(k.start === at && k.end === end ? k.blob : k.blob.slice(at - k.start, end - k.start));
      at = end;
    }
    if (at < to) out.push(keep(at, to, kept.length).blob);
    return out;
  }
}

/** What the bridge gives a page of one window. */
export interface BridgeValues {
  window: string;
  token: string;
}

export function bridgeTransport({ window: windowLabel, token }: BridgeValues, services: BridgeServices): TransportFactory {
  return (deliverEvent, deliverChannel) => {
    const kept = new KeptPieces();
    // Bytes go as a Blob: the browser then takes them as they are, where a string or an
    // array body costs the page's thread about as long again as writing them (a long
    // list's request is tens of megabytes). Pieces go as the blobs kept of them.
    const post = (path: string, body: JsonArgs) =>
      services.fetch(path, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', 'X-Tarn-Window': windowLabel, 'X-Tarn-Token': token },
        body: typeof body === 'string' ? body : new Blob(Array.isArray(body) ? body.flatMap((piece: Uint8Array<ArrayBuffer>) => kept.blobsOf(piece)) : [body as Uint8Array<ArrayBuffer>]),
      });

    let opened: Promise<void> | null = null;
    let isOpen = false;
    const open = (): Promise<void> => {
      if (opened) return opened;
      opened = new Promise((resolve) => {
        const source = services.openStream('/events?window=' + encodeURIComponent(windowLabel));
        source.onopen = () => {
          isOpen = true;
          resolve();
        };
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
    const path = (command: string) => '/invoke/' + encodeURIComponent(command);
    // Once the stream is open, the request leaves within the call: a list sent in parts has
    // its first part on the way while the page writes the next.
    // The reply is taken as a Blob and read from there: the browser then gathers it away from
    // the page's thread, which reading it straight into an ArrayBuffer keeps busy for about
    // twice as long (a long list's answer is over ten megabytes).
    const callText = (command: string, args: JsonArgs): Promise<JsonReply> => {
      const send = async () => replyBytes(new Uint8Array(await (await (await post(path(command), args)).blob()).arrayBuffer()));
      return isOpen ? send() : open().then(send);
    };
    const keepPieces = (pieces: readonly Uint8Array<ArrayBuffer>[]) => {
      for (const piece of pieces) kept.blobsOf(piece);
    };
    const call = async (command: string, args: unknown): Promise<unknown> => {
      await open();
      const response = await post(path(command), JSON.stringify(args === undefined ? {} : args));
      return readReply(await response.text());
    };
    return { call, callText, keepPieces, open };
  };
}
