import { describe, expect, it } from 'vitest';
import { matchesSearchText } from './search';

describe('page search grammar', () => {
  it('matches names as the back end does', () => {
    const cases: Array<[string, string, boolean]> = [
      ['', 'anything', true],
      [' \u3000 ', 'anything', true],
      ['OR', 'x', true],
      ['AND NOT', 'x', true],
      ['foo bar', 'foo.wav', false],
      ['foo bar', 'bar foo.wav', true],
      ['foo OR bar', 'bar.wav', true],
      ['foo -bar', 'foo bar', false],
      ['foo NOT bar', 'foo baz', true],
      ['-', 'a-b', true],
      ['-', 'ab', false],
      ['NOT -bar', 'bar', false],
      ['NOT OR bar', 'bar', false],
      ['NOT OR bar', 'baz', true],
      ['a OR OR b', 'b', true],
      ['\u201Cmy song\u201D', 'My Song.wav', true],
      ['"my song"', 'my-song', false],
      ['"my song', 'xx my song', true],
      ['Or', 'door', true],
      ['A*C', 'xabcx.wav', true],
      ['*.wav', 'take.wav.bak', true],
      ['(1)', 'take (1).wav', true],
      ['(1', 'take (1.wav', true],
      ['[*', 'a[b', true],
      ['ABC', 'abc.WAV', true],
      ['a\u00A0b', 'a b', false],
    ];
    for (const [search, name, want] of cases) expect(matchesSearchText(name, search), `${search} / ${name}`).toBe(want);
  });
});
