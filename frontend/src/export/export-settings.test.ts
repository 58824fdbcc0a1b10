import { describe, expect, it } from 'vitest';

import { readExportSettings } from './export-settings';

describe('readExportSettings', () => {
  it('answers nothing while neither a folder nor a policy was saved, whatever else is set', () => {
    expect(readExportSettings({ outputDir: '', conflictPolicy: '', exportChangedOnly: true, formatSettings: { format: 'mp3' } })).toBeNull();
    expect(readExportSettings(undefined)).toBeNull();
  });

  it('completes a partial or hand-edited section with the defaults', () => {
    expect(
      readExportSettings({
        outputDir: '/out',
        formatSettings: { format: 'nonsense', channels: 2, sampleRate: 'x' },
        advancedOptions: { filenamePrefix: 'a/b:c', metadataStrip: { tags: true } },
      }),
    ).toEqual({
      outputDir: '/out',
      conflictPolicy: 'rename',
      formatSettings: { format: 'original', channels: 2, bitDepth: null, bitRate: null, sampleRate: null },
      exportChangedOnly: false,
      advancedOptions: {
        preserveHierarchy: false,
        filenamePrefix: 'abc',
        filenameSuffix: '',
        metadataStrip: { ixml: false, bwf: false, tags: true, markers: false, other: false },
      },
      advancedOptionsExpanded: false,
    });
  });

  it('keeps a saved policy and choices', () => {
    const saved = readExportSettings({ conflictPolicy: 'overwrite', exportChangedOnly: true, advancedOptionsExpanded: true, formatSettings: { format: 'flac', bitDepth: '24' } });
    expect(saved).toMatchObject({ outputDir: '', conflictPolicy: 'overwrite', exportChangedOnly: true, advancedOptionsExpanded: true, formatSettings: { format: 'flac', bitDepth: '24' } });
  });
});
