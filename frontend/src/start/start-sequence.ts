// The main page's start sequence, above every feature: it starts them and runs what they
// registered in app/page-registry.ts; nothing imports it back but the entry, main.ts.
//
// `initializeApp` runs once on "DOMContentLoaded": settings, shortcuts, theme and text
// size, the interface language (the system's on a fresh install), the page layout, the
// documents waiting to be opened, then — no sooner than 2000 ms after its start — the
// hand-over from the splash to the main window, the queued start-up toasts and the
// one-time welcome popup. A failure before the hand-over leaves the splash up.
//
// Progress is visible to tests and benchmarks as the root attribute `data-app-state`
// ("starting", "shown" once the main window is shown, "ready" when start-up is complete,
// "failed") and as the performance marks "tarn:start", "tarn:floor-wait" (the start work is
// done), "tarn:splash-close" and "tarn:ready".

import { setAnomalyHighlightEnabled, startAnomalyHighlightSync } from '../analysis/anomaly-display';
import { startAnalysisSettingsSync } from '../analysis/request-settings';
import { configService } from '../app/config';
import { dispatchPageEvent } from '../app/events';
import { getStereoReferenceCorrection } from '../app/gain-rules';
import { openHelpWindow } from '../app/help-window';
import { backendErrorText, detectBrowserLocale, matchSupportedLocale, setLocale, t } from '../app/i18n';
import { invoke, listen } from '../app/ipc';
import { focusVisibleFileList } from '../app/modal-registry';
import { getDocumentOpeners, getPageLayout, getShortcutHandler, runLayoutResetHandlers, setPageLayout, type PageLayout } from '../app/page-registry';
import { DetailPanelResizer } from '../app/resizers';
import { keyboardShortcutService } from '../app/shortcuts';
import { flushStartupToasts } from '../app/startup-toasts';
import { applyTextSize, setThemeMode } from '../app/theme';
import { installPageToast, showToast } from '../app/toast';
import { installTooltipHold } from '../app/tooltip-hold';
import { isMac, isShellEnvironment } from '../app/utils';
import { DetailPanel } from '../detail/detail-panel';
import { wireDetailPanel } from '../detail/wiring';
import { installExportShortcuts } from '../export/list-hook';
import { setStereoCorrectionSource } from '../filelist/list-filter';
import { mountFileLists } from '../filelist/mount';
import { installPlayer } from '../player/wiring';
import { clearDbCache } from '../settings/db-settings';
import { installSettingsButton } from '../settings/settings-button';

export const MIN_SPLASH_MS = 2000;
const kWelcomePopupId = 'help-button-intro';

export type AppState = 'starting' | 'shown' | 'ready' | 'failed';

/** The global shortcuts that the page itself handles; the file list handles the others. */
export const GLOBAL_ACTIONS: readonly string[] = [
  'play', 'stop', 'autoPlay', 'loop', 'showHelp', 'toggleDetailPanel', 'seekForward', 'seekBackward',
  'seekToStart', 'volumeUp', 'volumeDown', 'speedUp', 'speedDown', 'speedReset', 'repeatCycle', 'rangePlay',
  'keepPosition', 'exportSmart', 'exportAll', 'openExternalEditor', 'closeList', 'newTab', 'switchTabNext',
  'switchTabPrev',
];

function setAppState(state: AppState): void {
  document.documentElement.setAttribute('data-app-state', state);
}

function mark(name: string): void {
  try {
    performance.mark(name);
  } catch {
    // Marks only serve measurement.
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** nothing for empty texts, file URLs and anything that is not a list document. */
export function normalizeOpenFilePath(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (trimmed.toLowerCase().startsWith('file://')) return null;
  if (!trimmed.toLowerCase().endsWith('.trn2')) return null;
  return trimmed;
}

export async function handleOpenFiles(paths: unknown, context: 'initial' | 'running'): Promise<void> {
  const given = Array.isArray(paths) ? paths : [];
  const kept = given.map((p) => normalizeOpenFilePath(typeof p === 'string' ? p : null)).filter((p): p is string => p !== null);
  console.info('[open-files]', { received: given.length, normalized: kept.length, context });
  const openers = getDocumentOpeners();
  if (kept.length === 0 || !openers) return;
  const mode = configService.get('general').openSessionMode ?? 'newTab';
  const active = openers.activeTab();
  // The first document may take the active tab (always at start, while running only in
  // "currentTab" mode); the others open in tabs of their own, one after the other.
  for (const [i, path] of kept.entries()) {
    if (i === 0 && active !== null && (context === 'initial' || mode === 'currentTab')) {
      if ((await openers.openListInTab(active, path)) === 'cancelled') return;
    } else {
      await openers.openListInNewTab(path);
    }
  }
}

export async function cleanupOldCache(): Promise<void> {
  let days = 180;
  try {
    const stored = configService.get('database').retentionDays;
    if (typeof stored === 'number') days = stored;
  } catch {
    // The default retention stands.
  }
  if (days === 0) {
    console.info('[main] Cache cleanup skipped (retention: unlimited)');
    return;
  }
  try {
    const result = await clearDbCache(days);
    const deleted = result?.deletedCount ?? 0;
    if (deleted > 0) console.info(`[main] Cleaned up ${deleted} old cache records (older than ${days} days)`);
    else console.info('[main] No old cache to clean up');
  } catch (error) {
    console.warn('[main] Cache cleanup failed:', error);
  }
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

export function setupGlobalShortcuts(): void {
  document.addEventListener('keydown', (event) => {
    if (isTypingTarget(event.target)) return;
    if (event.target instanceof HTMLButtonElement && (event.code === 'Space' || event.key === ' ')) return;
    const action = keyboardShortcutService.matchAction(event);
    if (!action || !GLOBAL_ACTIONS.includes(action)) return;
    if (action === 'stop') {
      if (document.querySelector('.settings-popup-overlay')) return;
      getShortcutHandler('stop')?.();
      return;
    }
    event.preventDefault();
    if (action === 'showHelp' && !getShortcutHandler('showHelp')) {
      void openHelpWindow();
      return;
    }
    getShortcutHandler(action)?.();
  });
}

/**
 * The page's side of the layout reset, after the settings have been rewritten
 * (`configService.resetLayout`): components reset their columns and panels, the detail
 * panel follows the stored visibility, the text size goes back to 100 %.
 */
export function applyLayoutReset(): void {
  const ui = configService.get('ui');
  runLayoutResetHandlers(ui);
  setAnomalyHighlightEnabled(false);
  const layout = getPageLayout();
  if (layout) {
    const visible = ui.detailPanelVisible === true;
    layout.details.setVisible(visible);
    layout.detailPanelResizer.setVisible(visible);
  }
  applyTextSize(100);
  configService.set('general', { ...configService.get('general'), textSize: 100 }).catch(() => {});
  const lightness = configService.get('gainMode')['lufsColorLightness'];
  dispatchPageEvent('lufs-color-settings-changed', { lightness: typeof lightness === 'number' ? lightness : 40 });
  showToast('info', t('toast.layoutReset'));
}

/** A press on the panels around the list leaves the keyboard with the list. */
export function setupFocusReturn(...areas: HTMLElement[]): void {
  for (const area of areas) {
    area.addEventListener('mousedown', (event) => {
      const target = event.target as Element | null;
      if (!target || target.closest('button, input, .anomaly-event')) return;
      event.preventDefault();
      focusVisibleFileList();
    });
  }
}

function element(tag: string, className: string, id?: string): HTMLElement {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (id) el.id = id;
  return el;
}

function buildLayout(app: HTMLElement): PageLayout & { details: DetailPanel } {
  app.classList.add('app-container');
  const playbackPanel = element('div', 'playback-panel', 'playback-panel');
  const waveformSeparator = element('div', 'waveform-separator');
  const mainArea = element('div', 'main-area');
  const tabArea = element('div', 'tab-area');
  const tabBar = element('div', 'tab-bar');
  const tabContentArea = element('div', 'tab-content-area');
  const gridSeparator = element('div', 'grid-separator');
  const detailPanel = element('div', 'detail-panel-container', 'detail-panel');
  tabArea.append(tabBar, tabContentArea);
  mainArea.append(tabArea, gridSeparator, detailPanel);
  app.replaceChildren(playbackPanel, waveformSeparator, mainArea);

  const details = new DetailPanel(detailPanel);
  const detailPanelResizer = new DetailPanelResizer(gridSeparator, detailPanel);
  // The separator shows exactly when the detail panel does.
  detailPanelResizer.setVisible(details.isVisible());
  return { app, playbackPanel, waveformSeparator, mainArea, tabBar, tabContentArea, gridSeparator, detailPanel, detailPanelResizer, details };
}

async function decideLanguage(): Promise<string> {
  const general = configService.get('general');
  let code = general.locale;
  if (!configService.isFreshInstall()) return code;
  try {
    const answer = await invoke('get_os_locale');
    code = matchSupportedLocale([answer]);
    console.info(`[main] Fresh install: OS locale '${answer}' → '${code}'`);
  } catch {
    code = detectBrowserLocale();
    console.info(`[main] Fresh install: OS locale (fallback) detected as '${code}'`);
  }
  await configService.set('general', { ...general, locale: code });
  return code;
}

export async function showWelcomePopup(): Promise<void> {
  const shown = configService.get('general').shownPopups ?? [];
  if (shown.includes(kWelcomePopupId)) return;
  await sleep(300);
  const [{ showInfoPopup }, { SVG_HELP }] = await Promise.all([import('../app/info-popup'), import('../app/icons')]);
  await showInfoPopup({
    icon: SVG_HELP,
    iconSize: 48,
    title: t('infoPopup.welcome.title'),
    message: t('infoPopup.welcome.message'),
    okText: t('infoPopup.welcome.ok'),
    highlightEl: document.querySelector<HTMLElement>('#playback-panel .help-btn'),
  });
  try {
    const general = configService.get('general');
    const list = general.shownPopups ?? [];
    if (!list.includes(kWelcomePopupId)) await configService.set('general', { ...general, shownPopups: [...list, kWelcomePopupId] });
  } catch (error) {
    console.error('ウェルカムポップアップの表示済みフラグ保存に失敗:', error);
  }
}

/** Runs the start sequence; resolves when start-up is complete. */
export async function initializeApp(): Promise<void> {
  mark('tarn:start');
  const startedAt = performance.now();
  const app = document.getElementById('app');
  if (!app) return;
  if (!isShellEnvironment()) {
    const notice = document.createElement('p');
    notice.textContent = 'Tarn 2 needs its desktop environment: open it as the application, not in a browser.';
    notice.style.color = 'red';
    app.replaceChildren(notice);
    setAppState('failed');
    return;
  }
  setAppState('starting');
  document.body.classList.add(isMac() ? 'macos' : 'windows');
  installPageToast();
  // A save that failed reaches the user in their language, after the splash if need be.
  configService.onSaveError = (error) => showToast('error', () => backendErrorText(error));

  await configService.init();
  await keyboardShortcutService.init();

  const general = configService.get('general');
  setThemeMode(general.theme);
  applyTextSize(typeof general.textSize === 'number' ? general.textSize : 100);
  await setLocale(await decideLanguage());

  startAnomalyHighlightSync();
  startAnalysisSettingsSync();
  void cleanupOldCache();
  const layout = buildLayout(app);
  setPageLayout(layout);
  const tabs = await mountFileLists(layout).catch((error: unknown) => void console.error('[main] ファイルリストの初期化に失敗:', error));
  if (tabs) installExportShortcuts(tabs);
  setStereoCorrectionSource(getStereoReferenceCorrection);
  const player = tabs ? await installPlayer(tabs, layout).catch((error: unknown) => void console.error('[main] 再生の初期化に失敗:', error)) : undefined;
  if (tabs) wireDetailPanel(layout.details, tabs, { seek: (seconds) => void player?.player.seek(seconds) });
  // View styles reachable by end-to-end tests (never added by the shells).
  if (new URLSearchParams(window.location.search).has('viewstyle-probe')) void import('../viewstyle/probe').then((m) => m.installViewStyleProbe());

  await listen('open-files', (event) => {
    handleOpenFiles(event.payload, 'running').catch((error: unknown) => console.error('[main] セッションを開くエラー:', error));
  });
  try {
    const pending = await invoke('take_pending_open_files');
    if (Array.isArray(pending) && pending.length > 0) await handleOpenFiles(pending, 'initial');
  } catch (error) {
    console.error('[main] take_pending_open_files 失敗:', error);
  }
  setupGlobalShortcuts();
  installSettingsButton(layout.playbackPanel, applyLayoutReset);
  setupFocusReturn(layout.playbackPanel, layout.detailPanel);
  mark('tarn:floor-wait');

  // Timers may fire a fraction of a millisecond early against the clock: wait until the
  // clock itself says the floor has passed.
  for (let rest = MIN_SPLASH_MS - (performance.now() - startedAt); rest > 0; rest = MIN_SPLASH_MS - (performance.now() - startedAt)) {
    await sleep(Math.ceil(rest));
  }
  mark('tarn:splash-close');
  try {
    await invoke('close_splashscreen');
  } catch (error) {
    console.error('スプラッシュスクリーン切り替えエラー:', error);
  }
  setAppState('shown');
  flushStartupToasts();
  await showWelcomePopup();
  mark('tarn:ready');
  setAppState('ready');
}

/** Handlers that must exist before the document has loaded. */
export function installEarlyHandlers(): void {
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key === 'F5') {
        event.preventDefault();
        event.stopPropagation();
        getShortcutHandler('reanalyze')?.();
      } else if (event.key === 'F1') {
        event.preventDefault();
      } else if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'f') {
        event.preventDefault();
      }
    },
    true,
  );
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  installTooltipHold();
}
