// The reference file of each tab: a copy of a list item, pinned above the list for
// comparison, played like a row, and remembered in the recent references.
//
//   referenceStore.setReference(tabId, item);
//   referenceStore.onReferenceChange(tabId, (snapshot) => ...);

import { analyzeAudioTwoPhaseAsync } from '../analysis/two-phase';
import { configService } from '../app/config';
import { invoke } from '../app/ipc';
import { generateItemId, isAudioFileName } from '../app/utils';
import { audioInfoFromHeader, withLoudness } from '../filelist/analysis-queue';
import { createPlaceholderFile } from '../filelist/file-list';
import { getFileMetadata } from '../filelist/intake';
import { currentAnalysisSettings } from '../analysis/request-settings';
import type { ListRow } from '../filelist/types';
import { baseName } from './errors';
import { clampGain, REFERENCE_PREFIX } from '../app/gain-rules';

export const MAX_RECENT_REFERENCES = 10;

export interface RecentReference {
  path: string;
  name: string;
}

/** The path moves to the front; an older entry of it goes; at most ten are kept. */
export function withRecentReference(items: readonly RecentReference[], path: string, name: string): RecentReference[] {
  return [{ path, name }, ...items.filter((item) => item.path !== path)].slice(0, MAX_RECENT_REFERENCES);
}

/** A copy of the item that later changes of the list's row do not reach. */
export function referenceSnapshot(item: ListRow): ListRow {
  const { file, ...rest } = item;
  const copy = structuredClone({ ...rest, id: REFERENCE_PREFIX + item.id.replace(REFERENCE_PREFIX, '') });
  return { ...copy, file };
}

type Listener = (snapshot: ListRow | null) => void;

export class ReferenceStore {
  private readonly refs = new Map<string, { originalFileId: string; snapshot: ListRow }>();
  private readonly listeners = new Map<string, Set<Listener>>();

  setReference(tabId: string, item: ListRow): void {
    const snapshot = referenceSnapshot(item);
    this.refs.set(tabId, { originalFileId: item.id.replace(REFERENCE_PREFIX, ''), snapshot });
    if (item.fullPath) this.addToRecentReferences(item.fullPath, item.name);
    this.notify(tabId);
  }

  clearReference(tabId: string): void {
    if (this.refs.delete(tabId)) this.notify(tabId);
  }

  getReference(tabId: string): { originalFileId: string; snapshot: ListRow } | null {
    return this.refs.get(tabId) ?? null;
  }

  getReferenceSnapshot(tabId: string): ListRow | null {
    return this.refs.get(tabId)?.snapshot ?? null;
  }

  setReferenceGain(tabId: string, gain: number): void {
    const ref = this.refs.get(tabId);
    if (!ref) return;
    ref.snapshot.gain = clampGain(gain);
    this.notify(tabId);
  }

  onReferenceChange(tabId: string, listener: Listener): () => void {
    let set = this.listeners.get(tabId);
    if (!set) {
      set = new Set();
      this.listeners.set(tabId, set);
    }
    set.add(listener);
    return () => set.delete(listener);
  }

  removeTab(tabId: string): void {
    this.refs.delete(tabId);
    this.listeners.delete(tabId);
  }

  getRecentReferences(): RecentReference[] {
    const items = configService.get('recentReferences').items;
    return items.filter((i): i is RecentReference => !!i && typeof (i as RecentReference).path === 'string').map((i) => ({ path: i.path, name: i.name ?? baseName(i.path) }));
  }

  addToRecentReferences(path: string, name: string): void {
    const items = withRecentReference(this.getRecentReferences(), path, name);
    configService.set('recentReferences', { items }).catch((error: unknown) => console.error('[Reference] 最近のリファレンスの保存に失敗:', error));
  }

  private notify(tabId: string): void {
    const snapshot = this.getReferenceSnapshot(tabId);
    for (const listener of Array.from(this.listeners.get(tabId) ?? [])) {
      try {
        listener(snapshot);
      } catch (error) {
        console.error('[Reference] listener failed:', error);
      }
    }
  }
}

export const referenceStore = new ReferenceStore();

/**
 * Takes a file as the tab's reference: a row of the list as it is, any other file after
 * its header and analysis. Failures are written to the console; the old reference stays.
 */
export async function loadReferenceFromPath(tabId: string, rows: readonly ListRow[], path: string, gain = 0): Promise<void> {
  const name = baseName(path);
  if (!isAudioFileName(name)) {
    console.warn('[Reference] 対応していない形式:', path);
    return;
  }
  const inList = rows.find((row) => row.fullPath === path);
  if (inList) {
    referenceStore.setReference(tabId, inList);
    return;
  }
  try {
    const meta = await getFileMetadata(path);
    const id = generateItemId();
    const settings = currentAnalysisSettings();
    let item: ListRow | null = null;
    await analyzeAudioTwoPhaseAsync(path, {
      onHeaderParsed: (header) => {
        item = {
          id, file: createPlaceholderFile(name), name, size: meta.size, lastModified: meta.last_modified, status: 'analyzing',
          fullPath: path, gain: clampGain(gain), initialGain: null, audioInfo: { ...audioInfoFromHeader(header), waveform: undefined }, analysisSettings: settings,
        };
        referenceStore.setReference(tabId, item);
      },
      onLoudnessAnalyzed: (result) => {
        const ref = referenceStore.getReference(tabId);
        if (!item || !ref || ref.originalFileId !== id || !item.audioInfo) return;
        item = { ...item, status: 'ready', gain: ref.snapshot.gain, audioInfo: withLoudness(item.audioInfo, result, settings) };
        referenceStore.setReference(tabId, item);
      },
    }, settings);
  } catch (error) {
    console.error('[Reference] 読み込みに失敗:', path, error);
  }
}

/** Asks for one audio file and takes it as the tab's reference. */
export async function selectReferenceFromDialog(tabId: string, rows: readonly ListRow[]): Promise<void> {
  let path: string | null;
  try {
    path = await invoke('open_audio_file_dialog');
  } catch (error) {
    console.error('[Reference] ダイアログエラー:', error);
    return;
  }
  if (path) await loadReferenceFromPath(tabId, rows, path);
}
