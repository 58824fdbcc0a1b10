// Which tab takes a list document: the openers of the tab frame, used by the list menus,
// the documents dropped on the window, the command line and second launches.
//
//   installDocumentOpeners(tabs);   // once, when the tabs exist
//
// A document that some tab already shows only switches to that tab. Opening into a tab
// with unsaved changes asks first; a document that cannot be read shows why (after the
// splash when it happens during start-up) and leaves every tab as it was.

import { configService } from '../../app/config';
import { t } from '../../app/i18n';
import { isAnyModalOpen } from '../../app/modal-registry';
import { setDocumentOpeners, setShortcutHandler, type OpenResult } from '../../app/page-registry';
import { gainToolsFor } from '../../player/gain-tools';
import { keyboardShortcutService } from '../../app/shortcuts';
import { showToast } from '../../app/toast';
import { appEventRouter } from '../router';
import type { Tab, TabManager } from '../tabs';
import type { ListDocument } from './document';
import { trn2File, type Outcome } from './service';
import { openErrorText } from './session';
import { showUnsavedWarningDialog, warnOnUnsavedClose } from './unsaved-dialog';

type Chosen = { data: ListDocument; path: string };

async function choose(path: string | undefined): Promise<Outcome<Chosen>> {
  if (path === undefined) {
    const opened = await trn2File.open();
    if (!opened.ok && opened.error) showToast('error', t('toast.listOpenError', { detail: opened.error }));
    return opened;
  }
  const loaded = await trn2File.loadFromPath(path);
  if (loaded.ok) return { ok: true, value: { data: loaded.value, path } };
  showToast('error', openErrorText(path, loaded.error));
  trn2File.removeFromRecentFiles(path);
  return loaded;
}

async function mayReplace(tab: Tab): Promise<boolean> {
  const list = tab.fileList;
  if (!warnOnUnsavedClose() || !tab.session.isDirty(list.getAllRows())) return true;
  return showUnsavedWarningDialog(list.documents, () => list.focusContainer());
}

async function fill(tab: Tab, chosen: Chosen): Promise<void> {
  await tab.fileList.documents.openFromData(chosen.data, chosen.path, chosen.data.createdAt ?? null);
  tab.fileList.focusContainer();
}

export async function openListInTab(tabs: TabManager, tab: Tab, path?: string): Promise<OpenResult> {
  if (path !== undefined) {
    const showing = tabs.findTabByTrn2Path(path);
    if (showing) {
      tabs.switchTab(showing.id);
      return 'opened';
    }
    // Asked before reading: declining leaves the document untouched on disk and in the lists.
    if (!(await mayReplace(tab))) return 'cancelled';
  }
  const chosen = await choose(path);
  if (!chosen.ok) return chosen.error === null && path === undefined ? 'cancelled' : 'failed';
  if (path === undefined) {
    const showing = tabs.findTabByTrn2Path(chosen.value.path);
    if (showing) {
      tabs.switchTab(showing.id);
      return 'opened';
    }
    if (!(await mayReplace(tab))) return 'cancelled';
  }
  await fill(tab, chosen.value);
  return 'opened';
}

export async function openListInNewTab(tabs: TabManager, path?: string): Promise<void> {
  if (path !== undefined) {
    const showing = tabs.findTabByTrn2Path(path);
    if (showing) {
      tabs.switchTab(showing.id);
      return;
    }
  }
  const chosen = await choose(path);
  if (!chosen.ok) return;
  const showing = tabs.findTabByTrn2Path(chosen.value.path);
  if (showing) {
    tabs.switchTab(showing.id);
    return;
  }
  await fill(tabs.addTab(), chosen.value);
}

/** The "closeList" action: a tab of several closes; the only tab's list is closed instead. */
export async function closeTabList(tabs: TabManager, tab: Tab): Promise<void> {
  if (tabs.getTabCount() > 1) {
    await tabs.removeTab(tab.id);
    return;
  }
  const list = tab.fileList;
  if (list.getAllItems().length > 0 || list.hasUnsavedChanges()) await list.closeSession();
}

function openInCurrentTab(): boolean {
  return configService.get('general').openSessionMode === 'currentTab';
}

function wireTab(tabs: TabManager, tab: Tab): void {
  const docs = tab.fileList.documents;
  const report = (error: unknown) => console.error('[main] セッションを開くエラー:', error);
  const keyError = (error: unknown) => console.error('[FileList] ショートカットでエラー:', error);
  docs.onOpenSession = () => (openInCurrentTab() ? openListInTab(tabs, tab) : openListInNewTab(tabs)).catch(report);
  docs.onOpenSessionFromPath = (path) => (openInCurrentTab() ? openListInTab(tabs, tab, path) : openListInNewTab(tabs, path)).catch(report);
  docs.onCloseListRequested = () => closeTabList(tabs, tab);
  docs.gainHistory = () => gainToolsFor(tab.fileList).history;
  // The list's own keys reach these when it has the focus.
  tab.fileList.setListAction('save', () => void tab.fileList.saveSession().catch(keyError));
  tab.fileList.setListAction('saveAs', () => void tab.fileList.saveSessionAs().catch(keyError));
  tab.fileList.setListAction('openSession', () => void tab.fileList.openSession().catch(keyError));
}

/** The list's own document shortcuts; a key another handler has taken is left alone. */
const LIST_ACTIONS = ['save', 'saveAs', 'openSession', 'addFiles'] as const;

function onListKey(tabs: TabManager, event: KeyboardEvent): void {
  if (event.defaultPrevented || isAnyModalOpen()) return;
  const target = event.target as HTMLElement | null;
  if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
  const action = LIST_ACTIONS.find((id) => keyboardShortcutService.matchesAction(event, id));
  const list = tabs.getActiveFileList();
  if (!action || !list) return;
  event.preventDefault();
  const run = {
    save: () => list.saveSession(),
    saveAs: () => list.saveSessionAs(),
    openSession: () => list.openSession(),
    addFiles: () => list.openFileDialog(),
  }[action];
  Promise.resolve(run()).catch((error: unknown) => console.error('[FileList] ショートカットでエラー:', error));
}

export function installDocumentOpeners(tabs: TabManager): () => void {
  for (const tab of tabs.getTabs()) wireTab(tabs, tab);
  const stopAdded = tabs.on('tab-added', ({ tabId }) => {
    const tab = tabs.findTabById(tabId);
    if (tab) wireTab(tabs, tab);
  });
  setDocumentOpeners<Tab>({
    activeTab: () => tabs.getActiveTab(),
    openListInTab: (tab, path) => openListInTab(tabs, tab, path),
    openListInNewTab: (path) => openListInNewTab(tabs, path),
  });
  appEventRouter.onOpenTrn2 = (path) => openListInNewTab(tabs, path);
  appEventRouter.onOpenTrn2InCurrentTab = async (path) => {
    const tab = tabs.getActiveTab();
    return tab ? openListInTab(tabs, tab, path) : 'failed';
  };
  setShortcutHandler('closeList', () => {
    const active = tabs.getActiveTab();
    if (active) void closeTabList(tabs, active);
  });
  const onKey = (event: KeyboardEvent) => onListKey(tabs, event);
  document.addEventListener('keydown', onKey);
  return () => {
    stopAdded();
    document.removeEventListener('keydown', onKey);
    setDocumentOpeners(null);
  };
}
