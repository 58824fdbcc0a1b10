// The frame's services, reachable from end-to-end tests: loaded only when the page was
// opened with the query parameter "frame-probe", which the shells never add. Tests drive
// the dialogs, toasts, menus and the run-time language and theme switches through it.

import { openCustomSelect } from './custom-select';
import { showConfirmDialog, showPromptDialog } from './dialogs';
import { getLocale, t } from './i18n';
import { SVG_HELP } from './icons';
import { showInfoPopup } from './info-popup';
import { getPageLayout } from './page-registry';
import { changeLanguage, changeTextSize, changeThemeMode } from './preferences';
import { getEffectiveTheme } from './theme';
import { showToast } from './toast';

const probe = {
  changeLanguage,
  changeThemeMode,
  changeTextSize,
  getLocale,
  getEffectiveTheme,
  t,
  showConfirmDialog,
  showPromptDialog,
  showInfoPopup: (options: Parameters<typeof showInfoPopup>[0]) => showInfoPopup({ icon: SVG_HELP, ...options }),
  toast: (message: string, type: 'error' | 'info' | 'success') => showToast(type, message, 60_000),
  openCustomSelect: (labels: string[]) => {
    const trigger = getPageLayout()?.tabBar ?? document.body;
    openCustomSelect({ trigger, value: '0', onSelect: () => {}, options: labels.map((label, i) => ({ value: String(i), label, group: label })) });
  },
};

declare global {
  interface Window {
    __tarnFrame?: typeof probe;
  }
}

export function installFrameProbe(): void {
  window.__tarnFrame = probe;
}
