// The view styles of one file list: loaded from and stored to the settings section
// "viewStyle", the built-in set made at the first start, the active view style, the bar,
// and import and export through view-style files.

import { configService } from '../app/config';
import { backendErrorText, t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { showToast } from '../app/toast';
import type { ListRow } from '../filelist/types';
import { ViewStyleBar } from './bar';
import { ViewStyleEditor } from './editor';
import { ViewStyleImportExportDialog } from './import-export-dialog';
import { clonePreset, newPresetId, type FilterPreset } from './model';
import { buildViewStyleFile, mergeImported, presetFromConfig, presetToConfig, readViewStyleFile, type ConflictRule } from './stored';
import { SYSTEM_TEMPLATES, templateName } from './templates';

export interface ViewStyleManagerOptions {
  /** Where the bar goes; none for a manager without a bar. */
  container: HTMLElement | null;
  onFilterChange(preset: FilterPreset | null): void;
  /** The list's rows, which the editor's preview draws as the list does. */
  getPreviewItems?(): readonly ListRow[];
  onEditorClosed?(): void;
}

type Section = Record<string, unknown>;

function readSection(): Section {
  try {
    return configService.get('viewStyle') as Section;
  } catch {
    return {};
  }
}

/** The built-in set, as view styles of their own under one creation time. */
export function builtInPresets(now = Date.now()): FilterPreset[] {
  return SYSTEM_TEMPLATES.map((tpl) => ({
    id: newPresetId(now),
    name: templateName(tpl.id),
    conditions: clonePreset(tpl.conditions),
    displayType: tpl.displayType,
    matchMode: tpl.matchMode,
    isFavorite: false,
    createdAt: now,
    updatedAt: now,
  }));
}

function errorMessage(error: unknown): string {
  if ((error instanceof Error && error.message) || (typeof error === 'string' && error)) return backendErrorText(error);
  return t('common.error');
}

export class ViewStyleManager {
  private presets: FilterPreset[] = [];
  private activeId: string | null = null;
  private bar: ViewStyleBar | null = null;
  private dialog: ViewStyleImportExportDialog | null = null;
  private editor: ViewStyleEditor | null = null;
  // The settings record has no place for the conflict choice: it lasts while the page does.
  private static conflictRule: ConflictRule = 'overwrite';

  private constructor(private readonly options: ViewStyleManagerOptions) {}

  static async create(options: ViewStyleManagerOptions): Promise<ViewStyleManager> {
    const manager = new ViewStyleManager(options);
    await manager.load();
    return manager;
  }

  private async load(): Promise<void> {
    const section = readSection();
    const stored = Array.isArray(section['presets']) ? section['presets'] : [];
    this.presets = stored.map((entry) => presetFromConfig(entry)).filter((p): p is FilterPreset => p !== null);
    this.activeId = typeof section['selectedPresetId'] === 'string' ? section['selectedPresetId'] : null;
    if (section['initialized'] !== true) {
      this.presets.push(...builtInPresets());
      await this.save({ initialized: true });
    }
    if (this.options.container) this.mountBar(this.options.container);
    const active = this.getActivePreset();
    if (active) this.options.onFilterChange(active);
  }

  private mountBar(container: HTMLElement): void {
    this.bar = new ViewStyleBar(
      container,
      {
        onPresetSelect: (id) => this.select(id),
        onPresetEdit: (preset) => void this.openEditor(preset),
        onPresetReorder: (presets) => void this.reorder(presets),
        onWidthCommit: (width) => {
          configService.set('ui', { ...configService.get('ui'), viewStyleSelectWidth: width }).catch((error: unknown) => console.error('UI設定の保存に失敗:', error));
        },
      },
      readUiWidth(),
    );
    this.bar.setPresets(this.presets);
    this.bar.setActivePreset(this.activeId);
  }

  getActivePreset(): FilterPreset | null {
    return this.presets.find((p) => p.id === this.activeId) ?? null;
  }

  getPresets(): FilterPreset[] {
    return clonePreset(this.presets);
  }

  remount(container: HTMLElement): void {
    this.bar?.destroy();
    this.mountBar(container);
  }

  resetSelectWidth(): void {
    this.bar?.resetSelectWidth();
  }

  /** Opens the editor on a view style, or on a new one. */
  openEditor(preset: FilterPreset | null): ViewStyleEditor {
    this.editor?.close();
    this.editor = new ViewStyleEditor({
      presets: this.getPresets(),
      presetId: preset?.id ?? null,
      items: this.options.getPreviewItems?.() ?? [],
      onSave: (saved, { suppressToast }) => void this.savePreset(saved, suppressToast === true),
      onDelete: (id) => void this.deletePreset(id),
      onCancel: () => {
        this.editor = null;
        this.options.onEditorClosed?.();
      },
      onOpenImportExport: () => void this.openImportExport(),
      onPresetReorder: (presets) => void this.reorder(presets),
    });
    return this.editor;
  }

  select(id: string | null): void {
    this.activeId = id;
    this.bar?.setActivePreset(id);
    this.options.onFilterChange(this.getActivePreset());
    void this.save();
  }

  /** Stores a view style from the editor: replaced by id, else appended; it becomes active. */
  async savePreset(preset: FilterPreset, suppressToast = false): Promise<void> {
    const at = this.presets.findIndex((p) => p.id === preset.id);
    const copy = clonePreset(preset);
    if (at >= 0) this.presets[at] = copy;
    else this.presets.push(copy);
    this.bar?.setPresets(this.presets);
    this.select(copy.id);
    if (!suppressToast) showToast('success', t(at >= 0 ? 'viewStyle.presetSaved' : 'viewStyle.presetCreated', { name: copy.name }), 2000);
  }

  async deletePreset(id: string): Promise<void> {
    this.presets = this.presets.filter((p) => p.id !== id);
    this.bar?.setPresets(this.presets);
    if (this.activeId === id) this.select(null);
    else await this.save();
  }

  async reorder(presets: readonly FilterPreset[]): Promise<void> {
    this.presets = clonePreset([...presets]);
    this.bar?.setPresets(this.presets);
    await this.save();
  }

  private async save(extra: Section = {}): Promise<void> {
    try {
      const section = readSection();
      await configService.set('viewStyle', {
        ...section,
        ...extra,
        presets: this.presets.map(presetToConfig),
        selectedPresetId: this.activeId,
        searchText: typeof section['searchText'] === 'string' ? section['searchText'] : '',
      });
    } catch (error) {
      console.error('表示スタイル設定の保存に失敗:', error);
    }
  }

  openImportExport(): ViewStyleImportExportDialog {
    this.dialog?.close();
    this.dialog = new ViewStyleImportExportDialog(
      this.presets,
      {
        onExport: (ids) => this.exportPresets(ids),
        onImport: (rule) => this.importPresets(rule),
        onConflictChange: (rule) => {
          ViewStyleManager.conflictRule = rule;
        },
        onClose: () => {
          this.dialog = null;
          // Over the editor the focus goes back into the editor; the list behind it must
          // not take it.
          if (this.editor) this.editor.regainFocus();
          else this.options.onEditorClosed?.();
        },
      },
      ViewStyleManager.conflictRule,
    );
    return this.dialog;
  }

  async exportPresets(ids: readonly string[]): Promise<void> {
    const chosen = this.presets.filter((p) => ids.includes(p.id));
    if (chosen.length === 0) return;
    try {
      const written = await invoke('save_view_style_file', { content: buildViewStyleFile(chosen) });
      if (written === true) showToast('success', t('viewStyle.exported', { count: chosen.length }));
    } catch (error) {
      console.error('エクスポートエラー:', error);
      showToast('error', t('common.error'));
    }
  }

  async importPresets(rule: ConflictRule = ViewStyleManager.conflictRule): Promise<{ presets: FilterPreset[]; importedIds: string[] } | null> {
    try {
      const text = await invoke('load_view_style_file');
      if (text === null || text === undefined) return null;
      const { presets: incoming, notices } = readViewStyleFile(text, t('viewStyle.error.invalidFormat'));
      const merged = mergeImported(this.presets, incoming, rule, {
        suffix: (name) => t('viewStyle.importSuffix', { name }),
        numbered: (name, n) => t('viewStyle.importSuffixN', { name, n }),
      });
      this.presets = merged.presets;
      this.bar?.setPresets(this.presets);
      await this.save();
      this.editor?.updatePresets(this.getPresets());
      showToast('success', t('viewStyle.imported', { count: merged.importedIds.length }));
      // What the page refused to take from the file is named, so nothing vanishes unseen.
      if (notices.length > 0) {
        console.warn('インポートで無視した項目:', notices);
        showToast('error', `${t('viewStyle.error.invalidFormat')}: ${notices.join(', ')}`, 8000);
      }
      return { presets: this.getPresets(), importedIds: merged.importedIds };
    } catch (error) {
      console.error('インポートエラー:', error);
      showToast('error', errorMessage(error));
      return null;
    }
  }

  destroy(): void {
    this.bar?.destroy();
    this.bar = null;
    this.dialog?.close();
    this.editor?.close();
  }
}

function readUiWidth(): unknown {
  try {
    return configService.get('ui').viewStyleSelectWidth;
  } catch {
    return undefined;
  }
}
