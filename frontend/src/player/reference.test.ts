// The reference: a copy that later changes of its row do not reach, and the recent list.
import { describe, expect, it } from 'vitest';
import type { ListRow } from '../filelist/types';
import { referenceSnapshot, withRecentReference } from './reference';

describe('reference', () => {
  it('is a deep copy under a reference id, also of its peaks', () => {
    const row = {
      id: 'r1', name: 'a.wav', file: new File([], 'a.wav'), size: 1, lastModified: 2, fullPath: '/a.wav', gain: 1, initialGain: null, status: 'ready',
      audioInfo: { channels: 2, waveform: { channels: [{ min: Float32Array.of(-0.5), max: Float32Array.of(0.5) }] } },
    } as unknown as ListRow;
    const snap = referenceSnapshot(row);
    row.gain = 3;
    (row.audioInfo!.waveform!.channels[0]!.max as Float32Array)[0] = 1;
    expect(snap.id).toBe('__reference__r1');
    expect(snap.gain).toBe(1);
    expect(snap.audioInfo!.waveform!.channels[0]!.max[0]).toBe(0.5);
    expect(referenceSnapshot(snap).id).toBe('__reference__r1');
  });

  it('keeps recent references unique by path, newest first, ten at most', () => {
    let items = Array.from({ length: 10 }, (_, i) => ({ path: `/p${i}`, name: `p${i}` }));
    items = withRecentReference(items, '/p5', 'again');
    expect(items[0]).toEqual({ path: '/p5', name: 'again' });
    expect(items.filter((i) => i.path === '/p5')).toHaveLength(1);
    items = withRecentReference(items, '/new', 'new');
    expect(items).toHaveLength(10);
    expect(items.map((i) => i.path)).not.toContain('/p9');
  });
});
