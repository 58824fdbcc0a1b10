// The list's name order: letters without regard to case, numbers by their value.
//
//   names.sort(compareNatural);   // "take2" before "take10", "A1" equal to "a1"
//
// Names are cut into runs of decimal digits and runs of other characters. Any Unicode
// decimal digit counts (full-width "１０" is ten), so names typed with an input method sort
// beside their ASCII spellings. Two digit runs compare by value, however long they are
// (a 30-digit timestamp must not round), then the shorter run first ("1" before "01");
// other runs compare by the locale's collation; when every compared run is equal the name
// with fewer runs comes first.

const collator = new Intl.Collator();
const DIGIT = /^\p{Nd}/u;

/** The digits of a run as ASCII, so that "１２" and "12" are the same number. */
function asciiDigits(run: string): string {
  if (ASCII_ONLY.test(run)) return run;
  let out = '';
  for (const ch of run) out += String(digitValue(ch.codePointAt(0)!));
  return out;
}

const digitValues = new Map<number, number>();

// Unicode keeps every set of decimal digits as whole blocks of ten, 0 to 9, one after
// another, so a digit's value is its distance from the start of its run of digits, mod 10.
function digitValue(code: number): number {
  const known = digitValues.get(code);
  if (known !== undefined) return known;
  let start = code;
  while (start > 0 && DIGIT.test(String.fromCodePoint(start - 1))) start -= 1;
  const value = (code - start) % 10;
  digitValues.set(code, value);
  return value;
}

function compareNumberRuns(x: string, y: string): number {
  const a = asciiDigits(x).replace(/^0+/, '');
  const b = asciiDigits(y).replace(/^0+/, '');
  if (a.length !== b.length) return a.length < b.length ? -1 : 1;
  if (a !== b) return a < b ? -1 : 1;
  return x.length - y.length;
}

function runsOf(name: string): string[] {
  return cutRuns(name);
}

export function compareNatural(a: string, b: string): number {
  return compareNaturalKeys(runsOf(a), runsOf(b));
}

function compareRuns(x: string, y: string): number {
  if (x === y) return 0;
  return DIGIT.test(x) && DIGIT.test(y) ? compareNumberRuns(x, y) : collator.compare(x, y);
}

export function compareNaturalKeys(ra: readonly string[], rb: readonly string[]): number {
  const n = Math.min(ra.length, rb.length);
  for (let i = 0; i < n; i += 1) {
    const c = compareRuns(ra[i]!, rb[i]!);
    if (c !== 0) return c;
  }
  return ra.length - rb.length;
}

/** Cuts a lower-cased name into digit and other runs; ASCII digits are tested without a regex. */
const ASCII_ONLY = /^[\x00-\x7f]*$/;
const ASCII_RUNS = /[0-9]+|[^0-9]+/g;

function cutRuns(name: string): string[] {
  const text = name.toLowerCase();
  // Most names are plain ASCII, where the engine's own regex cuts them fastest.
  if (ASCII_ONLY.test(text)) return text.match(ASCII_RUNS) ?? [];
  const out: string[] = [];
  let start = 0;
  let inDigits = false;
  for (let i = 0; i < text.length; ) {
    const code = text.codePointAt(i)!;
    const width = code > 0xffff ? 2 : 1;
    const digit = code >= 0x30 && code <= 0x39 ? true : code < 0x80 ? false : DIGIT.test(String.fromCodePoint(code));
    if (i > 0 && digit !== inDigits) {
      out.push(text.slice(start, i));
      start = i;
    }
    inDigits = digit;
    i += width;
  }
  if (text.length > 0) out.push(text.slice(start));
  return out;
}

/**
 * The names as rank sequences that compare as numbers in the natural order, for sorting
 * many names at once. Collation is slow and a long list repeats the same few runs ("take ",
 * ".wav"): every distinct run is ranked once (digit runs by value, then the shorter
 * spelling). `primary` packs the first runs' ranks into one number, which settles nearly
 * every comparison; `compareNaturalAt` settles the rest.
 */
export interface NaturalKeys {
  primary: Float64Array;
  /** Every name's run ranks, one after another; name i owns [start[i], start[i + 1]). */
  ranks: Int32Array;
  start: Int32Array;
  /** How many leading runs `primary` holds. */
  packed: number;
}

interface RunEntry {
  run: string;
  digits: boolean;
  /** Digit runs: the value as ASCII digits without leading zeros. */
  value: string;
  rank: number;
}

function compareNumberEntries(x: RunEntry, y: RunEntry): number {
  if (x.value.length !== y.value.length) return x.value.length - y.value.length;
  // Digit strings of one length compare as their numbers do, however long they are.
  if (x.value !== y.value) return x.value < y.value ? -1 : 1;
  return x.run.length - y.run.length;
}

// Digit runs of at most this many ASCII digits are ranked as numbers: value × 32 + run length
// stays an exact double and orders them by value, then the shorter spelling first.
const kShortDigits = 14;

export function naturalSortKeys(names: readonly string[]): NaturalKeys {
  return shortDigitKeys(names) ?? keysByEntries(names);
}

/**
 * The keys for names whose digit runs are all short ASCII runs (nearly every list), null
 * for any other. Such a run needs no entry of its own: a list of numbered takes has as
 * many distinct numbers as files, and ranking them as numbers in one typed array is many
 * times faster than an entry, a lookup and a comparison function for each.
 */
function shortDigitKeys(names: readonly string[]): NaturalKeys | null {
  const entries = new Map<string, RunEntry>();
  const lastOfLength = new Map<number, RunEntry>();
  const texts: RunEntry[] = [];
  const starts = new Int32Array(names.length + 1);
  // Each run: a text run as -(its entry's index + 1), a digit run as its number key.
  let runs = new Float64Array(Math.max(16, names.length * 4));
  let count = 0;
  let digitRuns = 0;
  const push = (v: number) => {
    if (count === runs.length) {
      const grown = new Float64Array(runs.length * 2);
      grown.set(runs);
      runs = grown;
    }
    runs[count++] = v;
  };
  for (let n = 0; n < names.length; n += 1) {
    starts[n] = count;
    const text = names[n]!.toLowerCase();
    if (!ASCII_ONLY.test(text)) return null;
    for (let i = 0; i < text.length; ) {
      const from = i;
      const first = text.charCodeAt(i);
      if (first >= 0x30 && first <= 0x39) {
        let value = 0;
        for (; i < text.length; i += 1) {
          const d = text.charCodeAt(i) - 0x30;
          if (d < 0 || d > 9) break;
          value = value * 10 + d;
        }
        if (i - from > kShortDigits) return null;
        push(value * 32 + (i - from));
        digitRuns += 1;
        continue;
      }
      for (i += 1; i < text.length; i += 1) {
        const c = text.charCodeAt(i);
        if (c >= 0x30 && c <= 0x39) break;
      }
      // Names of one list repeat their words: the entry of the last run this long is tried
      // first, which spares cutting the text out and looking it up.
      const last = lastOfLength.get(i - from);
      let entry = last !== undefined && text.startsWith(last.run, from) ? last : undefined;
      if (!entry) {
        const run = text.slice(from, i);
        entry = entries.get(run);
        if (!entry) {
          entry = { run, digits: false, value: '', rank: texts.length };
          entries.set(run, entry);
          texts.push(entry);
        }
        lastOfLength.set(i - from, entry);
      }
      push(-(entry.rank + 1));
    }
  }
  starts[names.length] = count;
  // The distinct number keys in order; a run's rank among them is found by bisection.
  const digits = new Float64Array(digitRuns);
  let k = 0;
  for (let i = 0; i < count; i += 1) if (runs[i]! >= 0) digits[k++] = runs[i]!;
  digits.sort();
  let distinct = 0;
  for (let i = 0; i < digits.length; i += 1) if (i === 0 || digits[i] !== digits[i - 1]) digits[distinct++] = digits[i]!;
  const byIndex = texts.slice();
  const order = texts.slice().sort((x, y) => collator.compare(x.run, y.run));
  let r = 0;
  const rankTexts = (list: RunEntry[]) =>
    list.forEach((entry, i) => {
      if (!(i > 0 && collator.compare(list[i - 1]!.run, entry.run) === 0)) r += 1;
      entry.rank = r;
    });
  // Digits collate as one block among other characters.
  rankTexts(order.filter((t) => collator.compare(t.run, '0') < 0));
  const digitBase = r;
  r += distinct;
  rankTexts(order.filter((t) => collator.compare(t.run, '0') >= 0));
  const ranks = new Int32Array(count);
  for (let i = 0; i < count; i += 1) {
    const v = runs[i]!;
    if (v < 0) {
      ranks[i] = byIndex[-v - 1]!.rank;
      continue;
    }
    let lo = 0;
    let hi = distinct - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (digits[mid]! < v) lo = mid + 1;
      else hi = mid;
    }
    ranks[i] = digitBase + 1 + lo;
  }
  return packKeys(ranks, starts, names.length, r);
}

/** Packs the leading ranks of each name into `primary`; ranks run 1..`top`. */
function packKeys(ranks: Int32Array, starts: Int32Array, count: number, top: number): NaturalKeys {
  // 0 stands for "no run here", so a shorter name comes first.
  const base = top + 1;
  const packed = Math.max(1, Math.floor((53 * Math.LN2) / Math.log(base) - 1e-9));
  const primary = new Float64Array(count);
  for (let i = 0; i < count; i += 1) {
    const from = starts[i]!;
    const to = starts[i + 1]!;
    let p = 0;
    for (let k = 0; k < packed; k += 1) p = p * base + (from + k < to ? ranks[from + k]! : 0);
    primary[i] = p;
  }
  return { primary, ranks, start: starts, packed };
}

function keysByEntries(names: readonly string[]): NaturalKeys {
  // One entry per distinct run; names refer to entries, so nothing is looked up twice.
  const entries = new Map<string, RunEntry>();
  const starts = new Int32Array(names.length + 1);
  const refs: RunEntry[] = [];
  names.forEach((name, i) => {
    starts[i] = refs.length;
    for (const run of cutRuns(name)) {
      let entry = entries.get(run);
      if (!entry) {
        const first = run.charCodeAt(0);
        const digits = (first >= 0x30 && first <= 0x39) || (first >= 0x80 && DIGIT.test(run));
        const value = digits ? asciiDigits(run).replace(/^0+/, '') : '';
        entry = { run, digits, value, rank: 0 };
        entries.set(run, entry);
      }
      refs.push(entry);
    }
  });
  starts[names.length] = refs.length;
  const texts: RunEntry[] = [];
  const numbers: RunEntry[] = [];
  for (const entry of entries.values()) (entry.digits ? numbers : texts).push(entry);
  texts.sort((x, y) => collator.compare(x.run, y.run));
  numbers.sort(compareNumberEntries);
  let r = 0;
  const assign = (list: RunEntry[], same: (a: RunEntry, b: RunEntry) => boolean) =>
    list.forEach((entry, i) => {
      if (!(i > 0 && same(list[i - 1]!, entry))) r += 1;
      entry.rank = r;
    });
  const sameText = (a: RunEntry, b: RunEntry) => collator.compare(a.run, b.run) === 0;
  // Digits collate as one block among other characters.
  assign(texts.filter((t) => collator.compare(t.run, '0') < 0), sameText);
  assign(numbers, (a, b) => compareNumberEntries(a, b) === 0);
  assign(texts.filter((t) => collator.compare(t.run, '0') >= 0), sameText);
  const ranks = new Int32Array(refs.length);
  for (let k = 0; k < refs.length; k += 1) ranks[k] = refs[k]!.rank;
  return packKeys(ranks, starts, names.length, r);
}

/** Compares names i and j of `naturalSortKeys` beyond the runs that `primary` holds. */
export function compareNaturalAt(keys: NaturalKeys, i: number, j: number): number {
  const { ranks, start, packed } = keys;
  const a0 = start[i]!;
  const b0 = start[j]!;
  const la = start[i + 1]! - a0;
  const lb = start[j + 1]! - b0;
  const n = Math.min(la, lb);
  for (let k = packed; k < n; k += 1) {
    const d = ranks[a0 + k]! - ranks[b0 + k]!;
    if (d !== 0) return d;
  }
  return la - lb;
}
