// Localisation: every text the page shows comes from `t(key, params)`.
//
//   await setLocale('ja');              // loads that table (one module per language)
//   t('statusBar.itemsFiltered', { visible: 3, total: 10 })  // "{name}" filled by name
//   getLocale()                         // "en" | "ja" | "zh-CN" | "zh-TW"
//
// A key that the current table lacks shows as the key itself; there is no fallback to
// another language. Only the current table is held. Whoever changes the language
// dispatches the document event "locale-changed" after `setLocale` has finished and the
// setting is saved; components re-render on it. `backendErrorText` turns a rejected
// command's error payload into the user's language.

export type LocaleCode = 'en' | 'ja' | 'zh-CN' | 'zh-TW';
export type LocaleTable = Readonly<Record<string, string>>;
export type TextParams = Readonly<Record<string, string | number | boolean | null | undefined>>;

/** The languages in the order the settings window lists them. */
export const SUPPORTED_LOCALES: ReadonlyArray<{ code: LocaleCode; name: string }> = [
  { code: 'en', name: 'English' },
  { code: 'ja', name: '日本語' },
  { code: 'zh-CN', name: '中文(简体)' },
  { code: 'zh-TW', name: '中文(繁體)' },
];

// Each table is its own chunk, fetched when the language is first chosen.
const loaders: Record<LocaleCode, () => Promise<{ default: LocaleTable }>> = {
  en: () => import('../../locales/en'),
  ja: () => import('../../locales/ja'),
  'zh-CN': () => import('../../locales/zh-CN'),
  'zh-TW': () => import('../../locales/zh-TW'),
};

let currentCode: string = 'en';
let currentTable: LocaleTable | null = null;

function isLocaleCode(code: string): code is LocaleCode {
  return Object.prototype.hasOwnProperty.call(loaders, code);
}

export async function setLocale(code: string): Promise<void> {
  currentCode = code;
  if (!isLocaleCode(code)) {
    console.warn(`[i18n] Unknown locale: ${code}, falling back to en`);
    const table = (await loaders.en()).default;
    currentTable = table;
    currentCode = 'en';
    return;
  }
  const table = (await loaders[code]()).default;
  currentTable = table;
}

export function getLocale(): string {
  return currentCode;
}

export function t(key: string, params?: TextParams): string {
  let text = currentTable && Object.prototype.hasOwnProperty.call(currentTable, key) ? currentTable[key]! : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

const kRegion = /^[A-Z]{2}$/;
const kScript = /^[A-Z][a-z]{3}$/;

/** Maps system language tags to one of the four languages (four passes, then "en"). */
export function matchSupportedLocale(tags: readonly string[]): LocaleCode {
  for (const tag of tags) {
    const exact = SUPPORTED_LOCALES.find((l) => l.code.toLowerCase() === tag.toLowerCase());
    if (exact) return exact.code;
  }
  for (const tag of tags) {
    const region = tag.split('-').find((part) => kRegion.test(part));
    if (!region) continue;
    const match = SUPPORTED_LOCALES.find((l) => l.code.split('-')[1]?.toLowerCase() === region.toLowerCase());
    if (match) return match.code;
  }
  for (const tag of tags) {
    const script = tag.split('-').find((part) => kScript.test(part));
    if (script === 'Hant') return 'zh-TW';
    if (script === 'Hans') return 'zh-CN';
  }
  for (const tag of tags) {
    const language = tag.split('-')[0]?.toLowerCase();
    const match = SUPPORTED_LOCALES.find((l) => l.code.split('-')[0] === language);
    if (match) return match.code;
  }
  return 'en';
}

export function detectBrowserLocale(): LocaleCode {
  try {
    const list = navigator.languages && navigator.languages.length > 0 ? navigator.languages : [navigator.language];
    return matchSupportedLocale(list);
  } catch (error) {
    console.warn('[i18n] OS locale detection failed:', error);
    return 'en';
  }
}

/**
 * The text to show for a rejected command: an error payload {"code", "detail"} becomes
 * the localised text of its code with the detail as `{detail}`; any other string is
 * shown as it is.
 */
export function backendErrorText(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  if (!text.startsWith('{')) return text;
  try {
    const payload = JSON.parse(text) as { code?: unknown; detail?: unknown };
    if (typeof payload.code !== 'string') return text;
    return t(payload.code, typeof payload.detail === 'string' ? { detail: payload.detail } : undefined);
  } catch {
    return text;
  }
}
