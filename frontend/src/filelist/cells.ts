// A row's markup: every text goes through the escaping template; the thumbnail cell stays
// empty here and gets its canvas afterwards.

import { t } from '../app/i18n';
import { escapeHtml, html, raw, SafeHtml } from '../app/markup';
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
export const FIELD_OF_COLUMN: Readonly<Record<string, string>> = {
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

/**
 * What one cell shows. Most cells are a text in their highlight span; a refilled cell whose
 * classes, leading mark and span stay the same takes a new text and title in place, which
 * costs far less than parsing it anew (rows are refilled on every scroll step) and builds
 * no markup at all.
 */
interface CellView {
  /** The cell's classes. */
  cls: string;
  title: string | null;
  /** Markup before the span (the name's status mark), '' for none. */
  lead: string;
  /** The span's classes and its field, as markup. */
  span: string;
  /** The span's plain text, or null when it holds `inner`. */
  text: string | null;
  /** The span's markup when it holds no plain text (a spinner, an icon). */
  inner: string;
  /** The whole cell as markup, for cells without a span (the dirty mark, the thumbnail). */
  whole: string | null;
}

const spanOf = (cls: string, field: string) => `<span class="${cls}" data-field="${field}">`;
const SPAN_OF_COLUMN: Readonly<Record<string, string>> = Object.fromEntries(Object.entries(FIELD_OF_COLUMN).map(([cls, field]) => [cls, spanOf('content-highlight', field)]));
const NAME_SPAN = spanOf('content-highlight file-name', 'name');

function cell(cls: string, content: string | number | SafeHtml, extra = '', title: string | null = null): CellView {
  const span = SPAN_OF_COLUMN[cls] ?? spanOf('content-highlight', '');
  const markup = content instanceof SafeHtml;
  return { cls: extra === '' ? cls : cls + extra, title, lead: '', span, text: markup ? null : String(content), inner: markup ? content.markup : '', whole: null };
}

function cellMarkup(view: CellView): string {
  if (view.whole !== null) return view.whole;
  const title = view.title === null ? '' : ` title="${escapeHtml(view.title)}"`;
  return `<td class="${view.cls}"${title}>${view.lead}${view.span}${view.text === null ? view.inner : escapeHtml(view.text)}</span></td>`;
}

export function getNameStatusIcon(status: ListRow['status'], message?: string): SafeHtml {
  switch (status) {
    case 'pending': return html`<span class="status-spinner-pending"></span>`;
    case 'analyzing': return html`<span class="status-spinner"></span>`;
    case 'error': return html`<span class="status-error" title="${message || t('common.error')}">!</span>`;
    default: return html``;
  }
}

function loudnessCell(cls: string, row: ListRow, value: number | null | undefined, digits: number): CellView {
  const info = row.audioInfo;
  if (!info) return cell(cls, PLACEHOLDER, ' pending-value');
  if (value === undefined) return cell(cls, '⊘', ' col-disabled');
  if (value !== null) return cell(cls, Number.isFinite(value) ? value.toFixed(digits) : '-');
  if (row.status === 'error') return cell(cls, '-');
  if (row.status === 'ready') return cell(cls, '-∞');
  return cell(cls, spinner);
}

const warningIcon = raw(`<span class="warning-icon">${SVG_WARNING}</span>`);
const loopIcon = raw(SVG_LOOP);

function anomalyCell(cls: string, row: ListRow, flag: (s: NonNullable<ListRow['audioInfo']>['anomalyInfo']['summary']) => boolean): CellView {
  const summary = row.audioInfo?.anomalyInfo?.summary;
  if (!summary && row.status !== 'ready' && row.status !== 'error') return cell(cls, spinner);
  if (summary && flag(summary)) return cell(cls, warningIcon);
  return cell(cls, '-', ' col-anomaly-none');
}

/** The adjusted value of a loudness measure: the row's gain is added. */
function adjusted(value: number | null | undefined, gain: number): number | null | undefined {
  if (value === undefined || value === null) return value;
  return Number.isFinite(value) ? value + gain : value;
}

const kDirtyMark = ['<td class="col-status"><span class="dirty-mark" style="visibility:hidden">*</span></td>', '<td class="col-status"><span class="dirty-mark" style="visibility:visible">*</span></td>'] as const;

/** What the row's cells show, in the columns' built-in order. */
function rowCellViews(row: ListRow, dirty: boolean): CellView[] {
  const info = row.audioInfo;
  const pending = (content: () => string | number, cls: string): CellView =>
    info ? cell(cls, content()) : cell(cls, PLACEHOLDER, ' pending-value');
  let loop: CellView;
  if (!info) loop = cell('col-loop', PLACEHOLDER, ' pending-value');
  else if (info.loopStartSample !== undefined && info.loopEndSample !== undefined)
    loop = cell('col-loop', loopIcon, '', `Loop: ${formatLocaleNumber(info.loopStartSample)} - ${formatLocaleNumber(info.loopEndSample)} samples`);
  else loop = cell('col-loop', '-', ' col-loop-none');
  return [
    { cls: 'col-status', title: null, lead: '', span: '', text: null, inner: '', whole: kDirtyMark[dirty ? 1 : 0] },
    { cls: 'col-name', title: row.fullPath ?? row.name, lead: getNameStatusIcon(row.status, row.errorMessage).markup, span: NAME_SPAN, text: row.name, inner: '', whole: null },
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
    { cls: 'col-waveform', title: null, lead: '', span: '', text: null, inner: '', whole: html`<td class="col-waveform" data-waveform-id="${row.id}"></td>`.markup },
    cell('col-gain', `${row.gain >= 0 ? '+' : ''}${row.gain.toFixed(2)}`),
    cell('col-size', formatKilobytes(row.size)),
    cell('col-date', formatDateTime(row.lastModified)),
    anomalyCell('col-clip', row, (s) => s.clipCount > 0),
    anomalyCell('col-distortion', row, (s) => s.distortionCount > 0),
    anomalyCell('col-non-zero-cross', row, (s) => s.hasNonZeroCrossStart || s.hasNonZeroCrossEnd),
    anomalyCell('col-silence', row, (s) => s.silenceStartMs > 0 || s.silenceEndMs > 0),
    anomalyCell('col-channel-mismatch', row, (s) => s.hasChannelMismatch),
  ];
}

/** The row's cells as markup, one text per cell in the columns' built-in order. */
export function rowCells(row: ListRow, dirty: boolean): string[] {
  return rowCellViews(row, dirty).map(cellMarkup);
}

/** The thumbnail cell's place among `rowCells`: it keeps its element when a row is refilled. */
const WAVEFORM_CELL = COLUMNS.findIndex((c) => c.cls === 'col-waveform');

function rowClasses(row: ListRow, selected: boolean, focused: boolean): string {
  return [selected ? 'selected' : '', focused ? 'focused' : '', row.status === 'error' || row.playbackError !== undefined ? 'playback-error' : ''].filter(Boolean).join(' ');
}

function rowMarkup(row: ListRow, selected: boolean, focused: boolean, cells: readonly string[]): SafeHtml {
  return html`<tr data-id="${row.id}" role="row" aria-selected="${selected ? 'true' : 'false'}" class="${rowClasses(row, selected, focused)}">${raw(cells.join('\n'))}</tr>`;
}

export function renderRow(row: ListRow, selected: boolean, focused: boolean, dirty: boolean): SafeHtml {
  return rowMarkup(row, selected, focused, rowCells(row, dirty));
}

/** Each drawn row element's cells in built-in order, with what each shows. */
const drawnCells = new WeakMap<HTMLElement, { cells: HTMLElement[]; views: CellView[] }>();

/** A row element made from `renderRow`'s markup, which `refillRowCells` can draw other rows into. */
export function makeRowElement(row: ListRow, selected: boolean, focused: boolean, dirty: boolean): HTMLElement {
  const views = rowCellViews(row, dirty);
  const holder = document.createElement('tbody');
  holder.innerHTML = rowMarkup(row, selected, focused, views.map(cellMarkup)).markup;
  const tr = holder.firstElementChild as HTMLElement;
  drawnCells.set(tr, { cells: Array.from(tr.children) as HTMLElement[], views });
  return tr;
}

/** Text the parser would rewrite (carriage returns, NUL): such a cell always goes through the parser. */
const kParserRewrites = /[\r\0]/;

/**
 * How a cell showing `old` comes to show `next`: unchanged, a new text and title in place,
 * or made anew.
 */
function cellChange(old: CellView, next: CellView): 'same' | 'in-place' | 'remake' {
  if (old.whole !== null || next.whole !== null) return old.whole === next.whole ? 'same' : 'remake';
  if (old.cls !== next.cls || old.lead !== next.lead || old.span !== next.span || old.inner !== next.inner || (old.text === null) !== (next.text === null)) return 'remake';
  if (old.text === next.text && old.title === next.title) return 'same';
  if ((next.text !== null && kParserRewrites.test(next.text)) || (next.title !== null && kParserRewrites.test(next.title))) return 'remake';
  return 'in-place';
}

/**
 * Draws `row` into an element made by `makeRowElement`. Cells that show something else
 * take the new text and title in place when only those differ, and are made anew
 * otherwise, in the same place and with the same inline layout; the thumbnail cell stays.
 * Attributes that others put on the row element are taken off, so that whoever decorates
 * rows starts from a clean row. Answers the cells that changed.
 */
export function refillRowCells(tr: HTMLElement, row: ListRow, selected: boolean, focused: boolean, dirty: boolean): HTMLElement[] {
  const drawn = drawnCells.get(tr);
  if (!drawn) throw new Error('refillRowCells: not a row element of makeRowElement');
  for (const name of tr.getAttributeNames()) if (!ROW_ATTRIBUTES.has(name)) tr.removeAttribute(name);
  tr.dataset['id'] = row.id;
  tr.setAttribute('aria-selected', selected ? 'true' : 'false');
  tr.className = rowClasses(row, selected, focused);
  const views = rowCellViews(row, dirty);
  drawn.cells[WAVEFORM_CELL]!.dataset['waveformId'] = row.id;
  const changed: HTMLElement[] = [];
  const remake: number[] = [];
  for (let i = 0; i < views.length; i += 1) {
    if (i === WAVEFORM_CELL) continue;
    const next = views[i]!;
    const change = cellChange(drawn.views[i]!, next);
    if (change === 'same') continue;
    const cell = drawn.cells[i]!;
    const target = cell.lastElementChild;
    if (change === 'remake' || !target) {
      remake.push(i);
      continue;
    }
    const old = drawn.views[i]!;
    if (old.text !== next.text) target.textContent = next.text;
    if (next.title === null) cell.removeAttribute('title');
    else if (old.title !== next.title) cell.title = next.title;
    drawn.views[i] = next;
    changed.push(cell);
  }
  if (remake.length === 0) return changed;
  const holder = document.createElement('tr');
  holder.innerHTML = remake.map((i) => cellMarkup(views[i]!)).join('');
  const made = Array.from(holder.children) as HTMLElement[];
  remake.forEach((i, k) => {
    const old = drawn.cells[i]!;
    const fresh = made[k]!;
    const layout = old.getAttribute('style');
    if (layout !== null) fresh.setAttribute('style', layout);
    if (old.classList.contains('last-visible-col')) fresh.classList.add('last-visible-col');
    old.replaceWith(fresh);
    drawn.cells[i] = fresh;
    drawn.views[i] = views[i]!;
  });
  return [...changed, ...made];
}

const ROW_ATTRIBUTES: ReadonlySet<string> = new Set(['data-id', 'role', 'aria-selected', 'class']);
