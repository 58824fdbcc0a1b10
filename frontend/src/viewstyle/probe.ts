// The view styles, reachable from end-to-end tests: loaded only when the page was opened
// with the query parameter "viewstyle-probe", which the shells never add. It mounts a
// manager with its bar on a container of its own and records what the list would filter.

import { filterFileList, type ListItem } from './filter-service';
import { ViewStyleManager } from './manager';
import type { FilterPreset } from './model';

async function install(): Promise<void> {
  const container = document.createElement('div');
  container.className = 'view-style-probe';
  document.body.prepend(container);
  const changes: Array<FilterPreset | null> = [];
  const manager = await ViewStyleManager.create({ container, onFilterChange: (preset) => changes.push(preset) });
  window.__tarnViewStyle = {
    manager,
    changes,
    filterFileList: (items: ListItem[], preset: FilterPreset | null, searchText: string) =>
      filterFileList(items, preset, searchText).then((map) => Object.fromEntries(map)),
  };
}

declare global {
  interface Window {
    __tarnViewStyle?: {
      manager: ViewStyleManager;
      changes: Array<FilterPreset | null>;
      filterFileList(items: ListItem[], preset: FilterPreset | null, searchText: string): Promise<Record<string, unknown>>;
    };
  }
}

export function installViewStyleProbe(): void {
  install().catch((error: unknown) => console.error('[viewstyle-probe]', error));
}
