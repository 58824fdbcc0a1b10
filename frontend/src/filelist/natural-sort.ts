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
  /** Digit runs: the value as ASCII digits without leading zeros, and as a number when exact. */
  value: string;
  num: number;
  rank: number;
}

function compareNumberEntries(x: RunEntry, y: RunEntry): number {
  if (x.value.length !== y.value.length) return x.value.length - y.value.length;
  if (x.num !== y.num) return Number.isNaN(x.num) ? (x.value < y.value ? -1 : 1) : x.num - y.num;
  if (Number.isNaN(x.num) && x.value !== y.value) return x.value < y.value ? -1 : 1;
  return x.run.length - y.run.length;
}

export function naturalSortKeys(names: readonly string[]): NaturalKeys {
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
        entry = { run, digits, value, num: digits && value.length <= 15 ? Number(value) : NaN, rank: 0 };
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
  // Ranks run 1..r, and 0 stands for "no run here", so a shorter name comes first.
  const base = r + 1;
  const packed = Math.max(1, Math.floor((53 * Math.LN2) / Math.log(base) - 1e-9));
  const ranks = new Int32Array(refs.length);
  for (let k = 0; k < refs.length; k += 1) ranks[k] = refs[k]!.rank;
  const primary = new Float64Array(names.length);
  for (let i = 0; i < names.length; i += 1) {
    const from = starts[i]!;
    const to = starts[i + 1]!;
    let p = 0;
    for (let k = 0; k < packed; k += 1) p = p * base + (from + k < to ? ranks[from + k]! : 0);
    primary[i] = p;
  }
  return { primary, ranks, start: starts, packed };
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
