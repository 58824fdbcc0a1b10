// The stored form of view styles (the same in the settings and in view-style files), the
// view-style file itself, and how imported view styles join the list.
//
// A file may come from anywhere: what it says is read with the rules of the stored form,
// and whatever the page could not use safely (a field or operator it does not know, a
// value the filter could not read, a colour that is not a colour) is dropped and named in
// the notices, never stored.

import { isSafeColor } from './colors';
import {
  findFieldDefinition,
  isFilterOperator,
  newPresetId,
  normalizeConditionValue,
  type DisplayType,
  type FilterCondition,
  type FilterPreset,
  type FilterValue,
  type HighlightStyle,
} from './model';

export type ConflictRule = 'overwrite' | 'skip' | 'rename';

type Json = Record<string, unknown>;

const isRecord = (v: unknown): v is Json => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isInt = (v: unknown): v is number => Number.isSafeInteger(v);
// Times are stored unsigned.
const isTime = (v: unknown): v is number => isInt(v) && v >= 0;

/** Whether the back end can read the value as a `FilterValue`. */
export function isFilterValue(value: unknown): value is FilterValue {
  if (!isRecord(value)) return false;
  const v = value['value'];
  switch (value['type']) {
    case 'number':
      return isNum(v);
    case 'string':
      return typeof v === 'string';
    case 'boolean':
      return typeof v === 'boolean';
    case 'numberList':
      return Array.isArray(v) && v.every(isNum);
    case 'stringList':
      return Array.isArray(v) && v.every((s) => typeof s === 'string');
    case 'numberRange':
      return isNum(value['min']) && isNum(value['max']);
    case 'date':
    case 'relativeDays':
      return isInt(v);
    case 'dateRange':
      return isInt(value['min']) && isInt(value['max']);
    default:
      return false;
  }
}

/** The page's own colours stand for "no colour" in stored styles. */
function storedColour(value: unknown, ownDefault: string, label: string, notices: string[]): string | null {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value === 'string' && value.toLowerCase() === ownDefault) return null;
  if (isSafeColor(value)) return value;
  notices.push(label);
  return null;
}

function readStyle(value: unknown, where: string, notices: string[]): HighlightStyle | null {
  if (!isRecord(value)) return null;
  return {
    backgroundColor: storedColour(value['backgroundColor'], '#1a1a1a', `${where}.backgroundColor`, notices),
    textColor: storedColour(value['textColor'], '#e0e0e0', `${where}.textColor`, notices),
  };
}

function readCondition(value: unknown, where: string, notices: string[]): FilterCondition | null {
  if (!isRecord(value)) {
    notices.push(where);
    return null;
  }
  const field = value['field'];
  const operator = value['operator'];
  if (typeof field !== 'string' || !findFieldDefinition(field)) {
    notices.push(`${where}: ${String(field)}`);
    return null;
  }
  if (!isFilterOperator(operator)) {
    notices.push(`${where}: ${field} ${String(operator)}`);
    return null;
  }
  if (!isFilterValue(value['value'])) {
    notices.push(`${where}: ${field} value`);
    return null;
  }
  const condition: FilterCondition = {
    id: typeof value['id'] === 'string' ? value['id'] : `cond_${Date.now()}_${where}`,
    field,
    operator,
    value: structuredClone(value['value']),
  };
  if (typeof value['highlight'] === 'boolean') condition.highlight = value['highlight'];
  const target = value['highlightTarget'];
  condition.highlightTarget = target === 'row' || target === 'cell' ? target : null;
  condition.highlightStyle = readStyle(value['highlightStyle'], `${where}.highlightStyle`, notices);
  return normalizeConditionValue(condition);
}

function readDisplayType(value: Json): DisplayType {
  const stored = value['displayType'];
  if (stored === 'highlightOnly' || stored === 'showMatched') return stored;
  const older = value['displayMode'];
  return older === 'showMatched' ? 'showMatched' : 'highlightOnly';
}

/**
 * Reads one stored view style; `notices` collects what was dropped. Answers null for an
 * entry that is not a view style at all.
 */
export function presetFromConfig(value: unknown, notices: string[] = []): FilterPreset | null {
  if (!isRecord(value)) return null;
  const name = typeof value['name'] === 'string' ? value['name'] : '';
  const where = name === '' ? '?' : name;
  const conditions: FilterCondition[] = [];
  const stored = Array.isArray(value['conditions']) ? value['conditions'] : [];
  stored.forEach((entry, i) => {
    const condition = readCondition(entry, `${where} #${i + 1}`, notices);
    if (condition) conditions.push(condition);
  });
  const preset: FilterPreset = {
    id: typeof value['id'] === 'string' ? value['id'] : newPresetId(),
    name,
    conditions,
    displayType: readDisplayType(value),
    matchMode: value['matchMode'] === 'any' ? 'any' : 'all',
    isFavorite: value['isFavorite'] === true,
    createdAt: isTime(value['createdAt']) ? value['createdAt'] : 0,
    updatedAt: isTime(value['updatedAt']) ? value['updatedAt'] : 0,
  };
  const row = readStyle(value['rowHighlightStyle'], `${where}.rowHighlightStyle`, notices);
  if (row) preset.rowHighlightStyle = row;
  return preset;
}

const styleToConfig = (style: HighlightStyle | null | undefined) =>
  style ? { backgroundColor: style.backgroundColor ?? null, textColor: style.textColor ?? null } : null;

/** The stored form, keys in their fixed order. */
export function presetToConfig(preset: FilterPreset): Json {
  return {
    id: preset.id,
    name: preset.name,
    conditions: preset.conditions.map((c) => {
      const out: Json = { id: c.id, field: c.field, operator: c.operator, value: structuredClone(c.value) };
      if (c.highlight !== undefined) out['highlight'] = c.highlight;
      out['highlightTarget'] = c.highlightTarget ?? null;
      out['highlightStyle'] = styleToConfig(c.highlightStyle);
      return out;
    }),
    displayType: preset.displayType,
    matchMode: preset.matchMode,
    rowHighlightStyle: styleToConfig(preset.rowHighlightStyle),
    isFavorite: preset.isFavorite,
    createdAt: preset.createdAt,
    updatedAt: preset.updatedAt,
  };
}

export function buildViewStyleFile(presets: readonly FilterPreset[], now = new Date()): string {
  return JSON.stringify({ version: 1, exportedAt: now.toISOString(), presets: presets.map(presetToConfig) }, null, 2);
}

export class ViewStyleFileError extends Error {}

/**
 * Reads a view-style file. Throws `ViewStyleFileError` (with the page's invalid-format
 * text given as `invalidFormat`) for a document that is not one, and the JSON parser's
 * own error for text that is not JSON.
 */
export function readViewStyleFile(text: string, invalidFormat: string): { presets: FilterPreset[]; notices: string[] } {
  const document: unknown = JSON.parse(text);
  if (!isRecord(document) || !document['version'] || !Array.isArray(document['presets'])) throw new ViewStyleFileError(invalidFormat);
  const notices: string[] = [];
  const presets: FilterPreset[] = [];
  for (const entry of document['presets']) {
    const preset = presetFromConfig(entry, notices);
    if (preset) presets.push(preset);
    else notices.push('?');
  }
  return { presets, notices };
}

export interface MergeNames {
  suffix(name: string): string;
  numbered(name: string, n: number): string;
}

/**
 * Merges imported view styles into the list in file order. A conflict is a view style of
 * exactly the same name in the list as it grows; imported view styles get new ids except
 * those that overwrite one.
 */
export function mergeImported(
  existing: readonly FilterPreset[],
  imported: readonly FilterPreset[],
  rule: ConflictRule,
  names: MergeNames,
  newId: () => string = () => newPresetId(),
): { presets: FilterPreset[]; importedIds: string[] } {
  const presets = existing.map((p) => structuredClone(p));
  const importedIds: string[] = [];
  const taken = (name: string) => presets.some((p) => p.name === name);
  for (const source of imported) {
    const preset = structuredClone(source);
    const at = presets.findIndex((p) => p.name === preset.name);
    if (at < 0) {
      preset.id = newId();
    } else if (rule === 'skip') {
      continue;
    } else if (rule === 'overwrite') {
      preset.id = presets[at]!.id;
      presets[at] = preset;
      importedIds.push(preset.id);
      continue;
    } else {
      let name = names.suffix(preset.name);
      for (let n = 2; taken(name); n += 1) name = names.numbered(preset.name, n);
      preset.name = name;
      preset.id = newId();
    }
    presets.push(preset);
    importedIds.push(preset.id);
  }
  return { presets, importedIds };
}
