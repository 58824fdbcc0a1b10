// The About tab's content and the notices viewer.
//
//   container.innerHTML = aboutTabHtml().toString();   // the settings window wires its buttons
//   openLicenseDialog();                                // shows `get_license_text`
//   updateCorporateLogo();                              // after the theme has changed
//
// The notices text is shown as text (never as markup), whatever it holds.

import { backendErrorText, t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { html, type SafeHtml } from '../app/markup';
import { holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { getEffectiveTheme } from '../app/theme';
import { appVersion } from '../version';

export const ABOUT_INFO = {
  name: 'Tarn 2',
  version: appVersion,
  copyright: '© 2010-2026 Queldar. All rights reserved.',
  iconPath: '/app-icon.png',
  corporateLogoDark: '/resources/corporate-logo-dark.png',
  corporateLogoLight: '/resources/corporate-logo-light.png',
} as const;

function logoPath(): string {
  return getEffectiveTheme() === 'light' ? ABOUT_INFO.corporateLogoLight : ABOUT_INFO.corporateLogoDark;
}

export function aboutTabHtml(): SafeHtml {
  return html`<div class="about-tab">
  <img class="about-icon" src="${ABOUT_INFO.iconPath}" width="64" height="64" alt="${ABOUT_INFO.name}">
  <div class="about-name">${ABOUT_INFO.name}</div>
  <div class="about-version">Version ${ABOUT_INFO.version}</div>
  <div class="about-footer">
    <div class="about-copyright">${ABOUT_INFO.copyright}</div>
    <img class="about-corporate-logo" src="${logoPath()}" alt="">
  </div>
  <div class="about-actions">
    <button type="button" class="btn btn-secondary about-license-btn" data-action="license">${t('settings.about.license')}</button>
    <button type="button" class="btn btn-secondary about-logs-btn" data-action="logs">${t('settings.about.openLogFolder')}</button>
  </div>
</div>`;
}

/** Shows the logo of the current theme in every About tab on the page. */
export function updateCorporateLogo(): void {
  for (const img of Array.from(document.querySelectorAll<HTMLImageElement>('.about-corporate-logo'))) {
    img.setAttribute('src', logoPath());
  }
}

export async function openLogFolder(): Promise<void> {
  try {
    const path = await invoke('get_log_dir');
    await invoke('open_folder', { path });
  } catch (error) {
    console.error('ログフォルダを開けませんでした:', error);
  }
}

export function openLicenseDialog(): void {
  const previous = document.activeElement;
  const holder = document.createElement('div');
  holder.innerHTML = html`<div class="modal-overlay license-dialog-overlay">
  <div class="modal-dialog license-dialog" role="dialog" aria-modal="true">
    <div class="license-dialog-header">
      <span class="text-title">${t('license.dialogTitle')}</span>
      <button type="button" class="license-dialog-close" data-role="close" title="${t('license.closeTooltip')}">×</button>
    </div>
    <div class="license-dialog-content themed-scrollbar"><pre class="license-text"></pre></div>
    <div class="license-dialog-footer">
      <button type="button" class="btn btn-primary" data-role="close">${t('license.close')}</button>
    </div>
  </div>
</div>`.toString();
  const overlay = holder.firstElementChild as HTMLElement;
  const box = overlay.querySelector<HTMLElement>('.license-dialog')!;
  const text = overlay.querySelector<HTMLElement>('.license-text')!;
  text.textContent = t('license.loading');
  document.body.appendChild(overlay);
  pushModal('license-dialog');

  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    releaseKeys(onKey);
    overlay.remove();
    popModal('license-dialog');
    if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    close();
  };
  holdKeys(onKey);
  for (const button of Array.from(overlay.querySelectorAll<HTMLElement>('[data-role="close"]'))) {
    button.addEventListener('click', close);
  }
  overlay.addEventListener('click', (event) => {
    if (!box.contains(event.target as Node)) close();
  });
  overlay.querySelector<HTMLElement>('.license-dialog-footer [data-role="close"]')!.focus();

  invoke('get_license_text').then(
    (notices) => {
      text.textContent = typeof notices === 'string' ? notices : String(notices);
    },
    (error: unknown) => {
      text.textContent = t('license.loadError', { detail: backendErrorText(error) });
      text.classList.add('license-text--error');
    },
  );
}
