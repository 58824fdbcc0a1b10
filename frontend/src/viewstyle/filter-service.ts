// Filter application for a file list: list items become the values the filter command
// reads, a view style becomes its preset, and `ViewStyleFilter` keeps the results, the
// cache and the visible rows for the list that hosts it.
//
// The list plugs in through `FilterHost`: it gives its items, takes the visible ones and
// re-renders single rows; it tells the filter of searches, new audio information, gain
// changes and clears. Cells are coloured with `cellHighlight`.

import { invokeJson, keepJsonPieces, type JsonReply } from '../app/ipc';
import { applyHighlight } from './colors';
import type { FilterPreset, HighlightStyle } from './model';
import { indexMembers, kShown, kUnread, readMember, seenAt } from './reply-index';
import { parseSearchQuery, queryMatches } from './search';
import type { FileFilterResult } from '../app/commands';

export type { FileFilterResult };

/** What the filter needs of one list item. */
export interface ListItem {
  id: string;
  name: string;
  /** Bytes. */
  size: number;
  /** Milliseconds since 1970. */
  lastModified: number;
  status?: string;
  gain?: number;
  audioInfo?: {
    duration?: number | null;
    sampleRate?: number | null;
    bitDepth?: number | null;
    bitRate?: number | null;
    channels?: number | null;
    fileType?: string | null;
    encoding?: string | null;
    loopStart?: number | null;
    loopEnd?: number | null;
  } | null;
  analysis?: {
    lufs?: number | null;
    truePeak?: number | null;
    samplePeak?: number | null;
    events?: ReadonlyArray<{ type: string }> | null;
  } | null;
}

/**
 * Kilobytes, the one rule for the list's size cell and for the filter: bytes / 1024 rounded
 * up, so that "size > 1 KB" matches exactly the rows whose cell reads more than "1 KB".
 */
export function sizeInKilobytes(bytes: number): number {
  return Math.ceil(bytes / 1024);
}

type EvalValue = string | number | boolean | null | undefined;

/**
 * Hands each value of a file's `FileEvalData` to `put`, in the order the record is sent.
 * `lufsCorrection`: the stereo-reference correction for a channel count, when it is on.
 * `read`: the optional fields to give (see `readFields`); every one when absent.
 */
function eachEvalValue(item: ListItem, lufsCorrection: LufsCorrection | undefined, read: ReadonlySet<string> | undefined, put: (key: string, value: EvalValue) => void): void {
  const info = item.audioInfo ?? {};
  const events = eventFlags(item);
  const wanted = (key: string) => !read || read.has(key);
  put('name', item.name);
  put('size', sizeInKilobytes(item.size));
  put('lastModified', Math.round(item.lastModified));
  put('hasLoop', info.loopStart != null && info.loopEnd != null);
  put('hasClip', events.clip);
  put('hasDistortion', events.distortion);
  put('hasNonZeroCross', events.nonZeroCross);
  put('hasSilence', events.silence);
  put('hasChannelMismatch', events.mismatch);
  // The values every style reads come first, the optional ones after (see `fileEvalHead`).
  if (wanted('gain')) put('gain', item.gain ?? 0);
  for (const key of kInfoNumbers) {
    if (info[key] != null && wanted(key)) put(key, info[key]);
  }
  if (info.fileType && wanted('fileType')) put('fileType', info.fileType.toLowerCase());
  if (info.encoding && wanted('encoding')) put('encoding', info.encoding.toLowerCase());
  const analysis = item.analysis;
  if (analysis?.lufs != null && wanted('lufs')) put('lufs', analysis.lufs + (lufsCorrection?.(info.channels ?? undefined) ?? 0));
  if (analysis?.truePeak != null && wanted('truePeak')) put('truePeak', analysis.truePeak);
  if (analysis?.samplePeak != null && wanted('samplePeak')) put('samplePeak', analysis.samplePeak);
}

const kInfoNumbers = ['duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels'] as const;

/** The anomaly flags of a file, in one pass over its events. */
function eventFlags(item: ListItem) {
  const flags = { clip: false, distortion: false, nonZeroCross: false, silence: false, mismatch: false };
  for (const e of item.analysis?.events ?? []) {
    const type = e.type;
    if (type === 'clip') flags.clip = true;
    else if (type === 'distortion') flags.distortion = true;
    else if (type === 'non_zero_cross_start' || type === 'non_zero_cross_end') flags.nonZeroCross = true;
    else if (type === 'silence_start' || type === 'silence_end') flags.silence = true;
    else if (type === 'channel_mismatch') flags.mismatch = true;
  }
  return flags;
}

/** A file's values as a record (the same values `fileEvalText` writes). */
export function toFileEvalData(item: ListItem, lufsCorrection?: LufsCorrection, read?: ReadonlySet<string>): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  eachEvalValue(item, lufsCorrection, read, (key, value) => {
    data[key] = value;
  });
  return data;
}

/** A value as JSON.stringify writes it inside an object (numbers that are not finite become null). */
function jsonValue(value: EvalValue): string {
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return 'null';
}

const styleOrAbsent = (style: HighlightStyle | null | undefined) =>
  style ? { backgroundColor: style.backgroundColor ?? null, textColor: style.textColor ?? null } : undefined;

export function toFilterPreset(preset: FilterPreset): Record<string, unknown> {
  return {
    id: preset.id,
    name: preset.name,
    conditions: preset.conditions.map((c) => ({
      id: c.id,
      field: c.field,
      operator: c.operator,
      value: c.value,
      highlight: c.highlight ?? false,
      highlightTarget: c.highlightTarget ?? 'row',
      highlightStyle: styleOrAbsent(c.highlightStyle),
    })),
    displayType: preset.displayType,
    matchMode: preset.matchMode,
    rowHighlightStyle: styleOrAbsent(preset.rowHighlightStyle),
    isFavorite: preset.isFavorite,
    createdAt: preset.createdAt,
    updatedAt: preset.updatedAt,
  };
}

export type LufsCorrection = (channels: number | undefined) => number;

// The values the back end may go without: absent means "not known" (gain: 0), and only
// the fields a style's conditions name are ever read.
const kOptionalFields = ['duration', 'sampleRate', 'bitDepth', 'bitRate', 'channels', 'fileType', 'encoding', 'lufs', 'truePeak', 'samplePeak', 'gain'];

/**
 * The optional fields of a file's values that the style's conditions read. The others are
 * left out of a request written at once for a few rows (a whole list's texts are written
 * ahead with every value). The answers are the same: the loudness fields bring the gain
 * with them, since the gain is added to them.
 */
export function readFields(preset: FilterPreset | null): ReadonlySet<string> {
  const named = new Set(preset?.conditions.map((c) => c.field) ?? []);
  if (hasLoudnessCondition(preset)) named.add('gain');
  const fields = kOptionalFields.filter((field) => named.has(field));
  // One set per combination, so that texts written for one style serve another that reads the same.
  const key = fields.join(' ');
  let set = kFieldSets.get(key);
  if (!set) kFieldSets.set(key, (set = new Set(fields)));
  return set;
}

const kFieldSets = new Map<string, ReadonlySet<string>>();

/** Every optional field (what `toFileEvalData` gives without a field set). */
export const kEveryField: ReadonlySet<string> = new Set(kOptionalFields);

/** Leaves out of one file's values the optional fields that `readFields` leaves out. */
export function pruneForPreset(preset: FilterPreset | null): (data: Record<string, unknown>) => Record<string, unknown> {
  const read = readFields(preset);
  const unread = kOptionalFields.filter((field) => !read.has(field));
  return (data) => {
    for (const field of unread) delete data[field];
    return data;
  };
}

/**
 * One file of a `filter_file_list` request as JSON text: the pair [id, values], the values
 * `toFileEvalData` gives in its order. Written in one expression rather than value by value
 * through `eachEvalValue`: the first request of a list writes 100,000 of them.
 */
export function fileEvalText(item: ListItem, read: ReadonlySet<string>, lufsCorrection?: LufsCorrection): string {
  return fileEvalHead(item) + fileEvalTail(item, read, lufsCorrection);
}

/**
 * The start of a file's text up to its last required value: the same whatever the style
 * reads, so it can be written ahead, before a style is chosen. It holds the id and the
 * name, most of the text and all of what is costly to write.
 */
function fileEvalHead(item: ListItem): string {
  const info = item.audioInfo ?? {};
  const e = eventFlags(item);
  const name = item.name === undefined ? '' : `"name":${jsonValue(item.name)},`;
  return (
    `[${JSON.stringify(item.id)},{${name}"size":${jsonValue(sizeInKilobytes(item.size))},"lastModified":${jsonValue(Math.round(item.lastModified))},` +
    `"hasLoop":${info.loopStart != null && info.loopEnd != null},"hasClip":${e.clip},"hasDistortion":${e.distortion},` +
    `"hasNonZeroCross":${e.nonZeroCross},"hasSilence":${e.silence},"hasChannelMismatch":${e.mismatch}`
  );
}

/** The rest of a file's text after `fileEvalHead`: the optional values the style reads. */
function fileEvalTail(item: ListItem, read: ReadonlySet<string>, lufsCorrection?: LufsCorrection): string {
  const info = item.audioInfo ?? {};
  let text = read.has('gain') ? `,"gain":${jsonValue(item.gain ?? 0)}` : '';
  for (const key of kInfoNumbers) {
    if (info[key] != null && read.has(key)) text += `,"${key}":${jsonValue(info[key])}`;
  }
  if (info.fileType && read.has('fileType')) text += `,"fileType":${jsonValue(info.fileType.toLowerCase())}`;
  if (info.encoding && read.has('encoding')) text += `,"encoding":${jsonValue(info.encoding.toLowerCase())}`;
  const analysis = item.analysis;
  if (analysis?.lufs != null && read.has('lufs')) text += `,"lufs":${jsonValue(analysis.lufs + (lufsCorrection?.(info.channels ?? undefined) ?? 0))}`;
  if (analysis?.truePeak != null && read.has('truePeak')) text += `,"truePeak":${jsonValue(analysis.truePeak)}`;
  if (analysis?.samplePeak != null && read.has('samplePeak')) text += `,"samplePeak":${jsonValue(analysis.samplePeak)}`;
  return `${text}}]`;
}

const kEncoder = new TextEncoder();

/** One file of a request as the bytes the back end reads (`fileEvalText` in UTF-8). */
export function fileEvalBytes(item: ListItem, read: ReadonlySet<string>, lufsCorrection?: LufsCorrection): Uint8Array<ArrayBuffer> {
  return kEncoder.encode(fileEvalText(item, read, lufsCorrection));
}

/** The bytes of a request before and after its files. */
function requestFrame(preset: FilterPreset | null, searchText: string): [Uint8Array<ArrayBuffer>, Uint8Array<ArrayBuffer>] {
  const presetText = preset ? JSON.stringify(toFilterPreset(preset)) : 'null';
  return [kEncoder.encode('{"files":['), kEncoder.encode(`],"preset":${presetText},"searchText":${JSON.stringify(searchText)}}`)];
}

/**
 * The whole request as UTF-8 bytes, written around the files' own bytes in the order of
 * the items: one copy of each, no text of the whole list in between.
 */
export function filterRequestBytes(files: readonly Uint8Array[], preset: FilterPreset | null, searchText: string): Uint8Array<ArrayBuffer> {
  const [head, tail] = requestFrame(preset, searchText);
  let size = head.length + tail.length + Math.max(0, files.length - 1);
  for (const file of files) size += file.length;
  const out = new Uint8Array(size);
  out.set(head, 0);
  let at = head.length;
  for (let i = 0; i < files.length; i += 1) {
    if (i > 0) out[at++] = 0x2c; // ","
    const file = files[i]!;
    out.set(file, at);
    at += file.length;
  }
  out.set(tail, at);
  return out;
}

/**
 * The filter's answers by file id, from one reply or from the replies of a list sent in
 * parts. A reply that arrives as bytes is read where it stands: its members are found once,
 * every file's visibility is known from where its answer starts, and an answer is read whole
 * only when asked for (the rows drawn). A reply that arrives already read is used as it is.
 * Either way nothing is copied per file.
 */
export class FilterResults {
  // Answers set since, and answers of the replies' bytes already read.
  private readonly known = new Map<string, FileFilterResult>();
  // Replies that arrived read, the latest last.
  private readonly records: Record<string, FileFilterResult>[] = [];
  // Replies that arrived as bytes, one after another in one run of places.
  private members: Map<string, number> | null = null;
  private readonly parts: { base: number; bytes: Uint8Array }[] = [];
  private size = 0;

  constructor(byId?: Record<string, FileFilterResult> | null) {
    if (byId && typeof byId === 'object') this.records.push(byId);
  }

  /** The answers of a reply as the shell received it; `sent`: the files asked about, in order. */
  static fromReply(reply: JsonReply, sent?: readonly { id: string }[]): FilterResults {
    const results = new FilterResults();
    results.add(reply, sent);
    return results;
  }

  /** Takes in the answers of one more reply (a later answer for an id wins). Throws when the reply is no object. */
  add(reply: JsonReply, sent?: readonly { id: string }[]): void {
    if ('bytes' in reply) {
      this.members = indexMembers(reply.bytes, sent, this.members ?? undefined, this.size);
      this.parts.push({ base: this.size, bytes: reply.bytes });
      this.size += reply.bytes.length;
      return;
    }
    const value = reply.value;
    if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('filter reply is not an object');
    this.records.push(value as Record<string, FileFilterResult>);
  }

  get(id: string): FileFilterResult | undefined {
    const known = this.known.get(id);
    if (known) return known;
    const place = this.members?.get(id);
    if (place !== undefined) {
      let result: FileFilterResult | undefined;
      try {
        result = (this.readPlace(place) as FileFilterResult | null) ?? undefined;
      } catch (error) {
        console.error('フィルタリングエラー:', error);
      }
      if (result) this.known.set(id, result);
      return result;
    }
    for (let i = this.records.length - 1; i >= 0; i -= 1) {
      const record = this.records[i]!;
      if (Object.hasOwn(record, id)) return record[id];
    }
    return undefined;
  }

  private readPlace(place: number): unknown {
    const at = Math.floor(place / 4);
    let part = this.parts.length - 1;
    while (part > 0 && this.parts[part]!.base > at) part -= 1;
    const { base, bytes } = this.parts[part]!;
    return readMember(bytes, (at - base) * 4);
  }

  /** Whether the file's answer says visible; undefined when it has none. */
  visibleOf(id: string): boolean | undefined {
    // Asked for every row of a long list (the rows not answered yet included): one look-up
    // in each place the answer may be, and none in the replies read whole when there are none.
    const known = this.known.get(id);
    if (known) return known.visible;
    const place = this.members?.get(id);
    if (place !== undefined) {
      const seen = seenAt(place);
      if (seen !== kUnread) return seen === kShown;
      return this.get(id)?.visible;
    }
    return this.records.length === 0 ? undefined : this.get(id)?.visible;
  }

  set(id: string, result: FileFilterResult): void {
    this.known.set(id, result);
  }

  *[Symbol.iterator](): IterableIterator<[string, FileFilterResult]> {
    const seen = new Set<string>();
    const ids = [this.members?.keys() ?? [], ...this.records.map((record) => Object.keys(record)), this.known.keys()];
    for (const list of ids) {
      for (const id of list) {
        if (seen.has(id)) continue;
        seen.add(id);
        const result = this.get(id);
        if (result) yield [id, result];
      }
    }
  }
}

function requestFilter(files: readonly Uint8Array[], preset: FilterPreset | null, searchText: string): Promise<JsonReply> {
  return invokeJson('filter_file_list', filterRequestBytes(files, preset, searchText));
}

export async function filterFileList(
  items: readonly ListItem[],
  preset: FilterPreset | null,
  searchText: string,
  lufsCorrection?: LufsCorrection,
): Promise<FilterResults> {
  const read = readFields(preset);
  return FilterResults.fromReply(await requestFilter(items.map((item) => fileEvalBytes(item, read, lufsCorrection)), preset, searchText), items);
}

/**
 * What the filter compares to tell that an item changed since a text was written: its own
 * values and its nested records, which a change replaces (never edits in place).
 */
interface WrittenHead {
  name: string;
  size: unknown;
  lastModified: unknown;
  audioInfo: unknown;
  analysis: unknown;
  /** `fileEvalHead` in UTF-8. */
  bytes: Uint8Array<ArrayBuffer>;
}

interface WrittenText extends WrittenHead {
  gain: unknown;
  /** The read fields and the loudness correction the text was written with. */
  read: ReadonlySet<string>;
  correction: number;
  /** The file's part of the request (`fileEvalBytes`) and a comma, where it lies in a slab. */
  bytes: Uint8Array<ArrayBuffer>;
}

// The texts are written one after another into slabs of this size, so that the files of a
// list, written in its order, lie in a few runs of bytes that go out as they are.
const kSlabBytes = 1 << 20;
// Texts written in one go at most (a batch with a character beyond ASCII is written text by text).
const kBatch = 512;
// Heads written ahead in one step of an idle turn (about a third of a millisecond); a turn
// takes another while it has time left, for a few milliseconds at most: the page cannot
// tell that a reply or an input is coming, and a turn that ran on would hold it up.
const kAheadBatch = 256;
const kAheadTurnMs = 4;
// Writing ahead starts once the list has had no row added or changed for this long.
const kAheadQuietMs = 500;

/** Texts written one after another into slabs. */
class Slabs {
  slab = new Uint8Array(0);
  used = 0;

  /** Room for `size` more bytes in one slab; where they start. */
  reserve(size: number): number {
    if (this.slab.length - this.used < size) {
      this.slab = new Uint8Array(Math.max(kSlabBytes, size));
      this.used = 0;
    }
    return this.used;
  }

  /**
   * Writes the texts one after another; each one's bytes where they lie. A batch of plain
   * ASCII texts is encoded in one go (its bytes are its characters); otherwise text by text.
   */
  writeAll(texts: readonly string[]): Uint8Array<ArrayBuffer>[] {
    const joined = texts.join('');
    let offset = this.reserve(joined.length);
    const encoded = kEncoder.encodeInto(joined, this.slab.subarray(offset));
    if (encoded.read === joined.length && encoded.written === joined.length) {
      this.used += joined.length;
      return texts.map((text) => this.slab.subarray(offset, (offset += text.length)));
    }
    return texts.map((text) => this.put(text));
  }

  /** Writes a text at the end of the current slab (a new one when it is full). */
  private put(text: string): Uint8Array<ArrayBuffer> {
    for (;;) {
      const { read, written } = kEncoder.encodeInto(text, this.slab.subarray(this.used));
      if (read === text.length) {
        this.used += written;
        return this.slab.subarray(this.used - written, this.used);
      }
      this.slab = new Uint8Array(Math.max(kSlabBytes, text.length * 3));
      this.used = 0;
    }
  }
}

/** Texts in UTF-8, each on its own (in one buffer when they are all plain ASCII). */
function encodeEach(texts: readonly string[]): Uint8Array[] {
  const joined = texts.join('');
  const bytes = kEncoder.encode(joined);
  if (bytes.length !== joined.length) return texts.map((text) => kEncoder.encode(text));
  let offset = 0;
  return texts.map((text) => bytes.subarray(offset, (offset += text.length)));
}

/**
 * Each item's part of the request, kept by its id and written again only when the item,
 * the fields read or the loudness correction changed; a list of 100,000 files is then
 * sent by copying bytes it already has. The start of each text, the same for every style,
 * is also kept on its own (`fileEvalHead`), and written ahead while the page is idle: the
 * first style chosen for a list then only adds what that style reads.
 */
class FileEvalTexts<T extends FilterSubject> {
  // By id, not by the item object: 100,000 weak keys make every full collection of the
  // page slow, and a text depends only on the id and the values compared above.
  private written = new Map<string, WrittenText>();
  private heads = new Map<string, WrittenHead>();
  private readonly rows = new Slabs();
  private readonly headSlabs = new Slabs();

  constructor(private readonly toListItem: (item: T) => ListItem) {}

  /**
   * The items' part of a request (their texts joined by commas) as runs of bytes in their
   * order, each run as it lies in a slab. Items in another order than they were written in
   * (after a sort) are first copied into one slab in the new order, once.
   */
  runsOf(items: readonly T[], read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): Uint8Array<ArrayBuffer>[] {
    const views = new Array<Uint8Array<ArrayBuffer>>(items.length);
    let stale: number[] = [];
    for (let i = 0; i < items.length; i += 1) {
      const w = this.current(items[i]!, read, lufsCorrection);
      if (w) {
        views[i] = w.bytes;
        continue;
      }
      stale.push(i);
      if (stale.length === kBatch) {
        this.write(items, stale, views, read, lufsCorrection);
        stale = [];
      }
    }
    this.write(items, stale, views, read, lufsCorrection);
    let runs = joinedRuns(views);
    if (runs.length > 16 + items.length / 256) {
      this.repack(items, views);
      runs = joinedRuns(views);
    }
    return runs;
  }

  private repack(items: readonly T[], views: Uint8Array<ArrayBuffer>[]): void {
    let size = 0;
    for (const view of views) size += view.length;
    const slab = new Uint8Array(size);
    let at = 0;
    for (let i = 0; i < views.length; i += 1) {
      const view = views[i]!;
      slab.set(view, at);
      views[i] = slab.subarray(at, at + view.length);
      this.written.get(items[i]!.id)!.bytes = views[i]!;
      at += view.length;
    }
    this.rows.slab = slab;
    this.rows.used = size;
  }

  private correctionFor(item: T, read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): number {
    const channels = (item.audioInfo as { channels?: number | null } | null | undefined)?.channels ?? undefined;
    return lufsCorrection && read.has('lufs') ? lufsCorrection(channels) : 0;
  }

  /** The item's head when it is still what the item would be written as. */
  private currentHead(item: T): WrittenHead | undefined {
    const h = this.heads.get(item.id);
    return h && h.name === item.name && h.size === item.size && h.lastModified === item.lastModified && h.audioInfo === item.audioInfo && h.analysis === item.analysis
      ? h
      : undefined;
  }

  /** The item's text when it is still what the item would be written as. */
  private current(item: T, read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): WrittenText | undefined {
    const w = this.written.get(item.id);
    if (
      w && w.read === read && w.name === item.name && w.size === item.size && w.lastModified === item.lastModified && w.gain === item.gain &&
      w.audioInfo === item.audioInfo && w.analysis === item.analysis && w.correction === this.correctionFor(item, read, lufsCorrection)
    ) {
      return w;
    }
    return undefined;
  }

  /** The heads of the items (`values`: their values), written for those that have none current. */
  private headsOf(items: readonly T[], values: readonly ListItem[]): Uint8Array<ArrayBuffer>[] {
    const heads = new Array<Uint8Array<ArrayBuffer>>(items.length);
    const stale: number[] = [];
    for (let k = 0; k < items.length; k += 1) {
      const h = this.currentHead(items[k]!);
      if (h) heads[k] = h.bytes;
      else stale.push(k);
    }
    if (stale.length === 0) return heads;
    const bytes = this.headSlabs.writeAll(stale.map((k) => fileEvalHead(values[k]!)));
    for (let j = 0; j < stale.length; j += 1) {
      const item = items[stale[j]!]!;
      heads[stale[j]!] = bytes[j]!;
      this.heads.set(item.id, { name: item.name, size: item.size, lastModified: item.lastModified, audioInfo: item.audioInfo, analysis: item.analysis, bytes: bytes[j]! });
    }
    return heads;
  }

  /**
   * Writes ahead the texts of the items from `from` on, a batch at a time while `more()`
   * (at least one batch); where it stopped.
   */
  writeAhead(items: readonly T[], from: number, more: () => boolean, read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): number {
    let i = from;
    do {
      const batch: T[] = [];
      for (; i < items.length && batch.length < kAheadBatch; i += 1) {
        if (!this.current(items[i]!, read, lufsCorrection)) batch.push(items[i]!);
      }
      this.write(batch, batch.map((_, k) => k), new Array<Uint8Array<ArrayBuffer>>(batch.length), read, lufsCorrection);
    } while (i < items.length && more());
    return i;
  }

  /** How many of the items have no text written as they are now. */
  countUnwritten(items: readonly T[], read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): number {
    let count = 0;
    for (const item of items) if (!this.current(item, read, lufsCorrection)) count += 1;
    return count;
  }

  /**
   * Writes the texts of the items at `at` (each with its comma) and puts their bytes into
   * `views`: each head as written ahead (or now), then what this style reads.
   */
  private write(items: readonly T[], at: readonly number[], views: Uint8Array<ArrayBuffer>[], read: ReadonlySet<string>, lufsCorrection: LufsCorrection | undefined): void {
    if (at.length === 0) return;
    const batch = at.map((i) => items[i]!);
    const values = batch.map(this.toListItem);
    const heads = this.headsOf(batch, values);
    const tails = encodeEach(values.map((value) => `${fileEvalTail(value, read, lufsCorrection)},`));
    let size = 0;
    for (let k = 0; k < batch.length; k += 1) size += heads[k]!.length + tails[k]!.length;
    const slab = this.rows;
    let offset = slab.reserve(size);
    for (let k = 0; k < batch.length; k += 1) {
      const item = batch[k]!;
      const start = offset;
      slab.slab.set(heads[k]!, offset);
      offset += heads[k]!.length;
      slab.slab.set(tails[k]!, offset);
      offset += tails[k]!.length;
      const bytes = slab.slab.subarray(start, offset);
      views[at[k]!] = bytes;
      this.written.set(item.id, {
        name: item.name, size: item.size, lastModified: item.lastModified, gain: item.gain, audioInfo: item.audioInfo, analysis: item.analysis,
        read, correction: this.correctionFor(item, read, lufsCorrection), bytes,
      });
    }
    slab.used = offset;
  }

  /** Forgets the texts of items no longer in the list, once they have piled up. */
  keepOnly(items: readonly T[]): void {
    this.written = kept(this.written, items);
    this.heads = kept(this.heads, items);
  }

  /** Forgets the whole texts (the heads stay: they hold no correction). */
  clear(): void {
    this.written = new Map();
    this.rows.slab = new Uint8Array(0);
    this.rows.used = 0;
  }

  clearAll(): void {
    this.clear();
    this.heads = new Map();
    this.headSlabs.slab = new Uint8Array(0);
    this.headSlabs.used = 0;
  }
}

/** The entries of the items still in the list, once the others have piled up. */
function kept<V>(byId: Map<string, V>, items: readonly { id: string }[]): Map<string, V> {
  if (byId.size <= items.length + 1000) return byId;
  const keep = new Map<string, V>();
  for (const item of items) {
    const v = byId.get(item.id);
    if (v) keep.set(item.id, v);
  }
  return keep;
}

/**
 * Texts that each end with a comma, as runs of adjacent bytes: texts that follow each other
 * in one slab make one run. The last run goes without its comma.
 */
function joinedRuns(views: readonly Uint8Array<ArrayBuffer>[]): Uint8Array<ArrayBuffer>[] {
  const runs: Uint8Array<ArrayBuffer>[] = [];
  let buffer: ArrayBuffer | null = null;
  let start = 0;
  let end = 0;
  for (const view of views) {
    if (view.buffer === buffer && view.byteOffset === end) {
      end += view.length;
      continue;
    }
    if (buffer) runs.push(new Uint8Array(buffer, start, end - start));
    buffer = view.buffer;
    start = view.byteOffset;
    end = start + view.length;
  }
  if (buffer) runs.push(new Uint8Array(buffer, start, end - start - 1));
  return runs;
}

const kLoudnessFields = new Set(['lufs', 'truePeak', 'samplePeak']);

export function hasLoudnessCondition(preset: FilterPreset | null): boolean {
  return preset?.conditions.some((c) => kLoudnessFields.has(c.field)) ?? false;
}

/** The ids of the items whose names match; every id for an empty text. */
export function matchSearch(items: readonly { id: string; name: string }[], searchText: string): Set<string> {
  const query = parseSearchQuery(searchText);
  return new Set(items.filter((item) => queryMatches(query, item.name)).map((item) => item.id));
}

/** Colours a cell's "content-highlight" element from a result, for one field. */
export function cellHighlight(element: HTMLElement, result: FileFilterResult | undefined, field: string): void {
  const cell = result?.cellHighlights[field];
  element.classList.add('content-highlight');
  element.classList.toggle('has-text-color', cell !== undefined);
  applyHighlight(element, cell?.bg, cell?.text);
}

/**
 * What the filter needs to know of an item of its host's list. The values below `status`
 * tell it whether the item changed since it was last sent; a change replaces the nested
 * records rather than editing them.
 */
export interface FilterSubject {
  id: string;
  name: string;
  status?: string;
  size?: number;
  lastModified?: number;
  gain?: number;
  audioInfo?: object | null;
  analysis?: object | null;
}

export interface FilterHost<T extends FilterSubject = ListItem> {
  getItems(): readonly T[];
  /** The visible items in list order, after a whole pass. */
  setVisibleItems(items: T[]): void;
  renderRow(id: string): void;
  lufsCorrection?: LufsCorrection;
  /** The values an item is evaluated on; the item itself when absent. */
  toListItem?(item: T): ListItem;
  /**
   * A host that keeps the visible items itself answers these three, so that one file
   * coming into or out of view costs no whole pass.
   */
  isVisible?(id: string): boolean;
  appendVisible?(item: T): void;
  removeVisible?(item: T): void;
  /**
   * A long list answers how many items from its top it shows in its view (0: none, its
   * view is further down): a whole pass then has those answered first, and shown through
   * `showFirstRows` while the rest of the list is evaluated.
   */
  rowsInViewFromTop?(): number;
  /** The visible items while a whole pass is under way (the top answered, the rest not yet). */
  showFirstRows?(items: T[]): void;
}

const kSearchDebounceMs = 150;
// A list this long is sent in parts (below it one request answers about as fast), of at
// least kPartMin files and at most kMaxParts of them besides the top rows. With the texts
// handed to the shell ahead, sending costs little and each further part costs the page a
// few milliseconds: measured with 100,000 files, two parts answered as fast as one and
// faster than four or eight, and the page reads the first answer while the back end judges
// the second.
const kPartsListMin = 20_000;
const kPartMin = 10_000;
const kMaxParts = 2;
// The top of a long list is answered first: enough rows that a view of matches is full
// for all but the rarest matches, few enough that the answer comes within a frame or two.
const kFirstRowsMin = 2000;
const kFirstRowsMax = 10_000;
const kGainDebounceMs = 50;
const isUnknownYet = (item: FilterSubject) => item.status === 'pending' || item.status === 'analyzing';

/** The parts a list is sent in, in its order: the `top` rows first when there are any. */
export function partsOf<T>(items: readonly T[], top = 0): (readonly T[])[] {
  if (items.length < kPartsListMin) return [items];
  const parts: (readonly T[])[] = top > 0 ? [items.slice(0, top)] : [];
  const rest = items.length - top;
  const size = Math.ceil(rest / Math.min(kMaxParts, Math.ceil(rest / kPartMin)));
  for (let at = top; at < items.length; at += size) parts.push(items.slice(at, at + size));
  return parts;
}

export class ViewStyleFilter<T extends FilterSubject = ListItem> {
  private preset: FilterPreset | null = null;
  private searchText = '';
  private results = new FilterResults();
  private cache: { presetId: string; count: number; results: FilterResults } | null = null;
  private visible: T[] = [];
  private readonly gainChanged = new Set<string>();
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private gainTimer: ReturnType<typeof setTimeout> | null = null;
  // Answers of whole passes that were overtaken by a later pass are not shown.
  private pass = 0;
  private readonly texts: FileEvalTexts<T>;
  // Every value a file has goes out, whatever the style reads: the texts are then the same
  // for every style and are written, and handed to the shell, ahead (see `writeAhead`). The
  // answers are the same, since the back end reads only the fields the conditions name.
  private readonly fields = kEveryField;
  // Writing ahead: rows changed since, and where the pass over the list stands.
  private changedRows: T[] = [];
  private aheadFrom = Infinity;
  private cancelAhead: (() => void) | null = null;

  constructor(private readonly host: FilterHost<T>) {
    const convert = host.toListItem;
    this.texts = new FileEvalTexts<T>(convert ? (item) => convert(item) : (item) => item as unknown as ListItem);
  }

  /** Writes the request for `items` (from the texts kept) and sends it, in the runs the texts lie in. */
  private send(items: readonly T[], searchText: string): Promise<JsonReply> {
    const runs = this.texts.runsOf(items, this.fields, correctionOnce(this.host.lufsCorrection));
    this.texts.keepOnly(this.host.getItems());
    const [head, tail] = requestFrame(this.preset, searchText);
    return invokeJson('filter_file_list', [head, ...runs, tail]);
  }

  private async evaluate(items: readonly T[], searchText: string): Promise<FilterResults> {
    return FilterResults.fromReply(await this.send(items, searchText), items);
  }

  /**
   * Rows were added or changed (`changed`: those rows; all of the list when absent): their
   * request texts are written ahead once the list has been quiet for a moment, in the
   * page's idle turns, a little at a time, so that a style chosen once the list has settled
   * finds them written. Rows still arriving or being analysed are not written over and over,
   * and a drop runs with nothing of this beside it. Once the whole list is written, its texts
   * are handed to the shell, which may copy them then rather than within the first request.
   */
  writeAhead(changed?: readonly T[]): void {
    if (changed) this.changedRows.push(...changed);
    else this.aheadFrom = 0;
    this.cancelAhead?.();
    const timer = setTimeout(() => {
      this.cancelAhead = null;
      this.writeAheadWhenIdle();
    }, kAheadQuietMs);
    this.cancelAhead = () => clearTimeout(timer);
  }

  private writeAheadWhenIdle(): void {
    this.cancelAhead = whenIdle((timeLeft) => {
      this.cancelAhead = null;
      const end = performance.now() + kAheadTurnMs;
      const more = () => timeLeft() > 1 && performance.now() < end;
      const changedRows = this.changedRows;
      this.changedRows = [];
      const correction = correctionOnce(this.host.lufsCorrection);
      this.texts.writeAhead(changedRows, 0, more, this.fields, correction);
      const items = this.host.getItems();
      if (this.aheadFrom < items.length) this.aheadFrom = this.texts.writeAhead(items, this.aheadFrom, more, this.fields, correction);
      if (this.aheadFrom < items.length || this.changedRows.length > 0) this.writeAheadWhenIdle();
      else keepJsonPieces(this.texts.runsOf(items, this.fields, correction));
    });
  }

  /** How many of the list's rows have no request text written ahead yet. */
  countUnwrittenAhead(): number {
    return this.texts.countUnwritten(this.host.getItems(), this.fields, correctionOnce(this.host.lufsCorrection));
  }

  getResult(id: string): FileFilterResult | undefined {
    return this.results.get(id);
  }

  getVisibleItems(): readonly T[] {
    return this.visible;
  }

  getPreset(): FilterPreset | null {
    return this.preset;
  }

  getSearchText(): string {
    return this.searchText;
  }

  /** True when every item is shown without evaluation: no view style and no search. */
  isIdle(): boolean {
    return this.preset === null && this.searchText === '';
  }

  setPreset(preset: FilterPreset | null): Promise<void> {
    this.preset = preset;
    this.cache = null;
    return this.applyFilter();
  }

  /** Stores the text and filters 150 ms after the last keystroke. */
  setSearchText(text: string): void {
    this.searchText = text;
    this.scheduleApplyFilter();
  }

  clearSearch(): Promise<void> {
    this.searchText = '';
    return this.applyFilter();
  }

  /** Forgets the cached evaluation (list cleared, channel correction switched). */
  dropCache(): void {
    this.cache = null;
    this.texts.clear();
  }

  /** Forgets every result and the cache (the list was cleared). */
  reset(): void {
    this.cache = null;
    this.texts.clearAll();
    this.changedRows = [];
    this.aheadFrom = Infinity;
    this.results = new FilterResults();
    this.visible = [];
    this.gainChanged.clear();
  }

  scheduleApplyFilter(): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.applyFilter();
    }, kSearchDebounceMs);
  }

  async applyFilter(): Promise<void> {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const pass = ++this.pass;
    const items = this.host.getItems();
    const preset = this.preset;
    const query = parseSearchQuery(this.searchText);
    const passes = (item: T) => queryMatches(query, item.name);
    if (!preset) {
      this.results = new FilterResults();
      this.show(query.length === 0 ? [...items] : items.filter(passes));
      return;
    }
    if (this.cache && this.cache.presetId === preset.id && this.cache.count === items.length) {
      this.results = this.cache.results;
    } else {
      try {
        const answer = await this.evaluateList(items, pass, passes);
        if (!answer || pass !== this.pass) return;
        this.cache = { presetId: preset.id, count: items.length, results: answer };
        this.results = answer;
      } catch (error) {
        if (pass !== this.pass) return;
        console.error('フィルタリングエラー:', error);
        this.results = new FilterResults();
        this.show([...items]);
        return;
      }
    }
    // Items added while the answer was on its way were not evaluated: they count as unknown.
    const current = this.host.getItems();
    const results = this.results;
    this.show(current.filter((item) => passes(item) && (isUnknownYet(item) || results.visibleOf(item.id) !== false)));
  }

  /**
   * Evaluates the whole list; null when a later pass overtook this one. A long list goes in
   * parts, in list order, all sent at once: the back end reads one part while the next
   * arrives, and the page reads each answer while the back end judges the next. When the
   * view is at the top of the list, the first part is the rows in view, and its answer is
   * shown at once with the rows not answered yet still shown (their values count as not
   * known yet) until the whole answer replaces it. A failed part fails the whole pass.
   */
  private async evaluateList(items: readonly T[], pass: number, passes: (item: T) => boolean): Promise<FilterResults | null> {
    const top = this.rowsAnsweredFirst(items);
    const parts = partsOf(items, top);
    const replies = parts.map((part) => this.send(part, ''));
    // Each is awaited in turn below; one that fails early must not go unheard meanwhile.
    for (const reply of replies) reply.catch(() => {});
    const answer = new FilterResults();
    for (let i = 0; i < parts.length; i += 1) {
      answer.add(await replies[i]!, parts[i]);
      if (pass !== this.pass) return null;
      if (i === 0 && top > 0 && parts.length > 1) {
        this.results = answer;
        const current = this.host.getItems();
        this.visible = current.filter((item) => passes(item) && (isUnknownYet(item) || answer.visibleOf(item.id) !== false));
        this.host.showFirstRows?.(this.visible);
      }
    }
    return answer;
  }

  /** How many rows from the top of a long list are answered first (0: none, the view is further down). */
  private rowsAnsweredFirst(items: readonly T[]): number {
    if (!this.host.showFirstRows || items.length < kPartsListMin) return 0;
    const inView = this.host.rowsInViewFromTop?.() ?? 0;
    const count = Math.min(items.length, Math.max(kFirstRowsMin, inView * 20));
    return inView <= 0 || count > kFirstRowsMax ? 0 : count;
  }

  private isShown(id: string): boolean {
    return this.host.isVisible ? this.host.isVisible(id) : this.visible.some((v) => v.id === id);
  }

  /** An item received new audio information while a view style is active. */
  async updateFilterResultForItem(item: T): Promise<void> {
    if (!this.preset) return;
    try {
      const answer = await this.evaluate([item], this.searchText);
      const result = answer.get(item.id);
      if (result) {
        this.results.set(item.id, result);
        this.cache?.results.set(item.id, result);
        const should = result.visible || (isUnknownYet(item) && matchSearch([item], this.searchText).size > 0);
        const shown = this.isShown(item.id);
        if (should && !shown) {
          if (this.host.appendVisible) this.host.appendVisible(item);
          else this.show([...this.visible, item]);
        } else if (!should && shown) {
          if (this.host.removeVisible) this.host.removeVisible(item);
          else this.show(this.visible.filter((v) => v.id !== item.id));
        }
      }
    } catch (error) {
      console.error('フィルター結果更新エラー:', error);
    }
    this.host.renderRow(item.id);
  }

  /** Gains changed: loudness conditions are re-evaluated for those items 50 ms later. */
  noteGainsChanged(ids: Iterable<string>): void {
    if (!hasLoudnessCondition(this.preset)) return;
    for (const id of ids) if (!id.startsWith('__reference__')) this.gainChanged.add(id);
    if (this.gainTimer !== null) clearTimeout(this.gainTimer);
    this.gainTimer = setTimeout(() => {
      this.gainTimer = null;
      void this.applyFilterForGainChangedItems();
    }, kGainDebounceMs);
  }

  async applyFilterForGainChangedItems(): Promise<void> {
    const ids = new Set(this.gainChanged);
    this.gainChanged.clear();
    if (!this.cache || !this.preset) {
      console.info('[GainFilter] no cache, falling back to full applyFilter');
      return this.applyFilter();
    }
    const items = this.host.getItems().filter((item) => ids.has(item.id));
    if (items.length === 0) return;
    try {
      const answer = await this.evaluate(items, '');
      for (const [id, result] of answer) {
        this.cache?.results.set(id, result);
        this.results.set(id, result);
      }
      // Visibility stays as it is until the filter is applied again.
      for (const item of items) if (this.isShown(item.id)) this.host.renderRow(item.id);
    } catch (error) {
      console.error('ゲインフィルター差分評価エラー:', error);
    }
  }

  private show(items: T[]): void {
    this.visible = items;
    this.host.setVisibleItems(items);
  }

  destroy(): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    if (this.gainTimer !== null) clearTimeout(this.gainTimer);
    this.searchTimer = null;
    this.gainTimer = null;
    this.cancelAhead?.();
    this.cancelAhead = null;
  }
}

/**
 * The correction asked once per channel count: a pass over the list compares it for every
 * row, and the host reads it from the settings each time it is asked.
 */
function correctionOnce(correction: LufsCorrection | undefined): LufsCorrection | undefined {
  if (!correction) return undefined;
  const byChannels = new Map<number | undefined, number>();
  return (channels) => {
    let value = byChannels.get(channels);
    if (value === undefined) byChannels.set(channels, (value = correction(channels)));
    return value;
  };
}

/** Runs `task` in an idle turn of the page, with the time the turn has left; a short timer where there are none. */
export function whenIdle(task: (timeLeft: () => number) => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback((deadline) => task(() => deadline.timeRemaining()));
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(() => {
    const end = performance.now() + 10;
    task(() => end - performance.now());
  }, 0);
  return () => clearTimeout(id);
}
