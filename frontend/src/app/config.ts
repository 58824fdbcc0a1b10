// The page's single holder of the user's settings (`configService`).
//
//   await configService.init();                 // once, at start-up
//   const general = configService.get('general'); // a deep copy: edit it freely
//   general.theme = 'light';
//   await configService.set('general', general);  // saves the whole record, then tells subscribers
//   const stop = configService.subscribe('general', (value) => ...);
//
// Page modules never call the settings commands themselves. Every `set` sends the whole
// record with `set_config`. When a save fails, the section goes back to the value the back
// end still holds, the failure is reported through `onSaveError` (the start sequence
// shows it as a toast) and the caller's promise rejects, so a control can re-read its stored value.
// Each subscriber is called on its own: one that throws is logged and the others still hear.

import { invoke } from './ipc';
import type { AppConfig, SectionName } from './settings-record';

export type {
  AppConfig, GeneralSettings, OpenSessionMode, RecentList, SectionName, ShortcutsSettings, ThemeMode, UiSettings,
} from './settings-record';

export const SECTION_NAMES: readonly SectionName[] = [
  'general',
  'analysis',
  'playback',
  'ui',
  'anomalyHighlight',
  'database',
  'viewStyle',
  'gainMode',
  'recentFiles',
  'recentReferences',
  'exportSettings',
  'shortcuts',
];

const kNotInitialised = '設定が初期化されていません。init() を呼び出してください。';
const kNoCache = '設定が初期化されていません';

const kDefaultColumnOrder = [
  'col-name', 'col-format', 'col-duration', 'col-channels', 'col-bit-depth', 'col-bit-rate',
  'col-sample-rate', 'col-loop', 'col-lufs', 'col-true-peak', 'col-sample-peak', 'col-waveform',
  'col-gain', 'col-size', 'col-date', 'col-clip', 'col-distortion', 'col-non-zero-cross',
  'col-silence', 'col-channel-mismatch',
];
/** The column widths a fresh install stores (and the layout reset stores again). */
export const kDefaultColumnWidths: Readonly<Record<string, number>> = {
  'col-name': 350, 'col-format': 100, 'col-duration': 60, 'col-channels': 85, 'col-bit-depth': 85,
  'col-bit-rate': 90, 'col-sample-rate': 110, 'col-loop': 55, 'col-lufs': 60, 'col-true-peak': 75,
  'col-sample-peak': 85, 'col-waveform': 216, 'col-gain': 55, 'col-size': 90, 'col-date': 125,
};
const kDefaultHiddenColumns = ['col-format', 'col-bit-rate', 'col-sample-peak', 'col-size', 'col-date'];

type Listener<K extends SectionName> = (value: AppConfig[K]) => void;

function copy<T>(value: T): T {
  return structuredClone(value);
}

export class ConfigService {
  private config: AppConfig | null = null;
  private readonly listeners = new Map<SectionName, Set<Listener<SectionName>>>();
  private initialized = false;
  private initPromise: Promise<void> | null = null;
  private freshInstall = false;
  private saving: Promise<void> = Promise.resolve();

  /** Told of every failed save (after the section has gone back to its stored value). */
  onSaveError: ((error: unknown) => void) | null = null;

  async init(): Promise<void> {
    if (this.initialized) return;
    if (this.initPromise) return this.initPromise;
    const load = this.loadConfig();
    this.initPromise = load;
    try {
      await load;
    } catch (error) {
      this.initPromise = null;
      throw error;
    }
    this.initialized = true;
    await this.migrateFromLocalStorage();
  }

  isFreshInstall(): boolean {
    return this.freshInstall;
  }

  get<K extends SectionName>(section: K): AppConfig[K] {
    return copy(this.cache(kNotInitialised)[section]);
  }

  getAll(): AppConfig {
    return copy(this.cache(kNotInitialised));
  }

  async set<K extends SectionName>(section: K, value: AppConfig[K]): Promise<void> {
    const config = this.cache(kNotInitialised);
    const previous = config[section];
    const stored = copy(value);
    config[section] = stored;
    try {
      await this.saveConfig();
    } catch (error) {
      // The back end kept its record: show what it holds, unless a later change has
      // replaced this one meanwhile.
      if (config[section] === stored) config[section] = previous;
      this.reportSaveError(error);
      throw error;
    }
    this.notifyListeners(section, value);
  }

  getPath(path: string): unknown {
    const config = this.cache(kNotInitialised);
    const parts = path.split('.');
    let node: unknown = config;
    for (let i = 0; i < parts.length - 1; i += 1) {
      node = (node as Record<string, unknown> | null)?.[parts[i]!];
      if (node === null || typeof node !== 'object') throw new Error(`パスが無効です: ${path}`);
    }
    return (node as Record<string, unknown>)[parts[parts.length - 1]!];
  }

  async setPath(path: string, value: unknown): Promise<void> {
    const config = this.cache(kNotInitialised);
    const parts = path.split('.');
    const key = parts[parts.length - 1];
    if (!key) throw new Error(`パスが無効です: ${path}`);
    let node: unknown = config;
    for (let i = 0; i < parts.length - 1; i += 1) {
      node = (node as Record<string, unknown> | null)?.[parts[i]!];
      if (node === null || typeof node !== 'object') throw new Error(`パスが無効です: ${path}`);
    }
    const parent = node as Record<string, unknown>;
    const had = Object.prototype.hasOwnProperty.call(parent, key);
    const previous = parent[key];
    parent[key] = value;
    try {
      await this.saveConfig();
    } catch (error) {
      if (parent[key] === value) {
        if (had) parent[key] = previous;
        else delete parent[key];
      }
      this.reportSaveError(error);
      throw error;
    }
    if (parts.length > 1) {
      const section = parts[0] as SectionName;
      this.notifyListeners(section, config[section]);
    }
  }

  subscribe<K extends SectionName>(section: K, listener: Listener<K>): () => void {
    let set = this.listeners.get(section);
    if (!set) {
      set = new Set();
      this.listeners.set(section, set);
    }
    const entry = listener as unknown as Listener<SectionName>;
    set.add(entry);
    return () => set.delete(entry);
  }

  async reset(): Promise<AppConfig> {
    let fresh: AppConfig;
    try {
      fresh = await invoke('reset_config');
    } catch (error) {
      console.error('設定のリセットに失敗:', error);
      throw error;
    }
    this.config = fresh;
    for (const section of SECTION_NAMES) this.notifyListeners(section, fresh[section]);
    return copy(fresh);
  }

  /** Rewrites the layout-related settings and saves once; subscribers are not told. */
  async resetLayout(): Promise<void> {
    const config = this.cache(kNoCache);
    const playback = config.playback;
    config.ui = {
      detailPanelVisible: false,
      detailPanelCollapsed: [],
      columnOrder: [...kDefaultColumnOrder],
      columnWidths: { ...kDefaultColumnWidths },
      columnVisibility: Object.fromEntries(kDefaultHiddenColumns.map((id) => [id, false])),
      gridSeparatorWidth: 300,
      viewStyleBarVisible: false,
    };
    config.playback = {
      loop: playback['loop'],
      volume: playback['volume'],
      deviceId: playback['deviceId'],
      autoPlay: false,
      repeatEnabled: false,
      continuousPlay: false,
      rangePlay: false,
      keepPosition: false,
      spaceKeyMode: 'alwaysPlay',
      continuousIntervalMs: 100,
      advancedExpanded: false,
      playbackSpeed: 1,
      skipSilenceEnabled: false,
      skipSilenceThresholdDb: -40,
      skipSilenceMinDuration: 0.5,
    };
    config.analysis = { ...config.analysis, anomalyDetectionEnabled: false };
    config.gainMode = { ...config.gainMode, lufsColoringEnabled: true, lufsColorLightness: 40, lufsChannelCorrection: false };
    config.anomalyHighlight = { ...config.anomalyHighlight, enabled: false };
    config.general = { ...config.general, textSize: 100 };
    await this.saveConfig();
  }

  private cache(message: string): AppConfig {
    if (!this.config) throw new Error(message);
    return this.config;
  }

  private async loadConfig(): Promise<void> {
    try {
      const [config, fresh] = await Promise.all([invoke('get_config'), invoke('is_fresh_install')]);
      this.config = config;
      this.freshInstall = fresh === true;
    } catch (error) {
      console.error('設定の読み込みに失敗:', error);
      throw error;
    }
  }

  // Saves go out one at a time, each with the tree as it stands when it is sent. Two
  // calls in flight at once may reach the back end in either order (the bridge takes
  // each on its own connection), and an older tree written last would undo a newer one.
  private saveConfig(): Promise<void> {
    const send = async () => {
      try {
        await invoke('set_config', { config: this.cache(kNoCache) });
      } catch (error) {
        console.error('設定の保存に失敗:', error);
        throw error;
      }
    };
    const run = this.saving.then(send, send);
    this.saving = run.catch(() => undefined);
    return run;
  }

  private reportSaveError(error: unknown): void {
    try {
      this.onSaveError?.(error);
    } catch (failure) {
      console.error('[ConfigService] 保存エラーの通知に失敗:', failure);
    }
  }

  private notifyListeners<K extends SectionName>(section: K, value: AppConfig[K]): void {
    for (const listener of Array.from(this.listeners.get(section) ?? [])) {
      try {
        listener(copy(value));
      } catch (error) {
        console.error(`[ConfigService] "${section}" リスナーエラー:`, error);
      }
    }
  }

  private async migrateFromLocalStorage(): Promise<void> {
    let imported = false;
    const importRecent = async (key: string, section: 'recentFiles' | 'recentReferences') => {
      const stored = readStorage(key);
      if (stored === null) return;
      try {
        const items: unknown = JSON.parse(stored);
        if (Array.isArray(items) && items.length > 0 && (this.config?.[section].items.length ?? 0) === 0) {
          await this.set(section, { items });
          imported = true;
        }
      } catch {
        // An unreadable old value is dropped; the key goes below all the same.
      } finally {
        removeStorage(key);
      }
    };
    await importRecent('trn2_recent_files', 'recentFiles');
    await importRecent('tarn2_recent_references', 'recentReferences');

    const exportStored = readStorage('tarn2_export_settings');
    if (exportStored !== null) {
      try {
        const old = JSON.parse(exportStored) as Record<string, unknown>;
        if (!this.config?.exportSettings.outputDir) {
          await this.set('exportSettings', {
            outputDir: typeof old['outputDir'] === 'string' ? old['outputDir'] : '',
            conflictPolicy: old['conflictPolicy'] ?? 'rename',
            formatSettings: old['formatSettings'] ?? {
              format: 'original',
              channels: null,
              bitDepth: null,
              bitRate: null,
              sampleRate: null,
            },
            exportChangedOnly: old['exportChangedOnly'] ?? false,
            advancedOptions: { preserveHierarchy: false },
            advancedOptionsExpanded: false,
          });
          imported = true;
        }
      } catch {
        // Dropped, as above.
      } finally {
        removeStorage('tarn2_export_settings');
      }
    }
    if (imported) console.info('[ConfigService] localStorage から config.json へマイグレーション完了');
  }
}

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Storage that cannot be written has nothing to clean up either.
  }
}

/** The one instance for the page. */
export const configService = new ConfigService();
