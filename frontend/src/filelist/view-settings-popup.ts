// "Display Settings": the column switches, Show All, Reset Order and the LUFS display
// settings, in a popup over a transparent overlay.
//
//   const popup = new ViewSettingsPopup({ onChange: (states) => ..., onResetOrder: () => ... });
//   popup.setColumnOrder(layout.getColumnOrder());
//   popup.open(buttonEl);            // or popup.openAt(x, y) from the header's context menu
//
// The column switches are stored in `ui.columnVisibility` keyed by switch id; the LUFS
// settings in `gainMode`, each change announced by a page event for the gain display.

import { configService } from '../app/config';
import { dispatchPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { html, type SafeHtml } from '../app/markup';
import { focusVisibleFileList, holdKeys, popModal, pushModal, releaseKeys } from '../app/modal-registry';
import { ANOMALY_LABELS, COLUMN_DEFS, anomalyDetectionOn, storeUi, visibilityFromClasses, visibilityFromIds } from './columns';

const MODAL_ID = 'view-settings';
const EDGE = 8;

export interface ViewSettingsPopupOptions {
  onChange(states: Record<string, boolean>): void;
  onResetOrder(): void;
}

function gainMode(): Record<string, unknown> {
  try {
    return configService.get('gainMode') ?? {};
  } catch {
    return {};
  }
}

export class ViewSettingsPopup {
  private states: Record<string, boolean>;
  private order: string[] = [];
  private overlay: HTMLElement | null = null;
  private popup: HTMLElement | null = null;
  private position: { left: number; top: number } | null = null;
  private readonly onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || !this.isOpen()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    this.close();
    focusVisibleFileList();
  };
  private readonly onLocale = () => this.redraw();

  constructor(private readonly options: ViewSettingsPopupOptions) {
    this.states = this.loadFromStorage();
  }

  isOpen(): boolean {
    return this.popup !== null;
  }

  getToggleStates(): Record<string, boolean> {
    return { ...this.states };
  }

  /** The layout reset's map, keyed by CSS class. */
  setToggleStates(byClass: unknown): void {
    this.states = visibilityFromClasses(byClass);
    this.redraw();
  }

  loadFromStorage(): Record<string, boolean> {
    let stored: unknown;
    try {
      stored = configService.get('ui')?.columnVisibility;
    } catch {
      stored = undefined;
    }
    this.states = visibilityFromIds(stored);
    return this.getToggleStates();
  }

  setColumnOrder(order: readonly string[]): void {
    this.order = [...order];
  }

  open(anchor: HTMLElement): void {
    if (this.isOpen()) {
      this.close();
      return;
    }
    const rect = anchor.getBoundingClientRect();
    this.show((w) => ({ left: rect.right - w, top: rect.bottom + 4 }));
  }

  openAt(x: number, y: number): void {
    if (this.isOpen()) this.close();
    this.show(() => ({ left: x, top: y }));
  }

  private show(place: (width: number, height: number) => { left: number; top: number }): void {
    const overlay = document.createElement('div');
    overlay.className = 'view-settings-overlay';
    overlay.style.cssText = 'position:fixed;inset:0;z-index:10000;background:transparent';
    overlay.addEventListener('mousedown', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    overlay.addEventListener('click', () => {
      this.close();
      focusVisibleFileList();
    });
    const popup = document.createElement('div');
    popup.className = 'view-settings-popup';
    popup.style.cssText = 'position:fixed;z-index:10001;visibility:hidden';
    popup.addEventListener('click', (e) => this.onClick(e));
    popup.addEventListener('input', (e) => this.onInput(e));
    document.body.append(overlay, popup);
    this.overlay = overlay;
    this.popup = popup;
    this.redraw();
    const w = popup.offsetWidth;
    const h = popup.offsetHeight;
    const p = place(w, h);
    this.position = {
      left: Math.max(EDGE, Math.min(p.left, window.innerWidth - w - EDGE)),
      top: Math.max(EDGE, Math.min(p.top, window.innerHeight - h - EDGE)),
    };
    popup.style.left = `${this.position.left}px`;
    popup.style.top = `${this.position.top}px`;
    popup.style.visibility = '';
    pushModal(MODAL_ID);
    holdKeys(this.onKey);
    document.addEventListener('locale-changed', this.onLocale);
  }

  close(): void {
    if (!this.popup) return;
    this.popup.remove();
    this.overlay?.remove();
    this.popup = null;
    this.overlay = null;
    popModal(MODAL_ID);
    releaseKeys(this.onKey);
    document.removeEventListener('locale-changed', this.onLocale);
  }

  private orderedToggles() {
    const anomalies = anomalyDetectionOn();
    const defs = COLUMN_DEFS.filter((d) => d.id !== null && (anomalies || !d.anomaly));
    if (this.order.length === 0) return defs;
    const rank = (cls: string) => {
      const i = this.order.indexOf(cls);
      return i < 0 ? 999 : i;
    };
    return defs.map((d, i) => ({ d, i })).sort((a, b) => rank(a.d.cls) - rank(b.d.cls) || a.i - b.i).map((x) => x.d);
  }

  private redraw(): void {
    if (!this.popup) return;
    const gm = gainMode();
    const coloring = gm['lufsColoringEnabled'] === true;
    const lightness = typeof gm['lufsColorLightness'] === 'number' ? (gm['lufsColorLightness'] as number) : 40;
    const toggles: SafeHtml[] = this.orderedToggles().map((d) => {
      const on = this.states[d.id!] !== false;
      const label = t(ANOMALY_LABELS[d.id!] ?? d.label);
      return html`<button type="button" class="btn-toggle${on ? ' active' : ''}${d.anomaly ? ' btn-toggle--warning' : ''}" data-column="${d.id!}" aria-pressed="${on ? 'true' : 'false'}">${label}</button>`;
    });
    const pct = ((lightness - 10) / 50) * 100;
    const track = `background: linear-gradient(to right, var(--slider-filled, #666) ${pct}%, var(--slider-track, #333) ${pct}%)`;
    this.popup.innerHTML = html`<div class="view-settings-header"><span class="view-settings-title">${t('viewSettings.title')}</span>
<button type="button" class="view-settings-close" data-action="close" title="${t('settings.closeTooltip')}">×</button></div>
<div class="view-settings-section"><div class="view-settings-section-title">${t('viewSettings.columnsSection')}</div>
<div class="view-settings-actions"><button type="button" class="btn" data-action="show-all">${t('viewSettings.showAll')}</button>
<button type="button" class="btn" data-action="reset-order">${t('viewSettings.resetOrder')}</button></div>
<div class="view-settings-toggles">${toggles}</div></div>
<div class="view-settings-section"><div class="view-settings-section-title">${t('viewSettings.lufsSection')}</div>
<button type="button" class="btn-toggle${coloring ? ' active' : ''}" data-gain-setting="lufsColoringEnabled" title="${t('viewSettings.lufsColoringTooltip')}">${t('viewSettings.lufsColoring')}</button>
<button type="button" class="btn-toggle${gm['lufsChannelCorrection'] === true ? ' active' : ''}" data-gain-setting="lufsChannelCorrection" title="${t('viewSettings.lfsStereoRefTooltip')}">${t('viewSettings.lfsStereoRef')}</button>
<label class="view-settings-slider">${t('viewSettings.lufsLightness')}
<input type="range" min="10" max="60" step="5" value="${lightness}" style="${track}"${coloring ? '' : ' disabled'}>
<span class="view-settings-slider-value">${lightness}%</span></label></div>`.markup;
  }

  private commitStates(): void {
    storeUi({ columnVisibility: { ...this.states } });
    this.options.onChange(this.getToggleStates());
  }

  private onClick(e: MouseEvent): void {
    const target = e.target instanceof Element ? e.target.closest<HTMLElement>('button') : null;
    if (!target) return;
    const column = target.dataset['column'];
    const setting = target.dataset['gainSetting'];
    const action = target.dataset['action'];
    if (column) {
      this.states[column] = this.states[column] === false;
      this.redraw();
      this.commitStates();
    } else if (setting) {
      const gm = gainMode();
      const value = gm[setting] !== true;
      configService.set('gainMode', { ...gm, [setting]: value }).catch((err: unknown) => console.error('[ViewSettingsPopup] save failed:', err));
      this.redraw();
      dispatchPageEvent('gainmode-settings-changed', { settingId: setting, value });
    } else if (action === 'show-all') {
      for (const key of Object.keys(this.states)) this.states[key] = true;
      this.redraw();
      this.commitStates();
    } else if (action === 'reset-order') {
      this.order = [];
      this.options.onResetOrder();
      this.redraw();
    } else if (action === 'close') {
      this.close();
      focusVisibleFileList();
    }
  }

  private onInput(e: Event): void {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || input.type !== 'range') return;
    const value = Math.round(Number(input.value));
    const gm = gainMode();
    configService.set('gainMode', { ...gm, lufsColorLightness: value }).catch((err: unknown) => console.error('[ViewSettingsPopup] save failed:', err));
    const label = this.popup?.querySelector('.view-settings-slider-value');
    if (label) label.textContent = `${value}%`;
    const pct = ((value - 10) / 50) * 100;
    input.style.background = `linear-gradient(to right, var(--slider-filled, #666) ${pct}%, var(--slider-track, #333) ${pct}%)`;
    dispatchPageEvent('lufs-color-settings-changed', { lightness: value });
  }

  destroy(): void {
    this.close();
  }
}


/** The display-settings button's icon: three sliders. */
export const SVG_SLIDERS =
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">' +
  '<path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><circle cx="16" cy="6" r="2"/><circle cx="10" cy="12" r="2"/><circle cx="18" cy="18" r="2"/></svg>';
