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
const RUNS = /\p{Nd}+|\P{Nd}+/gu;
const DIGIT = /^\p{Nd}/u;

/** The digits of a run as ASCII, so that "１２" and "12" are the same number. */
function asciiDigits(run: string): string {
  if (/^[0-9]+$/.test(run)) return run;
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
  return name.toLowerCase().match(RUNS) ?? [];
}

export function compareNatural(a: string, b: string): number {
  return compareNaturalKeys(runsOf(a), runsOf(b));
}

/** Sort keys for many names at once: cutting each name once keeps a 100,000-row sort fast. */
export function naturalKey(name: string): string[] {
  return runsOf(name);
}

export function compareNaturalKeys(ra: readonly string[], rb: readonly string[]): number {
  const n = Math.min(ra.length, rb.length);
  for (let i = 0; i < n; i += 1) {
    const x = ra[i]!;
    const y = rb[i]!;
    if (x === y) continue;
    const c = DIGIT.test(x) && DIGIT.test(y) ? compareNumberRuns(x, y) : collator.compare(x, y);
    if (c !== 0) return c;
  }
  return ra.length - rb.length;
}
