// A row's markup: every text goes through the escaping template; the thumbnail cell stays
// empty here and gets its canvas afterwards.

import { t } from '../app/i18n';
import { html, raw, type SafeHtml } from '../app/markup';
import { SVG_LOOP, SVG_WARNING } from '../app/icons';
import { formatBitDepthShort, formatDateTime, formatMinutesSeconds } from '../app/utils';
import { sizeInKilobytes } from '../viewstyle/filter-service';
import { getFormatDisplay } from './format';
import type { ListRow } from './types';

export const PLACEHOLDER = '…';

// One formatter for every row: building one per number costs more than the whole row.
const grouping = new Intl.NumberFormat();
const formatLocaleNumber = (n: number) => grouping.format(n);
export const formatKilobytes = (bytes: number) => `${grouping.format(sizeInKilobytes(bytes))} KB`;

export const COLUMNS: ReadonlyArray<{ id: string; cls: string; label: string }> = [
  { id: 'status', cls: 'col-status', label: '' },
  { id: 'name', cls: 'col-name', label: 'fileList.header.name' },
  { id: 'format', cls: 'col-format', label: 'fileList.header.format' },
  { id: 'duration', cls: 'col-duration', label: 'fileList.header.duration' },
  { id: 'channels', cls: 'col-channels', label: 'fileList.header.channels' },
  { id: 'bitDepth', cls: 'col-bit-depth', label: 'fileList.header.bitDepth' },
  { id: 'bitRate', cls: 'col-bit-rate', label: 'fileList.header.bitRate' },
  { id: 'sampleRate', cls: 'col-sample-rate', label: 'fileList.header.sampleRate' },
  { id: 'loop', cls: 'col-loop', label: 'fileList.header.loop' },
  { id: 'lufs', cls: 'col-lufs', label: 'fileList.header.lufs' },
  { id: 'truePeak', cls: 'col-true-peak', label: 'fileList.header.truePeak' },
  { id: 'samplePeak', cls: 'col-sample-peak', label: 'fileList.header.samplePeak' },
  { id: 'waveform', cls: 'col-waveform', label: 'fileList.header.waveform' },
  { id: 'gain', cls: 'col-gain', label: 'fileList.header.gain' },
  { id: 'size', cls: 'col-size', label: 'fileList.header.size' },
  { id: 'date', cls: 'col-date', label: 'fileList.header.lastModified' },
  { id: 'clip', cls: 'col-clip', label: 'fileList.header.clip' },
  { id: 'distortion', cls: 'col-distortion', label: 'fileList.header.distortion' },
  { id: 'nonZeroCross', cls: 'col-non-zero-cross', label: 'fileList.header.nonZeroCross' },
  { id: 'silence', cls: 'col-silence', label: 'fileList.header.silence' },
  { id: 'channelMismatch', cls: 'col-channel-mismatch', label: 'fileList.header.channelMismatch' },
];

const spinner = html`<span class="cell-spinner"></span>`;

/** The filter field whose cell highlight colours each value column. */
const FIELD_OF_COLUMN: Readonly<Record<string, string>> = {
  'col-name': 'name',
  'col-format': 'fileType',
  'col-duration': 'duration',
  'col-channels': 'channels',
  'col-bit-depth': 'bitDepth',
  'col-bit-rate': 'bitRate',
  'col-sample-rate': 'sampleRate',
  'col-loop': 'hasLoop',
  'col-lufs': 'lufs',
  'col-true-peak': 'truePeak',
  'col-sample-peak': 'samplePeak',
  'col-gain': 'gain',
  'col-size': 'size',
  'col-date': 'lastModified',
  'col-clip': 'hasClip',
  'col-distortion': 'hasDistortion',
  'col-non-zero-cross': 'hasNonZeroCross',
  'col-silence': 'hasSilence',
  'col-channel-mismatch': 'hasChannelMismatch',
};

function cell(cls: string, content: unknown, extra = '', title?: string): SafeHtml {
  return html`<td class="${cls}${extra}"${title === undefined ? '' : html` title="${title}"`}><span class="content-highlight" data-field="${FIELD_OF_COLUMN[cls] ?? ''}">${content}</span></td>`;
}

export function getNameStatusIcon(status: ListRow['status'], message?: string): SafeHtml {
  switch (status) {
    case 'pending': return html`<span class="status-spinner-pending"></span>`;
    case 'analyzing': return html`<span class="status-spinner"></span>`;
    case 'error': return html`<span class="status-error" title="${message || t('common.error')}">!</span>`;
    default: return html``;
  }
}

function loudnessCell(cls: string, row: ListRow, value: number | null | undefined, digits: number): SafeHtml {
  const info = row.audioInfo;
  if (!info) return cell(cls, PLACEHOLDER, ' pending-value');
  if (value === undefined) return cell(cls, '⊘', ' col-disabled');
  if (value !== null) return cell(cls, Number.isFinite(value) ? value.toFixed(digits) : '-');
  if (row.status === 'error') return cell(cls, '-');
  if (row.status === 'ready') return cell(cls, '-∞');
  return cell(cls, spinner);
}

function anomalyCell(cls: string, row: ListRow, flag: (s: NonNullable<ListRow['audioInfo']>['anomalyInfo']['summary']) => boolean): SafeHtml {
  const summary = row.audioInfo?.anomalyInfo?.summary;
  if (!summary && row.status !== 'ready' && row.status !== 'error') return cell(cls, spinner);
  if (summary && flag(summary)) return cell(cls, raw(`<span class="warning-icon">${SVG_WARNING}</span>`));
  return cell(cls, '-', ' col-anomaly-none');
}

/** The adjusted value of a loudness measure: the row's gain is added. */
function adjusted(value: number | null | undefined, gain: number): number | null | undefined {
  if (value === undefined || value === null) return value;
  return Number.isFinite(value) ? value + gain : value;
}

/** The row's cells as markup, one text per cell in the columns' built-in order. */
export function rowCells(row: ListRow, dirty: boolean): string[] {
  const info = row.audioInfo;
  const pending = (content: () => unknown, cls: string, extra = ''): SafeHtml =>
    info ? cell(cls, content(), extra) : cell(cls, PLACEHOLDER, ' pending-value');
  let loop: SafeHtml;
  if (!info) loop = cell('col-loop', PLACEHOLDER, ' pending-value');
  else if (info.loopStartSample !== undefined && info.loopEndSample !== undefined)
    loop = cell('col-loop', raw(SVG_LOOP), '', `Loop: ${formatLocaleNumber(info.loopStartSample)} - ${formatLocaleNumber(info.loopEndSample)} samples`);
  else loop = cell('col-loop', '-', ' col-loop-none');
  return [
    html`<td class="col-status"><span class="dirty-mark" style="visibility:${dirty ? 'visible' : 'hidden'}">*</span></td>`,
    html`<td class="col-name" title="${row.fullPath ?? row.name}">${getNameStatusIcon(row.status, row.errorMessage)}<span class="content-highlight file-name" data-field="name">${row.name}</span></td>`,
    pending(() => getFormatDisplay(info!), 'col-format'),
    pending(() => formatMinutesSeconds(info!.duration), 'col-duration'),
    pending(() => info!.channels, 'col-channels'),
    pending(() => formatBitDepthShort(info!.bitDepth, info!.encoding), 'col-bit-depth'),
    info && info.bitRate ? cell('col-bit-rate', info.bitRate) : cell('col-bit-rate', PLACEHOLDER, info ? '' : ' pending-value'),
    pending(() => formatLocaleNumber(info!.sampleRate), 'col-sample-rate'),
    loop,
    loudnessCell('col-lufs', row, adjusted(info?.lufs, row.gain), 1),
    loudnessCell('col-true-peak', row, adjusted(info?.truePeak, row.gain), 2),
    loudnessCell('col-sample-peak', row, adjusted(info?.samplePeak, row.gain), 2),
    html`<td class="col-waveform" data-waveform-id="${row.id}"></td>`,
    cell('col-gain', `${row.gain >= 0 ? '+' : ''}${row.gain.toFixed(2)}`),
    cell('col-size', formatKilobytes(row.size)),
    cell('col-date', formatDateTime(row.lastModified)),
    anomalyCell('col-clip', row, (s) => s.clipCount > 0),
    anomalyCell('col-distortion', row, (s) => s.distortionCount > 0),
    anomalyCell('col-non-zero-cross', row, (s) => s.hasNonZeroCrossStart || s.hasNonZeroCrossEnd),
    anomalyCell('col-silence', row, (s) => s.silenceStartMs > 0 || s.silenceEndMs > 0),
    anomalyCell('col-channel-mismatch', row, (s) => s.hasChannelMismatch),
  ].map((c) => c.markup);
}

/** The thumbnail cell's place among `rowCells`: it keeps its element when a row is refilled. */
const WAVEFORM_CELL = COLUMNS.findIndex((c) => c.cls === 'col-waveform');

function rowClasses(row: ListRow, selected: boolean, focused: boolean): string {
  return [selected ? 'selected' : '', focused ? 'focused' : '', row.playbackError ? 'playback-error' : ''].filter(Boolean).join(' ');
}

function rowMarkup(row: ListRow, selected: boolean, focused: boolean, cells: readonly string[]): SafeHtml {
  return html`<tr data-id="${row.id}" role="row" aria-selected="${selected ? 'true' : 'false'}" class="${rowClasses(row, selected, focused)}">${raw(cells.join('\n'))}</tr>`;
}

export function renderRow(row: ListRow, selected: boolean, focused: boolean, dirty: boolean): SafeHtml {
  return rowMarkup(row, selected, focused, rowCells(row, dirty));
}

/** Each drawn row element's cells in built-in order, with the markup each was made from. */
const drawnCells = new WeakMap<HTMLElement, { cells: HTMLElement[]; markup: string[] }>();

/** A row element made from `renderRow`'s markup, which `refillRowCells` can draw other rows into. */
export function makeRowElement(row: ListRow, selected: boolean, focused: boolean, dirty: boolean): HTMLElement {
  const markup = rowCells(row, dirty);
  const holder = document.createElement('tbody');
  holder.innerHTML = rowMarkup(row, selected, focused, markup).markup;
  const tr = holder.firstElementChild as HTMLElement;
  drawnCells.set(tr, { cells: Array.from(tr.children) as HTMLElement[], markup });
  return tr;
}

const kTextTail = '</span></td>';
const kEntities: Readonly<Record<string, string>> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const unescape = (text: string) => text.replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => kEntities[e] ?? e);
/** The cell's tag and its title, where it has one. */
const kTitled = /^(<td[^>]*?) title="([^"]*)"/;

/**
 * How a cell showing `old` comes to show `next` when they differ only in the text of the
 * cell's last element and in the cell's title (a name, a number): that text and title, or
 * null when the cell must be made anew. Text the parser would rewrite (carriage returns,
 * NUL) always goes through the parser.
 */
export function cellTextChange(old: string, next: string): { text: string; title: string | null } | null {
  if (!old.endsWith(kTextTail) || !next.endsWith(kTextTail)) return null;
  const oldCut = old.lastIndexOf('>', old.length - kTextTail.length - 1) + 1;
  const nextCut = next.lastIndexOf('>', next.length - kTextTail.length - 1) + 1;
  if (oldCut <= 0 || nextCut <= 0) return null;
  const titled = kTitled.exec(next);
  const bare = (head: string) => head.replace(kTitled, '$1');
  if (bare(old.slice(0, oldCut)) !== bare(next.slice(0, nextCut))) return null;
  const text = unescape(next.slice(nextCut, next.length - kTextTail.length));
  const title = titled ? unescape(titled[2]!) : null;
  if (/[\r\0]/.test(text) || (title !== null && /[\r\0]/.test(title))) return null;
  return { text, title };
}

/**
 * Draws `row` into an element made by `makeRowElement`. Cells whose markup differs from what
 * they show take the new text in place when only their text and title differ, and are made
 * anew otherwise, in the same place and with the same inline layout; the thumbnail cell
 * stays. Attributes that others put on the row element are taken off, so that whoever
 * decorates rows starts from a clean row. Answers the cells that changed.
 */
export function refillRowCells(tr: HTMLElement, row: ListRow, selected: boolean, focused: boolean, dirty: boolean): HTMLElement[] {
  const drawn = drawnCells.get(tr);
  if (!drawn) throw new Error('refillRowCells: not a row element of makeRowElement');
  for (const name of tr.getAttributeNames()) if (!ROW_ATTRIBUTES.has(name)) tr.removeAttribute(name);
  tr.dataset['id'] = row.id;
  tr.setAttribute('aria-selected', selected ? 'true' : 'false');
  tr.className = rowClasses(row, selected, focused);
  const markup = rowCells(row, dirty);
  const changed: number[] = [];
  for (let i = 0; i < markup.length; i += 1) if (i !== WAVEFORM_CELL && markup[i] !== drawn.markup[i]) changed.push(i);
  drawn.cells[WAVEFORM_CELL]!.dataset['waveformId'] = row.id;
  if (changed.length === 0) return [];
  // Setting a text costs far less than parsing a cell: rows are refilled every scroll step.
  const remake: number[] = [];
  const patched: HTMLElement[] = [];
  for (const i of changed) {
    const change = cellTextChange(drawn.markup[i]!, markup[i]!);
    const cell = drawn.cells[i]!;
    const target = cell.lastElementChild;
    if (!change || !target) {
      remake.push(i);
      continue;
    }
    target.textContent = change.text;
    if (change.title === null) cell.removeAttribute('title');
    else cell.title = change.title;
    drawn.markup[i] = markup[i]!;
    patched.push(cell);
  }
  if (remake.length === 0) return patched;
  const holder = document.createElement('tr');
  holder.innerHTML = remake.map((i) => markup[i]).join('');
  const made = Array.from(holder.children) as HTMLElement[];
  remake.forEach((i, k) => {
    const old = drawn.cells[i]!;
    const fresh = made[k]!;
    const layout = old.getAttribute('style');
    if (layout !== null) fresh.setAttribute('style', layout);
    if (old.classList.contains('last-visible-col')) fresh.classList.add('last-visible-col');
    old.replaceWith(fresh);
    drawn.cells[i] = fresh;
    drawn.markup[i] = markup[i]!;
  });
  return [...patched, ...made];
}

const ROW_ATTRIBUTES: ReadonlySet<string> = new Set(['data-id', 'role', 'aria-selected', 'class']);
