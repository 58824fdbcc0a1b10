// The four locale tables must hold the same keys, each with a text of its own and the same
// placeholder names in every language; a missing key would show as the key itself.
import { describe, expect, it } from 'vitest';
import en from '../../locales/en';
import ja from '../../locales/ja';
import zhCN from '../../locales/zh-CN';
import zhTW from '../../locales/zh-TW';

const tables: Record<string, Record<string, string>> = { en, ja, 'zh-CN': zhCN, 'zh-TW': zhTW };

function placeholders(text: string): string[] {
  return Array.from(new Set(Array.from(text.matchAll(/\{([A-Za-z]+)\}/g), (m) => m[1]!))).sort();
}

describe('locale tables', () => {
  it('hold the same 718 keys in every language', () => {
    const english = Object.keys(en).sort();
    expect(english).toHaveLength(718);
    for (const [code, table] of Object.entries(tables)) {
      expect(Object.keys(table).sort(), code).toEqual(english);
    }
  });

  it('give every key a text of its own with the English placeholder names', () => {
    const problems: string[] = [];
    for (const key of Object.keys(en)) {
      const expected = placeholders(en[key]!);
      for (const [code, table] of Object.entries(tables)) {
        const text = table[key];
        if (typeof text !== 'string' || text.trim() === '' || text === key) problems.push(`${code} ${key}: no text`);
        else if (placeholders(text).join() !== expected.join()) problems.push(`${code} ${key}: {${placeholders(text)}} vs {${expected}}`);
        else if (/\{[^}]*$|^[^{]*\}/.test(text.replace(/\{[A-Za-z]+\}/g, ''))) problems.push(`${code} ${key}: broken brace`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('use the placeholder names as often as the back end and the components fill them', () => {
    const uses = new Map<string, number>();
    for (const text of Object.values(en)) for (const name of placeholders(text)) uses.set(name, (uses.get(name) ?? 0) + 1);
    expect(Object.fromEntries(uses)).toEqual({
      detail: 65, count: 22, name: 14, total: 5, ms: 4, value: 3, path: 2, shown: 2, label: 1, items: 1,
      channels: 1, min: 1, max: 1, shortcut: 1, action: 1, visible: 1, current: 1, n: 2,
    });
  });

  it('carry every back-end error key, each naming its failure and its detail', () => {
    const codeOnly = ['config.invalidFormat', 'export.outputPathNotFound', 'file.dirNotFound', 'file.notDirectory'];
    const errors = Object.keys(en).filter((key) => key.startsWith('rustError.'));
    expect(errors).toHaveLength(64);
    for (const key of errors) {
      const withDetail = !codeOnly.includes(key.slice('rustError.'.length));
      for (const table of Object.values(tables)) expect(table[key]!.endsWith(': {detail}'), key).toBe(withDetail);
    }
  });
});
