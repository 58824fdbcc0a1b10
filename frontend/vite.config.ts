import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

import { helpPageBuild } from './src/build/help-page';
import { versionPlugin } from './src/build/version';
import { pageScriptBuild } from './src/shell/build-page-script';

// Both pages are built into dist/, which the back-end build packs into the executable.
// Relative asset paths keep the pages working under any origin the shell serves them on.
export default defineConfig({
  base: './',
  plugins: [
    versionPlugin(),
    pageScriptBuild(resolve(import.meta.dirname, 'dist')),
    helpPageBuild(resolve(import.meta.dirname, 'dist')),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        splashscreen: resolve(import.meta.dirname, 'splashscreen.html'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    // A bound against a test that hangs, not a measure of speed: tests wait for the state they
    // check, and on a machine whose every core is busy their work takes many times longer.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
