// The application's version has one source, the project line of the top-level
// CMakeLists.txt. The back-end build passes it as TARN2_VERSION; a build or test
// run started by hand reads the same line. Page code gets it as __TARN2_VERSION__,
// page markup as %TARN2_VERSION%.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export function versionFromCMake(text: string): string {
  const match = /^project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(text);
  if (!match?.[1]) throw new Error('CMakeLists.txt has no project(... VERSION x.y.z ...) line');
  return match[1];
}

export function projectVersion(): string {
  const given = process.env['TARN2_VERSION'];
  if (given) return given;
  return versionFromCMake(readFileSync(resolve(import.meta.dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8'));
}

export function versionPlugin(version: string = projectVersion()): Plugin {
  return {
    name: 'tarn-version',
    config: () => ({ define: { __TARN2_VERSION__: JSON.stringify(version) } }),
    transformIndexHtml: (html) => html.replaceAll('%TARN2_VERSION%', version),
  };
}
