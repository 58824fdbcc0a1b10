// The page's copy of the name-search grammar, so that typing in the search box filters
// the list without a command call: words are ANDed, "OR" separates alternatives, "NOT" or
// a leading "-" negates the next term, quotes make a phrase, "*" is a wildcard, and names
// compare in lower case as substrings.

interface Token {
  text: string;
  quoted: boolean;
}

interface Term {
  text: string;
  negated: boolean;
  pattern: RegExp | null;
}

const kSeparators = new Set([' ', '\t', '\u3000', '\n', '\r']);
const kQuotes = new Set(['"', '\u201C', '\u201D']);

function tokenize(text: string): Token[] {
  const chars = Array.from(text);
  const tokens: Token[] = [];
  let i = 0;
  while (i < chars.length) {
    const c = chars[i]!;
    if (kSeparators.has(c)) {
      i += 1;
    } else if (kQuotes.has(c)) {
      let end = i + 1;
      while (end < chars.length && !kQuotes.has(chars[end]!)) end += 1;
      const phrase = chars.slice(i + 1, end).join('').trim();
      if (phrase !== '') tokens.push({ text: phrase, quoted: true });
      i = end + 1;
    } else {
      let end = i;
      while (end < chars.length && !kSeparators.has(chars[end]!) && !kQuotes.has(chars[end]!)) end += 1;
      tokens.push({ text: chars.slice(i, end).join(''), quoted: false });
      i = end;
    }
  }
  return tokens;
}

function wildcardPattern(text: string): RegExp | null {
  try {
    return new RegExp(text.replace(/[\\.+?^${}()|[\]]/g, '\\$&').replace(/\*/g, '.*'), 'u');
  } catch {
    return null;
  }
}

function term(text: string, negated: boolean): Term {
  const lower = text.toLowerCase();
  return { text: lower, negated, pattern: lower.includes('*') ? wildcardPattern(lower) : null };
}

/** The groups of ANDed terms; an empty list matches every name. */
export function parseSearchQuery(searchText: string): Term[][] {
  const trimmed = searchText.trim();
  if (trimmed === '') return [];
  const groups: Term[][] = [];
  let group: Term[] = [];
  let negate = false;
  for (const token of tokenize(trimmed)) {
    if (!token.quoted && token.text === 'AND') continue;
    if (!token.quoted && token.text === 'OR') {
      if (group.length > 0) groups.push(group);
      group = [];
      continue;
    }
    if (!token.quoted && token.text === 'NOT') {
      negate = true;
      continue;
    }
    if (!token.quoted && token.text.startsWith('-') && token.text.length > 1) {
      group.push(term(token.text.slice(1), true));
    } else {
      group.push(term(token.text, negate));
    }
    negate = false;
  }
  if (group.length > 0) groups.push(group);
  return groups;
}

function termMatches(t: Term, lowerName: string): boolean {
  const found = t.pattern ? t.pattern.test(lowerName) : lowerName.includes(t.text);
  return found !== t.negated;
}

export function queryMatches(groups: readonly Term[][], name: string): boolean {
  if (groups.length === 0) return true;
  const lower = name.toLowerCase();
  return groups.some((group) => group.every((t) => termMatches(t, lower)));
}

export function matchesSearchText(name: string, searchText: string): boolean {
  return queryMatches(parseSearchQuery(searchText), name);
}
