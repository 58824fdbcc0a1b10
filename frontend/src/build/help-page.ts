// Builds the user guide into dist/help/: the page (skeleton, language files and its
// script inlined) and its pictures. Pictures shared by all languages are stored once
// under help/images/common/ and served from every language folder; the icon and the
// maker's logos are the main page's own files.

import { copyFile, mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { build, type Plugin, type Rollup } from 'vite';

import { assembleGuide, kGuideLanguages } from '../help/assemble';

const frontendDir = resolve(import.meta.dirname, '..', '..');

async function guideScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      copyPublicDir: false,
      lib: {
        entry: resolve(frontendDir, 'src', 'help', 'guide-entry.ts'),
        formats: ['iife'],
        name: 'tarnGuide',
        fileName: () => 'guide.js',
      },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs[0]?.output.find((o): o is Rollup.OutputChunk => o.type === 'chunk');
  if (!chunk) throw new Error('the guide script build produced no code');
  return chunk.code;
}

async function pngsIn(dir: string): Promise<string[]> {
  try {
    return (await readdir(dir)).filter((name) => name.endsWith('.png')).sort();
  } catch {
    return [];
  }
}

export async function buildGuide(outDir: string): Promise<void> {
  const helpSrc = resolve(frontendDir, 'help');
  const helpOut = resolve(outDir, 'help');
  const skeleton = await readFile(resolve(helpSrc, 'index.html'), 'utf8');
  const sources = await Promise.all(
    kGuideLanguages.map(async (lang) => ({ lang, text: await readFile(resolve(helpSrc, 'guide', `${lang}.html`), 'utf8') })),
  );
  const page = assembleGuide(skeleton, sources, await guideScript());
  await mkdir(helpOut, { recursive: true });
  await writeFile(resolve(helpOut, 'index.html'), page);

  const imagesOut = resolve(helpOut, 'images');
  const common = await pngsIn(resolve(helpSrc, 'images', 'common'));
  for (const lang of kGuideLanguages) {
    const langOut = resolve(imagesOut, lang);
    await mkdir(langOut, { recursive: true });
    for (const name of common) await copyFile(resolve(helpSrc, 'images', 'common', name), resolve(langOut, name));
    for (const name of await pngsIn(resolve(helpSrc, 'images', lang))) {
      await copyFile(resolve(helpSrc, 'images', lang, name), resolve(langOut, name));
    }
  }
  const publicDir = resolve(frontendDir, 'public');
  await copyFile(resolve(publicDir, 'app-icon.png'), resolve(imagesOut, 'app-icon.png'));
  for (const shade of ['dark', 'light']) {
    const name = `corporate-logo-${shade}.png`;
    await copyFile(resolve(publicDir, 'resources', name), resolve(imagesOut, name));
  }
}

export function helpPageBuild(outDir: string): Plugin {
  return {
    name: 'tarn-help-page',
    apply: 'build',
    closeBundle: () => buildGuide(outDir),
  };
}
