// The editor's preview table: the file list's own columns, in the order and with the
// visibility the list has, each cell drawn and coloured by the list's own code, so that the
// preview reads exactly as the list will once the style is applied.

import { configService, type UiSettings } from '../app/config';
import { getLufsHeaderLabel } from '../app/gain-rules';
import { html, raw } from '../app/markup';
import { COLUMNS, FIELD_OF_COLUMN, rowCells } from '../filelist/cells';
import { anomalyDetectionOn, COLUMN_DEFS, isColumnShown, visibilityFromIds, type ColumnDef } from '../filelist/columns';
import { currentLufsCorrection, refreshCellHighlights } from '../filelist/list-filter';
import type { ListRow } from '../filelist/types';
import type { FilterResults, LufsCorrection } from './filter-service';
import { fieldLabel } from './model';

// The dirty mark, the thumbnail and the gain are the list's own tools, not values a style
// is tried on.
const kLeftOut: ReadonlySet<string> = new Set(['col-status', 'col-waveform', 'col-gain']);

export type ColumnSettings = Pick<UiSettings, 'columnOrder' | 'columnVisibility'>;

/**
 * The columns the preview shows: the stored order first (unknown and repeated entries
 * ignored), then the columns it leaves out in their built-in order, as the list places them;
 * without what the list hides (the name always stays) and the list's own tools.
 */
export function previewColumns(ui: Readonly<ColumnSettings>, anomalies: boolean): ColumnDef[] {
  const visibility = visibilityFromIds(ui.columnVisibility);
  const byClass = new Map(COLUMN_DEFS.map((def) => [def.cls, def]));
  const ordered = new Set<ColumnDef>();
  for (const cls of Array.isArray(ui.columnOrder) ? ui.columnOrder : []) {
    const def = typeof cls === 'string' ? byClass.get(cls) : undefined;
    if (def) ordered.add(def);
  }
  for (const def of COLUMN_DEFS) ordered.add(def);
  return [...ordered].filter((def) => !kLeftOut.has(def.cls) && isColumnShown(def, visibility, anomalies));
}

function storedColumnSettings(): ColumnSettings {
  try {
    return configService.get('ui') ?? {};
  } catch {
    return {};
  }
}

/** The columns as the list shows them now. */
export function currentPreviewColumns(): ColumnDef[] {
  return previewColumns(storedColumnSettings(), anomalyDetectionOn());
}

/** The loudness correction the list's filter applies now, for the preview's own call. */
export function currentPreviewCorrection(): LufsCorrection {
  let on = false;
  try {
    on = configService.get('gainMode').lufsChannelCorrection === true;
  } catch {
    // No settings yet: nothing is corrected, as in the list.
  }
  return currentLufsCorrection(on);
}

function heading(def: ColumnDef): string {
  if (def.cls === 'col-lufs') {
    try {
      return getLufsHeaderLabel();
    } catch {
      // Without the gain settings the plain field label stands.
    }
  }
  return fieldLabel(FIELD_OF_COLUMN[def.cls] ?? '');
}

/**
 * Draws the rows into `body` as a table of `columns`, coloured from `results`. The body
 * keeps where it was scrolled to, so that an edit does not throw the user back to the top.
 */
export function renderPreviewTable(body: HTMLElement, rows: readonly ListRow[], results: FilterResults, columns: readonly ColumnDef[]): void {
  const places = columns.map((def) => COLUMNS.findIndex((c) => c.cls === def.cls));
  const head = columns.map((def) => html`<th class="${def.cls}">${heading(def)}</th>`);
  const lines = rows.map((row) => {
    // The list's own cell markup, every text in it already escaped.
    const cells = rowCells(row, false);
    return html`<tr data-id="${row.id}">${raw(places.map((i) => cells[i]).join(''))}</tr>`;
  });
  const { scrollTop, scrollLeft } = body;
  body.innerHTML = html`<table class="vse-preview-table"><thead><tr>${head}</tr></thead><tbody>${lines}</tbody></table>`.toString();
  for (const tr of body.querySelectorAll<HTMLElement>('tbody tr[data-id]')) refreshCellHighlights(tr, results.get(tr.dataset['id'] ?? ''));
  body.scrollTop = scrollTop;
  body.scrollLeft = scrollLeft;
}
