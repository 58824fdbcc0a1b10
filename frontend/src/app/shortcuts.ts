// The page's keyboard shortcuts (`keyboardShortcutService`): a fixed table of actions with
// default key bindings, the user's replacement bindings (settings section "shortcuts"),
// matching of key events to actions and the display text of a binding.
//
//   await keyboardShortcutService.init();            // after configService.init()
//   const action = keyboardShortcutService.matchAction(event);   // 'play', 'stop', ... or null
//   keyboardShortcutService.formatBinding('seekToStart')         // "4 / ."
//
// Key handlers ask which action an event means and carry it out themselves. `ctrlOrCmd`
// is Command on macOS and Control elsewhere; `ctrl` is the Control key apart from it,
// only meaningful on macOS.

import { configService } from './config';
import { isMac } from './utils';

export interface KeyBinding {
  code: string;
  ctrlOrCmd: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export type ShortcutCategory =
  | 'playback' | 'speed' | 'ui' | 'export' | 'file' | 'gain' | 'normalizeAll' | 'reference' | 'session' | 'tab'
  | 'playbackRange';

export interface ShortcutDefinition {
  id: string;
  category: ShortcutCategory;
  labelKey: string;
  defaultBindings: KeyBinding[];
  customBindings?: KeyBinding[];
}

export const SHORTCUT_CATEGORIES: ReadonlyArray<{ id: ShortcutCategory; labelKey: string }> = (
  ['playback', 'speed', 'ui', 'export', 'file', 'gain', 'normalizeAll', 'reference', 'session', 'tab', 'playbackRange'] as const
).map((id) => ({ id, labelKey: `shortcuts.category.${id}` }));

type Mods = Partial<Omit<KeyBinding, 'code'>>;

export function binding(code: string, mods: Mods = {}): KeyBinding {
  return { code, ctrlOrCmd: false, ctrl: false, shift: false, alt: false, ...mods };
}

const cmd = { ctrlOrCmd: true };

function table(mac: boolean): Array<[string, ShortcutCategory, KeyBinding[]]> {
  const tabNext = mac ? binding('Tab', { ctrl: true }) : binding('Tab', cmd);
  const tabPrev = mac ? binding('Tab', { ctrl: true, shift: true }) : binding('Tab', { ...cmd, shift: true });
  return [
    ['play', 'playback', [binding('Space')]],
    ['stop', 'playback', [binding('Escape')]],
    ['seekForward', 'playback', [binding('Digit3')]],
    ['seekBackward', 'playback', [binding('Digit1')]],
    ['seekToStart', 'playback', [binding('Digit4'), binding('Period')]],
    ['autoPlay', 'playback', [binding('KeyA')]],
    ['loop', 'playback', [binding('KeyL')]],
    ['repeatCycle', 'playback', [binding('KeyN')]],
    ['rangePlay', 'playback', [binding('KeyB')]],
    ['keepPosition', 'playback', [binding('KeyK')]],
    ['volumeUp', 'playback', [binding('Equal')]],
    ['volumeDown', 'playback', [binding('Minus')]],
    ['referencePlay', 'playback', [binding('KeyR')]],
    ['speedUp', 'speed', [binding('Equal', cmd)]],
    ['speedDown', 'speed', [binding('Minus', cmd)]],
    ['speedReset', 'speed', [binding('Equal', { ...cmd, shift: true }), binding('Minus', { ...cmd, shift: true })]],
    ['toggleDetailPanel', 'ui', [binding('KeyI')]],
    ['reanalyze', 'ui', [binding('F5')]],
    ['showHelp', 'ui', [binding('F1'), binding('Slash', { ...cmd, shift: true })]],
    ['exportSmart', 'export', [binding('KeyE', cmd)]],
    ['exportAll', 'export', [binding('KeyE', { ...cmd, shift: true })]],
    ['openExternalEditor', 'export', [binding('KeyE', { ...cmd, alt: true })]],
    ['deleteFiles', 'file', [binding('Delete'), binding('Backspace')]],
    ['addFiles', 'file', [binding('KeyA', { ...cmd, shift: true })]],
    ['copyInfo', 'file', [binding('KeyC', { alt: true, shift: true })]],
    ['copyPaths', 'file', [binding('KeyC', { ...cmd, shift: true })]],
    ['search', 'file', [binding('KeyF', cmd)]],
    ['gainUp', 'gain', [binding('ArrowRight')]],
    ['gainDown', 'gain', [binding('ArrowLeft')]],
    ['gainFineUp', 'gain', [binding('ArrowRight', { shift: true })]],
    ['gainFineDown', 'gain', [binding('ArrowLeft', { shift: true })]],
    ['gainReset', 'gain', [binding('ArrowLeft', cmd)]],
    ['normalize', 'gain', [binding('ArrowRight', cmd)]],
    ['normalizeRelative', 'gain', [binding('ArrowRight', { ...cmd, shift: true })]],
    ['gainPopup', 'gain', [binding('Enter')]],
    ['normalizeAll', 'normalizeAll', [binding('KeyN', { ...cmd, alt: true })]],
    ['matchLufs', 'normalizeAll', [binding('KeyN', { ...cmd, shift: true })]],
    ['setReference', 'reference', [binding('KeyR', cmd)]],
    ['clearReference', 'reference', [binding('KeyR', { ...cmd, shift: true })]],
    ['save', 'session', [binding('KeyS', cmd)]],
    ['saveAs', 'session', [binding('KeyS', { ...cmd, shift: true })]],
    ['openSession', 'session', [binding('KeyO', cmd)]],
    ['closeList', 'session', [binding('KeyW', cmd)]],
    ['newTab', 'tab', [binding('KeyN', cmd)]],
    ['switchTabNext', 'tab', [tabNext]],
    ['switchTabPrev', 'tab', [tabPrev]],
    ['resetPlaybackRange', 'playbackRange', [binding('KeyB', { ...cmd, shift: true })]],
  ];
}

const kEquivalent: Record<string, string> = {
  NumpadSubtract: 'Minus',
  NumpadAdd: 'Equal',
  NumpadDivide: 'Slash',
  NumpadDecimal: 'Period',
  NumpadEnter: 'Enter',
  ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`Numpad${i}`, `Digit${i}`])),
};

/** The main-keyboard code a captured key is stored under. */
export function normalizeCaptureCode(code: string): string {
  return kEquivalent[code] ?? code;
}

export function codesEquivalent(a: string, b: string): boolean {
  return a === b || normalizeCaptureCode(a) === normalizeCaptureCode(b);
}

const kKeyNames: Record<string, string> = {
  Space: 'Space', ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Escape: 'Esc', Delete: 'Del',
  Backspace: 'BS', Enter: 'Enter', Tab: 'Tab', Minus: '-', Equal: '=', Slash: '/', Period: '.', Comma: ',',
  BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'", Backquote: '`',
  NumpadSubtract: '-', NumpadAdd: '+', NumpadMultiply: '*', NumpadDivide: '/', NumpadDecimal: '.',
};

export function keyName(code: string): string {
  const named = kKeyNames[code];
  if (named !== undefined) return named;
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  if (code.startsWith('Numpad') && code.length === 7) return code.slice(6);
  return code;
}

type KeyEventLike = Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

function toBinding(value: unknown): KeyBinding | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v['code'] !== 'string') return null;
  return binding(v['code'], {
    ctrlOrCmd: v['ctrlOrCmd'] === true,
    ctrl: v['ctrl'] === true,
    shift: v['shift'] === true,
    alt: v['alt'] === true,
  });
}

export class KeyboardShortcutService {
  private readonly mac: boolean;
  private readonly definitions = new Map<string, ShortcutDefinition>();
  private readonly listeners = new Set<() => void>();
  private initialized = false;

  constructor(mac = isMac()) {
    this.mac = mac;
    for (const [id, category, defaults] of table(mac)) {
      this.definitions.set(id, { id, category, labelKey: `shortcuts.action.${id}`, defaultBindings: defaults });
    }
  }

  async init(): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;
    try {
      const custom = configService.get('shortcuts')?.customBindings ?? {};
      for (const [id, list] of Object.entries(custom)) {
        const definition = this.definitions.get(id);
        if (!definition || !Array.isArray(list)) continue;
        definition.customBindings = list.map(toBinding).filter((b): b is KeyBinding => b !== null);
      }
    } catch {
      // Unreadable settings: every action keeps its defaults.
    }
    this.resolveNewActionConflicts();
  }

  matchAction(event: KeyEventLike): string | null {
    for (const definition of this.definitions.values()) {
      if (this.effective(definition).some((b) => this.matches(b, event))) return definition.id;
    }
    return null;
  }

  matchesAction(event: KeyEventLike, actionId: string): boolean {
    return this.getEffectiveBindings(actionId).some((b) => this.matches(b, event));
  }

  formatBinding(actionId: string): string {
    return this.getEffectiveBindings(actionId).map((b) => this.formatKeyBinding(b)).join(' / ');
  }

  /** The text of one binding ("Ctrl + Shift + E"), as the shortcut editor's chips show it. */
  formatKeyBinding(b: KeyBinding): string {
    const parts: string[] = [];
    if (b.ctrlOrCmd) parts.push(this.mac ? '⌘' : 'Ctrl');
    if (b.ctrl) parts.push('Ctrl');
    if (b.alt) parts.push(this.mac ? '⌥' : 'Alt');
    if (b.shift) parts.push('Shift');
    parts.push(keyName(b.code));
    return parts.join(' + ');
  }

  getEffectiveBindings(actionId: string): KeyBinding[] {
    const definition = this.definitions.get(actionId);
    return definition ? [...this.effective(definition)] : [];
  }

  getAllDefinitions(): ShortcutDefinition[] {
    return Array.from(this.definitions.values());
  }

  getDefinitionsByCategory(category: ShortcutCategory): ShortcutDefinition[] {
    return this.getAllDefinitions().filter((d) => d.category === category);
  }

  isCustomized(actionId: string): boolean {
    return this.definitions.get(actionId)?.customBindings !== undefined;
  }

  setCustomBinding(actionId: string, bindings: KeyBinding[]): void {
    const definition = this.definitions.get(actionId);
    if (!definition) return;
    definition.customBindings = bindings.map((b) => ({ ...b }));
    this.storeAndNotify();
  }

  resetBinding(actionId: string): void {
    const definition = this.definitions.get(actionId);
    if (!definition) return;
    delete definition.customBindings;
    this.storeAndNotify();
  }

  resetAllBindings(): void {
    for (const definition of this.definitions.values()) delete definition.customBindings;
    this.storeAndNotify();
  }

  findConflict(candidate: KeyBinding, excludeId: string): string | null {
    for (const definition of this.definitions.values()) {
      if (definition.id === excludeId) continue;
      if (this.effective(definition).some((b) => this.sameKey(b, candidate))) return definition.id;
    }
    return null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private effective(definition: ShortcutDefinition): readonly KeyBinding[] {
    return definition.customBindings ?? definition.defaultBindings;
  }

  private matches(b: KeyBinding, event: KeyEventLike): boolean {
    if (!codesEquivalent(event.code, b.code)) return false;
    if (event.shiftKey !== b.shift || event.altKey !== b.alt) return false;
    if (this.mac) return b.ctrl === event.ctrlKey && b.ctrlOrCmd === event.metaKey;
    return (b.ctrl || b.ctrlOrCmd) === (event.ctrlKey || event.metaKey);
  }

  private sameKey(a: KeyBinding, b: KeyBinding): boolean {
    if (!codesEquivalent(a.code, b.code) || a.shift !== b.shift || a.alt !== b.alt) return false;
    if (this.mac) return a.ctrl === b.ctrl && a.ctrlOrCmd === b.ctrlOrCmd;
    return (a.ctrl || a.ctrlOrCmd) === (b.ctrl || b.ctrlOrCmd);
  }

  // Actions added in later versions take their default keys back from older custom lists.
  private resolveNewActionConflicts(): void {
    let dropped = false;
    for (const newId of ['newTab', 'switchTabNext', 'switchTabPrev']) {
      const defaults = this.definitions.get(newId)?.defaultBindings ?? [];
      for (const other of this.definitions.values()) {
        if (other.id === newId || !other.customBindings) continue;
        if (other.customBindings.some((b) => defaults.some((d) => this.sameKey(b, d)))) {
          console.info(`[ShortcutService] マイグレーション: ${other.id} のカスタムバインドが ${newId} と競合。リセットします。`);
          delete other.customBindings;
          dropped = true;
        }
      }
    }
    if (dropped) this.storeAndNotify();
  }

  private storeAndNotify(): void {
    const customBindings: Record<string, KeyBinding[]> = {};
    for (const definition of this.definitions.values()) {
      if (definition.customBindings) customBindings[definition.id] = definition.customBindings.map((b) => ({ ...b }));
    }
    configService.set('shortcuts', { customBindings }).catch((error: unknown) => {
      console.error('[KeyboardShortcutService] 設定の保存に失敗:', error);
    });
    for (const listener of Array.from(this.listeners)) {
      try {
        listener();
      } catch (error) {
        console.error('[KeyboardShortcutService] リスナーエラー:', error);
      }
    }
  }
}

export const keyboardShortcutService = new KeyboardShortcutService();
