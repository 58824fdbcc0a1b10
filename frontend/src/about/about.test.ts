import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../app/i18n';
import { installFakeShell, removeFakeShell } from '../app/testing/fake-shell';
import { setThemeMode } from '../app/theme';
import { aboutTabHtml, openLicenseDialog, updateCorporateLogo } from './about';

const kHostile = 'zlib 1.2.13\n  <img src=x onerror="window.__pwned=1">\n    https://example.org/&amp;';

beforeAll(() => setLocale('en'));
afterEach(() => {
  document.body.innerHTML = '';
  removeFakeShell();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('notices viewer', () => {
  it('shows the notices as text, unchanged, and gives the focus back on Escape', async () => {
    installFakeShell({ get_license_text: () => kHostile });
    document.body.innerHTML = '<button id="opener">open</button>';
    document.getElementById('opener')!.focus();
    openLicenseDialog();
    const text = document.querySelector('.license-text')!;
    expect(text.textContent).toBe('Loading...');
    await settle();
    expect(text.textContent).toBe(kHostile);
    expect(text.children).toHaveLength(0);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(document.querySelector('.license-dialog-overlay')).toBeNull();
    expect(document.activeElement?.id).toBe('opener');
  });

  it('shows a load failure with its detail, and closes on the overlay but not on the text', async () => {
    installFakeShell({
      get_license_text: () => {
        throw '<b>broken</b>';
      },
    });
    openLicenseDialog();
    await settle();
    const text = document.querySelector<HTMLElement>('.license-text')!;
    expect(text.textContent).toBe('Failed to load license information.\n\nError: <b>broken</b>');
    expect(text.classList.contains('license-text--error')).toBe(true);
    text.click();
    expect(document.querySelector('.license-dialog-overlay')).not.toBeNull();
    document.querySelector<HTMLElement>('.license-dialog-overlay')!.click();
    expect(document.querySelector('.license-dialog-overlay')).toBeNull();
  });
});

describe('About tab', () => {
  it('shows icon, name, version, notice and logo, then the two buttons, with the logo of the current theme', () => {
    installFakeShell({ set_titlebar_color: () => null });
    setThemeMode('light');
    document.body.innerHTML = aboutTabHtml().toString();
    const order = [...document.querySelectorAll('.about-tab *')].map((el) => el.className).filter((c) => /^about-|btn/.test(c));
    expect(order).toEqual([
      'about-icon',
      'about-name',
      'about-version',
      'about-footer',
      'about-copyright',
      'about-corporate-logo',
      'about-actions',
      'btn btn-secondary about-license-btn',
      'btn btn-secondary about-logs-btn',
    ]);
    expect(document.querySelector('.about-version')?.textContent).toBe('Version 0.7.1');
    expect(document.querySelector('.about-corporate-logo')?.getAttribute('src')).toBe('/resources/corporate-logo-light.png');
    setThemeMode('dark');
    updateCorporateLogo();
    expect(document.querySelector('.about-corporate-logo')?.getAttribute('src')).toBe('/resources/corporate-logo-dark.png');
  });
});
