import { describe, expect, it } from 'vitest';

import type { ListRow } from '../filelist/types';
import { exportRowsOf, smartExportRows } from './list-hook';

const row = (id: string, extra: Partial<ListRow> = {}): ListRow =>
  ({ id, name: `${id}.wav`, fullPath: `/m/${id}.wav`, gain: -1, status: 'ready', ...extra }) as ListRow;

describe('the list rows handed to the export dialog', () => {
  it.each([
    ['the selected visible rows', ['a', 'c'], ['a', 'c']],
    ['every visible row when none is selected', [], ['a', 'b', 'c']],
    ['every visible row when only hidden rows are selected', ['hidden'], ['a', 'b', 'c']],
  ])('smart export takes %s', (_name, selected, expected) => {
    expect(smartExportRows([row('a'), row('b'), row('c')], new Set(selected)).map((r) => r.id)).toEqual(expected);
  });

  it('carries the header values, and none for a row not yet read', () => {
    const info = { channels: 2, bitDepth: 24, encoding: 'pcm', sampleRate: 48000, bitRate: 2304, duration: 3.5 };
    const [read, unread] = exportRowsOf([row('a', { audioInfo: info as NonNullable<ListRow['audioInfo']> }), row('b', { fullPath: null })]);
    expect(read).toEqual({ id: 'a', name: 'a.wav', path: '/m/a.wav', audio: info, gain: -1 });
    expect(unread).toEqual({ id: 'b', name: 'b.wav', path: '', audio: null, gain: -1 });
  });
});
