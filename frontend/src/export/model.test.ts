import { describe, expect, it } from 'vitest';

import {
  aacOutputBitRate,
  buildEntries,
  buildExportRequest,
  buildOutputFilename,
  commonParentFolder,
  decodeCommandError,
  defaultAdvancedOptions,
  defaultFormatSettings,
  defaultMaxConcurrent,
  formatDuration,
  hasChanges,
  mp3Output,
  predictOutput,
  relativeSubfolder,
  resolveOutputClashes,
  sanitizeFilenameAffix,
  vorbisOutputBitRate,
  type ExportFileEntry,
  type ExportSourceRow,
  type FormatSettings,
} from './model';

function entry(name: string, audio: Partial<NonNullable<ExportSourceRow['audio']>> = {}, gain = 0): ExportFileEntry {
  const [built] = buildEntries([
    {
      id: name,
      name,
      path: `/music/${name}`,
      audio: { channels: 2, bitDepth: 16, encoding: 'pcm', sampleRate: 44100, bitRate: 1411, duration: 1, ...audio },
      gain,
    },
  ]);
  return built!;
}

const settings = (s: Partial<FormatSettings>): FormatSettings => ({ ...defaultFormatSettings(), ...s });

describe('predictOutput', () => {
  it.each([
    ['an MP3 source kept as it is is encoded again at the default', entry('a.mp3', { encoding: 'mp3', bitDepth: 0, bitRate: 128 }), {}, { format: 'MP3', bitDepth: '-', bitRate: '192' }],
    ['WAV to MP3 without a bit rate takes the default', entry('a.wav'), { format: 'mp3' }, { format: 'MP3', bitDepth: '-', bitRate: '192' }],
    ['an Ogg source to MP3 without a bit rate takes the default', entry('a.ogg', { encoding: 'vorbis', bitDepth: 0, bitRate: 126 }), { format: 'mp3' }, { bitRate: '192' }],
    ['22,050 Hz to MP3 cannot go above 160', entry('a.wav', { sampleRate: 22050 }), { format: 'mp3' }, { bitRate: '160', sampleRate: 22050 }],
    ['a 24-bit WAV to FLAC keeps 24', entry('a.wav', { bitDepth: 24 }), { format: 'flac' }, { bitDepth: '24', bitRate: '1411' }],
    ['a 32f WAV to FLAC drops to 24', entry('a.wav', { bitDepth: 32, encoding: 'float' }), { format: 'flac' }, { bitDepth: '24' }],
    ['a 64f WAV to WAV stays 64f', entry('a.wav', { bitDepth: 64, encoding: 'float' }), { format: 'wav' }, { bitDepth: '64f' }],
    ['six channels to MP3 become two', entry('a.wav', { channels: 6 }), { format: 'mp3' }, { channels: 2 }],
    ['96 kHz to MP3 is clamped to 48 kHz', entry('a.wav'), { format: 'mp3', sampleRate: 96000 }, { sampleRate: 48000 }],
    ['an AIFC source has no row: its own depth, whatever is asked', entry('a.aifc', { bitDepth: 24 }), { bitDepth: '8', channels: 12 }, { format: 'AIFF', bitDepth: '24', channels: 12 }],
    ['WAV to M4A without a bit rate takes the AAC default', entry('a.wav'), { format: 'm4a' }, { bitRate: '128' }],
    ['an M4A source kept as it is is encoded again at the AAC default', entry('a.m4a', { encoding: 'aac', bitDepth: 0, bitRate: 256 }), {}, { format: 'M4A', bitRate: '128' }],
    ['WAV to AAC at a chosen bit rate', entry('a.wav'), { format: 'aac', bitRate: 256 }, { bitRate: '256' }],
    ['WAV to Ogg without a bit rate: the default quality\'s nominal rate', entry('a.wav'), { format: 'ogg' }, { bitRate: '160' }],
    ['WAV to Ogg at a chosen bit rate', entry('a.wav'), { format: 'ogg', bitRate: 96 }, { bitRate: '96' }],
    ['a 24-bit 48 kHz WAV written as 16-bit 44.1 kHz shows the rate written', entry('a.wav', { bitDepth: 24, sampleRate: 48000, bitRate: 2304 }), { format: 'wav', bitDepth: '16', sampleRate: 44100 }, { bitDepth: '16', bitRate: '1411', sampleRate: 44100 }],
    ['a stereo WAV written as mono halves the rate', entry('a.wav'), { channels: 1 }, { channels: 1, bitRate: '706' }],
    ['a FLAC source kept as it is shows its own rate', entry('a.flac', { encoding: 'flac', bitRate: 870 }), {}, { format: 'FLAC', bitDepth: '16', bitRate: '870' }],
    ['a 6-channel WAV to MP3 is predicted stereo', entry('a.wav', { channels: 6, bitRate: 4234 }), { format: 'mp3' }, { channels: 2, bitRate: '192' }],
    ['an MP3 source to WAV gets a PCM bit rate', entry('a.mp3', { encoding: 'mp3', bitDepth: 0, bitRate: 128 }), { format: 'wav' }, { bitDepth: '16', bitRate: '1411' }],
  ])('%s', (_name, e, s, expected) => {
    expect(predictOutput(e, settings(s as Partial<FormatSettings>))).toMatchObject(expected);
  });

  it('tells changed files from unchanged ones, gain included', () => {
    expect(hasChanges(entry('a.wav'), defaultFormatSettings())).toBe(false);
    expect(hasChanges(entry('a.wav', {}, -1.5), defaultFormatSettings())).toBe(true);
    expect(hasChanges(entry('a.wav'), settings({ sampleRate: 48000 }))).toBe(true);
    expect(hasChanges(entry('a.wav'), settings({ format: 'wav', bitDepth: '16' }))).toBe(false);
  });
});

describe('mp3Output', () => {
  // The same cases as the encoder's own table: what LAME writes for these.
  it.each([
    [null, 44100, 2, 192, 44100],
    [null, 22050, 2, 160, 22050],
    [null, 8000, 1, 64, 8000],
    [320, 48000, 2, 320, 48000],
    [64, 44100, 2, 64, 24000],
    [96, 48000, 2, 96, 32000],
    [64, 44100, 1, 64, 44100],
    [128, 11025, 2, 64, 11025],
    [150, 16000, 2, 144, 16000],
    [144, 32000, 1, 128, 32000],
    [192, 96000, 2, 192, 48000],
    [192, 20000, 1, 160, 22050],
  ])('%s kbit/s at %d Hz, %d channels: %d kbit/s at %d Hz', (asked, rate, channels, bitRate, sampleRate) => {
    expect(mp3Output(asked, rate, channels)).toEqual({ bitRate, sampleRate });
  });
});

// The same cases as the encoders' own tables (what the written files announce).
describe('aacOutputBitRate', () => {
  it.each([
    [null, 44100, 2, 128],
    [320, 44100, 2, 320],
    [320, 8000, 2, 96],
    [96, 11025, 1, 66],
  ])('%s kbit/s at %d Hz, %d channels: %d kbit/s', (asked, rate, channels, expected) => {
    expect(aacOutputBitRate(asked, rate, channels)).toBe(expected);
  });
});

describe('vorbisOutputBitRate', () => {
  it.each([
    [null, 44100, 2, 160],
    [null, 8000, 1, 28],
    [null, 96000, 2, null],
    [128, 44100, 2, 128],
    [320, 48000, 1, 239],
    [64, 22050, 2, 64],
    [320, 8000, 2, 63],
    [64, 32000, 8, 240],
    [192, 64000, 6, 192],
    [320, 44100, 2, 320],
    [128, 96000, 2, 128],
    [320, 96000, 1, 239],
  ])('%s kbit/s at %d Hz, %d channels: %s kbit/s', (asked, rate, channels, expected) => {
    expect(vorbisOutputBitRate(asked, rate, channels)).toBe(expected);
  });
});

describe('output names', () => {
  it.each([
    ['an inner dot stays', ['take.01.wav', 'mp3', 'wav', 'new_', ''], 'new_take.01.mp3'],
    ['a name without a dot keeps itself as extension', ['README', 'original', 'readme', '', ''], 'README.readme'],
    ['prefix and suffix around the stem', ['a.wav', 'flac', 'wav', 'p-', '-s'], 'p-a-s.flac'],
    ['a trailing dot is not an extension', ['a.', 'wav', 'a.', '', ''], 'a..wav'],
  ])('%s', (_name, args, expected) => {
    expect(buildOutputFilename(...(args as [string, string, string, string, string]))).toBe(expected);
  });

  it('cleans affixes of path characters and keeps 50 characters', () => {
    expect(sanitizeFilenameAffix('a/b:c')).toBe('abc');
    expect(sanitizeFilenameAffix('x'.repeat(60))).toHaveLength(50);
    expect(sanitizeFilenameAffix('..\\*?"<>|')).toBe('..');
  });
});

describe('folder hierarchy', () => {
  it.each([
    [['/a/b/x.wav', '/a/b/c/y.wav'], '/a/b'],
    [['/A/B/x.wav', '/a/b/y.wav'], '/A/B'],
    [['/a/x.wav', '/b/y.wav'], ''],
    [['x.wav', '/a/y.wav'], ''],
    [['C:\\a\\x.wav', 'C:\\a\\b\\y.wav'], 'C:/a'],
  ])('common parent of %j is %j', (paths, expected) => {
    expect(commonParentFolder(paths)).toBe(expected);
  });

  it.each([
    ['/a/b/c/d/x.wav', '/a/b', 'c/d'],
    ['/a/b/x.wav', '/a/b', ''],
    ['/a/bc/x.wav', '/a/b', ''],
    ['/a/b/../x.wav', '/a/b', ''],
    ['/a/b/c/x.wav', '', ''],
  ])('%s below %s is %j', (path, base, expected) => {
    expect(relativeSubfolder(path, base)).toBe(expected);
  });
});

describe('the request for start_export', () => {
  const files = [entry('one.wav'), { ...entry('two.wav', {}, -3), overrideSettings: settings({ format: 'mp3', bitRate: 192 }) }];
  const options = { outputDir: '/out', conflictPolicy: 'rename' as const, globalSettings: settings({ format: 'flac' }), advanced: defaultAdvancedOptions(), maxConcurrent: 3 };

  it('holds every key, with null for each format member left unchanged', () => {
    const request = buildExportRequest(files, options);
    expect(request).toEqual({
      tasks: [
        { fileId: 'one.wav', sourcePath: '/music/one.wav', outputDir: '/out', outputFilename: 'one.flac', format: settings({ format: 'flac' }), gainDb: 0, outputSubdir: '', metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false } },
        { fileId: 'two.wav', sourcePath: '/music/two.wav', outputDir: '/out', outputFilename: 'two.mp3', format: settings({ format: 'mp3', bitRate: 192 }), gainDb: -3, outputSubdir: '', metadataStrip: { ixml: false, bwf: false, tags: false, markers: false, other: false } },
      ],
      conflictPolicy: 'rename',
      maxConcurrent: 3,
    });
  });

  it('gives each file its folder below the common parent when the hierarchy is kept', () => {
    const nested = [entry('a.wav'), { ...entry('b.wav'), fullPath: '/music/live/b.wav' }];
    expect(buildExportRequest(nested, options, '/music').tasks.map((task) => task.outputSubdir)).toEqual(['', 'live']);
  });

  it.each([[undefined, 3], [1, 2], [4, 3], [16, 8]])('runs min(max(2, %s - 1), 8) files at once', (cpus, expected) => {
    expect(defaultMaxConcurrent(cpus)).toBe(expected);
  });
});

describe('outputs that would land on a source or on another output', () => {
  const own = { ...entry('a.wav'), fullPath: '/out/a.wav' };
  const twin = { ...entry('a.wav'), id: 'twin', fullPath: '/elsewhere/a.wav' };
  const third = { ...entry('a.flac'), id: 'third', fullPath: '/out/sub/a.flac' };
  const base = { outputDir: '/out/', conflictPolicy: 'overwrite' as const, globalSettings: defaultFormatSettings(), advanced: defaultAdvancedOptions(), maxConcurrent: 2 };

  it('refuses under "overwrite", naming the rows', () => {
    const { clashes } = resolveOutputClashes(buildExportRequest([own, twin], base));
    expect(clashes).toEqual([
      { fileId: 'a.wav', kind: 'ownSource', otherId: null },
      { fileId: 'twin', kind: 'otherSource', otherId: 'a.wav' },
    ]);
  });

  it('refuses two rows writing one file', () => {
    const request = buildExportRequest([{ ...own, fullPath: '/x/a.wav' }, twin], base);
    expect(resolveOutputClashes(request).clashes).toEqual([{ fileId: 'twin', kind: 'otherOutput', otherId: 'a.wav' }]);
  });

  it('renames under "rename" to names that are free of every source and output', () => {
    const request = buildExportRequest([own, twin, third], { ...base, conflictPolicy: 'rename', globalSettings: settings({ format: 'wav' }) });
    request.tasks[2]!.outputFilename = 'a_1.wav';
    const { request: fixed, clashes } = resolveOutputClashes(request);
    expect(clashes).toEqual([]);
    expect(fixed.tasks.map((task) => task.outputFilename)).toEqual(['a_1.wav', 'a_2.wav', 'a_1_1.wav']);
  });

  it('leaves a clean request alone', () => {
    const request = buildExportRequest([twin], base);
    expect(resolveOutputClashes(request)).toEqual({ request, clashes: [] });
  });
});

describe('decodeCommandError and the small formats', () => {
  it.each([
    ['plain text stays', 'invalid args `request` for command `start_export`: missing field `tasks`', 'invalid args `request` for command `start_export`: missing field `tasks`'],
    ['an unknown code shows itself without a detail', '{"code":"rustError.none.such"}', 'rustError.none.such'],
    ['a code with an empty detail keeps {detail} untouched', '{"code":"x {detail}","detail":""}', 'x {detail}'],
    ['a code with a detail fills it in', '{"code":"x {detail}","detail":"/tmp"}', 'x /tmp'],
    ['JSON without a code stays as text', '{"detail":"d"}', '{"detail":"d"}'],
  ])('%s', (_name, error, expected) => {
    expect(decodeCommandError(error)).toBe(expected);
  });

  it('shows durations as minutes and padded seconds', () => {
    expect([formatDuration(5.25), formatDuration(75), formatDuration(600.04), formatDuration(59.96), formatDuration(119.94)])
      .toEqual(['00:05.3', '01:15.0', '10:00.0', '01:00.0', '01:59.9']);
  });
});
