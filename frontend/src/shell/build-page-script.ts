// Builds the shells' page script (page-script.ts) after the pages: one classic
// script with nothing imported at run time, which the back end packs with the
// pages and wraps with the values of each window.

import { resolve } from 'node:path';
import { build, type Plugin } from 'vite';

export const kPageScriptDir = 'shell';
export const kPageScriptFile = 'page-script.js';

export function pageScriptBuild(outDir: string): Plugin {
  return {
    name: 'tarn-page-script',
    apply: 'build',
    async closeBundle() {
      await build({
        configFile: false,
        logLevel: 'warn',
        build: {
          outDir: resolve(outDir, kPageScriptDir),
          emptyOutDir: false,
          copyPublicDir: false,
          lib: {
            entry: resolve(import.meta.dirname, 'page-script.ts'),
            formats: ['iife'],
            name: 'tarnPageScript',
            fileName: () => kPageScriptFile,
          },
        },
      });
    },
  };
}
