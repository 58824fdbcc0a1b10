// What a shell carries between the page and the back end. The global interface is
// the same in both shells; only this part differs.

/** Hands an event sent to this window to the page's listeners. */
export type DeliverEvent = (event: string, payload: unknown) => void;

/** Hands one numbered message to a progress channel of this page. */
export type DeliverChannel = (id: number, index: number, message: unknown) => void;

export interface Transport {
  /** Runs a command; resolves with its result, rejects with its error text. */
  call(command: string, args: unknown): Promise<unknown>;
  /** The same, with the arguments already written as JSON text (a JSON object). */
  callText(command: string, argsJson: string): Promise<unknown>;
  /** Resolves once events sent to this window can reach the page. */
  open(): Promise<void>;
}

export type TransportFactory = (deliverEvent: DeliverEvent, deliverChannel: DeliverChannel) => Transport;
