import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendErrorText, getLocale, matchSupportedLocale, setLocale, t } from './i18n';

afterEach(async () => {
  await setLocale('en');
});

describe('matchSupportedLocale', () => {
  it.each([
    [['ja-JP'], 'ja'],
    [['zh-Hant-HK'], 'zh-TW'],
    [['zh-Hans-TW'], 'zh-TW'], // a region wins over a script
    [['zh-HK'], 'zh-CN'],
    [['zh'], 'zh-CN'],
    [['EN-us'], 'en'],
    [['fr-CA', 'de'], 'en'],
    [['fr-FR', 'zh-TW'], 'zh-TW'],
    [['zh-tw'], 'zh-TW'],
    [['de-DE', 'ja'], 'ja'],
    [[], 'en'],
  ])('%j gives %s', (tags, expected) => {
    expect(matchSupportedLocale(tags)).toBe(expected);
  });
});

describe('t', () => {
  it('fills placeholders by name, every occurrence, and leaves the rest alone', async () => {
    await setLocale('en');
    expect(t('statusBar.itemsFiltered', { visible: 3, total: 10 })).toBe('3 / 10 items shown');
    expect(t('toast.trn2IgnoredInMixedDrop', { count: 2 })).toBe('2 .trn2 file(s) were ignored when dropped with audio files');
    expect(t('statusBar.itemsFiltered', { visible: 3, unused: 'x' })).toBe('3 / {total} items shown');
    expect(t('no.such.key')).toBe('no.such.key');
  });

  it('shows keys before any table has loaded and in the language chosen afterwards', async () => {
    vi.resetModules();
    const fresh = await import('./i18n');
    expect(fresh.t('dialog.ok')).toBe('dialog.ok');
    await fresh.setLocale('ja');
    expect(fresh.t('settings.tabs.about')).toBe('Tarn 2について');
    expect(fresh.getLocale()).toBe('ja');
  });

  it('falls back to English for an unknown language, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await setLocale('de');
    expect(getLocale()).toBe('en');
    expect(t('dialog.cancel')).toBe('Cancel');
    expect(warn).toHaveBeenCalledWith('[i18n] Unknown locale: de, falling back to en');
    warn.mockRestore();
  });
});

describe('backendErrorText', () => {
  it.each([
    ['an error payload with detail', '{"code":"rustError.file.read","detail":"No such file (os error 2)"}', 'File read error: No such file (os error 2)'],
    ['a code-only payload', '{"code":"rustError.file.dirNotFound"}', 'The specified folder does not exist'],
    ['a key without a text', '{"code":"rustError.window.helpCreate","detail":"x"}', 'rustError.window.helpCreate'],
    ['a plain refusal', 'Command nope not found', 'Command nope not found'],
    ['text that only looks like JSON', '{broken', '{broken'],
  ])('shows %s', async (_name, error, expected) => {
    await setLocale('en');
    expect(backendErrorText(error)).toBe(expected);
  });
});
