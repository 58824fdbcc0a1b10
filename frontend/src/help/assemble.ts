// Builds the guide page from its skeleton and one text file per language. The texts
// are our own files; the chapter lists (table of contents, floating list) are made
// from each language's chapter headings so that they cannot drift from the chapters.

export const kGuideLanguages = ['ja', 'en', 'zh-CN', 'zh-TW'] as const;
export type GuideLanguage = (typeof kGuideLanguages)[number];

export interface GuideSource {
  lang: GuideLanguage;
  text: string; // the language file: named parts between <!-- part:NAME --> and <!-- /part -->
}

export interface Chapter {
  id: string;
  title: string;
}

const kParts = ['title', 'version', 'intro', 'toc-heading', 'content'] as const;
type PartName = (typeof kParts)[number];

export function readParts(source: GuideSource): Record<PartName, string> {
  const parts: Partial<Record<PartName, string>> = {};
  const pattern = /<!-- part:([a-z-]+) -->([\s\S]*?)<!-- \/part -->/g;
  for (const match of source.text.matchAll(pattern)) {
    const name = match[1] as PartName;
    if (!kParts.includes(name)) throw new Error(`guide ${source.lang}: unknown part "${match[1]}"`);
    if (parts[name] !== undefined) throw new Error(`guide ${source.lang}: part "${name}" given twice`);
    parts[name] = (match[2] ?? '').trim();
  }
  for (const name of kParts) {
    if (parts[name] === undefined) throw new Error(`guide ${source.lang}: part "${name}" is missing`);
  }
  return parts as Record<PartName, string>;
}

export function chaptersOf(lang: string, content: string): Chapter[] {
  const chapters: Chapter[] = [];
  const pattern = /<section class="section" id="([^"]+)">\s*<h2>([^<]+)<\/h2>/g;
  for (const match of content.matchAll(pattern)) {
    const id = match[1] ?? '';
    if (!id.startsWith(`${lang}-`)) throw new Error(`guide ${lang}: section id "${id}" lacks the language prefix`);
    chapters.push({ id, title: (match[2] ?? '').trim() });
  }
  if (chapters.length === 0) throw new Error(`guide ${lang}: no chapters found`);
  return chapters;
}

function tocOf(lang: string, heading: string, chapters: Chapter[]): string {
  const items = chapters.map((c) => `      <li><a href="#${c.id}">${c.title}</a></li>`).join('\n');
  return `  <nav class="toc" data-lang="${lang}">\n    <h2>${heading}</h2>\n    <ul>\n${items}\n    </ul>\n  </nav>`;
}

function floatingNavOf(lang: string, heading: string, chapters: Chapter[]): string {
  const links = chapters.map((c) => `    <a href="#${c.id}" data-section="${c.id}">${c.title}</a>`).join('\n');
  return `<nav class="floating-nav hidden" data-lang="${lang}">\n  <h4>${heading}</h4>\n${links}\n</nav>`;
}

/**
 * Fills the skeleton's slots: <!-- guide:titles -->, <!-- guide:versions -->,
 * <!-- guide:intros -->, <!-- guide:tocs -->, <!-- guide:contents -->,
 * <!-- guide:floating-navs --> and <!-- guide:script -->.
 */
export function assembleGuide(skeleton: string, sources: GuideSource[], script: string): string {
  const slots: Record<string, string[]> = {
    titles: [], versions: [], intros: [], tocs: [], contents: [], 'floating-navs': [],
  };
  for (const source of sources) {
    const parts = readParts(source);
    const chapters = chaptersOf(source.lang, parts.content);
    const lang = source.lang;
    slots['titles']!.push(`<span data-lang="${lang}">${parts.title}</span>`);
    slots['versions']!.push(`<span data-lang="${lang}">${parts.version}</span>`);
    slots['intros']!.push(`<p class="intro" data-lang="${lang}">${parts.intro}</p>`);
    slots['tocs']!.push(tocOf(lang, parts['toc-heading'], chapters));
    slots['contents']!.push(`<div class="content" data-lang="${lang}">\n${parts.content}\n</div>`);
    slots['floating-navs']!.push(floatingNavOf(lang, parts['toc-heading'], chapters));
  }
  if (/<\/script/i.test(script)) throw new Error('the guide script may not contain "</script"');
  let page = skeleton;
  for (const [name, pieces] of Object.entries(slots)) {
    page = fillSlot(page, name, pieces.join('\n'));
  }
  return fillSlot(page, 'script', `<script>\n${script}\n</script>`);
}

function fillSlot(page: string, name: string, value: string): string {
  const marker = `<!-- guide:${name} -->`;
  const at = page.indexOf(marker);
  if (at < 0 || page.indexOf(marker, at + 1) >= 0) throw new Error(`the guide skeleton needs one ${marker}`);
  return page.slice(0, at) + value + page.slice(at + marker.length);
}
