// The format panel: five rows of toggle buttons (format, channels, bit depth, bit rate,
// sample rate) that edit one set of format settings, keeping the other rows within what
// the chosen format allows. Used for the dialog's global settings and for per-file ones.

import { getLocale, t } from '../app/i18n';
import { html } from '../app/markup';
import {
  BIT_DEPTH_OPTIONS,
  BIT_RATE_OPTIONS,
  CHANNEL_OPTIONS,
  FORMATS,
  SAMPLE_RATE_OPTIONS,
  capabilityOf,
  defaultFormatSettings,
  depthBits,
  isLossy,
  type BitDepth,
  type FormatSettings,
  type OutputFormat,
} from './model';

type RowKey = keyof FormatSettings;

interface RowState {
  disabled: boolean;
  invalid: Set<string>;
}

/** The nearest of `list` to `value` (ties keep the earlier). */
function nearest<T>(list: readonly T[], value: number, measure: (v: T) => number): T | undefined {
  let best: T | undefined;
  let bestDistance = Infinity;
  for (const candidate of list) {
    const d = Math.abs(measure(candidate) - value);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

/**
 * Applies a format's limits to the settings: which buttons of each row are invalid,
 * which rows are disabled, and the settings with out-of-range values replaced by the
 * nearest valid one.
 */
export function applyConstraints(settings: FormatSettings): { settings: FormatSettings; rows: Record<RowKey, RowState> } {
  const s = { ...settings };
  const rows: Record<RowKey, RowState> = {
    format: { disabled: false, invalid: new Set() },
    channels: { disabled: false, invalid: new Set() },
    bitDepth: { disabled: false, invalid: new Set() },
    bitRate: { disabled: false, invalid: new Set() },
    sampleRate: { disabled: false, invalid: new Set() },
  };
  const cap = s.format === 'original' ? null : capabilityOf(s.format);
  if (!cap) return { settings: s, rows };

  const [chLo, chHi] = cap.channels;
  const validChannels = CHANNEL_OPTIONS.filter((c) => c >= chLo && c <= chHi);
  for (const c of CHANNEL_OPTIONS) if (!validChannels.includes(c)) rows.channels.invalid.add(String(c));
  if (s.channels !== null && !validChannels.includes(s.channels)) s.channels = nearest(validChannels, s.channels, (c) => c) ?? null;

  if (isLossy(s.format)) {
    rows.bitDepth.disabled = true;
    s.bitDepth = null;
  } else if (cap.bitDepths) {
    const listed = cap.bitDepths;
    for (const d of BIT_DEPTH_OPTIONS) if (!listed.includes(d)) rows.bitDepth.invalid.add(d);
    if (s.bitDepth !== null && !listed.includes(s.bitDepth)) s.bitDepth = nearest(listed, depthBits(s.bitDepth), depthBits) ?? null;
  }

  if (isLossy(s.format) && cap.bitRates) {
    const listed = cap.bitRates;
    for (const r of BIT_RATE_OPTIONS) if (!listed.includes(r)) rows.bitRate.invalid.add(String(r));
    if (s.bitRate !== null && !listed.includes(s.bitRate)) s.bitRate = nearest(listed, s.bitRate, (r) => r) ?? null;
  } else {
    rows.bitRate.disabled = true;
    s.bitRate = null;
  }

  const [srLo, srHi] = cap.sampleRates;
  const validRates = SAMPLE_RATE_OPTIONS.filter((r) => r >= srLo && r <= srHi);
  for (const r of SAMPLE_RATE_OPTIONS) if (!validRates.includes(r)) rows.sampleRate.invalid.add(String(r));
  if (s.sampleRate !== null && !validRates.includes(s.sampleRate)) s.sampleRate = nearest(validRates, s.sampleRate, (r) => r) ?? null;
  return { settings: s, rows };
}

export interface FormatPanelOptions {
  container: HTMLElement;
  settings: FormatSettings;
  onChange: (settings: FormatSettings) => void;
  disabled?: boolean;
  showGuide?: boolean;
}

const kRows: ReadonlyArray<{ key: RowKey; label: string; values: readonly string[] }> = [
  { key: 'format', label: 'export.format.label', values: FORMATS.filter((f) => f !== 'original') },
  { key: 'channels', label: 'export.format.channels', values: CHANNEL_OPTIONS.map(String) },
  { key: 'bitDepth', label: 'export.format.bitDepth', values: BIT_DEPTH_OPTIONS },
  { key: 'bitRate', label: 'export.format.bitRate', values: BIT_RATE_OPTIONS.map(String) },
  { key: 'sampleRate', label: 'export.format.sampleRate', values: SAMPLE_RATE_OPTIONS.map(String) },
];

function buttonLabel(key: RowKey, value: string): string {
  if (key === 'format') return value.toUpperCase();
  if (key === 'sampleRate') return Number(value).toLocaleString(getLocale());
  return value;
}

export class ExportFormatPanel {
  private readonly root: HTMLElement;
  private settings: FormatSettings;
  private rows: Record<RowKey, RowState>;
  private disabled: boolean;
  private readonly onChange: (settings: FormatSettings) => void;
  private readonly onClick = (event: MouseEvent) => this.handleClick(event);

  constructor(options: FormatPanelOptions) {
    this.onChange = options.onChange;
    this.disabled = options.disabled ?? false;
    const applied = applyConstraints(options.settings);
    this.settings = applied.settings;
    this.rows = applied.rows;
    this.root = document.createElement('div');
    this.root.className = 'export-format-panel';
    this.root.innerHTML = html`
      ${kRows.map(
        (row) => html`<div class="export-format-row" data-row="${row.key}">
          <span class="export-format-label">${t(row.label)}</span>
          <div class="export-format-buttons">
            <button type="button" class="export-format-btn" data-value="">${t('common.noChange')}</button>
            ${row.values.map((v) => html`<button type="button" class="export-format-btn" data-value="${v}">${buttonLabel(row.key, v)}</button>`)}
          </div>
        </div>`,
      )}
      <div class="export-format-footer">
        ${options.showGuide === false
          ? ''
          : html`<div class="export-guide"><span class="export-guide-icon" aria-hidden="true">ⓘ</span> <span class="export-guide-text">${t('export.guideText')}</span>
              <span class="export-guide-total"></span> · <span class="export-guide-convert"></span><span class="export-result-sep" hidden> · </span><span class="export-result-text"></span></div>`}
        <button type="button" class="export-format-reset">${t('common.reset')}</button>
      </div>`.toString();
    this.root.addEventListener('click', this.onClick);
    options.container.appendChild(this.root);
    this.render();
  }

  get element(): HTMLElement {
    return this.root;
  }

  getSettings(): FormatSettings {
    return { ...this.settings };
  }

  setSettings(settings: FormatSettings): void {
    const applied = applyConstraints(settings);
    this.settings = applied.settings;
    this.rows = applied.rows;
    this.render();
  }

  setDisabled(disabled: boolean): void {
    this.disabled = disabled;
    this.render();
  }

  updateFileCounts(total: number, toConvert: number): void {
    const totalEl = this.root.querySelector('.export-guide-total');
    const convertEl = this.root.querySelector('.export-guide-convert');
    if (totalEl) totalEl.textContent = t('common.items', { count: total });
    if (convertEl) convertEl.textContent = t('common.itemsToConvert', { count: toConvert });
  }

  /** Shows the dialog's result after the counts, set apart from them as they are from each other. */
  showResult(text: string, isError: boolean): void {
    const el = this.root.querySelector<HTMLElement>('.export-result-text');
    const sep = this.root.querySelector<HTMLElement>('.export-result-sep');
    if (!el || !sep) return;
    el.textContent = text;
    el.classList.toggle('error', isError);
    sep.hidden = text === '';
  }

  destroy(): void {
    this.root.removeEventListener('click', this.onClick);
    this.root.remove();
  }

  private render(): void {
    for (const rowEl of this.root.querySelectorAll<HTMLElement>('.export-format-row')) {
      const key = rowEl.dataset.row as RowKey;
      const state = this.rows[key];
      const current = this.settings[key];
      const currentText = current === null || current === 'original' ? '' : String(current);
      for (const btn of rowEl.querySelectorAll<HTMLButtonElement>('.export-format-btn')) {
        const value = btn.dataset.value ?? '';
        btn.classList.toggle('active', value === currentText);
        btn.classList.toggle('invalid', state.invalid.has(value));
        btn.disabled = this.disabled || state.disabled;
      }
      rowEl.classList.toggle('disabled', this.disabled || state.disabled);
    }
    const reset = this.root.querySelector<HTMLButtonElement>('.export-format-reset');
    if (reset) reset.disabled = this.disabled;
  }

  private handleClick(event: MouseEvent): void {
    const target = event.target as HTMLElement;
    if (target.closest('.export-format-reset')) {
      if (this.disabled) return;
      this.setSettings(defaultFormatSettings());
      this.onChange(this.getSettings());
      return;
    }
    const btn = target.closest<HTMLButtonElement>('.export-format-btn');
    const rowEl = btn?.closest<HTMLElement>('.export-format-row');
    if (!btn || !rowEl || btn.disabled || btn.classList.contains('active') || btn.classList.contains('invalid')) return;
    const key = rowEl.dataset.row as RowKey;
    const value = btn.dataset.value ?? '';
    const next = { ...this.settings };
    if (key === 'format') next.format = (value === '' ? 'original' : value) as OutputFormat;
    else if (key === 'bitDepth') next.bitDepth = value === '' ? null : (value as BitDepth);
    else next[key] = value === '' ? null : Number.parseInt(value, 10);
    if (key === 'format') this.setSettings(next);
    else {
      this.settings = next;
      this.render();
    }
    this.onChange(this.getSettings());
  }
}
