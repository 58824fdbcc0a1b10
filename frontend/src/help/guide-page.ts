// The user guide's own script, inlined into help/index.html at build time. The page
// holds the guide in every language at once and shows one; the back end switches the
// language and theme through two globals, the main window through "theme-changed".
// Every value from outside (query, globals, events) only sets attributes and
// properties: nothing here builds markup.

import { listen } from '../app/ipc';

const kDefaultLang = 'ja';
const kDefaultTheme = 'dark';
// A section counts as current once its top is this close to the top of the view.
const kSectionLead = 150;
const kNarrowWindow = 1200;
const kMenuIcon = '\u2630';
const kCloseIcon = '\u2715';

declare global {
  interface Window {
    switchLanguage?: (lang: string) => void;
    setTheme?: (theme: string) => void;
  }
}

export interface GuidePage {
  switchLanguage(lang: string): void;
  setTheme(theme: string): void;
  current(): string;
}

function topOf(element: Element, win: Window): number {
  return element.getBoundingClientRect().top + win.scrollY;
}

export function startGuide(win: Window): GuidePage {
  const doc = win.document;
  const root = doc.documentElement;
  let current = kDefaultLang;

  const ofCurrent = (selector: string): HTMLElement | null =>
    Array.from(doc.querySelectorAll<HTMLElement>(selector)).find((el) => el.dataset['lang'] === current) ?? null;

  const updateActiveSection = (): void => {
    const nav = ofCurrent('.floating-nav');
    if (!nav) return;
    const block = ofCurrent('.content.active');
    let active: string | null = null;
    for (const section of Array.from(block?.querySelectorAll<HTMLElement>('section[id]') ?? [])) {
      if (topOf(section, win) <= win.scrollY + kSectionLead) active = section.id;
    }
    for (const link of Array.from(nav.querySelectorAll<HTMLElement>('a[data-section]'))) {
      link.classList.toggle('active', active !== null && link.dataset['section'] === active);
    }
  };

  const updateNavVisibility = (): void => {
    const nav = ofCurrent('.floating-nav');
    const toc = ofCurrent('.toc');
    if (!nav || !toc) return;
    const tocBottom = topOf(toc, win) + toc.getBoundingClientRect().height;
    nav.classList.toggle('hidden', win.scrollY < tocBottom);
  };

  const switchLanguage = (lang: string): void => {
    current = String(lang);
    for (const el of Array.from(doc.querySelectorAll<HTMLElement>('[data-lang]'))) {
      el.classList.toggle('active', el.dataset['lang'] === current);
    }
    const selector = doc.getElementById('lang-switcher') as HTMLSelectElement | null;
    if (selector) selector.value = current;
    root.setAttribute('lang', current);
    updateActiveSection();
    updateNavVisibility();
  };

  const setTheme = (theme: string): void => {
    const value = String(theme);
    root.setAttribute('data-theme', value);
    const logo = doc.getElementById('footer-logo') as HTMLImageElement | null;
    if (logo) {
      logo.setAttribute('src', value === 'light' ? 'images/corporate-logo-light.png' : 'images/corporate-logo-dark.png');
    }
  };

  const toggle = doc.getElementById('navToggle');
  const closeNav = (): void => {
    ofCurrent('.floating-nav')?.classList.remove('show');
    if (toggle) toggle.textContent = kMenuIcon;
  };
  toggle?.addEventListener('click', () => {
    const shown = ofCurrent('.floating-nav')?.classList.toggle('show') ?? false;
    toggle.textContent = shown ? kCloseIcon : kMenuIcon;
  });

  // In-page links scroll smoothly and leave a history entry, without the browser's jump.
  doc.addEventListener('click', (event) => {
    const link = (event.target as Element | null)?.closest?.('a[href^="#"]');
    if (!link) return;
    event.preventDefault();
    if (link.closest('.floating-nav') && win.innerWidth <= kNarrowWindow) closeNav();
    const fragment = (link.getAttribute('href') ?? '').slice(1);
    const target = fragment ? doc.getElementById(decodeURIComponent(fragment)) : null;
    if (!target) return;
    target.scrollIntoView({ behavior: 'smooth', block: 'start' });
    win.history.pushState(null, '', `#${fragment}`);
  });

  doc.getElementById('lang-switcher')?.addEventListener('change', (event) => {
    switchLanguage((event.target as HTMLSelectElement).value);
  });
  win.addEventListener('scroll', () => {
    updateActiveSection();
    updateNavVisibility();
  });

  const query = new URLSearchParams(win.location.search);
  setTheme(query.get('theme') || kDefaultTheme);
  switchLanguage(query.get('lang') || kDefaultLang);

  // Without the shell (the file opened on its own) there is nothing to hear; a failed
  // subscription leaves the theme to setTheme calls.
  if (win.__tarn) {
    listen('theme-changed', (event) => {
      const theme = event.payload?.theme;
      if (typeof theme === 'string') setTheme(theme);
    }).catch(() => {});
  }

  win.switchLanguage = switchLanguage;
  win.setTheme = setTheme;
  return { switchLanguage, setTheme, current: () => current };
}
