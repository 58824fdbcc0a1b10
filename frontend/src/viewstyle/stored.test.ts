import { describe, expect, it } from 'vitest';
import { createPreset, type FilterPreset } from './model';
import { SYSTEM_TEMPLATES } from './templates';
import { buildViewStyleFile, mergeImported, presetFromConfig, presetToConfig, readViewStyleFile, ViewStyleFileError } from './stored';

const names = { suffix: (n: string) => `${n} (Import)`, numbered: (n: string, i: number) => `${n} (Import ${i})` };

function style(name: string, id = `id-${name}`): FilterPreset {
  return { ...createPreset(name, 1), id, conditions: structuredClone(SYSTEM_TEMPLATES[1]!.conditions) };
}

describe('stored form', () => {
  it('round-trips through the stored form with its fixed key order', () => {
    const preset = { ...style('A'), rowHighlightStyle: { backgroundColor: '#ff000080', textColor: null } };
    const stored = presetToConfig(preset);
    expect(Object.keys(stored)).toEqual(['id', 'name', 'conditions', 'displayType', 'matchMode', 'rowHighlightStyle', 'isFavorite', 'createdAt', 'updatedAt']);
    expect(Object.keys((stored['conditions'] as object[])[0]!)).toEqual(['id', 'field', 'operator', 'value', 'highlightTarget', 'highlightStyle']);
    expect(presetToConfig(presetFromConfig(JSON.parse(JSON.stringify(stored)))!)).toEqual(stored);
  });

  it('reads older and default forms', () => {
    const read = (extra: object) => presetFromConfig({ id: 'x', name: 'n', conditions: [], ...extra })!;
    expect(read({ displayMode: 'none' }).displayType).toBe('highlightOnly');
    expect(read({ displayMode: 'showMatched' }).displayType).toBe('showMatched');
    expect(read({ rowHighlightStyle: { backgroundColor: '#1A1A1A', textColor: '#E0E0E0' } }).rowHighlightStyle).toEqual({ backgroundColor: null, textColor: null });
    expect(read({ rowHighlightStyle: null }).rowHighlightStyle).toBeUndefined();
    expect(read({}).matchMode).toBe('all');
  });
});

describe('view-style file', () => {
  it('writes version, time and view styles, indented, and reads them back', () => {
    const text = buildViewStyleFile([style('A')], new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(text).toContain('\n  "version": 1,\n  "exportedAt": "2026-01-02T03:04:05.006Z",');
    const { presets, notices } = readViewStyleFile(text, 'bad');
    expect(notices).toEqual([]);
    expect(presets.map(presetToConfig)).toEqual([presetToConfig(style('A'))]);
  });

  it('refuses documents that are not view-style files', () => {
    expect(() => readViewStyleFile('{"version": 0, "presets": []}', 'bad')).toThrow(ViewStyleFileError);
    expect(() => readViewStyleFile('{"version": 1}', 'bad')).toThrow('bad');
    expect(() => readViewStyleFile('[1]', 'bad')).toThrow('bad');
    expect(() => readViewStyleFile('{', 'bad')).toThrow(SyntaxError);
  });

  it('drops unknown fields, operators, unreadable values and unsafe colours with notices', () => {
    const cond = (extra: object) => ({ id: 'c', field: 'lufs', operator: 'lessThan', value: { type: 'number', value: -20 }, ...extra });
    const text = JSON.stringify({
      version: 1,
      presets: [{
        id: 'p', name: 'Hostile', rowHighlightStyle: { backgroundColor: 'red;background:url(x)', textColor: '#fff' },
        conditions: [
          cond({ highlightStyle: { backgroundColor: 'expression(alert(1))', textColor: 'rgba(1,2,3,0.5)' } }),
          cond({ field: 'Lufs' }),
          cond({ operator: 'Equal' }),
          cond({ value: { type: 'number', value: '5' } }),
          cond({ value: { type: 'date', value: 1.5 } }),
          cond({ field: 'name', operator: 'matches', value: { type: 'string', value: '(' } }),
        ],
      }],
    });
    const { presets, notices } = readViewStyleFile(text, 'bad');
    const [preset] = presets;
    expect(preset!.rowHighlightStyle).toEqual({ backgroundColor: null, textColor: '#fff' });
    expect(preset!.conditions.map((c) => c.field)).toEqual(['lufs', 'name']);
    expect(preset!.conditions[0]!.highlightStyle).toEqual({ backgroundColor: null, textColor: 'rgba(1,2,3,0.5)' });
    expect(notices).toHaveLength(6);
    expect(JSON.stringify(presets)).not.toContain('url(');
  });
});

describe('merging an import', () => {
  let n = 0;
  const newId = () => `new${(n += 1)}`;
  const existing = [style('A', 'a'), style('B', 'b')];

  it('applies the conflict rule by exact name', () => {
    const incoming = [style('B', 'x'), style('C', 'y'), style('b', 'z')];
    const over = mergeImported(existing, incoming, 'overwrite', names, newId);
    expect(over.presets.map((p) => [p.id, p.name])).toEqual([['a', 'A'], ['b', 'B'], [over.importedIds[1], 'C'], [over.importedIds[2], 'b']]);
    expect(over.importedIds[0]).toBe('b');
    const skip = mergeImported(existing, incoming, 'skip', names, newId);
    expect(skip.presets.map((p) => p.name)).toEqual(['A', 'B', 'C', 'b']);
    expect(skip.importedIds).toHaveLength(2);
    const renamed = mergeImported(existing, [style('B')], 'rename', names, newId);
    const again = mergeImported(renamed.presets, [style('B')], 'rename', names, newId);
    expect(again.presets.map((p) => p.name)).toEqual(['A', 'B', 'B (Import)', 'B (Import 2)']);
    expect(new Set(again.presets.map((p) => p.id)).size).toBe(4);
  });

  it('skips the second of two same-named view styles of one file', () => {
    const result = mergeImported([], [style('Same', '1'), style('Same', '2')], 'skip', names, newId);
    expect(result.presets).toHaveLength(1);
    expect(result.importedIds).toHaveLength(1);
  });
});
