// Where the features plug into the page. The start sequence (above every feature) builds
// the layout and runs what is registered here; the features (below it) register without
// knowing who starts them, so nothing imports the start sequence back.
//
//   setShortcutHandler(actionId, handler)   carries out a global shortcut ("reanalyze" is
//                                          the F5 key's)
//   setDocumentOpeners(openers)            the tab frame's list-document openers, used for
//                                          the documents that the system or a second
//                                          launch hands over
//   onLayoutReset(handler)                 resets a component's part of the layout
//                                          (columns, panels) when the user resets it
//   getPageLayout()                        the elements the start sequence built

import type { UiSettings } from './config';
import type { DetailPanelResizer } from './resizers';

/** The detail panel as the page frame sees it: shown or hidden. */
export interface TogglePanel {
  isVisible(): boolean;
  setVisible(visible: boolean): void;
  /** Shows a hidden panel or hides a shown one; answers whether it is now shown. */
  toggle(): boolean;
}

export interface PageLayout {
  app: HTMLElement;
  playbackPanel: HTMLElement;
  waveformSeparator: HTMLElement;
  mainArea: HTMLElement;
  tabBar: HTMLElement;
  tabContentArea: HTMLElement;
  gridSeparator: HTMLElement;
  detailPanel: HTMLElement;
  detailPanelResizer: DetailPanelResizer;
  details: TogglePanel;
}

export type OpenResult = 'opened' | 'cancelled' | 'failed';

/** How list documents reach the tabs; given by the tab frame once it exists. */
export interface DocumentOpeners<Tab = unknown> {
  activeTab(): Tab | null;
  /** Opens the document into that tab ("cancelled" when the user kept unsaved changes). */
  openListInTab(tab: Tab, path: string): Promise<OpenResult>;
  openListInNewTab(path: string): Promise<void>;
}

const shortcutHandlers = new Map<string, () => void>();
const layoutResetHandlers = new Set<(ui: UiSettings) => void>();
let documentOpeners: DocumentOpeners | null = null;
let layout: PageLayout | null = null;

export function setShortcutHandler(actionId: string, handler: (() => void) | null): void {
  if (handler) shortcutHandlers.set(actionId, handler);
  else shortcutHandlers.delete(actionId);
}

export function getShortcutHandler(actionId: string): (() => void) | undefined {
  return shortcutHandlers.get(actionId);
}

export function setDocumentOpeners<Tab>(openers: DocumentOpeners<Tab> | null): void {
  documentOpeners = openers as DocumentOpeners | null;
}

export function getDocumentOpeners(): DocumentOpeners | null {
  return documentOpeners;
}

/** Registers a component's part of the layout reset; answers the function that removes it. */
export function onLayoutReset(handler: (ui: UiSettings) => void): () => void {
  layoutResetHandlers.add(handler);
  return () => layoutResetHandlers.delete(handler);
}

/** Runs every registered part of the layout reset; one that throws does not stop the others. */
export function runLayoutResetHandlers(ui: UiSettings): void {
  for (const handler of Array.from(layoutResetHandlers)) {
    try {
      handler(ui);
    } catch (error) {
      console.error('[main] レイアウトリセットエラー:', error);
    }
  }
}

export function setPageLayout(built: PageLayout | null): void {
  layout = built;
}

export function getPageLayout(): PageLayout | null {
  return layout;
}
