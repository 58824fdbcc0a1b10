// Changing the interface language, theme and text size at run time, the way the settings
// window does: apply first, then store the general setting; the language change is
// announced to the page with "locale-changed" once the table is in and the choice stored.
// A failed save is reported by the settings service (toast) and rejects here.

import { configService, type ThemeMode } from './config';
import { dispatchPageEvent } from './events';
import { setLocale } from './i18n';
import { applyTextSize, getTextSize, setThemeMode } from './theme';

export async function changeLanguage(code: string): Promise<void> {
  await setLocale(code);
  await configService.set('general', { ...configService.get('general'), locale: code });
  dispatchPageEvent('locale-changed');
}

export async function changeThemeMode(mode: ThemeMode): Promise<void> {
  setThemeMode(mode);
  await configService.set('general', { ...configService.get('general'), theme: mode });
}

export async function changeTextSize(percent: number): Promise<void> {
  applyTextSize(percent);
  await configService.set('general', { ...configService.get('general'), textSize: getTextSize() });
}
