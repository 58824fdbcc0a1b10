// The settings record as the back end stores it and the page reads it: the typed sections
// and the rest as plain JSON objects. `configService` (config.ts) holds it.

export type ThemeMode = 'auto' | 'light' | 'dark';
export type OpenSessionMode = 'newTab' | 'currentTab';

export interface GeneralSettings {
  validateBeforeAdd: boolean;
  warnOnUnsavedClose: boolean;
  theme: ThemeMode;
  locale: string;
  textSize?: number;
  externalEditorPath?: string;
  shownPopups?: string[];
  openSessionMode?: OpenSessionMode;
  [key: string]: unknown;
}

export interface UiSettings {
  detailPanelVisible?: boolean;
  detailPanelCollapsed?: string[];
  columnOrder?: string[];
  columnWidths?: Record<string, number>;
  columnVisibility?: Record<string, boolean>;
  gridSeparatorWidth?: number | null;
  viewStyleBarVisible?: boolean;
  viewStyleEditor?: unknown;
  viewStyleSelectWidth?: number | null;
  waveformHeight?: number | null;
  [key: string]: unknown;
}

export interface ShortcutsSettings {
  customBindings: Record<string, ReadonlyArray<{ code: string; ctrlOrCmd: boolean; shift: boolean; alt: boolean; ctrl?: boolean }>>;
}

export interface RecentList {
  items: unknown[];
}

type Section = Record<string, unknown>;

/** The settings tree; sections other than those typed here are plain JSON objects. */
export interface AppConfig {
  schemaVersion: number;
  general: GeneralSettings;
  analysis: Section;
  playback: Section;
  ui: UiSettings;
  anomalyHighlight: Section;
  database: Section & { retentionDays?: number };
  viewStyle: Section;
  gainMode: Section;
  recentFiles: RecentList;
  recentReferences: RecentList;
  exportSettings: Section & { outputDir?: string };
  shortcuts: ShortcutsSettings;
}

export type SectionName = Exclude<keyof AppConfig, 'schemaVersion'>;
