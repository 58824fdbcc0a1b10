import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { appVersion } from '../version';
import { versionFromCMake } from './version';

describe('versionFromCMake', () => {
  it.each([
    ['project(tarn2 VERSION 0.7.1 LANGUAGES C CXX)', '0.7.1'],
    ['cmake_minimum_required(VERSION 3.25)\nproject(tarn2 VERSION 12.0.3)\n', '12.0.3'],
    ['project( tarn2  VERSION 1.2.3 )', '1.2.3'],
  ])('%j gives %s', (text, version) => {
    expect(versionFromCMake(text)).toBe(version);
  });

  it.each(['cmake_minimum_required(VERSION 3.25)\nproject(tarn2 LANGUAGES C)', 'project(tarn2 VERSION 0.7)'])(
    'refuses %j',
    (text) => {
      expect(() => versionFromCMake(text)).toThrow(/VERSION/);
    },
  );

  it('is the version the page is built with', () => {
    const cmake = readFileSync(resolve(import.meta.dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8');
    expect(appVersion).toBe(versionFromCMake(cmake));
  });
});
