import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { matchesSearchText } from './search';

// The back end's case table: "matches" is its answer, "pageMatches" the page's where
// the page's copy differs (white space other than the five separators belongs to a
// word here, and the string trim also removes a byte-order mark).
interface SearchCase {
  search: string;
  name: string;
  matches: boolean;
  pageMatches?: boolean;
  why: string;
}

const cases = JSON.parse(
  readFileSync(resolve(import.meta.dirname, '../../../audio-core/tests/evaluator/name_search_cases.json'), 'utf8'),
) as SearchCase[];

describe('page search grammar', () => {
  it('answers the shared case table as the back end does, apart from its listed differences', () => {
    expect(cases.length).toBeGreaterThan(0);
    for (const c of cases) {
      expect.soft(matchesSearchText(c.name, c.search), `${c.why}: ‹${c.search}› on ‹${c.name}›`).toBe(c.pageMatches ?? c.matches);
    }
  });
});
