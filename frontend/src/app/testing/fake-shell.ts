// A stand-in for the injected shell interface in page tests: commands are answered by
// the handlers a test gives (an unknown command rejects as the back end would), events
// can be pushed to the page, and every call is recorded.

import { vi } from 'vitest';
import { argsText, type JsonArgs } from '../../shell/transport';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  emitted: Array<{ window: string; event: string; payload: unknown }>;
  handle(command: string, handler: Handler): void;
  push(event: string, payload: unknown): void;
  callsOf(command: string): Array<Record<string, unknown>>;
}

export function installFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const shell: FakeShell = {
    calls: [],
    emitted: [],
    handle: (command, handler) => table.set(command, handler),
    push: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    callsOf: (command) => shell.calls.filter((c) => c.command === command).map((c) => c.args),
  };
  window.__tarn = {
    invoke: vi.fn(async (command: string, args?: object) => {
      const given = (args ?? {}) as Record<string, unknown>;
      shell.calls.push({ command, args: given });
      const handler = table.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(given);
    }),
    // Arguments given as text or bytes are read back, so tests see them as the back end
    // would; the reply comes back as bytes, as the bridge hands it over.
    invokeJson: vi.fn(async (command: string, args: JsonArgs) => {
      const text = argsText(args);
      return { bytes: new TextEncoder().encode(JSON.stringify(await window.__tarn!.invoke(command, JSON.parse(text) as object))) };
    }),
    listen: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    }),
    emitTo: vi.fn(async (window: string, event: string, payload: unknown) => {
      shell.emitted.push({ window, event, payload });
    }),
    Channel: class {
      id = 1;
      onmessage = () => {};
      toJSON() {
        return '__CHANNEL__:1';
      }
    },
  };
  return shell;
}

export function removeFakeShell(): void {
  delete window.__tarn;
}

/**
 * The settings commands over one stored record, as the back end keeps it: "get_config"
 * answers a copy of what "set_config" stored last. `stored` is that record, for the test
 * to read or change; `handlers` go into `installFakeShell` beside the test's own.
 */
export interface FakeSettings {
  stored: Record<string, unknown>;
  fresh: boolean;
  readonly handlers: Record<string, Handler>;
}

export function fakeSettings(options: { stored?: Record<string, unknown>; fresh?: boolean } = {}): FakeSettings {
  const settings: FakeSettings = {
    stored: options.stored ?? sampleConfig(),
    fresh: options.fresh ?? false,
    handlers: {
      get_config: () => structuredClone(settings.stored),
      is_fresh_install: () => settings.fresh,
      set_config: ({ config }) => {
        settings.stored = structuredClone(config as Record<string, unknown>);
        return null;
      },
    },
  };
  return settings;
}

/** A settings record with the sections the page reads; tests change what they need. */
export function sampleConfig(): Record<string, unknown> {
  return {
    schemaVersion: 4,
    general: { validateBeforeAdd: true, warnOnUnsavedClose: true, theme: 'dark', locale: 'en', textSize: 100, shownPopups: [], openSessionMode: 'newTab' },
    analysis: { anomalyDetectionEnabled: true },
    playback: { loop: true, volume: 0.5, deviceId: 'PulseAudio:sink', autoPlay: true, autoPlayTrigger: 'hover', playbackSpeed: 1.5 },
    ui: { detailPanelVisible: true, gridSeparatorWidth: 350 },
    anomalyHighlight: { enabled: true },
    database: { retentionDays: 180 },
    viewStyle: { presets: [] },
    gainMode: { lufsColoringEnabled: false, lufsColorLightness: 55, lufsChannelCorrection: true, targetLufs: -14 },
    recentFiles: { items: [] },
    recentReferences: { items: [] },
    exportSettings: { outputDir: '' },
    shortcuts: { customBindings: {} },
  };
}
