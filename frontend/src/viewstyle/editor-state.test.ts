import { describe, expect, it } from 'vitest';
import {
  addCondition, canSave, EditHistory, listValue, MAX_UNDO_STEPS, moveCondition, relativeDaysFromText, removeConditions,
  selectByClick, withColour, withField, withOperator, withRangeEnd,
} from './editor-state';
import { createPreset, type FilterCondition, type FilterPreset } from './model';

const base = (): FilterPreset => ({ ...createPreset('S', 1), id: 'S' });
const cond = (field: string, value: FilterCondition['value'], operator: FilterCondition['operator'] = 'equal'): FilterCondition => ({ id: field, field, operator, value });

describe('undo history', () => {
  it('undoes and redoes colour changes, and a new change forgets the redo steps', () => {
    const history = new EditHistory();
    let preset = { ...base(), conditions: [cond('lufs', { type: 'number', value: 1 })] };
    history.snapshot(preset);
    preset = { ...preset, conditions: [withColour(preset.conditions[0]!, 'background', '#ff000080')] };
    const undone = history.undo(preset)!;
    expect(undone.conditions[0]!.highlightStyle).toBeUndefined();
    const redone = history.redo(undone)!;
    expect(redone.conditions[0]!.highlightStyle).toEqual({ backgroundColor: '#ff000080', textColor: null });
    history.undo(redone);
    history.snapshot(undone);
    expect(history.redoCount).toBe(0);
  });

  it('keeps at most the last hundred steps', () => {
    const history = new EditHistory();
    for (let i = 0; i < MAX_UNDO_STEPS + 20; i += 1) history.snapshot({ ...base(), name: `n${i}` });
    expect(history.undoCount).toBe(MAX_UNDO_STEPS);
    let last: FilterPreset | null = base();
    let oldest = '';
    while ((last = history.undo(last!))) oldest = last.name;
    expect(oldest).toBe('n20');
  });
});

describe('editing steps', () => {
  it('cannot save without conditions or without changes', () => {
    const original = base();
    const added = addCondition(original, 5);
    expect(canSave(added, original)).toBe(true);
    expect(canSave(removeConditions(added, [0]), original)).toBe(false);
    expect(canSave(original, structuredClone(original))).toBe(false);
  });

  it('gives a date condition turned to "between" the seven days before its date', () => {
    const c = withOperator(cond('lastModified', { type: 'date', value: 1_000_000_000 }, 'greaterThan'), 'between');
    expect(c.value).toEqual({ type: 'dateRange', min: 1_000_000_000 - 604_800_000, max: 1_000_000_000 });
    expect(withOperator(cond('lufs', { type: 'number', value: -20 }), 'between').value).toEqual({ type: 'numberRange', min: -20, max: 80 });
    expect(withOperator(cond('channels', { type: 'number', value: 2 }), 'in').value).toEqual({ type: 'numberList', value: [] });
    expect(withOperator(cond('lufs', { type: 'numberRange', min: 1, max: 2 }, 'between'), 'lessThan').value).toEqual({ type: 'number', value: 0 });
    expect(withField(cond('lufs', { type: 'number', value: 1 }), 'fileType')).toMatchObject({ operator: 'equal', value: { type: 'string', value: 'wav' } });
  });

  it('reads list, relative-day and range inputs', () => {
    expect(listValue('sampleRate', '3, word, 5')).toEqual({ type: 'numberList', value: [3, 5] });
    expect(listValue('fileType', ' wav, ,flac ')).toEqual({ type: 'stringList', value: ['wav', 'flac'] });
    expect([relativeDaysFromText('0'), relativeDaysFromText('x'), relativeDaysFromText('12')]).toEqual([1, 1, 12]);
    expect(withRangeEnd({ type: 'numberRange', min: 0, max: 10 }, 'min', 20)).toEqual({ type: 'numberRange', min: 10, max: 20 });
  });

  it('stores the page colours as none and refuses unsafe colours', () => {
    const c = cond('lufs', { type: 'number', value: 1 });
    expect(withColour(c, 'background', '#1A1A1A').highlightStyle).toEqual({ backgroundColor: null, textColor: null });
    expect(withColour(c, 'text', 'red;x:y').highlightStyle).toEqual({ backgroundColor: null, textColor: null });
    expect(withColour(c, 'text', '#FFFFFF').highlightStyle).toEqual({ backgroundColor: null, textColor: '#FFFFFF' });
  });

  it('moves conditions and selects rows by click', () => {
    const p = { ...base(), conditions: ['a', 'b', 'c'].map((f) => cond(f, { type: 'number', value: 0 })) };
    expect(moveCondition(p, 0, 2).conditions.map((c) => c.field)).toEqual(['b', 'c', 'a']);
    expect([...selectByClick(new Set([0]), 0, 2, 'range')].sort()).toEqual([0, 1, 2]);
    expect([...selectByClick(new Set([0, 1]), 0, 1, 'toggle')]).toEqual([0]);
    expect([...selectByClick(new Set([0, 1]), 0, 2, 'single')]).toEqual([2]);
  });
});
