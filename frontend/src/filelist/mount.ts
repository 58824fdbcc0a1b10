// Puts the tabs, their file lists and the window's drop handling into the page layout.
//
//   const tabs = await mountFileLists(getPageLayout()!);
//
// `window.__tarnTabs` exposes the tab manager to end-to-end tests and benchmarks, as the
// root's `data-app-state` does for start-up.

import { onLayoutReset, setShortcutHandler, type PageLayout } from '../app/page-registry';
import { onPageEvent } from '../app/events';
import { installDocumentOpeners } from './documents/openers';
import { appEventRouter } from './router';
import { TabBar, TabManager, type Tab } from './tabs';

declare global {
  interface Window {
    __tarnTabs?: TabManager;
  }
}

function wireTab(tabs: TabManager, tab: Tab): void {
  const list = tab.fileList;
  list.on('status-changed', (status) => {
    tab.statusBar.update(status);
    tabs.updateDisplay(tab.id);
  });
  list.on('session-changed', () => tabs.updateDisplay(tab.id));
  // Columns are shared: the other tabs re-read them when they next become active.
  list.on('column-settings-changed', () => {
    for (const other of tabs.getTabs()) if (other.id !== tab.id) other.fileList.markColumnSettingsDirty();
  });
}

export async function mountFileLists(layout: PageLayout): Promise<TabManager> {
  const tabs = new TabManager(layout.tabContentArea);
  const bar = new TabBar(layout.tabBar, tabs);
  tabs.on('tab-added', ({ tabId }) => {
    const tab = tabs.findTabById(tabId);
    if (tab) wireTab(tabs, tab);
  });
  tabs.onDisplayUpdate = (tabId) => bar.updateTabLabel(tabId);
  tabs.addTab();
  bar.render();
  onPageEvent('locale-changed', () => tabs.renderAllTabs());
  onLayoutReset(() => {
    for (const tab of tabs.getTabs()) {
      tab.fileList.resetColumnOrder();
      tab.fileList.resetColumnWidths();
      tab.fileList.resetColumnVisibility();
    }
  });

  setShortcutHandler('newTab', () => tabs.addTab());
  // A global key: the list's own key handling leaves it to this one, so it runs once.
  setShortcutHandler('openExternalEditor', () => tabs.getActiveFileList()?.openSelectedInExternalEditor());
  // F5 is taken before any element sees it, so the active list is told here.
  setShortcutHandler('reanalyze', () => tabs.getActiveFileList()?.reloadAllFiles());
  setShortcutHandler('switchTabNext', () => tabs.switchToNext());
  setShortcutHandler('switchTabPrev', () => tabs.switchToPrev());
  // Opening and closing list documents, "closeList" included.
  installDocumentOpeners(tabs);

  await appEventRouter.init(tabs);
  window.__tarnTabs = tabs;
  return tabs;
}
