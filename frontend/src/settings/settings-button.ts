// The settings button that opens the settings window (and, on its last tab, the About box).
// The playback panel owns the button's place; until it builds its own, the bootstrap puts
// this one at the panel's right edge.

import { t } from '../app/i18n';
import { appSettingsPopup } from './app-settings-popup';

/** Adds the button to `container` unless it already holds one; answers the button. */
export function installSettingsButton(container: HTMLElement, onLayoutReset: () => void): HTMLButtonElement {
  const existing = container.querySelector<HTMLButtonElement>('.app-settings-btn');
  const button = existing ?? document.createElement('button');
  if (!existing) {
    button.type = 'button';
    button.className = 'btn-icon app-settings-btn';
    button.id = 'app-settings-btn';
    // The icons live in a chunk of their own, fetched after start-up.
    void import('../app/icons').then(({ SVG_SETTINGS }) => (button.innerHTML = SVG_SETTINGS));
    container.appendChild(button);
  }
  button.title = t('settings.title');
  document.addEventListener('locale-changed', () => (button.title = t('settings.title')));
  button.addEventListener('click', () => void appSettingsPopup.open(button));
  appSettingsPopup.onLayoutReset(onLayoutReset);
  return button;
}
