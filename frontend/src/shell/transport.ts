// What a shell carries between the page and the back end. The global interface is
// the same in both shells; only this part differs.

/** Hands an event sent to this window to the page's listeners. */
export type DeliverEvent = (event: string, payload: unknown) => void;

/** Hands one numbered message to a progress channel of this page. */
export type DeliverChannel = (id: number, index: number, message: unknown) => void;

/**
 * A command's arguments already written as the text of a JSON object, or as its UTF-8 bytes
 * (in one piece or in pieces that follow each other). Bytes given in pieces are never written
 * again once handed over (a shell may keep what it made of them for a later call).
 */
export type JsonArgs = string | Uint8Array<ArrayBuffer> | readonly Uint8Array<ArrayBuffer>[];

/** The text of arguments given as bytes. */
export function argsText(args: JsonArgs): string {
  if (typeof args === 'string') return args;
  if (!Array.isArray(args)) return new TextDecoder().decode(args as Uint8Array);
  const decoder = new TextDecoder();
  let text = '';
  for (const piece of args) text += decoder.decode(piece, { stream: true });
  return text + decoder.decode();
}

/**
 * A reply as the shell received it: the result's JSON text as UTF-8 bytes where it arrives
 * as bytes (the bridge), the result itself where it arrives already read (the desktop shell).
 */
export type JsonReply = { bytes: Uint8Array } | { value: unknown };

export interface Transport {
  /** Runs a command; resolves with its result, rejects with its error text. */
  call(command: string, args: unknown): Promise<unknown>;
  /**
   * The same with the arguments already written, and the result as it arrived, so that a
   * long list goes out and comes back without being built as objects on the way.
   */
  callText(command: string, args: JsonArgs): Promise<JsonReply>;
  /**
   * Pieces of the arguments of calls to come, handed over ahead (the same rule as pieces of
   * `callText`): a shell that has to copy bytes before it sends them copies them now, while
   * the page is idle. Absent where nothing is gained.
   */
  keepPieces?(pieces: readonly Uint8Array<ArrayBuffer>[]): void;
  /** Resolves once events sent to this window can reach the page. */
  open(): Promise<void>;
}

export type TransportFactory = (deliverEvent: DeliverEvent, deliverChannel: DeliverChannel) => Transport;
