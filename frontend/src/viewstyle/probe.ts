// The view styles, reachable from end-to-end tests: loaded only when the page was opened
// with the query parameter "viewstyle-probe", which the shells never add. It mounts a
// manager with its bar on a container of its own and records what the list would filter.

import { cellHighlight, filterFileList, ViewStyleFilter, type ListItem } from './filter-service';
import type { ListRow } from '../filelist/types';
import { ViewStyleManager } from './manager';
import { FIELD_CATALOGUE, type FilterPreset } from './model';

interface ListView {
  ids: string[];
  cells: Record<string, Record<string, { bg: string; text: string }>>;
}

/**
 * Runs the list's filter over the items and renders the visible rows the way the list
 * colours its cells; answers the visible ids and the coloured cells as the browser holds them.
 */
async function applyToList(items: ListItem[], preset: FilterPreset | null, searchText: string): Promise<ListView> {
  const table = document.createElement('div');
  document.body.appendChild(table);
  let visible: ListItem[] = [];
  const filter = new ViewStyleFilter({ getItems: () => items, setVisibleItems: (shown) => (visible = shown), renderRow: () => {} });
  await filter.setPreset(preset);
  if (searchText !== '') await (filter.setSearchText(searchText), filter.applyFilter());
  filter.destroy();
  const cells: ListView['cells'] = {};
  for (const item of visible) {
    const row = document.createElement('div');
    table.appendChild(row);
    for (const field of FIELD_CATALOGUE) {
      const span = document.createElement('span');
      row.appendChild(span);
      cellHighlight(span, filter.getResult(item.id), field.id);
      if (span.classList.contains('has-text-color')) (cells[item.id] ??= {})[field.id] = { bg: span.style.backgroundColor, text: span.style.color };
    }
  }
  table.remove();
  return { ids: visible.map((item) => item.id), cells };
}

function cssColor(colour: string | null): string {
  const scratch = document.createElement('span');
  if (colour) scratch.style.color = colour;
  return scratch.style.color;
}

async function install(): Promise<void> {
  const container = document.createElement('div');
  container.className = 'view-style-probe';
  document.body.prepend(container);
  const changes: Array<FilterPreset | null> = [];
  const previewItems: ListRow[] = [];
  const manager = await ViewStyleManager.create({ container, onFilterChange: (preset) => changes.push(preset), getPreviewItems: () => previewItems });
  window.__tarnViewStyle = {
    manager,
    changes,
    previewItems,
    filterFileList: (items: ListItem[], preset: FilterPreset | null, searchText: string) =>
      filterFileList(items, preset, searchText).then((map) => Object.fromEntries(map)),
    applyToList,
    cssColor,
  };
}

declare global {
  interface Window {
    __tarnViewStyle?: {
      manager: ViewStyleManager;
      changes: Array<FilterPreset | null>;
      previewItems: ListRow[];
      filterFileList(items: ListItem[], preset: FilterPreset | null, searchText: string): Promise<Record<string, unknown>>;
      applyToList: typeof applyToList;
      cssColor: typeof cssColor;
    };
  }
}

export function installViewStyleProbe(): void {
  install().catch((error: unknown) => console.error('[viewstyle-probe]', error));
}
