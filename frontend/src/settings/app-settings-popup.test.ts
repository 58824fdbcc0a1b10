import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { installFakeShell, removeFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import { getThemeMode, setThemeMode } from '../app/theme';
import { AppSettingsPopup } from './app-settings-popup';

let shell: FakeShell;
let stored: Record<string, unknown>;
let failSaves = false;
let anchor: HTMLElement;

const kDevices = [
  { id: 'PulseAudio:a', name: 'Speakers <b>', channels: 2, sampleRates: [48000], isDefault: true },
  { id: 'PulseAudio:b', name: 'Headphones', channels: 2, sampleRates: [48000], isDefault: false },
];

function config(): Record<string, unknown> {
  const c = sampleConfig();
  c['analysis'] = {
    anomalyDetectionEnabled: true,
    items: { lufs: true, truePeak: true, samplePeak: false },
    detection: { clip: true, distortion: false, nonZeroCross: true, silence: true, channelMismatch: true },
    thresholds: {
      clipConsecutiveSamples: 2, distortionThresholdDb: -0.2, distortionConsecutiveSamples: 3, nonZeroCrossThresholdDb: -40,
      nonZeroCrossTarget: 'both', silenceThresholdDb: -60, silenceReportThresholdMs: 50, channelMismatchCorrelationPercent: 99.9,
      mergeIntervalMs: 10,
    },
  };
  c['gainMode'] = { targetLufs: -14, lufsColoringEnabled: false, normalizeTarget: -2, gainStepNormal: 0.1, gainStepFine: 0.01, useTruePeak: true };
  return c;
}

function startShell(devices: unknown[] = kDevices): void {
  shell = installFakeShell({
    get_config: () => structuredClone(stored),
    is_fresh_install: () => false,
    set_config: ({ config: next }) => {
      if (failSaves) throw '{"code":"rustError.config.save","detail":"disk full"}';
      stored = structuredClone(next as Record<string, unknown>);
      return null;
    },
    list_audio_devices: () => devices,
    set_audio_device: () => null,
    get_db_stats: () => ({ recordCount: 12, fileSizeBytes: 1536, oldestAnalyzedAt: null, newestAnalyzedAt: null, schemaVersion: 3, exists: true }),
    clear_db_cache: () => ({ deletedCount: 12 }),
    set_titlebar_color: () => null,
  });
}

async function fresh(devices?: unknown[]): Promise<AppSettingsPopup> {
  startShell(devices);
  // The service keeps its tree for the page's life: load the test's tree into it.
  for (const [section, value] of Object.entries(stored)) {
    if (section !== 'schemaVersion') await configService.set(section as never, structuredClone(value) as never);
  }
  shell.calls.length = 0;
  return new AppSettingsPopup();
}

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);

function type(selector: string, text: string): HTMLInputElement {
  const input = $<HTMLInputElement>(selector)!;
  input.value = text;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return input;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(async () => {
  stored = config();
  startShell();
  await configService.init();
  await setLocale('en');
});

beforeEach(() => {
  stored = config();
  failSaves = false;
  document.body.innerHTML = '<button id="anchor">settings</button>';
  anchor = $('#anchor')!;
  AppSettingsPopup.lastOpenedTab = 'gain';
});

afterEach(() => {
  document.body.innerHTML = '';
  removeFakeShell();
});

describe('AppSettingsPopup', () => {
  it('opens on the last tab, and a second open closes it', async () => {
    const popup = await fresh();
    await popup.open(anchor);
    expect($('.settings-tab.active')?.dataset['tab']).toBe('gain');
    $<HTMLElement>('[data-tab="controls"]')!.click();
    await popup.open(anchor);
    expect($('.settings-popup')).toBeNull();
    await popup.open(anchor);
    expect($('.settings-tab.active')?.dataset['tab']).toBe('controls');
  });

  it('stores a typed gain step clamped into its range and shows the clamped value', async () => {
    const popup = await fresh();
    await popup.open(anchor);
    const input = type('[data-gain-key="gainStepFine"]', '0.2');
    await settle();
    expect(input.value).toBe('0.1');
    expect((stored['gainMode'] as Record<string, unknown>)['gainStepFine']).toBe(0.1);
    type('[data-gain-key="gainStepFine"]', 'abc');
    await settle();
    expect($<HTMLInputElement>('[data-gain-key="gainStepFine"]')!.value).toBe('0.1');
    expect(shell.callsOf('set_config')).toHaveLength(1);
  });

  // A control never shows a value that the back end refused to store.
  it.each([
    ['a gain input', async () => {
      type('[data-gain-key="targetLufs"]', '-20');
    }, () => $<HTMLInputElement>('[data-gain-key="targetLufs"]')!.value, '-14'],
    ['a theme button', async () => {
      $<HTMLElement>('[data-tab="appearance"]')!.click();
      $<HTMLElement>('[data-choice="general.theme"] [data-value="light"]')!.click();
    }, () => `${$('[data-choice="general.theme"] .active')?.dataset['value']} ${getThemeMode()}`, 'dark dark'],
    ['the unsaved-list warning', async () => {
      $<HTMLElement>('[data-tab="system"]')!.click();
      $<HTMLElement>('[data-action="unsaved-warning"]')!.click();
    }, () => String($('[data-action="unsaved-warning"]')?.classList.contains('active')), 'true'],
  ])('when the store fails, %s returns to the stored value and the error is reported', async (_, act, shown, expected) => {
    setThemeMode('dark');
    const popup = await fresh();
    const reported = vi.fn();
    configService.onSaveError = reported;
    await popup.open(anchor);
    failSaves = true;
    await act();
    await vi.waitFor(() => expect(reported).toHaveBeenCalledTimes(1), { timeout: 15_000 });
    await settle();
    expect(shown()).toBe(expected);
    configService.onSaveError = null;
  });

  it('announces changed thresholds once on closing, and switches alone not at all', async () => {
    const popup = await fresh();
    const heard = vi.fn();
    window.addEventListener('anomaly-config-changed', heard);
    await popup.open(anchor, 'anomaly');
    $<HTMLElement>('[data-action="detect:detect_clip"]')!.click();
    await settle();
    expect((stored['analysis'] as { detection: Record<string, boolean> }).detection['clip']).toBe(false);
    popup.close();
    expect(heard).not.toHaveBeenCalled();

    await popup.open(anchor, 'anomaly');
    type('[data-threshold-key="silenceThresholdDb"]', '-97');
    await settle();
    expect($('.settings-threshold-error')?.getAttribute('title')).toBe('Please enter a value between -96 and -20');
    type('[data-threshold-key="nonZeroCrossThresholdDb"]', '-100');
    await settle();
    expect((stored['analysis'] as { thresholds: Record<string, number> }).thresholds['nonZeroCrossThresholdDb']).toBe(-96);
    expect($('[data-threshold-key="nonZeroCrossThresholdDb"]')!.parentElement!.classList.contains('is-neg-inf')).toBe(true);
    expect((stored['analysis'] as { thresholds: Record<string, number> }).thresholds['silenceThresholdDb']).toBe(-60);
    popup.close();
    expect(heard).toHaveBeenCalledTimes(1);
    window.removeEventListener('anomaly-config-changed', heard);
  });

  it('lists the devices with the default marked, escaped, and shows an unlisted choice as the system default', async () => {
    stored['playback'] = { ...(stored['playback'] as object), deviceId: 'PulseAudio:gone' };
    const popup = await fresh();
    await popup.open(anchor, 'system');
    const trigger = $<HTMLElement>('.custom-select-trigger[data-field="device"]')!;
    expect(trigger.textContent).toBe('System Default');
    trigger.click();
    const items = Array.from(document.querySelectorAll('.custom-select-menu .menu-item'), (el) => el.textContent);
    expect(items).toEqual(['System Default', 'Speakers <b> (Default)', 'Headphones']);
    document.querySelector<HTMLElement>('.custom-select-menu .menu-item[data-value="PulseAudio:b"]')!.click();
    await settle();
    expect(shell.callsOf('set_audio_device')).toEqual([{ deviceId: 'PulseAudio:b' }]);
    expect((stored['playback'] as Record<string, unknown>)['deviceId']).toBe('PulseAudio:b');
    expect(trigger.textContent).toBe('Headphones');
  });

  it('neither stores nor shows a device that the engine refused', async () => {
    const popup = await fresh();
    await popup.open(anchor, 'system');
    shell.handle('set_audio_device', () => Promise.reject(JSON.stringify({ code: 'rustError.playback.commandSend', detail: 'gone' })));
    const trigger = $<HTMLElement>('.custom-select-trigger[data-field="device"]')!;
    const before = (stored['playback'] as Record<string, unknown>)['deviceId'];
    trigger.click();
    document.querySelector<HTMLElement>('.custom-select-menu .menu-item[data-value="PulseAudio:b"]')!.click();
    await settle();
    expect(shell.callsOf('set_audio_device')).toEqual([{ deviceId: 'PulseAudio:b' }]);
    expect((stored['playback'] as Record<string, unknown>)['deviceId']).toBe(before);
    expect(trigger.textContent).not.toBe('Headphones');
  });

  it('has no device section when no device is listed', async () => {
    const popup = await fresh([]);
    await popup.open(anchor, 'system');
    expect($('.custom-select-trigger[data-field="device"]')).toBeNull();
    expect($('.settings-db-size')?.textContent).toBe('1.5 KB');
  });

  it('clears the cache after confirmation; Escape on the confirmation closes only it', async () => {
    const popup = await fresh();
    await popup.open(anchor, 'system');
    $<HTMLElement>('[data-action="clear-cache"]')!.click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect($('.confirm-dialog-overlay')).toBeNull();
    expect($('.settings-popup')).not.toBeNull();
    expect(shell.callsOf('clear_db_cache')).toEqual([]);

    $<HTMLElement>('[data-action="clear-cache"]')!.click();
    $<HTMLElement>('.confirm-dialog [data-role="confirm"]')!.click();
    await vi.waitFor(() => expect($('.confirm-dialog-message')?.textContent).toBe('12 cache records deleted.'), { timeout: 15_000 });
    expect(shell.callsOf('clear_db_cache')).toEqual([{ olderThanDays: null }]);
  });
});
