// What a file list needs to filter and colour its rows by the view styles and the search
// box: a row as the filter reads it, the colours of a row's cells, the search box and the
// view-style button of the list's header.

import { t } from '../app/i18n';
import { html, raw, type SafeHtml } from '../app/markup';
import { cellHighlight, type FileFilterResult, type ListItem } from '../viewstyle/filter-service';
import type { FilterPreset } from '../viewstyle/model';
import { inkHighlight } from './row-ink';
import type { ListRow } from './types';

let stereoCorrection: ((channels: number) => number) | null = null;

/**
 * The gain tools give the stereo-reference correction of the loudness per channel count;
 * the filter adds it to a row's loudness while the setting "lufsChannelCorrection" is on.
 */
export function setStereoCorrectionSource(correction: ((channels: number) => number) | null): void {
  stereoCorrection = correction;
}

/** The loudness correction the filter applies now, by channel count. */
export function currentLufsCorrection(channelCorrectionOn: boolean): (channels: number | undefined) => number {
  return (channels) => (channelCorrectionOn && stereoCorrection && channels !== undefined ? stereoCorrection(channels) : 0);
}

/**
 * The values the filter evaluates for a row. The anomaly flags come from the same summary
 * the anomaly cells show, so a "has clipping" condition agrees with the clip column.
 */
export function rowToListItem(row: ListRow): ListItem {
  const info = row.audioInfo;
  const item: ListItem = { id: row.id, name: row.name, size: row.size, lastModified: row.lastModified, status: row.status, gain: row.gain };
  if (!info) return item;
  item.audioInfo = {
    duration: info.duration,
    sampleRate: info.sampleRate,
    bitDepth: info.bitDepth,
    bitRate: info.bitRate,
    channels: info.channels,
    fileType: info.fileType,
    encoding: info.encoding,
    loopStart: info.loopStartSample ?? null,
    loopEnd: info.loopEndSample ?? null,
  };
  const s = info.anomalyInfo?.summary;
  const events: Array<{ type: string }> = [];
  if (s) {
    if (s.clipCount > 0) events.push({ type: 'clip' });
    if (s.distortionCount > 0) events.push({ type: 'distortion' });
    if (s.hasNonZeroCrossStart) events.push({ type: 'non_zero_cross_start' });
    if (s.hasNonZeroCrossEnd) events.push({ type: 'non_zero_cross_end' });
    if (s.silenceStartMs > 0) events.push({ type: 'silence_start' });
    if (s.silenceEndMs > 0) events.push({ type: 'silence_end' });
    if (s.hasChannelMismatch) events.push({ type: 'channel_mismatch' });
  }
  item.analysis = { lufs: info.lufs ?? null, truePeak: info.truePeak ?? null, samplePeak: info.samplePeak ?? null, events };
  return item;
}

/**
 * Colours the cells of a drawn row from its filter result: each highlighted field's
 * "content-highlight" element, through `element.style` only, with a readable text colour
 * where the rule gives none. Cells coloured for the row the element showed before lose
 * their colours.
 */
export function refreshCellHighlights(tr: HTMLElement, result: FileFilterResult | undefined): void {
  for (const target of tr.querySelectorAll<HTMLElement>('.content-highlight[data-field]')) {
    const field = target.dataset['field'] ?? '';
    if (result?.cellHighlights[field] === undefined && !target.classList.contains('has-text-color')) continue;
    cellHighlight(target, result, field);
    inkHighlight(target);
  }
}

export function searchBoxHtml(searchText: string): SafeHtml {
  return html`<div class="input-group file-list-search-box"><input type="text" class="file-list-search-input" placeholder="${t('fileList.search.placeholder')}" value="${searchText}" spellcheck="false" autocomplete="off"><button type="button" class="file-list-search-clear" title="${t('fileList.search.clear')}" tabindex="-1"${searchText === '' ? ' hidden' : ''}>×</button></div>`;
}

const SUN_ICON =
  '<svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"><circle cx="8" cy="8" r="3"/><path d="M8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.4 1.4M11.6 11.6L13 13M3 13l1.4-1.4M11.6 4.4L13 3"/></svg>';

export function viewStyleButtonHtml(): SafeHtml {
  return html`<button type="button" class="view-style-toggle-btn" tabindex="-1">${raw(SUN_ICON)}</button>`;
}

/** The view-style button's marks and tooltip for the bar's visibility and the active style. */
export function viewStyleButtonState(barVisible: boolean, active: FilterPreset | null): { active: boolean; hasStyle: boolean; title: string } {
  if (barVisible) return { active: true, hasStyle: false, title: t('fileList.viewStyleOn') };
  if (active) return { active: false, hasStyle: true, title: t('playback.viewStyleOff', { name: active.name }) };
  return { active: false, hasStyle: false, title: t('fileList.viewStyleOff') };
}

export interface SearchBoxHandlers {
  onInput(text: string): void;
  /** Escape, Tab or Enter: back to the list; `clear` when Enter left only blanks. */
  onLeave(clear: boolean): void;
  onClear(): void;
  onFocusChange(focused: boolean): void;
}

/** Wires the search box; keys typed in it never reach the list or the shortcut table. */
export function wireSearchBox(box: HTMLElement, handlers: SearchBoxHandlers): void {
  const input = box.querySelector<HTMLInputElement>('.file-list-search-input');
  const clear = box.querySelector<HTMLButtonElement>('.file-list-search-clear');
  if (!input) return;
  input.addEventListener('input', () => handlers.onInput(input.value));
  input.addEventListener('focus', () => handlers.onFocusChange(true));
  input.addEventListener('blur', () => handlers.onFocusChange(false));
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      handlers.onLeave(false);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      handlers.onLeave(input.value.trim() === '' && input.value !== '');
    } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'f') {
      event.preventDefault();
    }
  });
  clear?.addEventListener('mousedown', (event) => event.preventDefault());
  clear?.addEventListener('click', () => handlers.onClear());
}
