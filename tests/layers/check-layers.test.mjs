// The layer check on small planted trees: a clean tree passes, and each kind of
// violation (an upward include within a tree and across trees, a folder loop, an
// upward page import, a module loop, a folder with no floor) fails with its name.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { checkLayers } from '../../scripts/check-layers.mjs';

const clean = {
  'support/json.h': '#pragma once\n',
  'audio-core/src/io/source.h': '#include "support/json.h"\n',
  'audio-core/src/parser/wav.cpp': '#include "io/source.h"\n#include "wav.h"\n',
  'audio-core/src/parser/wav.h': '#pragma once\n',
  'src/app/context.h': '#include "parser/wav.h"\n#include <vector>\n',
  'src/config/settings.cpp': '#include "app/context.h"\n// #include "commands/config.h"\n',
  'src/commands/config.h': '#include "config/settings.h"\n',
  'src/config/settings.h': '#pragma once\n',
  'src/tests/config_test.cpp': '#include "main.h"\n',
  'frontend/src/app/ipc.ts': "export const x = 1;\n",
  'frontend/src/filelist/list.ts': "import { x } from '../app/ipc';\nexport const y = x;\n",
  'frontend/src/player/panel.ts': "import { y } from '../filelist/list.js';\nexport const z = () => import('../app/ipc');\n",
  'frontend/src/main.ts': "import '../styles.css';\nimport { z } from './player/panel';\n",
  'frontend/src/app/ipc.test.ts': "import '../main';\n",
};

const cases = [
  ['a clean tree', {}, []],
  ['an upward include within the back end', { 'src/database/cache.cpp': '#include "commands/config.h"\n' },
    [/src\/database\/cache\.cpp: includes "commands\/config\.h" from a higher layer \(src\/database -> src\/commands\)/]],
  ['an include of the application from the audio library', { 'audio-core/src/parser/wav.h': '#include "app/context.h"\n' },
    [/audio-core\/src\/parser\/wav\.h: includes "app\/context\.h" from a higher layer/]],
  ['an upward include within the audio library', { 'audio-core/src/io/source.h': '#include "parser/wav.h"\n' },
    [/audio-core\/src\/io -> audio-core\/src\/parser/]],
  ['two folders of one floor that include each other',
    { 'src/database/cache.h': '#include "config/settings.h"\n', 'src/config/settings.h': '#include "database/cache.h"\n' },
    [/include loop between the folders src\/config, src\/database/]],
  ['a page module importing from a feature', { 'frontend/src/app/ipc.ts': "import { y } from '../filelist/list';\n" },
    [/frontend\/src\/app\/ipc\.ts: imports filelist\/list\.ts from a higher layer/]],
  ['two feature modules that import each other',
    { 'frontend/src/filelist/list.ts': "import { z } from '../player/panel';\n" },
    [/import loop between the modules filelist\/list\.ts, player\/panel\.ts/]],
  ['folders with no floor', { 'src/gadgets/thing.cpp': '// nothing included\n', 'frontend/src/widgets/w.ts': 'export {};\n' },
    [/src\/gadgets: a folder with no floor/, /frontend\/src\/widgets: a folder with no floor/]],
];

for (const [name, planted, expected] of cases) {
  test(`layer check: ${name}`, (t) => {
    const root = mkdtempSync(path.join(tmpdir(), 'tarn2-layers-'));
    t.after(() => rmSync(root, { recursive: true, force: true }));
    for (const [file, text] of Object.entries({ ...clean, ...planted })) {
      mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
      writeFileSync(path.join(root, file), text);
    }
    const { errors } = checkLayers(root);
    assert.equal(errors.length, expected.length, errors.join('\n'));
    for (const pattern of expected) assert.ok(errors.some((e) => pattern.test(e)), `${pattern} in:\n${errors.join('\n')}`);
  });
}

test('layer check: the repository itself passes', () => {
  const { errors } = checkLayers(path.resolve(import.meta.dirname, '../..'));
  assert.deepEqual(errors, []);
});
