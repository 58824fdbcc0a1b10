import { describe, expect, it } from 'vitest';
import { neutralAnomalyInfo } from '../analysis/two-phase';
import { compareNatural } from '../app/natural-sort';
import { nextSortState, sortRows, type SortKey } from './sorting';
import type { AudioInfo, ListRow } from './types';

const sign = (n: number) => Math.sign(n);

describe('compareNatural', () => {
  it.each([
    ['numbers by value', 'a2', 'a10', -1],
    ['letters without case', 'A1', 'a1', 0],
    ['Mix equals mix', 'Mix', 'mix', 0],
    ['shorter digit run first on equal values', 'a1', 'a01', -1],
    ['accent after the plain letter', 'a10', 'ä1', -1],
    ['full-width digits by value', 'take２', 'take１０', -1],
    ['full-width and ASCII of one value: shorter run first', 'take１０', 'take10', 0],
    ['long digit runs do not round', 'x123456789012345678901', 'x123456789012345678902', -1],
    ['leading zeros on a longer run', 'a007', 'a10', -1],
    ['fewer runs first', 'track', 'track1', -1],
  ])('%s: %s vs %s', (_why, a, b, expected) => {
    expect(sign(compareNatural(a, b))).toBe(expected);
    expect(sign(compareNatural(b, a))).toBe(-expected || 0);
  });

  it('orders a mixed list as a user reads it', () => {
    const names = ['a10', 'ä1', 'a2', 'A1', 'a01', 'a１', 'b', 'a'];
    expect([...names].sort(compareNatural)).toEqual(['a', 'A1', 'a１', 'a01', 'a2', 'a10', 'ä1', 'b']);
  });
});

function info(over: Partial<AudioInfo> = {}): AudioInfo {
  return {
    fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 1, encoding: 'pcm', totalSamples: 48000,
    dataStartOffset: 44, channelMask: null, metadata: null, bitRate: null, lufs: -20, truePeak: -1, samplePeak: -1.5,
    anomalyInfo: neutralAnomalyInfo(), ...over,
  };
}

function row(name: string, over: Partial<ListRow> = {}): ListRow {
  return { id: name, file: new File([], name), name, size: 0, lastModified: 0, fullPath: `/m/${name}`, gain: 0, initialGain: null, status: 'ready', ...over };
}

const names = (rows: ListRow[]) => rows.map((r) => r.name);

describe('sortRows', () => {
  it('puts rows without a value last in both directions and reverses only the others', () => {
    const rows = [row('p1'), row('loud', { audioInfo: info({ lufs: -10 }) }), row('p2', { audioInfo: info({ lufs: null }) }), row('quiet', { audioInfo: info({ lufs: -30 }) })];
    const desc = sortRows(rows, { column: 'lufs', direction: 'desc' });
    expect(names(desc)).toEqual(['loud', 'quiet', 'p1', 'p2']);
    expect(names(sortRows(desc, { column: 'lufs', direction: 'asc' }))).toEqual(['quiet', 'loud', 'p1', 'p2']);
  });

  it('compares loudness with the gain added', () => {
    const rows = [row('a', { audioInfo: info({ lufs: -20 }), gain: 0 }), row('b', { audioInfo: info({ lufs: -25 }), gain: 8 })];
    expect(names(sortRows(rows, { column: 'lufs', direction: 'desc' }))).toEqual(['b', 'a']);
  });

  it.each<[string, SortKey, ListRow[], string[]]>([
    ['24-bit between 16-bit and 24-bit float', 'bitDepth',
      [row('f', { audioInfo: info({ bitDepth: 24, encoding: 'Float' }) }), row('i16', { audioInfo: info({ bitDepth: 16 }) }), row('i24', { audioInfo: info({ bitDepth: 24 }) })],
      ['f', 'i24', 'i16']],
    ['silence flag from either end', 'hasSilence',
      [row('none', { audioInfo: info() }), row('end', { audioInfo: info({ anomalyInfo: { ...neutralAnomalyInfo(), summary: { ...neutralAnomalyInfo().summary, silenceEndMs: 5 } } }) })],
      ['end', 'none']],
    ['size of rows added by path counts as 0', 'size', [row('small', { size: 10 }), row('big', { size: 99 })], ['big', 'small']],
  ])('%s', (_why, key, rows, expected) => {
    expect(names(sortRows(rows, { column: key, direction: 'desc' }))).toEqual(expected);
  });

  it('is stable for equal values and sorts names naturally', () => {
    const rows = ['t10', 'T2', 't2', 't１'].map((n) => row(n));
    expect(names(sortRows(rows, { column: 'name', direction: 'asc' }))).toEqual(['t１', 'T2', 't2', 't10']);
    expect(names(sortRows(rows, { column: 'name', direction: 'desc' }))).toEqual(['t10', 'T2', 't2', 't１']);
  });

  it.each([
    ['any names', ['take', 'Take', 'täke', ' ', '-', '_', '0', '01', '1', '２', '10', '007', '99999999999999999999', 'mix', '.wav', 'a', 'B']],
    // ASCII names whose numbers stay short take the quicker road.
    ['ASCII names with short numbers', ['take', 'Take', ' ', '-', '_', '~', '0', '01', '1', '9', '10', '007', '999', '000', 'mix', '.wav', 'a', 'B']],
    // Equal values of over 15 digits spelt with more or fewer zeros.
    ['long numbers', ['0', '00', '9', '99999999999999', '00000000000000', ' ', 'a']],
  ])('sorts many names by keys exactly as the pairwise comparison orders them: %s', (_what, parts) => {
    let seed = 7;
    const pick = () => parts[(seed = (seed * 1103515245 + 12345) % 2147483648) % parts.length]!;
    const many = Array.from({ length: 400 }, () => row(`${pick()}${pick()}${pick()}${pick()}`));
    const pairwise = [...many].sort((a, b) => compareNatural(a.name, b.name));
    expect(names(sortRows(many, { column: 'name', direction: 'asc' }))).toEqual(names(pairwise));
    const reversed = [...many].sort((a, b) => compareNatural(b.name, a.name));
    expect(names(sortRows(many, { column: 'name', direction: 'desc' }))).toEqual(names(reversed));
  });

  it('flips a column and starts a new one with its own first direction', () => {
    expect(nextSortState({ column: 'name', direction: 'asc' }, 'name')).toEqual({ column: 'name', direction: 'desc' });
    expect(nextSortState({ column: 'name', direction: 'asc' }, 'gain')).toEqual({ column: 'gain', direction: 'desc' });
    expect(nextSortState(null, 'format')).toEqual({ column: 'format', direction: 'asc' });
  });
});
