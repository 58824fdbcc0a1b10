// The guide's language files and its assembly: every language carries the same
// chapters, headings, tables and pictures, its links stay inside its own block, and
// the page script follows the query, the globals and "theme-changed" without ever
// turning a value into markup.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, removeFakeShell } from '../app/testing/fake-shell';
import { assembleGuide, kGuideLanguages, readParts, type GuideSource } from './assemble';
import { startGuide } from './guide-page';

const helpDir = resolve(import.meta.dirname, '..', '..', 'help');
const sources: GuideSource[] = kGuideLanguages.map((lang) => ({
  lang,
  text: readFileSync(resolve(helpDir, 'guide', `${lang}.html`), 'utf8'),
}));
const skeleton = readFileSync(resolve(helpDir, 'index.html'), 'utf8');

const kSlugs = [
  'getting-started', 'basic-usage', 'playback-options', 'toolbar-buttons', 'gain-mode', 'export',
  'display-style', 'anomaly-detection', 'settings', 'keyboard-shortcuts', 'release-notes',
];
const kPictures = [
  'overview', 'filelist', 'playback-control', 'filemenu', 'playback-options', 'range-markers',
  'toolbar-buttons', 'gain-popup', 'view-popup', 'export-button', 'export-dialog', 'view-style-bar',
  'view-style-editor', 'detail-panel', 'detection-result', 'setting-gain', 'setting-anomaly',
  'setting-appearance', 'setting-controls', 'setting-system', 'setting-about', 'settings-shortcut',
];

// Parsing a whole language takes the test DOM a while: once per language is enough.
const parsed = new Map<string, DocumentFragment>();
function contentOf(source: GuideSource): DocumentFragment {
  let content = parsed.get(source.lang);
  if (!content) {
    const template = document.createElement('template');
    template.innerHTML = readParts(source).content;
    content = template.content;
    parsed.set(source.lang, content);
  }
  return content;
}

// A parse of the page can outlast the default limit on a machine busy with other suites.
const kSlowDom = { timeout: 30_000 };

describe('the language files', kSlowDom, () => {
  it.each(kGuideLanguages)('%s has the full structure', (lang) => {
    const content = contentOf(sources.find((s) => s.lang === lang)!);
    const count = (selector: string) => content.querySelectorAll(selector).length;
    expect({
      h3: count('h3'), h4: count('h4'), h5: count('h5'), tables: count('table'), images: count('img'),
    }).toEqual({ h3: 50, h4: 32, h5: 7, tables: 30, images: 22 });
    const sections = Array.from(content.querySelectorAll('section.section'));
    expect(sections.map((s) => s.id)).toEqual(kSlugs.map((slug) => `${lang}-${slug}`));
    expect(sections.map((s) => s.querySelector('h2')?.textContent?.split('.')[0])).toEqual(kSlugs.map((_, i) => String(i + 1)));
    expect(Array.from(content.querySelectorAll('img')).map((img) => img.getAttribute('src'))).toEqual(
      kPictures.map((name) => `images/${lang}/${name}.png`),
    );
    for (const img of Array.from(content.querySelectorAll('img'))) expect(img.getAttribute('alt')).not.toBe('');
    for (const table of Array.from(content.querySelectorAll('table'))) {
      const columns = table.querySelectorAll('thead th').length;
      expect(table.classList.contains('two-col'), table.textContent?.slice(0, 40)).toBe(columns === 2);
    }
    for (const link of Array.from(content.querySelectorAll('a'))) {
      const href = link.getAttribute('href') ?? '';
      expect(href.startsWith(`#${lang}-`), href).toBe(true);
      expect(content.querySelector(`[id="${href.slice(1)}"]`), href).not.toBeNull();
    }
  });

  it('release notes list the three versions newest first', () => {
    for (const source of sources) {
      const notes = contentOf(source).querySelector(`#${source.lang}-release-notes`)!;
      expect(Array.from(notes.querySelectorAll('h3')).map((h) => h.textContent)).toEqual(['0.7.1', '0.7.0', '0.6.1']);
    }
  });
});

describe('assembleGuide', () => {
  it('refuses broken inputs with the reason', () => {
    const en = sources.find((s) => s.lang === 'en')!;
    const cases: Array<[string, () => string, RegExp]> = [
      ['a missing part', () => assembleGuide(skeleton, [{ lang: 'en', text: en.text.replace('<!-- part:intro -->', '') }], ''), /part "intro" is missing/],
      ['a part twice', () => assembleGuide(skeleton, [{ lang: 'en', text: en.text + '<!-- part:title -->x<!-- /part -->' }], ''), /part "title" given twice/],
      ['a foreign section id', () => assembleGuide(skeleton, [{ lang: 'ja', text: en.text }], ''), /lacks the language prefix/],
      ['a skeleton without a slot', () => assembleGuide(skeleton.replace('<!-- guide:tocs -->', ''), [en], ''), /<!-- guide:tocs -->/],
      ['a script that would end its element', () => assembleGuide(skeleton, [en], 'a="</script>"'), /<\/script/],
    ];
    for (const [, run, reason] of cases) expect(run).toThrow(reason);
  });
});

describe('the page script', kSlowDom, () => {
  let page: ReturnType<typeof startGuide>;

  // The script needs the page's frame, not every chapter: one chapter per language keeps
  // the page small enough for the test DOM.
  const page1 = assembleGuide(
    skeleton,
    sources.map(({ lang, text }) => ({ lang, text: text.replace(/(<!-- part:content -->[\s\S]*?<\/section>)[\s\S]*?(<!-- \/part -->)/, '$1\n$2') })),
    '',
  );

  function load(query: string): void {
    const html = page1;
    document.documentElement.innerHTML = html.replace(/^[\s\S]*?<html[^>]*>/, '').replace(/<\/html>\s*$/, '');
    document.documentElement.setAttribute('lang', 'ja');
    document.documentElement.setAttribute('data-theme', 'dark');
    window.history.replaceState(null, '', `/help/index.html${query}`);
    page = startGuide(window);
  }

  const activeLangs = () =>
    new Set(Array.from(document.querySelectorAll<HTMLElement>('[data-lang].active')).map((el) => el.dataset['lang']));

  beforeEach(() => removeFakeShell());
  afterEach(() => removeFakeShell());

  it('starts from the query, falling back to Japanese and dark', () => {
    const cases: Array<[string, string, string, string]> = [
      ['', 'ja', 'dark', 'images/corporate-logo-dark.png'],
      ['?lang=&theme=', 'ja', 'dark', 'images/corporate-logo-dark.png'],
      ['?lang=zh-TW&theme=light', 'zh-TW', 'light', 'images/corporate-logo-light.png'],
      ['?lang=en&theme=Light', 'en', 'Light', 'images/corporate-logo-dark.png'],
    ];
    for (const [query, lang, theme, logo] of cases) {
      load(query);
      expect(activeLangs(), query).toEqual(new Set([lang]));
      expect(document.querySelectorAll('[data-lang].active').length, query).toBe(6);
      expect((document.getElementById('lang-switcher') as HTMLSelectElement).value).toBe(lang);
      expect(document.documentElement.getAttribute('lang')).toBe(lang);
      expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
      expect(document.getElementById('footer-logo')?.getAttribute('src')).toBe(logo);
    }
  });

  it('takes hostile values as plain attribute text', () => {
    load('');
    const hostile = `'"><img src=x onerror="window.__xss=1">`;
    const images = document.querySelectorAll('img').length;
    page.switchLanguage(hostile);
    page.setTheme(hostile);
    expect(document.querySelectorAll('img').length).toBe(images);
    expect(document.documentElement.getAttribute('lang')).toBe(hostile);
    expect(document.documentElement.getAttribute('data-theme')).toBe(hostile);
    expect(activeLangs().size).toBe(0);
    expect(document.getElementById('footer-logo')?.getAttribute('src')).toBe('images/corporate-logo-dark.png');
  });

  it('follows "theme-changed" once the shell is there, and ignores payloads without a theme', async () => {
    const shell = installFakeShell();
    load('?lang=en&theme=dark');
    await Promise.resolve();
    shell.push('theme-changed', { theme: 'light' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    shell.push('theme-changed', { theme: 7 });
    shell.push('theme-changed', null);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(window.setTheme).toBe(page.setTheme);
    expect(window.switchLanguage).toBe(page.switchLanguage);
  });

  it('the selector and the toggle drive the current language and its floating list', () => {
    load('?lang=ja');
    const selector = document.getElementById('lang-switcher') as HTMLSelectElement;
    selector.value = 'zh-CN';
    selector.dispatchEvent(new Event('change'));
    expect(page.current()).toBe('zh-CN');
    const toggle = document.getElementById('navToggle')!;
    const nav = document.querySelector<HTMLElement>('.floating-nav[data-lang="zh-CN"]')!;
    toggle.click();
    expect([nav.classList.contains('show'), toggle.textContent]).toEqual([true, '\u2715']);
    toggle.click();
    expect([nav.classList.contains('show'), toggle.textContent]).toEqual([false, '\u2630']);
  });
});
