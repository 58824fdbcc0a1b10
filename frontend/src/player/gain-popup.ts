// `GainPopup`: the gain dialog over the selection, in five modes: set a gain, add one,
// match a loudness, bring loudness into a range, match a peak. The values typed persist
// while the page lives; only the loudness range is stored as a setting.

import { configService } from '../app/config';
import { t } from '../app/i18n';
import { html } from '../app/markup';
import { focusVisibleFileList, holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import {
  ADD_GAIN_LIMIT, countClipping, GAIN_MAX, GAIN_MIN, getGainConfig, LUFS_TARGET_MAX, LUFS_TARGET_MIN, matchLufsMultiple,
  matchLufsRangeMultiple, normalizeMultiple, PEAK_TARGET_MAX, PEAK_TARGET_MIN, setGain, type GainItem, type GainResult,
} from '../app/gain-rules';
import { clamp } from '../app/utils';

export type GainMode = 'set' | 'add' | 'lufs' | 'lufs-range' | 'peak';

export const GAIN_MODES: ReadonlyArray<{ mode: GainMode; label: string; unit: string; min: number; max: number }> = [
  { mode: 'set', label: 'gainPopup.mode.set', unit: 'dB', min: GAIN_MIN, max: GAIN_MAX },
  { mode: 'add', label: 'gainPopup.mode.add', unit: 'dB', min: -ADD_GAIN_LIMIT, max: ADD_GAIN_LIMIT },
  { mode: 'lufs', label: 'gainPopup.mode.lufs', unit: 'LUFS', min: LUFS_TARGET_MIN, max: LUFS_TARGET_MAX },
  { mode: 'lufs-range', label: 'gainPopup.mode.lufsRange', unit: 'LUFS', min: LUFS_TARGET_MIN, max: LUFS_TARGET_MAX },
  { mode: 'peak', label: 'gainPopup.mode.peak', unit: 'dB', min: PEAK_TARGET_MIN, max: PEAK_TARGET_MAX },
];

/** The results of one mode for the items; a value that is no number gives none. */
export function computeGainResults(mode: GainMode, items: readonly GainItem[], a: number, b = NaN): GainResult[] {
  if (!Number.isFinite(a) || (mode === 'lufs-range' && !Number.isFinite(b))) return [];
  const cfg = getGainConfig();
  const direct = (gainOf: (item: GainItem) => number) =>
    items
      .map((item) => ({ item, g: gainOf(item) }))
      .filter(({ item, g }) => g !== item.gain)
      .map(({ item, g }) => {
        const r: GainResult = { fileId: item.id, oldGain: item.gain, newGain: g };
        if (item.fullPath) r.filePath = item.fullPath;
        return r;
      });
  switch (mode) {
    case 'set': return direct(() => setGain(a));
    case 'add': return direct((item) => setGain(item.gain + a));
    case 'lufs': return matchLufsMultiple(items, cfg, a);
    case 'peak': return normalizeMultiple(items, cfg, a);
    case 'lufs-range': return matchLufsRangeMultiple(items, cfg, a, b);
    default: return [];
  }
}

const fmt = (v: number) => v.toFixed(1);

export class GainPopup {
  private overlay: HTMLElement | null = null;
  private mode: GainMode = 'set';
  private values: Record<string, string> | null = null;
  private items: GainItem[] = [];
  private onApplyHandler: ((results: GainResult[]) => void) | null = null;
  private readonly onLocale = () => this.render();
  // Escape closes the dialog wherever the focus is inside it, also on its buttons or on
  // nothing after a click on its text.
  private readonly onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    focusVisibleFileList();
    this.close();
  };

  onApply(handler: (results: GainResult[]) => void): void {
    this.onApplyHandler = handler;
  }

  isOpen(): boolean {
    return this.overlay !== null;
  }

  open(items: GainItem[]): void {
    if (this.overlay) {
      this.close();
      return;
    }
    if (items.length === 0) return;
    this.items = items;
    if (!this.values) {
      const cfg = getGainConfig();
      this.values = { set: '0.0', add: '0.0', lufs: fmt(cfg.targetLufs), min: fmt(cfg.lufsRangeMin), max: fmt(cfg.lufsRangeMax), peak: fmt(cfg.normalizeTarget) };
    }
    pushModal('gain-popup');
    this.overlay = document.createElement('div');
    this.overlay.className = 'settings-popup-overlay gain-popup-overlay';
    this.overlay.addEventListener('mousedown', (e) => {
      if (e.target === this.overlay) {
        focusVisibleFileList();
        this.close();
      }
    });
    document.body.appendChild(this.overlay);
    document.addEventListener('locale-changed', this.onLocale);
    holdKeys(this.onKey);
    this.render();
  }

  close(): void {
    if (!this.overlay) return;
    this.overlay.remove();
    this.overlay = null;
    document.removeEventListener('locale-changed', this.onLocale);
    releaseKeys(this.onKey);
    popModal('gain-popup');
  }

  private limits(field: string): { min: number; max: number } {
    const mode = field === 'min' || field === 'max' ? 'lufs-range' : field;
    const m = GAIN_MODES.find((x) => x.mode === mode)!;
    return { min: m.min, max: m.max };
  }

  private results(): GainResult[] {
    const v = this.values!;
    if (this.mode === 'lufs-range') return computeGainResults('lufs-range', this.items, Number(v['min']), Number(v['max']));
    return computeGainResults(this.mode, this.items, Number(v[this.mode]));
  }

  private render(): void {
    const overlay = this.overlay;
    if (!overlay) return;
    const v = this.values!;
    const input = (field: string, enabled: boolean) => {
      const { min, max } = this.limits(field);
      return html`<input type="number" class="gain-input" data-field="${field}" step="0.1" min="${min}" max="${max}" value="${v[field]}"${enabled ? '' : html` disabled`}>`;
    };
    const rows = GAIN_MODES.map(({ mode, label, unit }) => {
      const on = mode === this.mode;
      const inputs = mode === 'lufs-range' ? html`${input('min', on)} – ${input('max', on)}` : input(mode, on);
      return html`<label class="gain-mode-row${on ? ' active' : ''}"><input type="radio" name="gain-mode" value="${mode}"${on ? html` checked` : ''}> <span class="gain-mode-label">${t(label)}</span> ${inputs} <span class="gain-unit">${unit}</span></label>`;
    });
    overlay.innerHTML = html`<div class="settings-popup gain-popup" role="dialog">
<div class="settings-popup-header"><span class="settings-popup-title">${t('gainPopup.title')}</span><button type="button" class="settings-popup-close" title="${t('gainPopup.closeTooltip')}">×</button></div>
<div class="gain-popup-count">${t('gainPopup.selectedFiles', { count: this.items.length })}</div>
<div class="gain-popup-modes">${rows}</div>
<div class="gain-popup-warning"></div>
<div class="gain-popup-buttons"><button type="button" class="btn gain-cancel">${t('common.cancel')}</button><button type="button" class="btn btn-primary gain-apply">${t('common.apply')}</button></div>
</div>`.markup;
    const cancel = () => {
      focusVisibleFileList();
      this.close();
    };
    overlay.querySelector('.settings-popup-close')?.addEventListener('click', cancel);
    overlay.querySelector('.gain-cancel')?.addEventListener('click', cancel);
    overlay.querySelector('.gain-apply')?.addEventListener('click', () => {
      this.normalizeFields();
      this.apply();
    });
    for (const radio of overlay.querySelectorAll<HTMLInputElement>('input[name="gain-mode"]')) {
      radio.addEventListener('change', () => this.switchMode(radio.value as GainMode));
    }
    for (const field of overlay.querySelectorAll<HTMLInputElement>('.gain-input')) {
      field.addEventListener('input', () => {
        if (field.value.trim() !== '' && Number.isFinite(Number(field.value))) v[field.dataset['field']!] = field.value;
        this.updateWarning();
      });
      field.addEventListener('blur', () => this.normalizeFields());
      field.addEventListener('keydown', (e) => this.onFieldKey(e, field));
    }
    this.updateWarning();
    this.focusCurrent();
  }

  private focusCurrent(): void {
    const field = this.mode === 'lufs-range' ? 'min' : this.mode;
    const el = this.overlay?.querySelector<HTMLInputElement>(`.gain-input[data-field="${field}"]`);
    el?.focus();
    el?.select();
  }

  private switchMode(mode: GainMode): void {
    this.mode = mode;
    this.render();
  }

  /** Puts every field back to a valid value; answers whether anything had to change. */
  private normalizeFields(): boolean {
    const v = this.values!;
    let changed = false;
    for (const field of this.overlay?.querySelectorAll<HTMLInputElement>('.gain-input') ?? []) {
      const key = field.dataset['field']!;
      const { min, max } = this.limits(key);
      const n = Number(field.value);
      const next = field.value.trim() === '' || !Number.isFinite(n) ? v[key]! : String(clamp(n, min, max));
      if (Number(next) !== n || field.value.trim() === '') changed = true;
      v[key] = next;
      field.value = next;
    }
    if (Number(v['min']) > Number(v['max'])) {
      [v['min'], v['max']] = [v['max']!, v['min']!];
      changed = this.mode === 'lufs-range' || changed;
      for (const key of ['min', 'max']) {
        const el = this.overlay?.querySelector<HTMLInputElement>(`.gain-input[data-field="${key}"]`);
        if (el) el.value = v[key]!;
      }
    }
    this.updateWarning();
    return changed;
  }

  private onFieldKey(e: KeyboardEvent, field: HTMLInputElement): void {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      if (this.normalizeFields()) field.select();
      else this.apply();
    } else if (e.key === 'Tab') {
      e.preventDefault();
      const key = field.dataset['field'];
      if (this.mode === 'lufs-range' && key === 'min' && !e.shiftKey) return this.focusField('max');
      if (this.mode === 'lufs-range' && key === 'max' && e.shiftKey) return this.focusField('min');
      const i = GAIN_MODES.findIndex((m) => m.mode === this.mode);
      const next = GAIN_MODES[(i + (e.shiftKey ? -1 : 1) + GAIN_MODES.length) % GAIN_MODES.length]!;
      this.normalizeFields();
      this.switchMode(next.mode);
    }
  }

  private focusField(key: string): void {
    const el = this.overlay?.querySelector<HTMLInputElement>(`.gain-input[data-field="${key}"]`);
    el?.focus();
    el?.select();
  }

  private updateWarning(): void {
    const box = this.overlay?.querySelector<HTMLElement>('.gain-popup-warning');
    if (!box) return;
    const n = countClipping(this.results(), new Map(this.items.map((item) => [item.id, item])), getGainConfig());
    box.textContent = n > 0 ? t('gainPopup.clipWarning', { count: n }) : '';
  }

  private apply(): void {
    const results = this.results();
    if (this.mode === 'lufs-range') {
      const a = Number(this.values!['min']);
      const b = Number(this.values!['max']);
      const section = configService.get('gainMode');
      configService.set('gainMode', { ...section, lufsRangeMin: Math.min(a, b), lufsRangeMax: Math.max(a, b) }).catch((error: unknown) => console.error('[GainPopup] 設定の保存に失敗:', error));
    }
    focusVisibleFileList();
    this.close();
    if (results.length > 0) this.onApplyHandler?.(results);
  }
}
