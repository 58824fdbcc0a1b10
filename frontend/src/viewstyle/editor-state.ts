// The editor's rules, apart from its markup: the edited view style with a capped undo
// history, and the editing steps (field, operator, values, colours, conditions added,
// removed, moved, pasted), each a pure change of the edited copy.

import { storedColor, type ColorRole } from './colors';
import { createCondition, findFieldDefinition, getDefaultValue, normalizeConditionValue, type FilterCondition, type FilterOperator, type FilterPreset, type FilterValue } from './model';

/** As the gain history: the oldest steps go once there are this many. */
export const MAX_UNDO_STEPS = 100;
const kWeekMs = 604_800_000;

export class EditHistory {
  private undoStack: FilterPreset[] = [];
  private redoStack: FilterPreset[] = [];

  /** Remembers the state before a change; a new change forgets what could be redone. */
  snapshot(current: FilterPreset): void {
    this.undoStack.push(structuredClone(current));
    if (this.undoStack.length > MAX_UNDO_STEPS) this.undoStack.shift();
    this.redoStack = [];
  }

  undo(current: FilterPreset): FilterPreset | null {
    const previous = this.undoStack.pop();
    if (!previous) return null;
    this.redoStack.push(structuredClone(current));
    return previous;
  }

  redo(current: FilterPreset): FilterPreset | null {
    const next = this.redoStack.pop();
    if (!next) return null;
    this.undoStack.push(structuredClone(current));
    return next;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }

  get undoCount(): number {
    return this.undoStack.length;
  }

  get redoCount(): number {
    return this.redoStack.length;
  }
}

/** Unsaved changes: the edited copy no longer reads as the saved one. */
export function hasUnsavedChanges(editing: FilterPreset, original: FilterPreset): boolean {
  return JSON.stringify(editing) !== JSON.stringify(original);
}

export function canSave(editing: FilterPreset, original: FilterPreset): boolean {
  return editing.conditions.length > 0 && hasUnsavedChanges(editing, original);
}

export function normalizePreset(preset: FilterPreset): FilterPreset {
  return { ...preset, conditions: preset.conditions.map(normalizeConditionValue) };
}

export function withField(condition: FilterCondition, field: string, now = Date.now()): FilterCondition {
  const definition = findFieldDefinition(field);
  if (!definition) return { ...condition, field };
  return { ...condition, field, operator: definition.operators[0]!, value: getDefaultValue(definition.type, definition, now) };
}

export function withOperator(condition: FilterCondition, operator: FilterOperator, now = Date.now()): FilterCondition {
  const definition = findFieldDefinition(condition.field);
  const value = condition.value;
  let next: FilterValue = value;
  if (operator === 'between') {
    if (definition?.type === 'date') {
      const end = value.type === 'date' ? value.value : now;
      next = { type: 'dateRange', min: end - kWeekMs, max: end };
    } else {
      const min = value.type === 'number' ? value.value : 0;
      next = { type: 'numberRange', min, max: min + 100 };
    }
  } else if (operator === 'in' || operator === 'notIn') {
    next = definition?.type === 'number' ? { type: 'numberList', value: [] } : { type: 'stringList', value: [] };
  } else if (['numberList', 'stringList', 'numberRange', 'dateRange'].includes(value.type)) {
    next = getDefaultValue(definition?.type ?? 'string', definition, now);
  }
  return { ...condition, operator, value: next };
}

/** The text of a list field: numbers for number fields (other parts dropped), else trimmed texts. */
export function listValue(field: string, text: string): FilterValue {
  const parts = text.split(',').map((p) => p.trim());
  if (findFieldDefinition(field)?.type === 'number') {
    return { type: 'numberList', value: parts.filter((p) => p !== '').map(Number).filter((n) => Number.isFinite(n)) };
  }
  return { type: 'stringList', value: parts.filter((p) => p !== '') };
}

export function numberFromText(text: string): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

/** Days before now: a whole number of at least 1. */
export function relativeDaysFromText(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value >= 1 ? value : 1;
}

/** One end of a number range; the two swap when the minimum passes the maximum. */
export function withRangeEnd(value: FilterValue, end: 'min' | 'max', number: number): FilterValue {
  if (value.type !== 'numberRange') return value;
  const next = { ...value, [end]: number };
  return next.min > next.max ? { type: 'numberRange', min: next.max, max: next.min } : next;
}

export function withColour(condition: FilterCondition, role: ColorRole, picked: string | null, themeOwn?: string): FilterCondition {
  const style = { backgroundColor: condition.highlightStyle?.backgroundColor ?? null, textColor: condition.highlightStyle?.textColor ?? null };
  const colour = storedColor(picked, role, themeOwn);
  if (role === 'background') style.backgroundColor = colour;
  else style.textColor = colour;
  return { ...condition, highlightStyle: style };
}

export function addCondition(preset: FilterPreset, now = Date.now()): FilterPreset {
  return { ...preset, conditions: [...preset.conditions, createCondition(now)] };
}

export function removeConditions(preset: FilterPreset, positions: Iterable<number>): FilterPreset {
  const gone = new Set(positions);
  return { ...preset, conditions: preset.conditions.filter((_, i) => !gone.has(i)) };
}

export function moveCondition(preset: FilterPreset, from: number, to: number): FilterPreset {
  const conditions = [...preset.conditions];
  if (from === to || from < 0 || from >= conditions.length) return preset;
  const [moved] = conditions.splice(from, 1);
  conditions.splice(Math.max(0, Math.min(to, conditions.length)), 0, moved!);
  return { ...preset, conditions };
}

export function insertConditions(preset: FilterPreset, at: number, inserted: readonly FilterCondition[]): FilterPreset {
  const conditions = [...preset.conditions];
  conditions.splice(at, 0, ...inserted);
  return { ...preset, conditions };
}

export function replaceCondition(preset: FilterPreset, position: number, condition: FilterCondition): FilterPreset {
  return { ...preset, conditions: preset.conditions.map((c, i) => (i === position ? condition : c)) };
}

/** Positions selected by a click: alone, toggled (Ctrl/Command) or a range from the last click (Shift). */
export function selectByClick(selected: ReadonlySet<number>, last: number | null, clicked: number, mode: 'single' | 'toggle' | 'range'): Set<number> {
  if (mode === 'toggle') {
    const next = new Set(selected);
    if (next.has(clicked)) next.delete(clicked);
    else next.add(clicked);
    return next;
  }
  if (mode === 'range' && last !== null) {
    const next = new Set(selected);
    for (let i = Math.min(last, clicked); i <= Math.max(last, clicked); i += 1) next.add(i);
    return next;
  }
  return new Set([clicked]);
}
