// Playback errors as the user meets them: one of four kinds, chosen by the error code that
// the back end put in its error payload (never by reading its display text, which may be
// in any language), and the message shown in the toast and on the row.

import { backendErrorText, t } from '../app/i18n';

export type PlaybackErrorType = 'file-not-found' | 'permission-denied' | 'decode-failed' | 'unknown';

export interface PlaybackErrorRecord {
  type: PlaybackErrorType;
  message: string;
  fileId: string | null;
}

const kTypeKeys: Record<PlaybackErrorType, string> = {
  'file-not-found': 'playbackError.fileNotFound',
  'permission-denied': 'playbackError.permissionDenied',
  'decode-failed': 'playbackError.decodeFailed',
  unknown: 'playbackError.unknown',
};

// The codes that say what went wrong with the file itself; every other code (device,
// command channel, engine state) is no fault of the file and stays "unknown".
const kCodeTypes: Readonly<Record<string, PlaybackErrorType>> = {
  'rustError.file.sourceNotFound': 'file-not-found',
  'rustError.file.dirNotFound': 'file-not-found',
  'rustError.file.open': 'permission-denied',
  'rustError.file.read': 'permission-denied',
  'rustError.audio.headerParse': 'decode-failed',
  'rustError.audio.parse': 'decode-failed',
  'rustError.audio.decode': 'decode-failed',
  'rustError.audio.readerCreate': 'decode-failed',
  'rustError.audio.compressedReaderCreate': 'decode-failed',
  'rustError.playback.load': 'decode-failed',
};

/** The code of an error payload {"code", "detail"}; null for any other error. */
export function errorCode(error: unknown): string | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : null;
  if (text === null || !text.startsWith('{')) return null;
  try {
    const payload = JSON.parse(text) as { code?: unknown };
    return typeof payload.code === 'string' ? payload.code : null;
  } catch {
    return null;
  }
}

export function classifyError(error: unknown): PlaybackErrorType {
  const code = errorCode(error);
  return (code !== null && kCodeTypes[code]) || 'unknown';
}

export function playbackErrorTypeText(type: PlaybackErrorType): string {
  return t(kTypeKeys[type]);
}

/** The last component of a path, split at either separator. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/**
 * The shown message: the kind's text and the file name, or for an error of no known kind
 * the back end's own text (decoded from its payload).
 */
export function playbackErrorMessage(type: PlaybackErrorType, error: unknown, fileName: string): string {
  if (type === 'unknown') return backendErrorText(error);
  return `${playbackErrorTypeText(type)}: ${fileName}`;
}
