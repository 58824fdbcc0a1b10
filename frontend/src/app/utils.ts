// Small shared page helpers: shell and platform tests, row ids, the audio file-name test,
// natural name order, default sort directions, display formatters, the local-storage
// performance switches, a throttle and the reading of files dropped onto the page.
// All pure or nearly so; formatters answer "" or "-" for missing values as noted.

import { compareNatural } from './natural-sort';

export type SortDirection = 'asc' | 'desc';

export const DEFAULT_SORT_DIRECTIONS: Readonly<Record<string, SortDirection>> = {
  name: 'asc', format: 'asc', duration: 'desc', sampleRate: 'desc', bitDepth: 'desc', bitRate: 'desc',
  channels: 'desc', lufs: 'desc', truePeak: 'desc', samplePeak: 'desc', gain: 'desc', hasLoop: 'desc',
  hasClip: 'desc', hasDistortion: 'desc', hasNonZeroCross: 'desc', hasSilence: 'desc',
  hasChannelMismatch: 'desc', size: 'desc', lastModified: 'desc',
};

export const AUDIO_EXTENSIONS: readonly string[] = ['.wav', '.aiff', '.aif', '.flac', '.mp3', '.m4a', '.aac', '.ogg'];

export function isShellEnvironment(): boolean {
  return typeof window !== 'undefined' && window.__tarn !== undefined;
}

export function getItemPath(row: { fullPath?: string | null; name: string }): string {
  return row.fullPath || row.name;
}

export function generateItemId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 9)}`;
}

export function isAudioFileName(name: string): boolean {
  const lower = name.toLowerCase();
  return !lower.startsWith('._') && AUDIO_EXTENSIONS.some((ext) => lower.endsWith(ext));
}


// One name order for the whole page: the order of a drop or a dialog is the order a
// click on the name column gives.
export const naturalCompare = compareNatural;

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function formatLocaleNumber(n: number): string {
  return n.toLocaleString();
}

export function formatKilobytes(bytes: number): string {
  return `${formatLocaleNumber(Math.ceil(bytes / 1024))} KB`;
}

export function formatFileSize(bytes: number | null): string {
  if (bytes === null) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}

export function formatMinutesSeconds(seconds: number): string {
  const tenths = Math.round(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(1).padStart(4, '0')}`;
}

export function formatFixed2(value: number | null): string {
  return value === null ? '' : value.toFixed(2);
}

export function formatDateTime(value: Date | number | null): string {
  if (value === null) return '';
  const d = value instanceof Date ? value : new Date(value);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function formatNumber(value: number | null | undefined, digits = 1, fallback = '-'): string {
  if (value === null || value === undefined) return fallback;
  return Number.isFinite(value) ? value.toFixed(digits) : '-';
}

export function flagMark(flag: boolean | null | undefined): string {
  return flag ? '*' : '';
}

export function isFloatEncoding(encoding: string | null | undefined): boolean {
  return (encoding ?? '').toLowerCase() === 'float';
}

export function formatBitDepthShort(bits: number, encoding: string | null | undefined): string {
  if (!(bits > 0)) return '-';
  return isFloatEncoding(encoding) ? `${bits}f` : String(bits);
}

export function formatBitDepthLong(bits: number, encoding: string | null | undefined): string {
  if (!(bits > 0)) return '-';
  return isFloatEncoding(encoding) ? `${bits} bit float` : `${bits} bit`;
}

export function isMac(): boolean {
  const platform = typeof navigator !== 'undefined' ? navigator.platform : undefined;
  return typeof platform === 'string' && platform.toLowerCase().includes('mac');
}

export function modifierKeyLabel(): string {
  return isMac() ? '⌘' : 'Ctrl';
}

function storedSwitch(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function isScrollRafEnabled(): boolean {
  const own = storedSwitch('scrollRaf');
  if (own === 'disabled') return false;
  if (own === 'enabled') return true;
  return storedSwitch('performanceOptimization') !== 'disabled';
}

function macDefaultSwitch(key: string): boolean {
  const own = storedSwitch(key);
  if (own === 'disabled') return false;
  if (own === 'enabled') return true;
  const all = storedSwitch('performanceOptimization');
  if (all === 'disabled') return false;
  if (all === 'enabled') return true;
  return isMac();
}

export function isWaveformDeferEnabled(): boolean {
  return macDefaultSwitch('waveformDefer');
}

export function isInteractionOptEnabled(): boolean {
  return macDefaultSwitch('interactionOpt');
}

export interface Throttled<A extends unknown[]> {
  (...args: A): void;
  cancel(): void;
}

/** Runs at most once per `wait` ms; a call in between schedules one run with the latest arguments. */
export function throttle<A extends unknown[]>(fn: (...args: A) => void, wait = 50): Throttled<A> {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: { self: unknown; args: A } | null = null;
  const run = (self: unknown, args: A) => {
    last = Date.now();
    fn.apply(self, args);
  };
  const throttled = function (this: unknown, ...args: A) {
    const now = Date.now();
    if (now - last >= wait && timer === null) {
      run(this, args);
      return;
    }
    pending = { self: this, args };
    if (timer === null) {
      timer = setTimeout(() => {
        timer = null;
        const next = pending;
        pending = null;
        if (next) run(next.self, next.args);
      }, Math.max(0, wait - (now - last)));
    }
  } as Throttled<A>;
  throttled.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pending = null;
  };
  return throttled;
}

export interface DroppedFile {
  file: File;
  sortKey: string;
}

export function sortDroppedFiles(list: DroppedFile[]): DroppedFile[] {
  return list.sort((a, b) => naturalCompare(a.sortKey, b.sortKey));
}

function fileOf(entry: FileSystemFileEntry): Promise<File | null> {
  return new Promise((resolve) => entry.file(resolve, () => resolve(null)));
}

async function readAllChildren(dir: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = dir.createReader();
  const all: FileSystemEntry[] = [];
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

/** Reads a drop that reached the page itself; folders only one level deep unless `recursive`. */
export function collectDroppedAudioFiles(
  transfer: DataTransfer,
  recursive: boolean,
  onFile: (found: DroppedFile) => void,
  onDone: () => void,
): void {
  const items = Array.from(transfer.items ?? []);
  const supportsEntries = items.length > 0 && typeof items[0]!.webkitGetAsEntry === 'function';
  if (!supportsEntries) {
    for (const file of Array.from(transfer.files ?? [])) {
      if (isAudioFileName(file.name)) onFile({ file, sortKey: file.name });
    }
    onDone();
    return;
  }
  const queue: FileSystemEntry[] = items
    .filter((item) => item.kind === 'file')
    .map((item) => item.webkitGetAsEntry())
    .filter((entry): entry is FileSystemEntry => entry !== null);
  const walk = async () => {
    while (queue.length > 0) {
      const entry = queue.shift()!;
      if (entry.isFile) {
        if (!isAudioFileName(entry.name)) continue;
        const file = await fileOf(entry as FileSystemFileEntry);
        if (file) onFile({ file, sortKey: entry.name });
      } else if (entry.isDirectory) {
        const children = await readAllChildren(entry as FileSystemDirectoryEntry);
        for (const child of children) {
          if (recursive || child.isFile) queue.push(child);
        }
      }
    }
  };
  walk()
    .catch((error) => console.error('[DropHandler] processEntriesAsync failed:', error))
    .finally(onDone);
}
