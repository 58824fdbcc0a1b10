// Files and folders dropped onto the window from outside: classified and listed by the
// back end, validated in the background, and handed over in portions of 50.
//
//   const stop = await setupFileDrop({ resolveTarget, onFilesDropped, ... });
//
// The module knows nothing of tabs. Each drop asks `resolveTarget` once, when it arrives,
// and every later callback of that drop carries the answer, so a drop keeps its receiver
// however long its validation runs and whatever is dropped meanwhile.
//
// The back end validates one run per progress channel. Runs of one target are queued and
// run one after the other; runs of different targets run side by side. Nothing cancels a
// run except `cancelValidationsFor` of its own target (the list was cleared). A run that
// ends without validating all its files (a broken stream, a refused command) reports the
// files left over as unreadable, and every drop restores the busy cursor when it ends.

import { configService } from '../app/config';
import { backendErrorText } from '../app/i18n';
import { createChannel, invoke, listen, type Channel, type UnlistenFn } from '../app/ipc';
import { fileNameOf, isListDocumentPath } from './format';
import type { PathEntry } from './types';
import { isOutgoingDrag } from './row-drag';
import type { ClassifiedPaths, FolderListing, InvalidFileDetail } from '../app/commands';

export type { ClassifiedPaths, FolderListing, InvalidFileDetail };

export const VALIDATION_BATCH_SIZE = 50;
export const HANDOVER_PORTION = 50;
/** How long one turn of the hand-over may run before the page gets to draw. */
export const HANDOVER_SLICE_MS = 20;
/** How often the Control key is asked while a drag is over the window. */
export const CTRL_POLL_MS = 150;

function isInvalidFileDetail(value: unknown): value is InvalidFileDetail {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.name === 'string' && typeof v.kind === 'string' && typeof v.code === 'string';
}

export interface ValidationProgress {
  validFiles: string[];
  invalidFiles?: string[];
  invalidFileDetails: InvalidFileDetail[];
  done: boolean;
  progress: number;
  total: number;
}

export interface DropHandlers<Target> {
  onDragEnter?(): void;
  onDragOver?(includeSubfolders: boolean): void;
  onDragLeave?(): void;
  onTrn2Dropped?(paths: string[]): void;
  onTrn2Ignored?(count: number): void;
  /** Fixes the receiver of one drop, asked when the drop arrives. */
  resolveTarget(): Target;
  onFilesDropped(entries: PathEntry[], includeSubfolders: boolean, target: Target): void;
  onFilesRejected?(details: InvalidFileDetail[], target: Target): void;
  onDropComplete?(target: Target): void;
  /** The drop could not be read (classification or folder listing failed). */
  onDropFailed?(message: string, target: Target): void;
}

/** Clock reading of the latest drop; the analysis queue starts a new count from it. */
export let lastDropTime: number | null = null;

export const classifyPaths = (paths: string[]) => invoke('classify_paths', { paths });
export const listAudioFilesBatch = (directories: string[], recursive: boolean) =>
  invoke('list_audio_files_batch', { directories, recursive });
export const isCtrlPressed = () => invoke('is_ctrl_pressed');
export const getFileMetadata = (path: string) => invoke('get_file_metadata', { path });

export function makeDropEntry(path: string): PathEntry {
  return { path, name: fileNameOf(path), gain: 0 };
}

// ---- the busy cursor: one count for all drops -----------------------------------------

let busyDrops = 0;

function setBusy(on: boolean): void {
  busyDrops = Math.max(0, busyDrops + (on ? 1 : -1));
  document.documentElement.classList.toggle('busy-cursor', busyDrops > 0);
}

export function busyDropCount(): number {
  return busyDrops;
}

// ---- validation runs, queued per target -------------------------------------------------

interface ValidationJob {
  target: unknown;
  start(): void;
  cancel(): void;
}

const runningJobs = new Map<unknown, ValidationJob>();
const waitingJobs = new Map<unknown, ValidationJob[]>();

function enqueueValidation(job: ValidationJob): void {
  if (!runningJobs.has(job.target)) {
    runningJobs.set(job.target, job);
    job.start();
    return;
  }
  const list = waitingJobs.get(job.target) ?? [];
  list.push(job);
  waitingJobs.set(job.target, list);
}

function validationEnded(job: ValidationJob): void {
  if (runningJobs.get(job.target) !== job) return;
  runningJobs.delete(job.target);
  const list = waitingJobs.get(job.target);
  const next = list?.shift();
  if (list && list.length === 0) waitingJobs.delete(job.target);
  if (next) {
    runningJobs.set(next.target, next);
    next.start();
  }
}

/** Stops the running and waiting validations of one target; other targets go on. */
export function cancelValidationsFor(target: unknown): void {
  const waiting = waitingJobs.get(target) ?? [];
  waitingJobs.delete(target);
  for (const job of waiting) job.cancel();
  runningJobs.get(target)?.cancel();
}

export function validationsPending(target: unknown): number {
  return (runningJobs.has(target) ? 1 : 0) + (waitingJobs.get(target)?.length ?? 0);
}

function validateDrop<Target>(
  files: string[],
  includeSubfolders: boolean,
  target: Target,
  handlers: DropHandlers<Target>,
  rejectedByListing: InvalidFileDetail[],
): void {
  const started = performance.now();
  const queue: PathEntry[] = [];
  const rejected: InvalidFileDetail[] = [...rejectedByListing];
  let pumping = false;
  let done = false;
  let cancelled = false;
  let ended = false;
  let added = 0;
  let validatedUpTo = 0;
  let channel: Channel<ValidationProgress> | null = null;

  const end = () => {
    if (ended) return;
    ended = true;
    if (!cancelled) handlers.onDropComplete?.(target);
    setBusy(false);
  };
  const pump = () => {
    // Portions of 50 as before, but as many as fit in a short slice of time per turn: the
    // browser redraws the list between turns, and one redraw per 50 rows made a drop of
    // thousands of files spend most of its time drawing.
    const sliceEnd = performance.now() + HANDOVER_SLICE_MS;
    do {
      const portion = queue.splice(0, HANDOVER_PORTION);
      if (portion.length > 0 && !cancelled) handlers.onFilesDropped(portion, includeSubfolders, target);
    } while (queue.length > 0 && performance.now() < sliceEnd);
    if (queue.length > 0) {
      setTimeout(pump, 0);
      return;
    }
    pumping = false;
    if (done) end();
  };
  const finish = () => {
    if (done) return;
    done = true;
    validationEnded(job);
    if (!cancelled) {
      // Files the back end never answered for count as unreadable, not as silently lost.
      for (const path of files.slice(validatedUpTo)) rejected.push({ name: fileNameOf(path), kind: 'cannotRead', code: 'notValidated' });
      if (rejected.length > 0) handlers.onFilesRejected?.(rejected, target);
    }
    console.info(`[DropHandler] validation: ${added} added, ${rejected.length} rejected, ${(performance.now() - started).toFixed(0)}ms`);
    if (!pumping) end();
  };
  const onMessage = (message: ValidationProgress) => {
    if (done) return;
    for (const path of message.validFiles ?? []) queue.push(makeDropEntry(path));
    added += message.validFiles?.length ?? 0;
    rejected.push(...(message.invalidFileDetails ?? []));
    if (typeof message.progress === 'number') validatedUpTo = Math.max(validatedUpTo, Math.min(files.length, message.progress));
    if (queue.length > 0 && !pumping) {
      pumping = true;
      setTimeout(pump, 0);
    }
    if (message.done) finish();
  };
  const job: ValidationJob = {
    target,
    start: () => {
      if (cancelled) return;
      channel = createChannel<ValidationProgress>(onMessage);
      invoke('validate_audio_files_streaming', { paths: files, batchSize: VALIDATION_BATCH_SIZE, onProgress: channel }).catch(
        (error: unknown) => {
          console.error('[DropHandler] validate_audio_files_streaming failed:', error);
          finish();
        },
      );
    },
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      queue.length = 0;
      if (channel) invoke('cancel_validation_task', { onProgress: channel }).catch((e: unknown) => console.warn('[FileList] cancelValidationTask error:', e));
      if (!channel) {
        // Never started: it leaves the queue without a word.
        done = true;
        end();
        return;
      }
      finish();
    },
  };
  enqueueValidation(job);
}

// ---- one drop -------------------------------------------------------------------------

/**
 * One drop: `refused` are the files the shell could not hand over by name (their
 * names are not UTF-8); they are reported with the files the listing refuses.
 */
export async function handleDroppedPaths<Target>(paths: string[], handlers: DropHandlers<Target>, refused: InvalidFileDetail[] = []): Promise<void> {
  lastDropTime = performance.now();
  const documents = paths.filter(isListDocumentPath);
  const candidates = paths.filter((p) => !isListDocumentPath(p));
  if (documents.length > 0 && candidates.length === 0) {
    handlers.onTrn2Dropped?.(documents);
    handlers.onDragLeave?.();
    return;
  }
  if (documents.length > 0) handlers.onTrn2Ignored?.(documents.length);
  const target = handlers.resolveTarget();
  setBusy(true);
  let files: string[];
  let rejectedByListing: InvalidFileDetail[] = [...refused];
  let includeSubfolders = false;
  let validate = true;
  try {
    includeSubfolders = await isCtrlPressed().catch(() => false);
    validate = configService.get('general').validateBeforeAdd !== false;
    const t0 = performance.now();
    const classified = await classifyPaths(candidates);
    files = [...(classified.audioFiles ?? [])];
    const directories = classified.directories ?? [];
    console.info(`[DropHandler] classify: ${candidates.length} paths, ${directories.length} folders, ${files.length} files, ${(performance.now() - t0).toFixed(0)}ms`);
    if (directories.length > 0) {
      const listing = await listAudioFilesBatch(directories, includeSubfolders);
      files.push(...(listing.files ?? []));
      rejectedByListing.push(...(listing.rejected ?? []));
    }
  } catch (error) {
    console.error('[DropHandler] drop failed:', error);
    handlers.onDropFailed?.(backendErrorText(error), target);
    setBusy(false);
    return;
  }
  if (!validate || files.length === 0) {
    handlers.onFilesDropped(files.map(makeDropEntry), includeSubfolders, target);
    if (rejectedByListing.length > 0) handlers.onFilesRejected?.(rejectedByListing, target);
    handlers.onDropComplete?.(target);
    setBusy(false);
    return;
  }
  validateDrop(files, includeSubfolders, target, handlers, rejectedByListing);
}

/** Subscribes to the window's drag-and-drop events; answers the function that ends it. */
export async function setupFileDrop<Target>(handlers: DropHandlers<Target>): Promise<UnlistenFn> {
  let poll: ReturnType<typeof setInterval> | null = null;
  const stopPolling = () => {
    if (poll !== null) clearInterval(poll);
    poll = null;
  };
  const askCtrl = () => {
    isCtrlPressed().then((held) => {
      if (poll !== null) handlers.onDragOver?.(held === true);
    }, () => {});
  };
  const unlisteners = await Promise.all([
    listen('window:drag-enter', () => {
      // Rows dragged out of this window and back are not a drop of new files.
      if (isOutgoingDrag()) return;
      window.focus();
      handlers.onDragEnter?.();
      // The shell sends no drag-over events: the Control key is asked while the drag lasts.
      stopPolling();
      poll = setInterval(askCtrl, CTRL_POLL_MS);
      askCtrl();
    }),
    listen('window:drag-leave', () => {
      stopPolling();
      handlers.onDragLeave?.();
    }),
    listen('window:drag-drop', (event) => {
      stopPolling();
      if (isOutgoingDrag()) return;
      const raw = event.payload?.paths;
      const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
      const refused = Array.isArray(event.payload?.rejected) ? event.payload.rejected.filter(isInvalidFileDetail) : [];
      handleDroppedPaths(paths, handlers, refused).catch((error: unknown) => console.error('[DropHandler] drop failed:', error));
    }),
  ]);
  return () => {
    stopPolling();
    for (const stop of unlisteners) stop();
  };
}
