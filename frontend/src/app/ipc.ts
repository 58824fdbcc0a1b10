// The one door to the shell. The desktop window and the loopback bridge both inject
// `window.__tarn` before any page script runs; everything else in the page goes
// through the functions below, so no component knows which shell it runs in. They take
// only the command and event names of commands.ts, with their argument and reply types.

import type { JsonArgs, JsonReply } from '../shell/transport';
import type { CommandArgs, CommandName, CommandResult, EventMap, EventName, JsonCommandName } from './commands';

export type { JsonArgs, JsonReply };

export interface TarnEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: TarnEvent<T>) => void;

export type UnlistenFn = () => void;

/** A progress channel: passed as an argument value, the back end sends it ordered messages. */
export interface Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  toJSON(): string;
}

interface TarnGlobal {
  invoke(command: string, args?: object): Promise<unknown>;
  invokeJson(command: string, args: JsonArgs): Promise<JsonReply>;
  keepJsonPieces?(pieces: readonly Uint8Array<ArrayBuffer>[]): void;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
  emitTo(windowLabel: string, event: string, payload: unknown): Promise<void>;
  Channel: new () => Channel<unknown>;
}

declare global {
  interface Window {
    __tarn?: TarnGlobal;
  }
}

function shell(): TarnGlobal {
  const tarn = window.__tarn;
  if (!tarn) {
    throw new Error('The shell interface window.__tarn is missing');
  }
  return tarn;
}

/** No argument for a command that takes none, else its argument record. */
type ArgsOf<K extends CommandName> = CommandArgs<K> extends undefined ? [] : [args: CommandArgs<K>];

/**
 * Runs a back-end command. Resolves with its result; rejects with the error string
 * exactly as the back end wrote it.
 */
export async function invoke<K extends CommandName>(command: K, ...args: ArgsOf<K>): Promise<CommandResult<K>> {
  const tarn = shell();
  const given = args[0] as object | undefined;
  return (await (given === undefined ? tarn.invoke(command) : tarn.invoke(command, given))) as CommandResult<K>;
}

/**
 * Runs a back-end command whose arguments are already written as the text of a JSON
 * object (or its UTF-8 bytes), so that a long list goes out without being built as objects
 * first. The result comes back as the shell received it (its text, or the result itself):
 * the caller reads it, as much of it as it needs.
 */
export function invokeJson(command: JsonCommandName, args: JsonArgs): Promise<JsonReply> {
  return shell().invokeJson(command, args);
}

/**
 * Hands over ahead, while the page is idle, pieces of the arguments of `invokeJson` calls to
 * come (bytes never written again), so that a shell that copies them before sending does it
 * now rather than within the call.
 */
export function keepJsonPieces(pieces: readonly Uint8Array<ArrayBuffer>[]): void {
  // Only a help to the shell, asked for from idle turns: where no window is left (a page
  // being torn down, a test without one), there is nothing to hand them to.
  if (typeof window === 'undefined') return;
  window.__tarn?.keepJsonPieces?.(pieces);
}

/** Subscribes to an event sent to this window; the promise gives the function that ends it. */
export async function listen<E extends EventName>(
  event: E,
  handler: EventHandler<EventMap[E]>,
): Promise<UnlistenFn> {
  return shell().listen(event, handler as EventHandler);
}

/** Sends an event to another window by its label. */
export async function emitTo<E extends EventName>(windowLabel: string, event: E, payload: EventMap[E]): Promise<void> {
  return shell().emitTo(windowLabel, event, payload);
}

/** Makes a channel whose messages go to `onmessage`; pass it as an argument value. */
export function createChannel<T>(onmessage: (message: T) => void): Channel<T> {
  const channel = new (shell().Channel)() as Channel<T>;
  channel.onmessage = onmessage;
  return channel;
}

/** The text to show for a rejected invoke: back-end errors are already strings. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

interface ShellExtras {
  clipboard?: { writeText(text: string): Promise<unknown> };
  startDrag?: (paths: string[]) => Promise<unknown>;
}

/** Writes text to the system clipboard through the shell. */
export async function writeClipboardText(text: string): Promise<void> {
  const clipboard = (shell() as unknown as ShellExtras).clipboard;
  if (!clipboard) throw new Error('The shell offers no clipboard');
  await clipboard.writeText(text);
}

/** Runs the system's drag of these files out of the window; settles when it has ended. */
export async function startFileDrag(paths: string[]): Promise<void> {
  const start = (shell() as unknown as ShellExtras).startDrag;
  if (!start) throw new Error('The shell cannot drag files out');
  await start(paths);
}
