// Opens the user guide in its own window, in the page's language and theme.

import { getLocale } from './i18n';
import { invoke } from './ipc';
import { getEffectiveTheme } from './theme';

export async function openHelpWindow(): Promise<void> {
  try {
    await invoke('open_help_window', { lang: getLocale(), theme: getEffectiveTheme() });
  } catch (error) {
    console.error('ヘルプウィンドウを開けませんでした:', error);
  }
}
