import { beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../app/i18n';
import { parseConditions, pastePosition, serializeConditions } from './clipboard';
import { applyHighlight, isSafeColor, storedColor } from './colors';
import {
  createCondition,
  createPreset,
  findFieldDefinition,
  groupFieldsByCategory,
  normalizeConditionValue,
  operatorLabel,
  unitLabel,
  type FilterCondition,
  type FilterValue,
} from './model';
import { SYSTEM_TEMPLATES, templateDescription, templateName } from './templates';

beforeAll(async () => {
  await setLocale('en');
});

describe('field catalogue', () => {
  it('knows the eighteen fields, not encoding or gain, and groups them in category order', () => {
    expect(findFieldDefinition('encoding')).toBeUndefined();
    expect(findFieldDefinition('gain')).toBeUndefined();
    expect(findFieldDefinition('channels')?.operators).toEqual(['equal', 'notEqual', 'lessThan', 'greaterThan', 'lessOrEqual', 'greaterOrEqual', 'in', 'notIn']);
    const groups = groupFieldsByCategory();
    expect([...groups.keys()]).toEqual(['basic', 'format', 'loop', 'loudness', 'anomaly']);
    expect(groups.get('basic')!.map((f) => f.id)).toEqual(['name', 'duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels', 'size', 'lastModified']);
    expect(groups.get('loudness')!.map((f) => f.unit)).toEqual(['LUFS', 'dBTP', 'dB']);
    expect([...groups.values()].flat()).toHaveLength(18);
  });

  it('labels operators with symbols or locale texts, and units', () => {
    expect(['equal', 'notEqual', 'lessOrEqual', 'between', 'in'].map((o) => operatorLabel(o as never))).toEqual(['=', '≠', '≤', 'between', 'is one of']);
    expect([unitLabel('sec'), unitLabel('Hz'), unitLabel(undefined)]).toEqual(['sec', 'Hz', '']);
  });
});

describe('factories', () => {
  it('makes view styles and conditions with time-stamped random ids', () => {
    const preset = createPreset(undefined, 1234);
    expect(preset).toMatchObject({ name: 'New Style', conditions: [], displayType: 'highlightOnly', matchMode: 'all', isFavorite: false, createdAt: 1234, updatedAt: 1234 });
    expect(preset.id).toMatch(/^preset_1234_[0-9a-z]{9}$/);
    const [a, b] = [createCondition(5), createCondition(5)];
    expect(a.id).toMatch(/^cond_5_[0-9a-z]{9}$/);
    expect(a.id).not.toBe(b.id);
    expect(a).toMatchObject({ field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 48000 } });
  });

  it('normalises values to what the operator needs', () => {
    const cases: Array<[string, string, FilterValue, FilterValue]> = [
      ['sampleRate', 'in', { type: 'number', value: 3 }, { type: 'numberList', value: [] }],
      ['fileType', 'notIn', { type: 'string', value: 'wav' }, { type: 'stringList', value: [] }],
      ['duration', 'between', { type: 'number', value: 7 }, { type: 'numberRange', min: 7, max: 107 }],
      ['lastModified', 'between', { type: 'dateRange', min: 1, max: 2 }, { type: 'dateRange', min: 1, max: 2 }],
      ['fileType', 'equal', { type: 'stringList', value: ['x'] }, { type: 'string', value: 'wav' }],
      ['fileType', 'equal', { type: 'number', value: 1 }, { type: 'string', value: 'wav' }],
      ['lufs', 'lessThan', { type: 'string', value: 'loud' }, { type: 'number', value: 0 }],
      ['name', 'equal', { type: 'numberList', value: [1] }, { type: 'string', value: '' }],
      ['misspelt', 'in', { type: 'number', value: 1 }, { type: 'number', value: 1 }],
    ];
    for (const [field, operator, value, want] of cases) {
      const condition = { id: 'c', field, operator, value } as FilterCondition;
      expect(normalizeConditionValue(condition).value, `${field} ${operator}`).toEqual(want);
    }
  });
});

describe('templates', () => {
  it('lists the nine templates with their fixed condition ids and localised names', () => {
    expect(SYSTEM_TEMPLATES.map((tpl) => tpl.id)).toHaveLength(9);
    expect(SYSTEM_TEMPLATES[0]!.conditions.map((c) => c.id)).toEqual(['cond_sr_irregular', 'cond_sr_hi_res', 'cond_sr_96k', 'cond_sr_48k', 'cond_sr_44k', 'cond_sr_low']);
    expect(SYSTEM_TEMPLATES[0]!.conditions[0]!.highlightStyle).toBeUndefined();
    const tv = SYSTEM_TEMPLATES.find((tpl) => tpl.key === 'tvLoudness')!;
    expect(tv.conditions[2]).toMatchObject({ id: 'cond_lufs_optimal', value: { type: 'numberRange', min: -25, max: -23 }, highlightStyle: { backgroundColor: '#22C55E80', textColor: null } });
    expect(templateName('template_recent')).toBe('Recent');
    expect([templateName('template_nope'), templateDescription('template_nope')]).toEqual(['template_nope', '']);
  });
});

describe('colours', () => {
  it('accepts only the forms the style sheet writes', () => {
    const good = ['#abc', '#A1B2C3', '#22c55e80', 'rgba(1, 2, 3, 0.5)', 'RGBA(10%,20%,30%,.4)'];
    const bad = ['red', 'red;background:url(x)', '#abcd', '#12345', 'rgba(1,2,3)', 'rgb(1,2,3)', 'rgba(1,2,3,4);x:y', 'url(x)', 'var(--x)', '', 12, null];
    for (const colour of good) expect(isSafeColor(colour), String(colour)).toBe(true);
    for (const colour of bad) expect(isSafeColor(colour), String(colour)).toBe(false);
  });

  it('stores the page colours and unsafe text as no colour, and applies only accepted colours', () => {
    expect(storedColor('#1A1A1A', 'background')).toBeNull();
    expect(storedColor('#1a1a1a80', 'background')).toBe('#1a1a1a80');
    expect(storedColor('#E0E0E0', 'text')).toBeNull();
    expect(storedColor('#f2f2f2', 'background', '#F2F2F2')).toBeNull();
    expect(storedColor('red;color:blue', 'text')).toBeNull();
    const cell = document.createElement('span');
    applyHighlight(cell, 'red;background:url(x)', '#ff0000');
    expect(cell.getAttribute('style') ?? '').not.toContain('url');
    expect(cell.style.backgroundColor).toBe('');
    expect(cell.style.color).not.toBe('');
  });
});

describe('clipboard', () => {
  const conditions: FilterCondition[] = ['a', 'b', 'c'].map((id) => ({ id, field: 'lufs', operator: 'equal', value: { type: 'number', value: 1 } }));
  let n = 0;
  const newId = () => `new${(n += 1)}`;

  it('copies the selected conditions in order, or all', () => {
    expect(JSON.parse(serializeConditions(conditions, [2, 0])).map((c: FilterCondition) => c.id)).toEqual(['a', 'c']);
    expect(JSON.parse(serializeConditions(conditions, []))).toHaveLength(3);
  });

  it('pastes valid conditions under new ids and refuses the rest', () => {
    expect(parseConditions('{', newId)).toEqual({ ok: false, error: 'invalid_json' });
    expect(parseConditions(JSON.stringify(conditions[0]), newId)).toEqual({ ok: false, error: 'not_array' });
    expect(parseConditions('[null, {"field": 1, "operator": "equal", "value": 1}, {"field": "x", "operator": "equal", "value": null}]', newId)).toEqual({ ok: false, error: 'no_valid_conditions' });
    const text = serializeConditions(conditions, [0]);
    const first = parseConditions(text, newId);
    const second = parseConditions(`[${text.slice(1, -1)}, 5]`, newId);
    expect(first.ok && second.ok).toBe(true);
    if (first.ok && second.ok) {
      expect(first.conditions).toHaveLength(1);
      expect(first.conditions[0]!.id).not.toBe(second.conditions[0]!.id);
      expect(first.conditions[0]!.id).not.toBe('a');
    }
  });

  it('drops colours that are not accepted forms', () => {
    const text = JSON.stringify([{ field: 'lufs', operator: 'equal', value: { type: 'number', value: 1 }, highlightStyle: { backgroundColor: 'red;background:url(x)', textColor: '#fff' } }]);
    const result = parseConditions(text, newId);
    expect(result.ok && result.conditions[0]!.highlightStyle).toEqual({ backgroundColor: null, textColor: '#fff' });
  });

  it('inserts after the highest selected position', () => {
    expect([pastePosition([], 3), pastePosition([0, 1], 3), pastePosition([2], 3)]).toEqual([3, 2, 3]);
  });
});
