// The page's one list-document service (`trn2File`): writes documents through the back end
// under one write lock, reads and checks them, keeps the recent lists and the document that
// was saved or opened last.
//
//   const saved = await trn2File.saveTo(path, rows, createdAt);   // { ok, value } or { ok: false, error }
//   const read = await trn2File.loadFromPath(path);
//
// A failure answers { ok: false, error } with the text to show (already in the user's
// language); a cancelled dialog answers { ok: false, error: null }. Writes of every tab run
// one after the other in the order they were asked for, so a rewrite never interleaves
// with a save.

import { analysisRequest, currentAnalysisSettings, type DetectionConfig } from '../../analysis/request-settings';
import { configService } from '../../app/config';
import { backendErrorText, t } from '../../app/i18n';
import { invoke } from '../../app/ipc';
import { isShellEnvironment } from '../../app/utils';
import type { ListRow } from '../types';
import {
  buildListDocument,
  DETECTION_SWITCHES,
  documentTime,
  getFileNameWithoutExtension,
  mergeAnalysisIntoSaved,
  parseListDocument,
  rowsWithPath,
  type DocumentMeta,
  type InvalidReason,
  type ListDocument,
} from './document';

export const MAX_RECENT_FILES = 10;

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string | null };

export interface SavedDocument {
  path: string;
  createdAt: string;
}

export interface RecentFile {
  path: string;
  name: string;
}

function reasonText(reason: InvalidReason): string {
  switch (reason.kind) {
    case 'notJson':
      return t('listDocument.error.notJson');
    case 'noVersion':
      return t('listDocument.error.noVersion');
    case 'version':
      return t('listDocument.error.version', { value: reason.value });
    case 'files':
      return t('listDocument.error.files');
    case 'entry':
      return t('listDocument.error.entry', { n: reason.index + 1 });
  }
}

type Section = Record<string, unknown>;
const sub = (v: unknown): Section => (v && typeof v === 'object' ? (v as Section) : {});

/** The detection request the analysis commands take, from the stored analysis settings. */
export function detectionRequest(): DetectionConfig {
  return analysisRequest(currentAnalysisSettings()).detectionConfig;
}

function detectionSettings(): DocumentMeta['detectionSettings'] {
  const analysis = configService.get('analysis');
  const switches = sub(analysis['detection']);
  return {
    detection: Object.fromEntries(DETECTION_SWITCHES.map((id) => [id, switches[id] === true])),
    thresholds: { ...sub(analysis['thresholds']) },
  };
}

export async function currentDetectionHash(): Promise<string> {
  return invoke('get_detection_config_hash', { detectionConfig: detectionRequest() });
}

export class Trn2File {
  private currentFilePath: string | null = null;
  private lastCreatedAt: string | null = null;
  /** The rows' ids at the last save or open (each tab's TabSession keeps its own). */
  savedFileIds = new Set<string>();
  private writeLock: Promise<unknown> = Promise.resolve();

  getCurrentFilePath(): string | null {
    return this.currentFilePath;
  }

  getFileNameWithoutExtension(path: string): string {
    return getFileNameWithoutExtension(path);
  }

  resetSession(): void {
    this.currentFilePath = null;
    this.lastCreatedAt = null;
    this.savedFileIds = new Set();
  }

  /** Runs `work` after every write queued before it has ended, however it ended. */
  withWriteLock<T>(work: () => Promise<T>): Promise<T> {
    const run = this.writeLock.then(work, work);
    this.writeLock = run.catch(() => undefined);
    return run;
  }

  private async meta(createdAt: string | null, now: string): Promise<DocumentMeta> {
    return {
      createdAt: createdAt ?? now,
      savedAt: now,
      detectionConfigHash: await currentDetectionHash(),
      anomalyDetectionEnabled: configService.get('analysis')['anomalyDetectionEnabled'] === true,
      detectionSettings: detectionSettings(),
    };
  }

  private async cacheIds(rows: readonly ListRow[]): Promise<Map<string, number>> {
    const paths = rowsWithPath(rows).map((r) => r.fullPath);
    if (paths.length === 0) return new Map();
    const answer = await invoke('get_cache_ids_batch', { paths });
    const ids = new Map<string, number>();
    for (const { path, cacheId } of answer) if (typeof cacheId === 'number') ids.set(path, cacheId);
    return ids;
  }

  async save(path: string | null, rows: readonly ListRow[], createdAt: string | null): Promise<Outcome<SavedDocument>> {
    return path ? this.saveTo(path, rows, createdAt) : this.saveAs(null, rows);
  }

  async saveAs(path: string | null, rows: readonly ListRow[]): Promise<Outcome<SavedDocument>> {
    if (!isShellEnvironment()) {
      console.warn('[Trn2File] デスクトップ環境外では保存ダイアログを開けません');
      return { ok: false, error: null };
    }
    let chosen: string | null;
    try {
      chosen = await invoke('open_trn2_save_dialog', { defaultName: path ? getFileNameWithoutExtension(path) : null });
    } catch (error) {
      console.error('[Trn2File] 保存ダイアログエラー:', error);
      return { ok: false, error: backendErrorText(error) };
    }
    if (!chosen) return { ok: false, error: null };
    return this.saveTo(chosen, rows, null);
  }

  saveTo(path: string, rows: readonly ListRow[], createdAt: string | null): Promise<Outcome<SavedDocument>> {
    return this.withWriteLock(async () => {
      try {
        const now = documentTime();
        const [meta, ids] = await Promise.all([this.meta(createdAt, now), this.cacheIds(rows)]);
        const doc = buildListDocument(rows, ids, meta);
        await invoke('save_trn2_file', { path, content: JSON.stringify(doc) });
        this.addToRecentFiles(path);
        this.currentFilePath = path;
        this.lastCreatedAt = meta.createdAt;
        this.savedFileIds = new Set(rows.map((r) => r.id));
        return { ok: true as const, value: { path, createdAt: meta.createdAt } };
      } catch (error) {
        console.error('[Trn2File] 保存エラー:', error);
        return { ok: false as const, error: backendErrorText(error) };
      }
    });
  }

  async open(): Promise<Outcome<{ data: ListDocument; path: string }>> {
    if (!isShellEnvironment()) {
      console.warn('[Trn2File] デスクトップ環境外では読込ダイアログを開けません');
      return { ok: false, error: null };
    }
    let path: string | null;
    try {
      path = await invoke('open_trn2_load_dialog');
    } catch (error) {
      console.error('[Trn2File] 読込ダイアログエラー:', error);
      return { ok: false, error: backendErrorText(error) };
    }
    if (!path) return { ok: false, error: null };
    const loaded = await this.loadFromPath(path);
    return loaded.ok ? { ok: true, value: { data: loaded.value, path } } : loaded;
  }

  /** Reads and checks a document without remembering it (the delayed rewrite's read). */
  async readDocument(path: string): Promise<Outcome<ListDocument>> {
    let text: string;
    try {
      text = await invoke('load_trn2_file', { path });
    } catch (error) {
      console.error('[Trn2File] 読込エラー:', error);
      return { ok: false, error: backendErrorText(error) };
    }
    const parsed = parseListDocument(text);
    if (parsed.ok) return { ok: true, value: parsed.doc };
    if (parsed.reason.kind === 'version') console.warn('[Trn2File] 未対応のバージョン:', parsed.reason.value);
    else console.error('[Trn2File] 読込エラー:', parsed.reason);
    return { ok: false, error: reasonText(parsed.reason) };
  }

  async loadFromPath(path: string): Promise<Outcome<ListDocument>> {
    const read = await this.readDocument(path);
    if (!read.ok) return read;
    this.addToRecentFiles(path);
    this.currentFilePath = path;
    this.lastCreatedAt = read.value.createdAt ?? null;
    this.savedFileIds = new Set();
    return read;
  }

  /**
   * The delayed rewrite after analyses: the document on disk keeps everything the user
   * saved and takes only fresh analysis results from the rows (see mergeAnalysisIntoSaved).
   * Neither the recent lists nor any saved state changes.
   */
  autoUpdateAnomalySummary(rows: readonly ListRow[], path: string | null, createdAt: string | null): Promise<boolean> {
    const target = path ?? this.currentFilePath;
    if (!target) return Promise.resolve(false);
    const created = createdAt ?? this.lastCreatedAt;
    return this.withWriteLock(async () => {
      try {
        const saved = await this.readDocument(target);
        if (!saved.ok) throw new Error(saved.error ?? 'unreadable');
        const now = documentTime();
        const [meta, ids] = await Promise.all([this.meta(created, now), this.cacheIds(rows)]);
        const doc = mergeAnalysisIntoSaved(saved.value, rows, ids, meta);
        await invoke('save_trn2_file', { path: target, content: JSON.stringify(doc) });
        console.info('[Trn2File] 異常検知サマリ自動更新完了:', target);
        return true;
      } catch (error) {
        console.warn('[Trn2File] 異常検知サマリ自動更新エラー:', error);
        return false;
      }
    });
  }

  getRecentFiles(): RecentFile[] {
    const items = configService.get('recentFiles').items;
    return (Array.isArray(items) ? items : []).filter(
      (item): item is RecentFile => !!item && typeof (item as RecentFile).path === 'string' && typeof (item as RecentFile).name === 'string',
    );
  }

  addToRecentFiles(path: string): void {
    const items = [{ path, name: getFileNameWithoutExtension(path) }, ...this.getRecentFiles().filter((item) => item.path !== path)].slice(0, MAX_RECENT_FILES);
    this.storeRecent(items);
  }

  removeFromRecentFiles(path: string): void {
    this.storeRecent(this.getRecentFiles().filter((item) => item.path !== path));
  }

  private storeRecent(items: RecentFile[]): void {
    configService.set('recentFiles', { items }).catch((error: unknown) => console.warn('[Trn2File] 最近のファイルの保存に失敗:', error));
  }
}

export const trn2File = new Trn2File();
