// The settings window (`AppSettingsPopup`): six tabs over the stored settings.
//
//   const popup = new AppSettingsPopup();
//   popup.onLayoutReset(() => ...);            // the page's part of a layout reset
//   settingsButton.onclick = () => popup.open(settingsButton);   // a second call closes it
//
// Every control stores its value at once through the settings service; there is no Apply.
// When a store fails the service keeps the old value and shows the error: the window then
// re-reads the stored settings and shows them again, so no control claims a value that was
// not saved. Changed detection thresholds are announced ("anomaly-config-changed") once,
// when the window closes.

import { aboutTabHtml, openLicenseDialog, openLogFolder, updateCorporateLogo } from '../about/about';
import { configService, type ThemeMode } from '../app/config';
import { closeCustomSelect, customSelectTriggerHtml, openCustomSelect, setCustomSelectLabel } from '../app/custom-select';
import { showConfirmDialog } from '../app/dialogs';
import { dispatchPageEvent } from '../app/events';
import { backendErrorText, getLocale, setLocale, SUPPORTED_LOCALES, t } from '../app/i18n';
import { invoke } from '../app/ipc';
import { html, type SafeHtml } from '../app/markup';
import { focusVisibleFileList, holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { applyTextSize, getTextSize, getThemeMode, setThemeMode, TEXT_SIZE_MAX, TEXT_SIZE_MIN, TEXT_SIZE_STEP } from '../app/theme';
import { showToast } from '../app/toast';
import {
  enableAllDetections, getThresholds, getToggleStates, resetThresholds, setThreshold, setToggleStates, type ToggleId,
} from './analysis-settings';
import { clearDbCache, formatDbFileSize, getDbStats, getRetentionDays, RETENTION_OPTIONS, setRetentionDays, type DbStats } from './db-settings';
import {
  checkThreshold, choiceOrFirst, clampTyped, DETECTION_ITEM_CONFIGS, GAIN_FIELDS, intervalMsFromTyped, intervalSecondsText,
  MERGE_INPUT, NON_ZERO_CROSS_FLOOR, resetGainConfig, THRESHOLD_RANGES, type ThresholdInput, type ThresholdKey,
} from './settings-rules';
import { listAudioDevices, setAudioDevice, type AudioDeviceInfo } from '../player/commands';
import { openShortcutDialog } from './shortcut-dialog';

export type SettingsTab = 'gain' | 'anomaly' | 'appearance' | 'controls' | 'system' | 'about';
export const SETTINGS_TABS: readonly SettingsTab[] = ['gain', 'anomaly', 'appearance', 'controls', 'system', 'about'];
const kMeasuredTabs: readonly SettingsTab[] = ['gain', 'anomaly', 'appearance', 'system', 'about'];


const kSpaceModes = ['alwaysPlay', 'playStop', 'smart'] as const;
const kSpaceModeKeys: Record<string, string> = { alwaysPlay: 'AlwaysPlay', playStop: 'PlayStop', smart: 'Smart' };
const kAutoPlayTriggers = ['select', 'hover'] as const;
const kOpenSessionModes = ['newTab', 'currentTab'] as const;
const kThemeModes: readonly ThemeMode[] = ['auto', 'light', 'dark'];
const kNzcTargets = ['both', 'start', 'end'] as const;
// Overlays above the settings window that own Escape while they are shown.
const kUpperLayers = '.confirm-dialog-overlay, .prompt-dialog-overlay, .license-dialog-overlay, .shortcut-dialog-overlay, .custom-select-menu';

interface ThresholdError {
  message: string;
  text: string;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function capitalised(id: string): string {
  return id.charAt(0).toUpperCase() + id.slice(1);
}

export class AppSettingsPopup {
  static lastOpenedTab: SettingsTab = 'gain';

  isOpen = false;
  anchorElement: HTMLElement | null = null;
  currentTab: SettingsTab = 'gain';
  errorStates = new Map<ThresholdKey, ThresholdError>();
  audioDevices: AudioDeviceInfo[] = [];
  selectedDeviceId: string | null = null;
  dbStats: DbStats | null = null;
  selectedRetentionDays = 180;
  gainConfig: Record<string, unknown> | null = null;
  thresholdsSnapshot: string | null = null;

  private onChangeCallback: (() => void) | null = null;
  private onDeviceChangeCallback: ((deviceId: string | null) => void) | null = null;
  private onLayoutResetCallback: (() => void) | null = null;
  private overlay: HTMLElement | null = null;
  private popup: HTMLElement | null = null;
  private keyHandler: ((event: KeyboardEvent) => void) | null = null;
  private themeObserver: MutationObserver | null = null;
  private opening = 0;

  onChange(callback: (() => void) | null): void {
    this.onChangeCallback = callback;
  }

  onDeviceChange(callback: ((deviceId: string | null) => void) | null): void {
    this.onDeviceChangeCallback = callback;
  }

  onLayoutReset(callback: (() => void) | null): void {
    this.onLayoutResetCallback = callback;
  }

  getToggleStates(): Record<ToggleId, boolean> {
    return getToggleStates();
  }

  async open(anchor: HTMLElement, tab?: SettingsTab): Promise<void> {
    if (this.isOpen) {
      this.close();
      return;
    }
    const opening = ++this.opening;
    this.anchorElement = anchor;
    this.isOpen = true;
    this.errorStates.clear();
    pushModal('app-settings');
    this.thresholdsSnapshot = JSON.stringify(getThresholds());
    this.currentTab = tab ?? AppSettingsPopup.lastOpenedTab;
    this.readGainConfig();
    try {
      this.audioDevices = await listAudioDevices();
    } catch (error) {
      console.error('デバイス一覧取得エラー:', error);
      this.audioDevices = [];
    }
    this.selectedDeviceId = this.storedDeviceId();
    try {
      this.dbStats = await getDbStats();
    } catch (error) {
      console.error('DB情報取得エラー:', error);
      this.dbStats = null;
    }
    this.selectedRetentionDays = getRetentionDays();
    // Closed (or closed and opened again) while the commands were answering.
    if (!this.isOpen || opening !== this.opening) return;
    this.build();
  }

  close(): void {
    if (!this.isOpen) return;
    this.isOpen = false;
    this.opening += 1;
    closeCustomSelect();
    if (this.keyHandler) releaseKeys(this.keyHandler);
    this.keyHandler = null;
    this.themeObserver?.disconnect();
    this.themeObserver = null;
    popModal('app-settings');
    if (this.thresholdsSnapshot !== null && JSON.stringify(getThresholds()) !== this.thresholdsSnapshot) {
      dispatchPageEvent('anomaly-config-changed', { thresholds: getThresholds() });
    }
    this.thresholdsSnapshot = null;
    this.overlay?.remove();
    this.popup?.remove();
    this.overlay = null;
    this.popup = null;
  }

  // ---- building ----------------------------------------------------------------

  private build(): void {
    const overlay = document.createElement('div');
    overlay.className = 'settings-popup-overlay';
    overlay.addEventListener('mousedown', (event) => event.preventDefault());
    overlay.addEventListener('click', () => {
      this.close();
      focusVisibleFileList();
    });
    const popup = document.createElement('div');
    popup.className = 'settings-popup settings-popup-wide settings-popup-tabbed';
    popup.setAttribute('role', 'dialog');
    popup.addEventListener('click', (event) => this.onClick(event));
    popup.addEventListener('change', (event) => this.onInputChange(event));
    popup.addEventListener('focusout', (event) => this.onInputBlur(event));
    popup.addEventListener('input', (event) => this.onInputLive(event));
    this.overlay = overlay;
    this.popup = popup;
    document.body.append(overlay, popup);
    this.place();
    this.render();
    this.measureWidth();
    this.focusActiveTab();

    this.keyHandler = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !this.isOpen) return;
      if (document.querySelector(kUpperLayers)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      this.close();
      focusVisibleFileList();
    };
    holdKeys(this.keyHandler);
  }

  private place(): void {
    if (!this.popup || !this.anchorElement) return;
    const rect = this.anchorElement.getBoundingClientRect();
    this.popup.style.top = `${rect.bottom + 4}px`;
    this.popup.style.right = `${Math.max(0, document.documentElement.clientWidth - rect.right)}px`;
  }

  private render(): void {
    if (!this.popup) return;
    this.popup.innerHTML = this.markup(this.currentTab).toString();
    if (this.currentTab === 'appearance') {
      this.paintSlider();
      this.observeTheme();
    }
  }

  /** The window is as wide as its widest tab, so that switching tabs does not jump. */
  private measureWidth(): void {
    if (!this.popup) return;
    const probe = document.createElement('div');
    probe.className = this.popup.className;
    probe.setAttribute('aria-hidden', 'true');
    Object.assign(probe.style, { visibility: 'hidden', left: '-10000px', top: '0px', right: 'auto' });
    document.body.appendChild(probe);
    let widest = 0;
    for (const tab of kMeasuredTabs) {
      probe.innerHTML = this.markup(tab).toString();
      if (tab === 'anomaly') this.alignDetectionToggles(probe);
      widest = Math.max(widest, probe.offsetWidth);
    }
    probe.remove();
    if (widest > 0) this.popup.style.minWidth = `${widest}px`;
    this.alignDetectionToggles(this.popup);
  }

  private alignDetectionToggles(root: HTMLElement): void {
    const toggles = Array.from(root.querySelectorAll<HTMLElement>('.settings-detection-toggle'));
    if (toggles.length === 0) return;
    toggles.forEach((el) => (el.style.minWidth = ''));
    const width = Math.max(...toggles.map((el) => el.offsetWidth));
    if (width > 0) toggles.forEach((el) => (el.style.minWidth = `${width}px`));
  }

  private observeTheme(): void {
    this.themeObserver?.disconnect();
    this.themeObserver = new MutationObserver(() => {
      this.paintSlider();
      updateCorporateLogo();
    });
    this.themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }

  private paintSlider(): void {
    const slider = this.popup?.querySelector<HTMLInputElement>('.settings-text-size-slider');
    if (!slider) return;
    const percent = ((Number(slider.value) - TEXT_SIZE_MIN) / (TEXT_SIZE_MAX - TEXT_SIZE_MIN)) * 100;
    slider.style.background = `linear-gradient(to right, var(--slider-filled, #666) 0%, var(--slider-filled, #666) ${percent}%, var(--interactive-bg, #333) ${percent}%, var(--interactive-bg, #333) 100%)`;
  }

  private markup(tab: SettingsTab): SafeHtml {
    return html`<div class="settings-popup-header">
  <span class="settings-popup-title">${t('settings.title')}</span>
  <button type="button" class="settings-popup-close" data-action="close" title="${t('settings.closeTooltip')}">×</button>
</div>
<div class="settings-tabs" role="tablist">${SETTINGS_TABS.map(
      (id) => html`<button type="button" role="tab" class="settings-tab${id === tab ? ' active' : ''}" data-tab="${id}" aria-selected="${id === tab ? 'true' : 'false'}">${t(`settings.tabs.${id}`)}</button>`,
    )}</div>
<div class="settings-tab-content" data-content="${tab}">${this.tabMarkup(tab)}</div>`;
  }

  private tabMarkup(tab: SettingsTab): SafeHtml {
    switch (tab) {
      case 'gain': return this.gainTab();
      case 'anomaly': return this.anomalyTab();
      case 'appearance': return this.appearanceTab();
      case 'controls': return this.controlsTab();
      case 'system': return this.systemTab();
      case 'about': return aboutTabHtml();
    }
  }

  private toggle(action: string, on: boolean, label: string, extra = ''): SafeHtml {
    return html`<button type="button" class="settings-toggle${on ? ' active' : ''}${extra ? ` ${extra}` : ''}" data-action="${action}" role="switch" aria-checked="${on ? 'true' : 'false'}"><span class="settings-toggle-track"><span class="settings-toggle-thumb"></span></span><span class="settings-toggle-label">${label}</span></button>`;
  }

  private choiceGroup(field: string, choices: ReadonlyArray<{ value: string; label: string; title?: string }>, current: string): SafeHtml {
    return html`<div class="btn-toggle-group settings-choice" data-choice="${field}">${choices.map(
      (c) => html`<button type="button" class="btn-toggle${c.value === current ? ' active' : ''}" data-value="${c.value}"${c.title ? html` title="${c.title}"` : ''}>${c.label}</button>`,
    )}</div>`;
  }

  private gainTab(): SafeHtml {
    const gain = this.gainConfig;
    if (!gain) return html`<div class="settings-load-error">${t('settings.gain.loadError')}</div>`;
    const numberRow = (key: string) => {
      const field = GAIN_FIELDS.find((f) => f.key === key)!;
      return html`<div class="settings-row"><label class="settings-label">${t(field.labelKey)}</label><span class="settings-value"><input type="number" class="input-field settings-number" data-gain-key="${field.key}" min="${field.min}" max="${field.max}" step="${field.step}" value="${String(numberOr(gain[field.key], 0))}"><span class="text-unit">${field.unit}</span></span></div>`;
    };
    return html`<div class="settings-group"><div class="settings-group-title">${t('settings.gain.targetSection')}</div>
  ${numberRow('targetLufs')}${numberRow('normalizeTarget')}
  <div class="settings-row">${this.toggle('gain-true-peak', gain['useTruePeak'] !== false, t('settings.gain.useTruePeakLabel'))}</div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.gain.stepSection')}</div>${numberRow('gainStepNormal')}${numberRow('gainStepFine')}</div>
<div class="settings-actions"><button type="button" class="btn btn-ghost btn-sm" data-action="gain-reset">${t('settings.gain.reset')}</button></div>`;
  }

  private thresholdInput(input: ThresholdInput, thresholds: Record<string, unknown>, enabled: boolean): SafeHtml {
    const range = THRESHOLD_RANGES[input.key];
    const failure = this.errorStates.get(input.key);
    const stored = numberOr(thresholds[input.key], range.min);
    const text = failure ? failure.text : stored.toFixed(input.decimals);
    const negInf = input.key === 'nonZeroCrossThresholdDb' && !failure && stored <= NON_ZERO_CROSS_FLOOR;
    return html`${input.prefixKey ? html`<span class="settings-threshold-text">${t(input.prefixKey)}</span>` : ''}<span class="settings-threshold-wrap${negInf ? ' is-neg-inf' : ''}"><input type="number" class="input-field settings-threshold${failure ? ' error' : ''}" data-threshold-key="${input.key}" data-decimals="${input.decimals}" step="${input.step}" min="${range.min}" max="${range.max}" value="${text}"${enabled ? '' : ' disabled'}>${input.key === 'nonZeroCrossThresholdDb' ? html`<span class="settings-neg-inf">-∞</span>` : ''}${failure ? html`<span class="settings-threshold-error" title="${failure.message}">!</span>` : ''}</span>${input.suffixKey ? html`<span class="settings-threshold-text">${t(input.suffixKey)}</span>` : ''}`;
  }

  private anomalyTab(): SafeHtml {
    const toggles = getToggleStates();
    const thresholds = getThresholds();
    const target = choiceOrFirst(thresholds['nonZeroCrossTarget'], kNzcTargets);
    const rows = DETECTION_ITEM_CONFIGS.map((item) => {
      const on = toggles[item.toggleId];
      return html`<div class="settings-detection-row" data-detection="${item.detection}">${this.toggle(`detect:${item.toggleId}`, on, t(item.labelKey), 'settings-detection-toggle')}<span class="settings-detection-inputs">${item.inputs.map((input) => this.thresholdInput(input, thresholds, on))}${item.detection === 'nonZeroCross'
        ? this.choiceGroup('analysis.nonZeroCrossTarget', kNzcTargets.map((v) => ({ value: v, label: t(`settings.anomaly.nonZeroCross.target.${v}`) })), target)
        : ''}</span></div>`;
    });
    return html`<div class="settings-group"><div class="settings-group-title settings-anomaly-header"><span>${t('settings.anomaly.title')}</span><button type="button" class="btn btn-ghost btn-sm" data-action="detect-all">${t('settings.anomaly.enableAll')}</button></div>
  ${rows}
  <div class="settings-row settings-merge-row"><span class="settings-threshold-text">${t('settings.anomaly.mergeLabel')}</span>${this.thresholdInput(MERGE_INPUT, thresholds, true)}<span class="settings-threshold-text">${t('settings.anomaly.mergeSuffix')}</span></div>
</div>
<div class="settings-actions"><button type="button" class="btn btn-ghost btn-sm" data-action="thresholds-reset">${t('settings.anomaly.reset')}</button></div>`;
  }

  private appearanceTab(): SafeHtml {
    const size = getTextSize();
    const ticks: number[] = [];
    for (let v = TEXT_SIZE_MIN; v <= TEXT_SIZE_MAX; v += TEXT_SIZE_STEP) ticks.push(v);
    const themeChoices = kThemeModes.map((m) => ({ value: m, label: t(`settings.system.theme${capitalised(m)}`) }));
    const locale = SUPPORTED_LOCALES.find((l) => l.code === getLocale()) ?? SUPPORTED_LOCALES[0]!;
    return html`<div class="settings-group"><div class="settings-group-title">${t('settings.system.appearance')}</div>
  <div class="settings-row"><label class="settings-label">${t('settings.system.theme')}</label>${this.choiceGroup('general.theme', themeChoices, getThemeMode())}</div>
  <div class="settings-row"><label class="settings-label">${t('settings.system.textSize')}</label><span class="settings-value"><input type="range" class="settings-text-size-slider" min="${TEXT_SIZE_MIN}" max="${TEXT_SIZE_MAX}" step="${TEXT_SIZE_STEP}" value="${size}" list="settings-text-size-ticks"><datalist id="settings-text-size-ticks">${ticks.map((v) => html`<option value="${v}"></option>`)}</datalist><span class="settings-text-size-value">${size}%</span></span></div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.system.language')}</div>
  <div class="settings-row">${customSelectTriggerHtml({ field: 'locale', value: locale.code, label: locale.name, className: 'settings-select' })}</div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.system.layout')}</div>
  <div class="settings-row"><button type="button" class="btn btn-ghost btn-sm" data-action="layout-reset">${t('settings.system.resetLayout')}</button></div>
</div>`;
  }

  private controlsTab(): SafeHtml {
    const playback = configService.get('playback');
    const general = configService.get('general');
    const space = choiceOrFirst(playback['spaceKeyMode'], kSpaceModes);
    const trigger = choiceOrFirst(playback['autoPlayTrigger'], kAutoPlayTriggers);
    const session = choiceOrFirst(general.openSessionMode, kOpenSessionModes);
    return html`<div class="settings-group"><div class="settings-group-title">${t('settings.controls.spaceKeyMode')}</div>
  <div class="settings-row">${this.choiceGroup('playback.spaceKeyMode', kSpaceModes.map((m) => ({
      value: m, label: t(`settings.controls.spaceKey${kSpaceModeKeys[m]}`), title: t(`settings.controls.spaceKey${kSpaceModeKeys[m]}Desc`),
    })), space)}</div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.controls.continuousInterval')}</div>
  <div class="settings-row"><span class="settings-value"><input type="number" class="input-field settings-number" data-interval="1" min="0" max="5" step="0.1" value="${intervalSecondsText(playback['continuousIntervalMs'])}"><span class="text-unit">${t('settings.controls.continuousIntervalUnit')}</span></span></div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.controls.autoPlayTrigger')}</div>
  <div class="settings-row">${this.choiceGroup('playback.autoPlayTrigger', kAutoPlayTriggers.map((m) => ({
      value: m, label: t(`settings.controls.autoPlayTrigger${capitalised(m)}`), title: t(`settings.controls.autoPlayTrigger${capitalised(m)}Desc`),
    })), trigger)}</div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.controls.openSessionMode')}</div>
  <div class="settings-row">${this.choiceGroup('general.openSessionMode', kOpenSessionModes.map((m) => ({
      value: m, label: t(`settings.controls.openSessionMode${capitalised(m)}`),
    })), session)}</div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.controls.keyboardShortcuts')}</div>
  <div class="settings-row"><button type="button" class="btn btn-ghost btn-sm" data-action="shortcuts">${t('settings.controls.customizeShortcuts')}</button></div>
</div>`;
  }

  private deviceLabel(): string {
    const device = this.audioDevices.find((d) => d.id === this.selectedDeviceId);
    if (!device) return t('settings.system.deviceDefault');
    return device.isDefault ? `${device.name} ${t('settings.system.deviceDefaultSuffix')}` : device.name;
  }

  private retentionLabel(days: number): string {
    return days === 0 ? t('settings.database.unlimited') : t('settings.database.days', { count: days });
  }

  private systemTab(): SafeHtml {
    const general = configService.get('general');
    const editor = typeof general.externalEditorPath === 'string' ? general.externalEditorPath : '';
    const stats = this.dbStats;
    const warn = general.warnOnUnsavedClose !== false;
    return html`${this.audioDevices.length > 0 ? html`<div class="settings-group"><div class="settings-group-title">${t('settings.system.playbackDevice')}</div>
  <div class="settings-row">${customSelectTriggerHtml({ field: 'device', value: this.selectedDeviceId ?? '', label: this.deviceLabel(), className: 'settings-select settings-device-select' })}</div>
</div>` : ''}
<div class="settings-group"><div class="settings-group-title">${t('settings.system.externalEditor')}</div>
  <div class="settings-row settings-editor-row"><input type="text" class="input-field settings-editor-path" readonly data-action="pick-editor" value="${editor}" placeholder="${t('settings.system.externalEditorNotSet')}" title="${editor}"><button type="button" class="btn btn-ghost btn-sm" data-action="pick-editor">...</button></div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.database.cache')}</div>
  <div class="settings-row"><span class="settings-label">${t('settings.database.schema')}</span><span class="settings-db-schema">v${stats ? stats.schemaVersion : 0}</span></div>
  <div class="settings-row"><span class="settings-label">${t('settings.database.records')}</span><span class="settings-db-records">${t('settings.database.recordCount', { count: stats ? stats.recordCount : 0 })}</span></div>
  <div class="settings-row"><span class="settings-label">${t('settings.database.size')}</span><span class="settings-db-size">${stats ? formatDbFileSize(stats.fileSizeBytes) : '-'}</span></div>
  <div class="settings-row"><span class="settings-label">${t('settings.database.retentionLabel')}</span>${customSelectTriggerHtml({ field: 'retention', value: String(this.selectedRetentionDays), label: this.retentionLabel(this.selectedRetentionDays), className: 'settings-select' })}</div>
  <div class="settings-row"><button type="button" class="btn btn-ghost btn-sm" data-action="clear-cache">${t('settings.database.clearCacheBtn')}</button></div>
</div>
<div class="settings-group"><div class="settings-group-title">${t('settings.system.warning')}</div>
  <div class="settings-row">${this.toggle('unsaved-warning', warn, t('settings.system.unsavedWarning'))}</div>
</div>`;
  }

  // ---- reading the stored values -------------------------------------------------

  private readGainConfig(): void {
    try {
      this.gainConfig = configService.get('gainMode');
    } catch (error) {
      console.error('ゲイン設定取得エラー:', error);
      this.gainConfig = null;
    }
  }

  private storedDeviceId(): string | null {
    const id = configService.get('playback')['deviceId'];
    return typeof id === 'string' && id !== '' ? id : null;
  }

  /** After a failed store: show what is stored again (the service has reported the error). */
  private showStored(): void {
    this.readGainConfig();
    this.selectedDeviceId = this.storedDeviceId();
    this.selectedRetentionDays = getRetentionDays();
    const general = configService.get('general');
    if (getThemeMode() !== general.theme) setThemeMode(general.theme);
    const size = typeof general.textSize === 'number' ? general.textSize : 100;
    if (getTextSize() !== size) applyTextSize(size);
    if (this.isOpen) this.render();
  }

  private store(promise: Promise<void>, logText: string): Promise<boolean> {
    return promise.then(
      () => true,
      (error: unknown) => {
        console.error(logText, error);
        this.showStored();
        return false;
      },
    );
  }

  // ---- events ------------------------------------------------------------------

  private onClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    const tab = target.closest<HTMLElement>('[data-tab]');
    if (tab) {
      this.switchTab(tab.dataset['tab'] as SettingsTab);
      return;
    }
    const choice = target.closest<HTMLElement>('[data-choice] [data-value]');
    if (choice) {
      const group = choice.closest<HTMLElement>('[data-choice]')!;
      group.querySelectorAll('.active').forEach((el) => el.classList.remove('active'));
      choice.classList.add('active');
      void this.storeChoice(group.dataset['choice']!, choice.dataset['value']!);
      return;
    }
    const select = target.closest<HTMLElement>('.custom-select-trigger');
    if (select) {
      this.openSelect(select);
      return;
    }
    const action = target.closest<HTMLElement>('[data-action]')?.dataset['action'];
    if (action) void this.runAction(action);
  }

  private switchTab(tab: SettingsTab): void {
    if (!SETTINGS_TABS.includes(tab)) return;
    closeCustomSelect();
    this.currentTab = tab;
    AppSettingsPopup.lastOpenedTab = tab;
    this.render();
    if (tab === 'anomaly' && this.popup) this.alignDetectionToggles(this.popup);
    this.focusActiveTab();
  }

  /** The keyboard starts on (and stays with) the tab bar, so the tabs can be walked with Tab. */
  private focusActiveTab(): void {
    this.popup?.querySelector<HTMLElement>('.settings-tab.active')?.focus();
  }

  private async runAction(action: string): Promise<void> {
    if (action.startsWith('detect:')) {
      const id = action.slice('detect:'.length) as ToggleId;
      const on = !getToggleStates()[id];
      if (await this.store(setToggleStates({ [id]: on }), '検出設定保存エラー:')) this.changed();
      this.render();
      return;
    }
    switch (action) {
      case 'close':
        this.close();
        focusVisibleFileList();
        return;
      case 'gain-true-peak':
        await this.storeGain('useTruePeak', !(this.gainConfig?.['useTruePeak'] !== false));
        this.render();
        return;
      case 'gain-reset':
        return this.resetGain();
      case 'detect-all':
        if (await this.store(enableAllDetections(), '検出設定保存エラー:')) this.changed();
        this.render();
        return;
      case 'thresholds-reset':
        this.errorStates.clear();
        if (await this.store(resetThresholds(), '閾値リセットエラー:')) this.changed();
        this.render();
        return;
      case 'layout-reset':
        return this.resetLayout();
      case 'shortcuts':
        openShortcutDialog();
        return;
      case 'pick-editor':
        return this.pickEditor();
      case 'clear-cache':
        return this.clearCache();
      case 'unsaved-warning': {
        const general = configService.get('general');
        const on = general.warnOnUnsavedClose !== false;
        await this.store(configService.set('general', { ...general, warnOnUnsavedClose: !on }), '一般設定保存エラー:');
        this.render();
        return;
      }
      case 'license':
        openLicenseDialog();
        return;
      case 'logs':
        return openLogFolder();
    }
  }

  private changed(): void {
    this.onChangeCallback?.();
  }

  private async storeChoice(field: string, value: string): Promise<void> {
    if (field === 'general.theme') {
      setThemeMode(value);
      const general = configService.get('general');
      await this.store(configService.set('general', { ...general, theme: value as ThemeMode }), '一般設定保存エラー:');
      return;
    }
    if (field === 'analysis.nonZeroCrossTarget') {
      await this.store(setThreshold('nonZeroCrossTarget', value), '閾値保存エラー:');
      return;
    }
    const [section, key] = field.split('.') as ['general' | 'playback', string];
    const current = configService.get(section) as Record<string, unknown>;
    const logText = section === 'general' ? '一般設定保存エラー:' : '再生設定保存エラー:';
    await this.store(configService.set(section, { ...current, [key]: value } as never), logText);
  }

  private async storeGain(key: string, value: number | boolean): Promise<boolean> {
    if (!this.gainConfig) return false;
    this.gainConfig = { ...this.gainConfig, [key]: value };
    const stored = await this.store(configService.set('gainMode', this.gainConfig), 'ゲイン設定保存エラー:');
    if (!stored) return false;
    if (key === 'targetLufs' || key === 'normalizeTarget' || key === 'useTruePeak') {
      dispatchPageEvent('gainmode-settings-changed', { settingId: key, value });
    }
    this.changed();
    return true;
  }

  private async resetGain(): Promise<void> {
    this.gainConfig = resetGainConfig(this.gainConfig);
    if (await this.store(configService.set('gainMode', this.gainConfig), 'ゲイン設定リセットエラー:')) {
      dispatchPageEvent('gainmode-settings-changed', { settingId: 'targetLufs', value: -6 });
      this.render();
      this.changed();
    }
  }

  private onInputChange(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (input.dataset['gainKey']) void this.gainInput(input, 'change');
    else if (input.dataset['thresholdKey']) void this.thresholdInput_(input);
    else if (input.dataset['interval']) void this.intervalInput(input, 'change');
    else if (input.classList.contains('settings-text-size-slider')) void this.storeTextSize(Number(input.value));
  }

  private onInputBlur(event: FocusEvent): void {
    const input = event.target as HTMLInputElement;
    if (!(input instanceof HTMLInputElement) || !input.isConnected) return;
    if (input.dataset['gainKey']) void this.gainInput(input, 'blur');
    else if (input.dataset['thresholdKey']) void this.thresholdInput_(input);
    else if (input.dataset['interval']) void this.intervalInput(input, 'blur');
  }

  private onInputLive(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (input.classList.contains('settings-text-size-slider')) {
      applyTextSize(Number(input.value));
      const label = this.popup?.querySelector('.settings-text-size-value');
      if (label) label.textContent = `${getTextSize()}%`;
      this.paintSlider();
    } else if (input.dataset['thresholdKey'] === 'nonZeroCrossThresholdDb') {
      const value = Number(input.value);
      input.parentElement?.classList.toggle('is-neg-inf', input.value.trim() !== '' && value <= NON_ZERO_CROSS_FLOOR);
    }
  }

  private async gainInput(input: HTMLInputElement, how: 'change' | 'blur'): Promise<void> {
    const field = GAIN_FIELDS.find((f) => f.key === input.dataset['gainKey']);
    if (!field || !this.gainConfig) return;
    const current = numberOr(this.gainConfig[field.key], 0);
    const result = clampTyped(input.value, field);
    if (!result.ok) {
      input.value = String(current);
      if (how === 'change') input.select();
      return;
    }
    if (how === 'blur' && !result.clamped) return;
    if (result.clamped) {
      input.value = String(result.value);
      if (how === 'change') input.select();
    }
    if (!(await this.storeGain(field.key, result.value))) return;
  }

  private async thresholdInput_(input: HTMLInputElement): Promise<void> {
    const key = input.dataset['thresholdKey'] as ThresholdKey;
    const decimals = Number(input.dataset['decimals'] ?? 0);
    const check = checkThreshold(key, input.value, decimals);
    if (!check.ok) {
      const message = check.error === 'number' ? t('error.validation.number') : t('error.validation.range', { min: check.min, max: check.max });
      this.errorStates.set(key, { message, text: input.value });
      this.render();
      return;
    }
    const had = this.errorStates.delete(key);
    if (getThresholds()[key] !== check.value) {
      if (await this.store(setThreshold(key, check.value), '閾値保存エラー:')) this.changed();
    } else if (!had && input.value === check.value.toFixed(decimals)) {
      return;
    }
    if (this.isOpen) this.render();
  }

  private async intervalInput(input: HTMLInputElement, how: 'change' | 'blur'): Promise<void> {
    const playback = configService.get('playback');
    const shown = intervalSecondsText(playback['continuousIntervalMs']);
    const typed = intervalMsFromTyped(input.value);
    if (!typed) {
      input.value = shown;
      return;
    }
    if (how === 'blur' && !typed.clamped) return;
    const stored = await this.store(configService.set('playback', { ...playback, continuousIntervalMs: typed.ms }), '再生設定保存エラー:');
    if (!stored || !input.isConnected) return;
    input.value = intervalSecondsText(typed.ms);
    if (typed.clamped && how === 'change') input.select();
  }

  private async storeTextSize(percent: number): Promise<void> {
    applyTextSize(percent);
    const general = configService.get('general');
    await this.store(configService.set('general', { ...general, textSize: getTextSize() }), '一般設定保存エラー:');
    this.measureWidth();
  }

  private openSelect(trigger: HTMLElement): void {
    const field = trigger.dataset['field'];
    if (field === 'locale') {
      openCustomSelect({
        trigger,
        options: SUPPORTED_LOCALES.map((l) => ({ value: l.code, label: l.name })),
        value: getLocale(),
        onSelect: (code) => void this.chooseLocale(code),
      });
    } else if (field === 'device') {
      openCustomSelect({
        trigger,
        options: [
          { value: '', label: t('settings.system.deviceDefault') },
          ...this.audioDevices.map((d) => ({ value: d.id, label: d.isDefault ? `${d.name} ${t('settings.system.deviceDefaultSuffix')}` : d.name })),
        ],
        value: this.selectedDeviceId ?? '',
        onSelect: (id) => void this.chooseDevice(trigger, id === '' ? null : id),
      });
    } else if (field === 'retention') {
      openCustomSelect({
        trigger,
        options: RETENTION_OPTIONS.map((days) => ({ value: String(days), label: this.retentionLabel(days) })),
        value: String(this.selectedRetentionDays),
        onSelect: (value) => {
          const days = Number(value);
          this.selectedRetentionDays = days;
          setCustomSelectLabel(trigger, this.retentionLabel(days));
          void this.store(setRetentionDays(days), '保存期間設定エラー:');
        },
      });
    }
  }

  private async chooseLocale(code: string): Promise<void> {
    const previous = getLocale();
    await setLocale(code);
    const general = configService.get('general');
    if (!(await this.store(configService.set('general', { ...general, locale: code }), '一般設定保存エラー:'))) {
      await setLocale(previous);
      if (this.isOpen) this.render();
      return;
    }
    dispatchPageEvent('locale-changed');
    if (this.isOpen) this.render();
  }

  private async chooseDevice(trigger: HTMLElement, id: string | null): Promise<void> {
    // A device the engine would not take is neither stored nor shown as chosen.
    try {
      await setAudioDevice(id);
    } catch (error) {
      console.error('デバイス切り替えエラー:', error);
      showToast('error', backendErrorText(error));
      setCustomSelectLabel(trigger, this.deviceLabel());
      return;
    }
    this.selectedDeviceId = id;
    const playback = configService.get('playback');
    const next: Record<string, unknown> = { ...playback };
    if (id === null) delete next['deviceId'];
    else next['deviceId'] = id;
    void this.store(configService.set('playback', next), '再生設定保存エラー:');
    setCustomSelectLabel(trigger, this.deviceLabel());
    this.onDeviceChangeCallback?.(id);
  }

  private async pickEditor(): Promise<void> {
    const current = configService.get('general').externalEditorPath;
    let chosen: string | null;
    try {
      chosen = await invoke('pick_external_editor', { defaultPath: current ? current : null });
    } catch (error) {
      console.error('外部エディタ選択エラー:', error);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    const general = configService.get('general');
    await this.store(configService.set('general', { ...general, externalEditorPath: chosen }), '外部エディタ選択エラー:');
    if (this.isOpen) this.render();
  }

  private async clearCache(): Promise<void> {
    const confirmed = await showConfirmDialog({
      title: t('settings.dialog.cacheReset.title'),
      message: t('settings.dialog.cacheReset.message'),
      confirmText: t('common.delete'),
      cancelText: t('common.cancel'),
      danger: true,
    });
    if (!confirmed) return;
    let deleted: number;
    try {
      deleted = (await clearDbCache(null)).deletedCount;
      this.dbStats = await getDbStats();
    } catch (error) {
      console.error('キャッシュクリアエラー:', error);
      await showConfirmDialog({ title: t('common.error'), message: t('settings.dialog.cacheReset.error'), confirmText: t('dialog.ok'), cancelText: '', danger: true });
      return;
    }
    if (this.isOpen) this.render();
    await showConfirmDialog({
      title: t('settings.dialog.done'),
      message: t('settings.database.cacheCleared', { count: deleted }),
      confirmText: t('dialog.ok'),
      cancelText: '',
    });
  }

  private async resetLayout(): Promise<void> {
    const confirmed = await showConfirmDialog({
      title: t('settings.dialog.layoutReset.title'),
      message: t('settings.dialog.layoutReset.message'),
      confirmText: t('common.reset'),
      cancelText: t('common.cancel'),
    });
    if (!confirmed) return;
    try {
      await configService.resetLayout();
      if ((await invoke('window.is_maximized')) === true) await invoke('window.unmaximize');
      await invoke('window.set_size', { width: 1200, height: 800 });
    } catch (error) {
      console.error('レイアウトリセットエラー:', error);
      await showConfirmDialog({ title: t('common.error'), message: t('settings.dialog.layoutReset.error'), confirmText: t('dialog.ok'), cancelText: '', danger: true });
      return;
    }
    this.close();
    this.onLayoutResetCallback?.();
  }
}

/** The page's one settings window. */
export const appSettingsPopup = new AppSettingsPopup();
