// The page's vocabulary of view styles: the records (the page calls a view style a
// "preset"), the catalogue of the file properties a condition can test, the labels of
// fields, categories and operators, and the factories for new view styles and conditions.

import { t } from '../app/i18n';

export type MatchMode = 'all' | 'any';
export type DisplayType = 'highlightOnly' | 'showMatched';
export type HighlightTarget = 'row' | 'cell';

export const FILTER_OPERATORS = [
  'equal', 'notEqual', 'lessThan', 'greaterThan', 'lessOrEqual', 'greaterOrEqual', 'between',
  'contains', 'startsWith', 'endsWith', 'matches', 'in', 'notIn',
] as const;
export type FilterOperator = (typeof FILTER_OPERATORS)[number];

export type FilterValue =
  | { type: 'number'; value: number }
  | { type: 'string'; value: string }
  | { type: 'boolean'; value: boolean }
  | { type: 'numberList'; value: number[] }
  | { type: 'stringList'; value: string[] }
  | { type: 'numberRange'; min: number; max: number }
  | { type: 'date'; value: number }
  | { type: 'dateRange'; min: number; max: number }
  | { type: 'relativeDays'; value: number };

export interface HighlightStyle {
  backgroundColor: string | null;
  textColor: string | null;
}

export interface FilterCondition {
  id: string;
  field: string;
  operator: FilterOperator;
  value: FilterValue;
  highlight?: boolean;
  highlightTarget?: HighlightTarget | null;
  highlightStyle?: HighlightStyle | null;
}

export interface FilterPreset {
  id: string;
  name: string;
  conditions: FilterCondition[];
  displayType: DisplayType;
  matchMode: MatchMode;
  rowHighlightStyle?: HighlightStyle | null;
  isFavorite: boolean;
  createdAt: number;
  updatedAt: number;
}

export type FieldType = 'string' | 'number' | 'date' | 'enum' | 'boolean';
export const CATEGORIES = ['basic', 'format', 'loop', 'loudness', 'anomaly'] as const;
export type FieldCategory = (typeof CATEGORIES)[number];

export interface FilterFieldDefinition {
  id: string;
  category: FieldCategory;
  type: FieldType;
  operators: readonly FilterOperator[];
  unit?: string;
  enumValues?: ReadonlyArray<{ value: string; label: string }>;
}

const kOrdering: readonly FilterOperator[] = ['equal', 'notEqual', 'lessThan', 'greaterThan', 'lessOrEqual', 'greaterOrEqual'];
const kRange: readonly FilterOperator[] = [...kOrdering, 'between'];
const kListed: readonly FilterOperator[] = [...kOrdering, 'in', 'notIn', 'between'];
const kFileTypes = [
  { value: 'wav', label: 'WAV' }, { value: 'aiff', label: 'AIFF' }, { value: 'flac', label: 'FLAC' },
  { value: 'ogg', label: 'OGG' }, { value: 'mp3', label: 'MP3' }, { value: 'm4a', label: 'M4A' }, { value: 'aac', label: 'AAC' },
];

export const FIELD_CATALOGUE: readonly FilterFieldDefinition[] = [
  { id: 'name', category: 'basic', type: 'string', operators: ['equal', 'notEqual', 'contains', 'startsWith', 'endsWith', 'matches'] },
  { id: 'duration', category: 'basic', type: 'number', operators: kRange, unit: 'sec' },
  { id: 'sampleRate', category: 'basic', type: 'number', operators: kListed, unit: 'Hz' },
  { id: 'bitDepth', category: 'basic', type: 'number', operators: kListed, unit: 'bit' },
  { id: 'bitRate', category: 'basic', type: 'number', operators: kRange, unit: 'kbps' },
  { id: 'channels', category: 'basic', type: 'number', operators: [...kOrdering, 'in', 'notIn'] },
  { id: 'size', category: 'basic', type: 'number', operators: kRange, unit: 'KB' },
  { id: 'lastModified', category: 'basic', type: 'date', operators: ['lessThan', 'greaterThan', 'lessOrEqual', 'greaterOrEqual', 'between'] },
  { id: 'fileType', category: 'format', type: 'enum', operators: ['equal', 'notEqual', 'in', 'notIn'], enumValues: kFileTypes },
  { id: 'hasLoop', category: 'loop', type: 'boolean', operators: ['equal'] },
  { id: 'lufs', category: 'loudness', type: 'number', operators: kRange, unit: 'LUFS' },
  { id: 'truePeak', category: 'loudness', type: 'number', operators: kRange, unit: 'dBTP' },
  { id: 'samplePeak', category: 'loudness', type: 'number', operators: kRange, unit: 'dB' },
  { id: 'hasClip', category: 'anomaly', type: 'boolean', operators: ['equal'] },
  { id: 'hasDistortion', category: 'anomaly', type: 'boolean', operators: ['equal'] },
  { id: 'hasNonZeroCross', category: 'anomaly', type: 'boolean', operators: ['equal'] },
  { id: 'hasSilence', category: 'anomaly', type: 'boolean', operators: ['equal'] },
  { id: 'hasChannelMismatch', category: 'anomaly', type: 'boolean', operators: ['equal'] },
];

export function findFieldDefinition(id: string): FilterFieldDefinition | undefined {
  return FIELD_CATALOGUE.find((field) => field.id === id);
}

export function isFilterOperator(text: unknown): text is FilterOperator {
  return typeof text === 'string' && (FILTER_OPERATORS as readonly string[]).includes(text);
}

/** Each category, in category order, with its entries in catalogue order. */
export function groupFieldsByCategory(): Map<FieldCategory, FilterFieldDefinition[]> {
  const groups = new Map<FieldCategory, FilterFieldDefinition[]>(CATEGORIES.map((c) => [c, []]));
  for (const field of FIELD_CATALOGUE) groups.get(field.category)!.push(field);
  return groups;
}

export function fieldLabel(id: string): string {
  return t(`viewStyle.field.${id}`);
}

export function categoryLabel(id: FieldCategory): string {
  return t(`viewStyle.category.${id}`);
}

const kOperatorSymbols: Partial<Record<FilterOperator, string>> = {
  equal: '=', notEqual: '≠', lessThan: '<', greaterThan: '>', lessOrEqual: '≤', greaterOrEqual: '≥',
};

export function operatorLabel(operator: FilterOperator): string {
  return kOperatorSymbols[operator] ?? t(`viewStyle.operator.${operator}`);
}

export function unitLabel(unit: string | undefined): string {
  if (!unit) return '';
  return unit === 'sec' ? t('viewStyle.field.durationUnit') : unit;
}

/** The words after a days-before-now input, which read differently per operator. */
export function relativeDaysUnitLabel(operator: FilterOperator): string {
  const own = ['lessThan', 'greaterThan', 'lessOrEqual', 'greaterOrEqual'];
  return t(`viewStyle.date.${own.includes(operator) ? operator : 'default'}`);
}

const kBase36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Nine random base-36 characters from the page's cryptographic source. */
export function randomSuffix(): string {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => kBase36[b % 36]).join('');
}

export function newPresetId(now = Date.now()): string {
  return `preset_${now}_${randomSuffix()}`;
}

export function createPreset(name = t('viewStyle.newPreset'), now = Date.now()): FilterPreset {
  return {
    id: newPresetId(now),
    name,
    conditions: [],
    displayType: 'highlightOnly',
    matchMode: 'all',
    isFavorite: false,
    createdAt: now,
    updatedAt: now,
  };
}

export function createCondition(now = Date.now()): FilterCondition {
  return { id: `cond_${now}_${randomSuffix()}`, field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 48000 } };
}

export function getDefaultValue(type: FieldType | string, field?: FilterFieldDefinition, now = Date.now()): FilterValue {
  switch (type) {
    case 'boolean':
      return { type: 'boolean', value: true };
    case 'number':
      return { type: 'number', value: 0 };
    case 'date':
      return { type: 'date', value: now };
    case 'enum':
      return { type: 'string', value: field?.enumValues?.[0]?.value ?? '' };
    default:
      return { type: 'string', value: '' };
  }
}

const isList = (v: FilterValue) => v.type === 'numberList' || v.type === 'stringList';
const isRange = (v: FilterValue) => v.type === 'numberRange' || v.type === 'dateRange';

/**
 * Brings a condition's value in line with its operator, so that every editor input has a
 * value of its own kind; conditions on fields outside the catalogue are left alone.
 */
export function normalizeConditionValue(condition: FilterCondition): FilterCondition {
  const field = findFieldDefinition(condition.field);
  if (!field) return condition;
  const value = condition.value;
  let next: FilterValue = value;
  if (condition.operator === 'in' || condition.operator === 'notIn') {
    if (!isList(value)) next = field.type === 'number' ? { type: 'numberList', value: [] } : { type: 'stringList', value: [] };
  } else if (condition.operator === 'between') {
    if (!isRange(value)) {
      const min = value.type === 'number' ? value.value : 0;
      next = { type: 'numberRange', min, max: min + 100 };
    }
  } else if (isList(value)) {
    next = getDefaultValue(field.type === 'enum' || field.type === 'number' ? field.type : 'string', field);
  } else if (field.type === 'enum' && value.type !== 'string') {
    next = getDefaultValue('enum', field);
  } else if (field.type === 'number' && value.type !== 'number') {
    next = getDefaultValue('number', field);
  }
  return next === value ? condition : { ...condition, value: next };
}

export function clonePreset<T>(value: T): T {
  return structuredClone(value);
}
