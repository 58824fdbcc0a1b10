#!/usr/bin/env node
// Checks the layers of the source tree: every #include in support/, audio-core/src/
// and src/, and every import in frontend/src/, must point to a unit on the same floor
// or below, and no units may depend on each other in a loop (folders for the back end,
// modules for the page). Tests are left out: they may reach anything they test.
//
// A unit is a folder directly below a tree's root, or a file there without its
// extension (src/logging.h and src/logging/ are one unit). The floors are the tables
// below; a unit missing from its table is an error, so a new folder must be placed.
// KNOWN lists the dependencies that break the layers today and are still to be
// removed ("from -> *": anything from that unit or module); an entry that no longer
// occurs is reported so that it can be deleted.
//
// Usage: check-layers.mjs [repository root]. Exits 1 on any violation.

import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Back-end trees, lowest first: a tree may include from itself and the trees before it.
const CPP_TREES = [
  { name: 'support', dir: 'support', floors: { '': 0 } },
  {
    name: 'audio-core',
    dir: 'audio-core/src',
    floors: {
      audio_kinds: 0, audio_log: 0, io: 0, text: 0, filter: 0, convert: 0, evaluator: 0,
      ffmpeg: 1,
      parser: 2,
      decoder: 3, encoder: 3, verify: 3,
      analysis: 4, playback: 4,
    },
  },
  {
    name: 'src',
    dir: 'src',
    floors: {
      logging: 0, paths: 0, platform: 0, manifest: 0,
      app: 1,
      config: 2, database: 2, audio_engine: 2, export: 2,
      commands: 3,
      shell: 4, setup: 4,
      main: 5,
    },
  },
];

// The page, lowest first.
const PAGE = {
  dir: 'frontend/src',
  floors: {
    version: 0, shell: 0,
    app: 1,
    about: 2, analysis: 2, detail: 2, export: 2, filelist: 2, help: 2, player: 2, settings: 2, viewstyle: 2,
    build: 3, start: 3,
    main: 4,
  },
};

// Known violations still to remove: "from -> to", units for the back end, files
// (relative to frontend/src) for the page. Page entries also lift the loops they close.
const KNOWN = new Set([
]);

const CPP_FILE = /\.(h|hpp|cpp|cc)$/;
const PAGE_FILE = /\.ts$/;
const TEST_FILE = /(_test\.cpp|\.test\.ts|\.spec\.ts)$/;

function walk(dir, accept, out = []) {
  if (!existsSync(dir)) return out;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name === 'tests' || entry.name === 'node_modules') continue;
      walk(full, accept, out);
    } else if (accept.test(entry.name) && !TEST_FILE.test(entry.name)) {
      out.push(full);
    }
  }
  return out;
}

const isFile = (p) => existsSync(p) && statSync(p).isFile();

// The unit of a file below a tree's root: its first folder, or its own stem.
function unitOf(rel) {
  const parts = rel.split('/');
  return parts.length > 1 ? parts[0] : parts[0].replace(/\.[^.]+$/, '');
}

// Strips comments so that an include or import that is commented out does not count.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
}

function cppEdges(root) {
  const trees = CPP_TREES.map((t, index) => ({ ...t, index, abs: path.join(root, t.dir) }));
  // Include roots as the build sets them, tried in this order after the file's own folder.
  const includeRoots = [path.join(root, 'src'), path.join(root, 'audio-core/src'), root];
  const treeOf = (file) => {
    // The deepest tree that holds the file (support/ sits at the root, so check it by prefix).
    let found = null;
    for (const t of trees) {
      if (file.startsWith(t.abs + path.sep) && (!found || t.abs.length > found.abs.length)) found = t;
    }
    return found;
  };
  const locate = (file) => {
    const tree = treeOf(file);
    if (!tree) return null;
    const rel = path.relative(tree.abs, file).split(path.sep).join('/');
    return { tree, unit: tree.name === 'support' ? '' : unitOf(rel) };
  };
  const edges = [];
  for (const tree of trees) {
    for (const file of walk(tree.abs, CPP_FILE)) {
      const from = locate(file);
      for (const m of stripComments(readFileSync(file, 'utf8')).matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
        const spec = m[1];
        const candidates = [path.join(path.dirname(file), spec), ...includeRoots.map((r) => path.join(r, spec))];
        const target = candidates.find(isFile);
        if (!target) continue;  // generated at build time
        const to = locate(target);
        if (!to) continue;
        edges.push({ file: path.relative(root, file), from, to, spec });
      }
    }
  }
  return edges;
}

function resolveImport(file, spec) {
  const bare = spec.replace(/[?#].*$/, '');
  const base = path.resolve(path.dirname(file), bare);
  const tries = [base, base.replace(/\.js$/, '.ts'), `${base}.ts`, path.join(base, 'index.ts')];
  return tries.find((p) => PAGE_FILE.test(p) && isFile(p)) ?? null;
}

function pageEdges(root) {
  const abs = path.join(root, PAGE.dir);
  const edges = [];
  for (const file of walk(abs, PAGE_FILE)) {
    const text = stripComments(readFileSync(file, 'utf8'));
    for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g)) {
      const target = resolveImport(file, m[1]);
      if (!target || TEST_FILE.test(target)) continue;
      const fromRel = path.relative(abs, file).split(path.sep).join('/');
      const toRel = path.relative(abs, target).split(path.sep).join('/');
      edges.push({ from: fromRel, to: toRel });
    }
  }
  return edges;
}

// Every loop in a graph given as Map(node -> Set(node)): one node list per strongly
// connected part with more than one node (or a node that depends on itself).
function loops(graph) {
  let index = 0;
  const stack = [];
  const info = new Map();
  const found = [];
  const visit = (v) => {
    info.set(v, { index, low: index, onStack: true });
    index += 1;
    stack.push(v);
    for (const w of graph.get(v) ?? []) {
      if (!info.has(w)) {
        visit(w);
        info.get(v).low = Math.min(info.get(v).low, info.get(w).low);
      } else if (info.get(w).onStack) {
        info.get(v).low = Math.min(info.get(v).low, info.get(w).index);
      }
    }
    if (info.get(v).low === info.get(v).index) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        info.get(w).onStack = false;
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || graph.get(v)?.has(v)) found.push(part.sort());
    }
  };
  for (const v of graph.keys()) if (!info.has(v)) visit(v);
  return found;
}

// The KNOWN entry that allows from -> to, if any.
function known(from, to) {
  if (KNOWN.has(`${from} -> ${to}`)) return `${from} -> ${to}`;
  if (KNOWN.has(`${from} -> *`)) return `${from} -> *`;
  return null;
}

function addEdge(graph, a, b) {
  if (!graph.has(a)) graph.set(a, new Set());
  if (!graph.has(b)) graph.set(b, new Set());
  graph.get(a).add(b);
}

export function checkLayers(root) {
  const errors = [];
  const used = new Set();

  const unitGraph = new Map();
  for (const e of cppEdges(root)) {
    const { from, to } = e;
    const fromName = `${from.tree.dir}/${from.unit}`.replace(/\/$/, '');
    const toName = `${to.tree.dir}/${to.unit}`.replace(/\/$/, '');
    const fromFloor = from.tree.floors[from.unit];
    const toFloor = to.tree.floors[to.unit];
    if (fromFloor === undefined || toFloor === undefined) continue;  // reported below
    const upward = to.tree.index > from.tree.index || (to.tree.index === from.tree.index && toFloor > fromFloor);
    if (upward) {
      const entry = known(fromName, toName);
      if (entry) used.add(entry);
      else errors.push(`${e.file}: includes "${e.spec}" from a higher layer (${fromName} -> ${toName})`);
      continue;
    }
    if (fromName !== toName) addEdge(unitGraph, fromName, toName);
  }
  for (const part of loops(unitGraph)) errors.push(`include loop between the folders ${part.join(', ')}`);

  const moduleGraph = new Map();
  for (const { from, to } of pageEdges(root)) {
    const fromUnit = unitOf(from);
    const toUnit = unitOf(to);
    const fromFloor = PAGE.floors[fromUnit];
    const toFloor = PAGE.floors[toUnit];
    if (fromFloor === undefined || toFloor === undefined) continue;  // reported below
    const entry = known(from, to);
    if (entry) {
      used.add(entry);
      continue;
    }
    if (toFloor > fromFloor) {
      errors.push(`${PAGE.dir}/${from}: imports ${to} from a higher layer`);
      continue;
    }
    addEdge(moduleGraph, from, to);
  }
  for (const part of loops(moduleGraph)) errors.push(`import loop between the modules ${part.join(', ')}`);

  // Every file's unit must be placed, whether or not it includes anything.
  for (const tree of CPP_TREES) {
    const abs = path.join(root, tree.dir);
    for (const file of walk(abs, CPP_FILE)) {
      const rel = path.relative(abs, file).split(path.sep).join('/');
      const unit = tree.name === 'support' ? '' : unitOf(rel);
      if (tree.floors[unit] === undefined) errors.push(`${tree.dir}/${unit}: a folder with no floor in scripts/check-layers.mjs`);
    }
  }
  for (const file of walk(path.join(root, PAGE.dir), PAGE_FILE)) {
    const unit = unitOf(path.relative(path.join(root, PAGE.dir), file).split(path.sep).join('/'));
    if (PAGE.floors[unit] === undefined) errors.push(`${PAGE.dir}/${unit}: a folder with no floor in scripts/check-layers.mjs`);
  }

  const stale = [...KNOWN].filter((k) => !used.has(k));
  return { errors: [...new Set(errors)], stale };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..'));
  const { errors, stale } = checkLayers(root);
  for (const k of stale) console.log(`check-layers: "${k}" no longer occurs; remove it from KNOWN`);
  for (const e of errors) console.error(`check-layers: ${e}`);
  if (errors.length > 0) process.exit(1);
  console.log('check-layers: no upward include or import, no loop');
}
