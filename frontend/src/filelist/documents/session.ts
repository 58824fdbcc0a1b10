// One list's document commands: save, save as, close, open (by dialog or path), and the
// rebuilding of the list from a document: its stored rows at once (phase A), then the
// files and the analysis cache checked in the background, 200 entries a call (phase B).
// Older documents, which hold only paths and gains, go through the streaming validation.
//
//   const docs = new ListDocuments(fileList);     // made by every FileList
//   docs.setSession(tabSession);
//   await docs.saveSession();
//   await docs.openFromData(doc, path, doc.createdAt ?? null);
//
// Work of an older open stops at its next check once a newer open or a clearing came.
// After an analysis the document on disk is rewritten 2 s later with the fresh results
// (never with unsaved gains, ranges or removals), and never while an open is still running.

import { buildAnomalyInfo, neutralAnomalyInfo } from '../../analysis/two-phase';
import { t } from '../../app/i18n';
import { createChannel, invoke } from '../../app/ipc';
import { toTypedPeaks } from '../../app/peaks';
import { showToast } from '../../app/toast';
import { generateItemId } from '../../app/utils';
import { cancelValidationsFor, VALIDATION_BATCH_SIZE, type InvalidFileDetail, type ValidationProgress } from '../intake';
import type { FileListEvents, ListRow, PathEntry, RowDirtiness } from '../types';
import type { SavedRowIds } from '../returning-rows';
import { clampGain } from '../../app/gain-rules';
import { lastPathComponent, restoreRow, type ListDocument } from './document';
import { currentDetectionHash, trn2File, type Outcome, type SavedDocument } from './service';
import { showUnsavedWarningDialog, warnOnUnsavedClose } from './unsaved-dialog';
import type { CacheCheckResult as VerifyResult } from '../../app/commands';

export const VERIFY_BATCH_SIZE = 200;
/** Checks of a reopened list that run at once: the back end answers them on several threads. */
export const VERIFY_IN_FLIGHT = 4;
/** Time the page spends on applying answers before it lets a frame be drawn. */
const APPLY_BUDGET_MS = 12;
/** Answers applied between two looks at the clock. */
const APPLY_SLICE = 50;
const V1_PORTION = 50;

/** The tab's document state that the list reads and writes (the tab's TabSession). */
export interface DocumentSession extends RowDirtiness, SavedRowIds {
  filePath: string | null;
  lastCreatedAt: string | null;
  readonly displayName: string;
  isDirty(rows: readonly ListRow[]): boolean;
  markAsSaved(path: string, createdAt: string | null, rows: readonly ListRow[]): void;
  reset(): void;
  scheduleAutoUpdate(callback: () => void): void;
  cancelAutoUpdate(): void;
}

/** What the list offers its document commands. */
export interface DocumentListHost {
  readonly container: HTMLElement;
  readonly tabId: string;
  on<K extends keyof FileListEvents>(name: K, handler: (payload: FileListEvents[K]) => void): () => void;
  getAllRows(): readonly ListRow[];
  getItem(id: string): ListRow | undefined;
  updateItem(id: string, changes: Partial<ListRow>): void;
  appendRestoredRows(rows: ListRow[], analyse: string[]): void;
  queueForAnalysis(ids: string[]): void;
  clearAllItems(resetDocument?: boolean): void;
  addFilesWithPath(entries: PathEntry[], skipHistory?: boolean, skipDedupe?: boolean): ListRow[];
  openFileDialog(): Promise<void>;
  emitStatusChanged(): void;
  notifySessionChanged(): void;
  focusContainer(): void;
  /** Shows the rows in their own order, with no column marked as sorted. */
  clearSort(): void;
}

/** The list's undo history of gains, ranges and rows (the gain tools'). */
export interface UndoHistory {
  clear(): void;
  clearRedoOnly(): void;
}

type Json = Record<string, unknown>;
const METADATA_KEYS = ['title', 'artist', 'comment', 'copyright', 'software', 'creationDate', 'genre'];

/** Whether the detection settings changed since the document was saved; null when unknown. */
async function detectionConfigChanged(doc: ListDocument): Promise<boolean | null> {
  try {
    return (await currentDetectionHash()) !== doc.detectionConfigHash;
  } catch (error) {
    console.error('[FileList] Phase B: get_detection_config_hash error:', error);
    return null;
  }
}

/** The checks of an open in flight: their answers wait here until the page applies them. */
interface CheckRun {
  answers: VerifyResult[];
  done: boolean;
  failed: boolean;
  wake: (() => void) | null;
}

/**
 * Checks the document's entries against their files and the cache, 200 entries a call and
 * `VERIFY_IN_FLIGHT` calls at once, until all are checked, one fails, or `stale()`.
 */
function startChecks(doc: ListDocument, configChanged: boolean, stale: () => boolean): CheckRun {
  const run: CheckRun = { answers: [], done: false, failed: false, wake: null };
  let next = 0;
  const check = async () => {
    while (!run.failed && !stale() && next < doc.files.length) {
      const batch = doc.files.slice(next, next + VERIFY_BATCH_SIZE);
      next += VERIFY_BATCH_SIZE;
      try {
        const results = await invoke('verify_and_fetch_batch', {
          entries: batch.map((e) => ({ path: e.filePath, dbCacheId: e.dbCacheId ?? null, expectedSize: e.fileSize, expectedModifiedAt: e.lastModified })),
          configChanged,
        });
        run.answers.push(...results);
      } catch (error) {
        console.error('[FileList] Phase B: verify_and_fetch_batch error:', error);
        run.failed = true;
      }
      run.wake?.();
    }
  };
  void Promise.all(Array.from({ length: VERIFY_IN_FLIGHT }, check)).then(() => {
    run.done = true;
    run.wake?.();
  });
  return run;
}

/** The next frame, or a short wait where the page draws no frames (a hidden window). */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** "Cannot open list: name — reason" (the reason decoded into the user's language). */
export function openErrorText(path: string, reason: string | null): string {
  const name = lastPathComponent(path);
  return t('toast.listOpenError', { detail: reason ? `${name} — ${reason}` : name });
}

function invalidRowMessage(detail: InvalidFileDetail | undefined): string {
  if (!detail) return t('toast.cannotReadFile', { detail: '' });
  if (detail.code === 'notFound') return t('fileList.error.fileMissing');
  return t(detail.kind === 'unsupported' ? 'toast.unsupportedFormat' : 'toast.cannotReadFile', { detail: detail.code });
}

function setInitialRange(row: ListRow, start: number | undefined, end: number | undefined): void {
  if (start === undefined) delete row.initialRangeStartPercent;
  else row.initialRangeStartPercent = start;
  if (end === undefined) delete row.initialRangeEndPercent;
  else row.initialRangeEndPercent = end;
}

export class ListDocuments {
  private session: DocumentSession | null = null;
  /** Raised by every open and every clearing: work of an older open stops when it sees a newer value. */
  private loadSessionId = 0;
  private v2RestoreIds: Set<string> | null = null;
  private restorePaths = new Map<string, string>();
  /** The open whose older document is still being validated, and how to stop that validation. */
  private v1Open: { id: number; cancel: () => void } | null = null;
  restoringProgress: { current: number; total: number } | null = null;
  openingFileName: string | null = null;
  /** Set by the tab frame: opening and closing then go through it. */
  onOpenSession: (() => Promise<unknown>) | null = null;
  onOpenSessionFromPath: ((path: string) => Promise<unknown>) | null = null;
  onCloseListRequested: (() => Promise<unknown>) | null = null;
  /** The list's undo history, given by the tab frame. */
  gainHistory: (() => UndoHistory | null) | null = null;

  constructor(private readonly list: DocumentListHost) {
    list.on('list-cleared', () => {
      this.loadSessionId += 1;
      this.stopV1Validation();
      this.endRestore();
    });
  }

  destroy(): void {
    this.loadSessionId += 1;
    this.v2RestoreIds = null;
  }

  setSession(session: DocumentSession): void {
    this.session = session;
  }

  getSession(): DocumentSession | null {
    return this.session;
  }

  /** True while an open is still rebuilding or checking the list. */
  isOpening(): boolean {
    return this.v2RestoreIds !== null || this.v1Open?.id === this.loadSessionId;
  }

  hasUnsavedChanges(): boolean {
    return this.session?.isDirty(this.list.getAllRows()) ?? false;
  }

  // ---- saving ---------------------------------------------------------------------

  async saveSession(): Promise<boolean> {
    if (!this.hasUnsavedChanges()) return false;
    const session = this.session;
    return this.runSave((rows) => trn2File.save(session?.filePath ?? null, rows, session?.lastCreatedAt ?? null));
  }

  async saveSessionAs(): Promise<boolean> {
    const session = this.session;
    return this.runSave((rows) => trn2File.saveAs(session?.filePath ?? null, rows));
  }

  private async runSave(write: (rows: readonly ListRow[]) => Promise<Outcome<SavedDocument>>): Promise<boolean> {
    const rows = [...this.list.getAllRows()];
    // What is written is what counts as saved: changes made while the write runs stay unsaved.
    const written = new Map(rows.map((r) => [r.id, { gain: r.gain, start: r.rangeStartPercent, end: r.rangeEndPercent }]));
    this.list.container.classList.add('processing');
    let result: Outcome<SavedDocument>;
    try {
      result = await write(rows);
    } finally {
      this.list.container.classList.remove('processing');
    }
    if (!result.ok) {
      if (result.error) showToast('error', t('toast.listSaveError', { detail: result.error }));
      return false;
    }
    for (const [id, values] of written) {
      const row = this.list.getItem(id);
      if (!row) continue;
      row.initialGain = values.gain;
      setInitialRange(row, values.start, values.end);
    }
    this.session?.markAsSaved(result.value.path, result.value.createdAt, rows);
    // What was undone before the save cannot be redone past it.
    this.gainHistory?.()?.clearRedoOnly();
    this.list.notifySessionChanged();
    this.updateDirtyMarks();
    const name = this.session?.filePath ? this.session.displayName : t('fileList.defaultSessionName');
    showToast('success', t('toast.savedFile', { name }));
    return true;
  }

  markItemsAsSaved(): void {
    for (const row of this.list.getAllRows()) {
      row.initialGain = row.gain;
      setInitialRange(row, row.rangeStartPercent, row.rangeEndPercent);
    }
  }

  /** Shows or hides the unsaved mark of every drawn row. */
  updateDirtyMarks(): void {
    for (const tr of this.list.container.querySelectorAll<HTMLElement>('tr[data-id]')) this.updateDirtyMark(tr.dataset['id'] ?? '', tr);
  }

  updateDirtyMark(id: string, element?: HTMLElement): void {
    const tr = element ?? this.list.container.querySelector<HTMLElement>(`tr[data-id="${CSS.escape(id)}"]`);
    const row = this.list.getItem(id);
    const mark = tr?.querySelector<HTMLElement>('.dirty-mark');
    if (!mark || !row) return;
    mark.style.visibility = this.session?.isItemDirty(row) ? 'visible' : 'hidden';
  }

  // ---- closing and opening --------------------------------------------------------

  private async mayDiscard(): Promise<boolean> {
    if (!warnOnUnsavedClose() || !this.hasUnsavedChanges()) return true;
    return showUnsavedWarningDialog(this, () => this.list.focusContainer());
  }

  async closeSession(): Promise<boolean> {
    if (!(await this.mayDiscard())) return false;
    this.list.clearAllItems(true);
    this.session?.reset();
    this.gainHistory?.()?.clear();
    this.list.notifySessionChanged();
    return true;
  }

  async openSession(): Promise<void> {
    if (this.onOpenSession) {
      await this.onOpenSession();
      return;
    }
    if (!(await this.mayDiscard())) return;
    const opened = await trn2File.open();
    if (!opened.ok) {
      if (opened.error) showToast('error', t('toast.listOpenError', { detail: opened.error }));
      return;
    }
    await this.openFromData(opened.value.data, opened.value.path, opened.value.data.createdAt ?? null);
    this.list.focusContainer();
  }

  async openSessionFromPath(path: string): Promise<boolean> {
    if (this.onOpenSessionFromPath) {
      await this.onOpenSessionFromPath(path);
      return true;
    }
    if (!(await this.mayDiscard())) return false;
    const loaded = await trn2File.loadFromPath(path);
    if (!loaded.ok) {
      showToast('error', openErrorText(path, loaded.error));
      trn2File.removeFromRecentFiles(path);
      console.error('[FileList] セッションを開けませんでした:', path, loaded.error);
      return false;
    }
    await this.openFromData(loaded.value, path, loaded.value.createdAt ?? null);
    this.list.focusContainer();
    return true;
  }

  /** Replaces the list's rows by the document's; resolves once the stored rows are shown. */
  async openFromData(doc: ListDocument, path: string, createdAt: string | null): Promise<void> {
    this.session?.reset();
    this.list.clearAllItems(false);
    // The rows come in the order they were saved in, whatever column the list was sorted by.
    this.list.clearSort();
    if (doc.version === 2) await this.loadSessionDataV2(doc, path);
    else this.loadSessionDataV1(doc);
    this.markItemsAsSaved();
    this.session?.markAsSaved(path, createdAt, this.list.getAllRows());
    this.gainHistory?.()?.clear();
    this.list.notifySessionChanged();
    this.updateDirtyMarks();
  }

  // ---- phase A: the stored rows at once ------------------------------------------

  async loadSessionDataV2(doc: ListDocument, path: string | null): Promise<void> {
    this.loadSessionId += 1;
    const openId = this.loadSessionId;
    const started = performance.now();
    this.v2RestoreIds = new Set();
    this.restorePaths = new Map();
    this.list.container.classList.add('processing');
    this.openingFileName = lastPathComponent(path ?? trn2File.getCurrentFilePath() ?? '');
    this.list.emitStatusChanged();
    // One turn of the event loop, so that the status bar can paint the name; meanwhile the
    // back end says whether the detection settings changed since the save.
    const changed = detectionConfigChanged(doc);
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    if (openId !== this.loadSessionId) return;
    if (doc.files.length === 0) {
      console.info('[FileList] Phase A: empty document');
      this.endRestore();
      return;
    }
    const configChanged = await changed;
    if (openId !== this.loadSessionId) return;
    // The checks go out before the rows are built, so that the back end works meanwhile.
    const checks = configChanged === null ? null : startChecks(doc, configChanged, () => openId !== this.loadSessionId);
    if (checks) {
      // The shell sends a call a turn of the microtask queue after it is made: let the first calls leave now.
      await Promise.resolve();
      if (openId !== this.loadSessionId) return;
    }
    const rows: ListRow[] = [];
    const pending: string[] = [];
    const noAnomaly: string[] = [];
    // Rows made from paths never read their file handle; one empty handle serves them all
    // (each handle costs the browser a registration, seconds over ten thousand rows).
    const placeholder = new File([], '');
    for (const entry of doc.files) {
      const { row, needsAnalysis } = restoreRow(entry, generateItemId(), placeholder);
      rows.push(row);
      this.v2RestoreIds.add(row.id);
      this.restorePaths.set(entry.filePath, row.id);
      if (needsAnalysis) (row.audioInfo ? noAnomaly : pending).push(row.id);
    }
    this.list.appendRestoredRows(rows, [...pending, ...noAnomaly]);
    console.info(`[FileList] Phase A: ${rows.length} rows in ${(performance.now() - started).toFixed(0)}ms`);
    void this.runBackgroundVerifyAndFetch(doc, openId, configChanged, checks);
  }

  private endRestore(): void {
    const had = this.openingFileName !== null || this.restoringProgress !== null;
    this.list.container.classList.remove('processing');
    this.openingFileName = null;
    this.restoringProgress = null;
    this.v2RestoreIds = null;
    this.restorePaths = new Map();
    if (had) this.list.emitStatusChanged();
  }

  // ---- phase B: checking against the files and the cache ------------------------

  /**
   * Applies the answers of the document's checks (started by the open) one frame's work at
   * a time, so that the list stays responsive while ten thousand rows take their cached
   * values. Without checks (the detection settings could not be read) the open ends here.
   */
  async runBackgroundVerifyAndFetch(doc: ListDocument, openId: number, configChanged: boolean | null, checks: CheckRun | null): Promise<void> {
    const started = performance.now();
    this.list.container.classList.remove('processing');
    this.openingFileName = null;
    this.restoringProgress = { current: 0, total: doc.files.length };
    this.list.emitStatusChanged();
    const stale = () => openId !== this.loadSessionId;
    const totals = { verified: 0, reanalysed: 0 };
    try {
      if (checks === null || configChanged === null || stale()) return;
      if (configChanged) showToast('info', t('toast.anomalyConfigChanged'));
      const { answers } = checks;
      while (!stale()) {
        if (answers.length === 0) {
          if (checks.done) break;
          await new Promise<void>((resolve) => (checks.wake = resolve));
          checks.wake = null;
          continue;
        }
        await nextFrame();
        if (stale()) return;
        const frameStart = performance.now();
        while (answers.length > 0 && performance.now() - frameStart < APPLY_BUDGET_MS) {
          const slice = answers.splice(0, APPLY_SLICE);
          const counts = this.applyVerifyResults(slice);
          totals.verified += counts.verified;
          totals.reanalysed += counts.reanalysed;
          if (this.restoringProgress) this.restoringProgress = { current: this.restoringProgress.current + slice.length, total: doc.files.length };
        }
        this.list.emitStatusChanged();
      }
      if (stale() || checks.failed) return;
      console.info(`[FileList] Phase B: ${(performance.now() - started).toFixed(0)}ms, verified ${totals.verified}, re-analysis ${totals.reanalysed}`);
    } finally {
      if (!stale()) this.endRestore();
    }
  }

  private applyVerifyResults(results: VerifyResult[]): { verified: number; reanalysed: number } {
    const restoring = this.v2RestoreIds;
    const collected: ListRow[] = [];
    let verified = 0;
    for (const result of results) {
      const id = this.restorePaths.get(result.path);
      const row = id ? this.list.getItem(id) : undefined;
      if (!row || !restoring?.has(row.id) || row.status === 'analyzing') continue;
      verified += 1;
      if (result.status === 'valid') this.takeCachedValues(row, result);
      else if (result.status === 'missing') this.list.updateItem(row.id, { status: 'error', errorMessage: t('fileList.error.fileMissing') });
      else {
        if (result.status !== 'config_changed') console.warn(`[FileList] Phase B: ${result.status}:`, result.path);
        collected.push(row);
      }
    }
    const queued: string[] = [];
    for (const row of collected) {
      if (row.status === 'pending' || row.status === 'analyzing') continue;
      const changes: Partial<ListRow> = { status: 'pending' };
      if (row.audioInfo) changes.audioInfo = { ...row.audioInfo, anomalyInfo: neutralAnomalyInfo() };
      this.list.updateItem(row.id, changes);
      queued.push(row.id);
    }
    if (queued.length > 0) this.list.queueForAnalysis(queued);
    return { verified, reanalysed: collected.length };
  }

  private takeCachedValues(row: ListRow, result: VerifyResult): void {
    const info = row.audioInfo;
    if (!info) return;
    const next = { ...info };
    const waveform = toTypedPeaks(result.waveform);
    if (waveform) next.waveform = waveform;
    if (result.metadata && typeof result.metadata === 'object') {
      const m = result.metadata as Json;
      next.metadata = Object.fromEntries(METADATA_KEYS.filter((k) => m[k] !== undefined).map((k) => [k, m[k]]));
    }
    if (result.anomalyInfo !== undefined || result.silenceInfo !== undefined) {
      const built = buildAnomalyInfo(result.anomalyInfo ?? null, result.silenceInfo ?? null);
      // The document's summary stands: only the events come from the cache.
      next.anomalyInfo = row.status === 'ready' ? { ...info.anomalyInfo, events: built.events } : built;
    }
    if (typeof result.chunks === 'string') {
      try {
        const chunks: unknown = JSON.parse(result.chunks);
        next.chunks = Array.isArray(chunks) ? chunks : [];
      } catch {
        next.chunks = [];
      }
    }
    this.list.updateItem(row.id, { audioInfo: next });
  }

  // ---- older documents: paths and gains through the validation ------------------

  private stopV1Validation(): void {
    this.v1Open?.cancel();
    this.v1Open = null;
  }

  loadSessionDataV1(doc: ListDocument): void {
    this.loadSessionId += 1;
    const openId = this.loadSessionId;
    cancelValidationsFor(this.list.tabId);
    this.stopV1Validation();
    if (doc.files.length === 0) return;
    const gains = new Map(doc.files.map((e) => [e.filePath, clampGain(e.gain)]));
    const waiting: PathEntry[] = [];
    const errorRows: ListRow[] = [];
    let draining = false;
    const current = () => openId === this.loadSessionId;
    const finish = () => {
      if (this.v1Open?.id === openId) this.v1Open = null;
    };
    const drain = () => {
      if (!current()) {
        draining = false;
        return;
      }
      const portion = waiting.splice(0, V1_PORTION);
      const added = portion.length > 0 ? this.list.addFilesWithPath(portion, true, true) : [];
      const failed = errorRows.splice(0);
      if (failed.length > 0) this.list.appendRestoredRows(failed, []);
      // The document's rows count as saved: removing one later is an unsaved change.
      for (const row of [...added, ...failed]) this.session?.addToSavedFileIds(row.id);
      this.list.notifySessionChanged();
      if (waiting.length > 0) setTimeout(drain, 0);
      else draining = false;
    };
    const onMessage = (message: ValidationProgress) => {
      if (!current()) return;
      for (const path of message.validFiles ?? []) waiting.push({ path, name: lastPathComponent(path), gain: gains.get(path) ?? 0, fromSession: true });
      const invalid = message.invalidFiles ?? [];
      for (const [i, path] of invalid.entries()) {
        const detail = message.invalidFileDetails?.[i];
        console.warn('[FileList] v1: invalid file:', path, detail);
        // Kept as an error row, so that saving again does not drop the file from the document.
        const gain = gains.get(path) ?? 0;
        errorRows.push({ id: generateItemId(), file: new File([], lastPathComponent(path)), name: lastPathComponent(path), size: 0, lastModified: Date.now(), fullPath: path, gain, initialGain: gain, status: 'error', errorMessage: invalidRowMessage(detail) });
      }
      if (message.done) {
        console.info('[FileList] v1: validation complete');
        finish();
      }
      if (!draining && (waiting.length > 0 || errorRows.length > 0)) {
        draining = true;
        setTimeout(drain, 0);
      }
    };
    const channel = createChannel<ValidationProgress>(onMessage);
    this.v1Open = {
      id: openId,
      cancel: () => void invoke('cancel_validation_task', { onProgress: channel }).catch((e: unknown) => console.warn('[FileList] cancelValidationTask error:', e)),
    };
    invoke('validate_audio_files_streaming', { paths: doc.files.map((e) => e.filePath), batchSize: VALIDATION_BATCH_SIZE, onProgress: channel }).catch((error: unknown) => {
      console.error('[FileList] v1: validate_audio_files_streaming failed:', error);
      finish();
    });
  }

  // ---- the delayed summary rewrite ----------------------------------------------

  /**
   * An analysis finished: the open document takes its results 2 s later. A row analysed
   * while its open is still checking keeps these fresh results whatever the check answers.
   */
  onRowAnalysed(id?: string): void {
    if (id !== undefined) this.v2RestoreIds?.delete(id);
    const session = this.session;
    if (!session?.filePath) return;
    session.scheduleAutoUpdate(() => this.runAutoUpdate());
  }

  private runAutoUpdate(): void {
    const session = this.session;
    if (!session?.filePath) return;
    // An open still running would write a half-checked list: wait until it has ended.
    if (this.isOpening()) {
      session.scheduleAutoUpdate(() => this.runAutoUpdate());
      return;
    }
    void trn2File.autoUpdateAnomalySummary(this.list.getAllRows(), session.filePath, session.lastCreatedAt);
  }
}
