// The page-wide router of the main window's own events: dropped files go to the tab that
// was active when the drag entered, dropped list documents to the document openers, and
// the window's close request waits while lists have unsaved changes.
//
//   appEventRouter.init(tabManager);
//   appEventRouter.onOpenTrn2 = (path) => ...;
//
// A drop fixes its tab when it arrives: the drag-enter's tab, or the active tab when no
// drag-enter came (or that tab has closed since), so files are never thrown away.

import { configService } from '../app/config';
import { onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { invoke, listen, type UnlistenFn } from '../app/ipc';
import { showToast } from '../app/toast';
import { summarizeRejected } from './format';
import { showUnsavedWarningDialog } from './documents/unsaved-dialog';
import { setupFileDrop, type InvalidFileDetail } from './intake';
import type { FileList } from './file-list';
import type { TabManager } from './tabs';


export class AppEventRouter {
  private tabManager: TabManager | null = null;
  private initialized = false;
  private dropCleanup: UnlistenFn | null = null;
  private dropTargetTabId: string | null = null;
  private windowCloseCleanup: UnlistenFn | null = null;
  private closing = false;
  private documentListenerCleanups: Array<() => void> = [];
  onOpenTrn2: ((path: string) => Promise<unknown>) | null = null;
  onOpenTrn2InCurrentTab: ((path: string) => Promise<unknown>) | null = null;

  async init(tabManager: TabManager): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;
    this.tabManager = tabManager;
    this.setupDocumentListeners();
    await Promise.all([this.setupWindowDrop(), this.setupWindowClose()]);
  }

  /** Settings that change how every list lays out or what its rows hold reach every tab. */
  private setupDocumentListeners(): void {
    const eachList = (run: (list: FileList) => void) => {
      for (const tab of this.tabManager?.getTabs() ?? []) run(tab.fileList);
    };
    this.documentListenerCleanups.push(
      onPageEvent('text-size-changed', () => eachList((list) => list.handleTextSizeChanged())),
      onPageEvent('anomaly-config-changed', (detail) => eachList((list) => list.handleAnomalyConfigChanged(detail))),
    );
  }

  dispose(): void {
    for (const cleanup of this.documentListenerCleanups.splice(0)) cleanup();
    this.dropCleanup?.();
    this.windowCloseCleanup?.();
    this.dropCleanup = null;
    this.windowCloseCleanup = null;
    this.dropTargetTabId = null;
    this.tabManager = null;
    this.initialized = false;
  }

  getDropTargetFileList(): FileList | null {
    const tabs = this.tabManager;
    if (!tabs) return null;
    if (this.dropTargetTabId !== null) return tabs.findTabById(this.dropTargetTabId)?.fileList ?? null;
    return tabs.getActiveFileList();
  }

  /** The list that takes a drop fixed for `tabId`; the active one once that tab is gone. */
  private receiverFor(tabId: string | null): FileList | null {
    const tabs = this.tabManager;
    if (!tabs) return null;
    const tab = tabs.findTabById(tabId);
    if (!tab && tabId !== null) console.warn('[AppEventRouter] ドロップ先タブが見つかりません（閉じられた可能性）:', tabId);
    return tab?.fileList ?? tabs.getActiveFileList();
  }

  private async setupWindowDrop(): Promise<void> {
    this.dropCleanup = await setupFileDrop<string | null>({
      onDragEnter: () => {
        const tab = this.tabManager?.getActiveTab();
        if (!tab) return;
        this.dropTargetTabId = tab.id;
        tab.fileList.handleDragStateChange('enter');
      },
      onDragOver: (includeSubfolders) => this.getDropTargetFileList()?.handleDragStateChange('over', includeSubfolders),
      onDragLeave: () => {
        this.getDropTargetFileList()?.handleDragStateChange('leave');
        this.dropTargetTabId = null;
      },
      resolveTarget: () => {
        const id = this.dropTargetTabId ?? this.tabManager?.getActiveTab()?.id ?? null;
        this.receiverFor(id)?.beginDrop();
        // The drag is over: the next drag fixes its own tab.
        this.dropTargetTabId = null;
        return id;
      },
      onFilesDropped: (entries, includeSubfolders, tabId) => this.receiverFor(tabId)?.handleExternalDrop(entries, includeSubfolders),
      onFilesRejected: (details) => this.reportRejected(details),
      onDropComplete: () => {},
      onDropFailed: (message, tabId) => {
        this.receiverFor(tabId)?.handleDragStateChange('leave');
        showToast('error', t('toast.cannotReadFile', { detail: message }), 5000);
      },
      onTrn2Ignored: (count) => showToast('info', t('toast.trn2IgnoredInMixedDrop', { count: String(count) }), 5000),
      onTrn2Dropped: (paths) => void this.openDocuments(paths),
    });
  }

  private reportRejected(details: InvalidFileDetail[]): void {
    const unsupported = details.filter((d) => d.kind === 'unsupported');
    const unreadable = details.filter((d) => d.kind !== 'unsupported');
    if (unsupported.length > 0) showToast('info', t('toast.unsupportedFormat', { detail: summarizeRejected(unsupported) }), 5000);
    if (unreadable.length > 0) showToast('info', t('toast.cannotReadFile', { detail: summarizeRejected(unreadable) }), 5000);
  }

  private async openDocuments(paths: string[]): Promise<void> {
    const mode = configService.get('general').openSessionMode ?? 'newTab';
    for (const [i, path] of paths.entries()) {
      const opener = i === 0 && this.onOpenTrn2InCurrentTab && mode === 'currentTab' ? this.onOpenTrn2InCurrentTab : this.onOpenTrn2;
      if (!opener) {
        console.warn('[AppEventRouter] .trn2 オープンエラー:', path, 'no opener');
        continue;
      }
      try {
        await opener(path);
      } catch (error) {
        console.error('[AppEventRouter] .trn2 オープンエラー:', path, error);
      }
    }
  }

  private async setupWindowClose(): Promise<void> {
    this.windowCloseCleanup = await listen('window:close-requested', () => void this.handleCloseRequest());
  }

  private async handleCloseRequest(): Promise<void> {
    if (this.closing) return;
    const tabs = this.tabManager?.getTabs() ?? [];
    const dirty = tabs.some((tab) => tab.session.isDirty(tab.fileList.getAllRows()));
    if (dirty && configService.get('general').warnOnUnsavedClose !== false) {
      this.closing = true;
      try {
        const go = await showUnsavedWarningDialog(this, () => this.tabManager?.getActiveFileList()?.focusContainer());
        if (!go) return;
      } finally {
        this.closing = false;
      }
    }
    await invoke('window.destroy').catch((error: unknown) => console.error('[AppEventRouter] window.destroy failed:', error));
  }
}

export const appEventRouter = new AppEventRouter();
