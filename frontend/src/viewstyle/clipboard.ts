// The text form of conditions on the clipboard: a JSON array of condition objects. Pasted
// text comes from anywhere, so colours in it pass the same check as imported ones.

import { isSafeColor } from './colors';
import type { FilterCondition, HighlightStyle } from './model';

export type PasteError = 'invalid_json' | 'not_array' | 'no_valid_conditions';
export type PasteResult = { ok: true; conditions: FilterCondition[] } | { ok: false; error: PasteError };

/** The selected conditions in position order, or all of them when none is selected. */
export function serializeConditions(conditions: readonly FilterCondition[], selected: Iterable<number>): string {
  const positions = [...new Set(selected)].filter((i) => i >= 0 && i < conditions.length).sort((a, b) => a - b);
  const chosen = positions.length === 0 ? conditions : positions.map((i) => conditions[i]!);
  return JSON.stringify(chosen);
}

function safeStyle(style: unknown): HighlightStyle | null | undefined {
  if (style === undefined) return undefined;
  if (style === null || typeof style !== 'object') return null;
  const { backgroundColor, textColor } = style as Record<string, unknown>;
  return { backgroundColor: isSafeColor(backgroundColor) ? backgroundColor : null, textColor: isSafeColor(textColor) ? textColor : null };
}

export function parseConditions(text: string, newId: () => string): PasteResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: 'invalid_json' };
  }
  if (!Array.isArray(parsed)) return { ok: false, error: 'not_array' };
  const conditions: FilterCondition[] = [];
  for (const entry of parsed) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    if (typeof record['field'] !== 'string' || typeof record['operator'] !== 'string') continue;
    if (record['value'] === undefined || record['value'] === null) continue;
    const condition = { ...record, id: newId() } as unknown as FilterCondition;
    const style = safeStyle(record['highlightStyle']);
    if (style !== undefined) condition.highlightStyle = style;
    conditions.push(condition);
  }
  if (conditions.length === 0) return { ok: false, error: 'no_valid_conditions' };
  return { ok: true, conditions };
}

/** Where pasted conditions go: after the highest selected position, else at the end. */
export function pastePosition(selected: Iterable<number>, count: number): number {
  const positions = [...selected];
  return positions.length === 0 ? count : Math.min(count, Math.max(...positions) + 1);
}
