import { describe, expect, it, vi } from 'vitest';
import { droppedTree, type Tree } from './testing/drop-fixture';
import { collectDroppedAudioFiles, sortDroppedFiles, type DroppedFile } from './utils';

function collect(transfer: DataTransfer, recursive: boolean): Promise<string[]> {
  return new Promise((resolve) => {
    const found: DroppedFile[] = [];
    collectDroppedAudioFiles(transfer, recursive, (f) => found.push(f), () => resolve(sortDroppedFiles(found).map((f) => f.sortKey)));
  });
}

describe('collectDroppedAudioFiles', () => {
  const tree: Tree = {
    'take10.wav': null,
    'take2.WAV': null,
    'notes.txt': null,
    '._take3.wav': null,
    sub: { 'deep.flac': null, 'unreadable.mp3': 'fails' },
  };

  it('takes only a folder’s own audio files unless the drop is recursive, in natural order', async () => {
    expect(await collect(droppedTree({ album: tree }), false)).toEqual(['take2.WAV', 'take10.wav']);
    expect(await collect(droppedTree({ album: tree }), true)).toEqual(['deep.flac', 'take2.WAV', 'take10.wav']);
  });

  it('reports what it found before a folder that cannot be read, then finishes', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await collect(droppedTree({ 'a.wav': null, broken: 'unreadable-folder' }), true)).toEqual(['a.wav']);
    expect(error).toHaveBeenCalledWith('[DropHandler] processEntriesAsync failed:', expect.anything());
    error.mockRestore();
  });
});
