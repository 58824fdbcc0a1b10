// Reading a long reply where it stands: the members of a JSON object given as UTF-8 bytes
// are found by walking its structure once, and each member's value is read only when it is
// asked for. A filter reply for 100,000 files is about 11 MB; reading it whole into objects
// costs the page's thread longer than the rest of applying a view style.
//
//   const members = indexMembers(bytes, sentItems);   // id → place
//   const value = readMember(bytes, members.get(id)!);

const kQuote = 0x22;
const kBackslash = 0x5c;
const kDecoder = new TextDecoder();

// What the start of a member's value says of its visibility: the filter's answers are
// written with "visible" first, so most need not be read to know which rows are shown.
export const kHidden = 0;
export const kShown = 1;
export const kUnread = 2;
const kVisibleKey = [...'{"visible":'].map((c) => c.charCodeAt(0));

/** A member's place: where its value starts, times four, plus what the start said (`kShown` …). */
export function seenAt(place: number): number {
  return place % 4;
}

function replyFault(at: number): Error {
  return new Error(`reply is not a JSON object (at byte ${at})`);
}

function skipSpace(bytes: Uint8Array, at: number): number {
  for (;;) {
    const c = bytes[at];
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return at;
    at += 1;
  }
}

// Whether the last string `closingQuote` went over had an escape in it.
let escaped = false;

/** The index of the closing quote of the string whose opening quote is at `at`. */
function closingQuote(bytes: Uint8Array, at: number): number {
  const n = bytes.length;
  let i = at + 1;
  escaped = false;
  while (i < n) {
    const c = bytes[i];
    if (c === kQuote) return i;
    if (c === kBackslash) {
      escaped = true;
      i += 2;
    } else {
      i += 1;
    }
  }
  throw replyFault(at);
}

/** Just past the value that starts at `at`: its brackets matched, its strings skipped. */
function valueEnd(bytes: Uint8Array, at: number): number {
  const n = bytes.length;
  const first = bytes[at];
  if (first === kQuote) return closingQuote(bytes, at) + 1;
  let i = at;
  if (first === 0x7b || first === 0x5b) {
    let depth = 0;
    while (i < n) {
      const c = bytes[i]!;
      if (c === kQuote) {
        i += 1;
        while (i < n) {
          const d = bytes[i];
          if (d === kQuote) break;
          i += d === kBackslash ? 2 : 1;
        }
      } else if (c === 0x7b || c === 0x5b) {
        depth += 1;
      } else if ((c === 0x7d || c === 0x5d) && --depth === 0) {
        return i + 1;
      }
      i += 1;
    }
    throw replyFault(at);
  }
  while (i < n) {
    const c = bytes[i]!;
    if (c === 0x2c || c === 0x7d || c === 0x5d || c <= 0x20) break;
    i += 1;
  }
  if (i === at) throw replyFault(at);
  return i;
}

function whatStartSays(bytes: Uint8Array, at: number): number {
  for (let k = 0; k < kVisibleKey.length; k += 1) if (bytes[at + k] !== kVisibleKey[k]) return kUnread;
  // A value that is not JSON fails when it is read; the literals need no further check here.
  const c = bytes[at + kVisibleKey.length];
  return c === 0x74 ? kShown : c === 0x66 ? kHidden : kUnread;
}

/** Whether the key between `at` (its opening quote) and `quote` is `id`, compared byte by byte. */
function keyIs(bytes: Uint8Array, at: number, quote: number, id: string): boolean {
  if (escaped || id.length !== quote - at - 1) return false;
  for (let k = 0; k < id.length; k += 1) {
    const c = id.charCodeAt(k);
    if (c >= 0x80 || bytes[at + 1 + k] !== c) return false;
  }
  return true;
}

/**
 * The members of the JSON object in `bytes` by key, each with its place (see `seenAt`). A
 * repeated key keeps its first place and its last value, as reading the object would.
 * `expected`: the keys the object is likely to have, in order; a key that is the one
 * expected at its position is taken from there instead of being decoded from the bytes.
 * `into` and `base`: the members of objects read before, whose bytes come first in one run
 * of places `base` bytes long. Throws when the bytes are not one object.
 */
export function indexMembers(
  bytes: Uint8Array,
  expected?: readonly { id: string }[],
  into = new Map<string, number>(),
  base = 0,
): Map<string, number> {
  const members = into;
  let at = skipSpace(bytes, 0);
  if (bytes[at] !== 0x7b) throw replyFault(at);
  at = skipSpace(bytes, at + 1);
  if (bytes[at] !== 0x7d) {
    for (let position = 0; ; position += 1) {
      if (bytes[at] !== kQuote) throw replyFault(at);
      const quote = closingQuote(bytes, at);
      const likely = expected?.[position]?.id;
      let key: string;
      if (likely !== undefined && keyIs(bytes, at, quote, likely)) {
        key = likely;
      } else {
        const text = kDecoder.decode(bytes.subarray(at, quote + 1));
        key = escaped ? (JSON.parse(text) as string) : text.slice(1, -1);
      }
      at = skipSpace(bytes, quote + 1);
      if (bytes[at] !== 0x3a) throw replyFault(at);
      at = skipSpace(bytes, at + 1);
      const end = valueEnd(bytes, at);
      members.set(key, (base + at) * 4 + whatStartSays(bytes, at));
      at = skipSpace(bytes, end);
      const c = bytes[at];
      if (c === 0x2c) {
        at = skipSpace(bytes, at + 1);
        continue;
      }
      if (c !== 0x7d) throw replyFault(at);
      break;
    }
  }
  if (skipSpace(bytes, at + 1) !== bytes.length) throw replyFault(at + 1);
  return members;
}

/** The value of the member at `place`, read whole. Throws when it is not JSON. */
export function readMember(bytes: Uint8Array, place: number): unknown {
  const start = Math.floor(place / 4);
  return JSON.parse(kDecoder.decode(bytes.subarray(start, valueEnd(bytes, start))));
}
