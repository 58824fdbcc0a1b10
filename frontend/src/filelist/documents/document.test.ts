import { describe, expect, it } from 'vitest';
import { neutralAnomalyInfo } from '../../analysis/two-phase';
import type { ListRow } from '../types';
import {
  buildListDocument,
  buildTrn2Entry,
  checkListDocument,
  getFileNameWithoutExtension,
  mergeAnalysisIntoSaved,
  parseListDocument,
  restoreRow,
  type DocumentMeta,
  type ListDocumentEntry,
} from './document';

const meta: DocumentMeta = {
  createdAt: '2026-01-02T03:04:05.006Z',
  savedAt: '2026-02-03T04:05:06.007Z',
  detectionConfigHash: 'clip:2',
  anomalyDetectionEnabled: true,
  detectionSettings: { detection: { clip: true }, thresholds: { clipConsecutiveSamples: 2 } },
};

function row(over: Partial<ListRow> = {}): ListRow & { fullPath: string } {
  return {
    id: 'r1',
    file: new File([], 'a.wav'),
    name: 'a.wav',
    size: 1000,
    lastModified: 1_700_000_000_999,
    fullPath: '/m/a.wav',
    gain: 0,
    initialGain: 0,
    status: 'pending',
    ...over,
  } as ListRow & { fullPath: string };
}

function readyRow(over: Partial<ListRow> = {}): ListRow & { fullPath: string } {
  const info = neutralAnomalyInfo();
  info.summary.clipCount = 3;
  return row({
    status: 'ready',
    audioInfo: {
      fileType: 'wav', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 1.5, encoding: 'pcm', totalSamples: 72000,
      dataStartOffset: 44, channelMask: null, metadata: null, bitRate: null, lufs: -20, truePeak: Number.NEGATIVE_INFINITY, samplePeak: -3,
      anomalyInfo: info,
    },
    ...over,
  });
}

describe('writing entries', () => {
  it('writes a pending row with nulls, whole seconds and the cache id', () => {
    expect(JSON.stringify(buildTrn2Entry(row(), new Map([['/m/a.wav', 7]])))).toBe(
      '{"filePath":"/m/a.wav","gain":0,"fileSize":1000,"lastModified":1700000000,"audioInfo":null,"loudness":null,"anomalySummary":null,"dbCacheId":7}',
    );
  });

  it('writes a ready row in key order, optional header members only when present, infinities as null', () => {
    const entry = JSON.parse(JSON.stringify(buildTrn2Entry(readyRow(), new Map())));
    expect(Object.keys(entry.audioInfo)).toEqual(['fileType', 'sampleRate', 'bitDepth', 'channels', 'duration', 'encoding', 'totalSamples', 'dataStartOffset', 'bitRate', 'channelMask']);
    expect(entry.loudness).toEqual({ lufs: -20, truePeak: null, samplePeak: -3 });
    expect(entry.anomalySummary.clipCount).toBe(3);
    expect('dbCacheId' in entry).toBe(false);
  });

  it.each([
    ['no range', undefined, undefined, {}],
    ['the whole file', 0, 1, {}],
    ['a start only', 0.25, 1, { rangeStartPercent: 0.25 }],
    ['both ends', 0.1, 0.9, { rangeStartPercent: 0.1, rangeEndPercent: 0.9 }],
  ])('writes the range members for %s', (_name, start, end, expected) => {
    const entry = buildTrn2Entry(row({ ...(start !== undefined ? { rangeStartPercent: start } : {}), ...(end !== undefined ? { rangeEndPercent: end } : {}) }), new Map());
    expect({ rangeStartPercent: entry.rangeStartPercent, rangeEndPercent: entry.rangeEndPercent }).toEqual({ rangeStartPercent: undefined, rangeEndPercent: undefined, ...expected });
  });

  it('leaves rows without a path out of the document', () => {
    const doc = buildListDocument([row(), row({ id: 'r2', fullPath: null })], new Map(), meta);
    expect(Object.keys(doc)).toEqual(['version', 'createdAt', 'savedAt', 'detectionConfigHash', 'anomalyDetectionEnabled', 'detectionSettings', 'files']);
    expect(doc.files.map((e) => e.filePath)).toEqual(['/m/a.wav']);
  });
});

describe('the delayed rewrite', () => {
  const saved: ListDocumentEntry[] = [
    { filePath: '/m/a.wav', gain: 1.5, fileSize: 10, lastModified: 5, audioInfo: null, loudness: null, anomalySummary: null, rangeStartPercent: 0.5 },
    { filePath: '/m/gone.wav', gain: -2, fileSize: 20, lastModified: 6, audioInfo: null, loudness: null, anomalySummary: null, dbCacheId: 3 },
  ];

  it('takes only analysis members from the rows; gains, ranges, removed rows and createdAt stay as saved', () => {
    const rows = [readyRow({ gain: -9, rangeStartPercent: 0.1 }), row({ id: 'new', fullPath: '/m/new.wav', gain: 4 })];
    const merged = mergeAnalysisIntoSaved({ version: 2, createdAt: 'first', files: saved }, rows, new Map([['/m/a.wav', 11]]), meta);
    expect(merged.createdAt).toBe('first');
    expect(merged.savedAt).toBe(meta.savedAt);
    expect(merged.files.map((e) => [e.filePath, e.gain, e.rangeStartPercent, e.dbCacheId])).toEqual([
      ['/m/a.wav', 1.5, 0.5, 11],
      ['/m/gone.wav', -2, undefined, 3],
    ]);
    expect(merged.files[0]!.audioInfo?.sampleRate).toBe(48000);
    expect(merged.files[0]!.fileSize).toBe(1000);
    expect(merged.files[1]!.fileSize).toBe(20);
  });
});

describe('reading documents', () => {
  const entry = { filePath: '/m/a.wav', gain: 0, fileSize: 1, lastModified: 1, audioInfo: null, loudness: null, anomalySummary: null };
  it.each([
    ['truncated JSON', '{"version":2,"files":[', 'notJson'],
    ['a version not known', '{"version":3,"files":[]}', 'version'],
    ['no version', '{"files":[]}', 'noVersion'],
    ['files not an array', '{"version":2,"files":{}}', 'files'],
    ['not an object', '[1,2]', 'files'],
    ['a path that is a number', JSON.stringify({ version: 2, files: [entry, { ...entry, filePath: 42 }] }), 'entry'],
    ['an infinite gain', `{"version":2,"files":[${JSON.stringify(entry).replace('"gain":0', '"gain":1e999')}]}`, 'entry'],
    ['a range past the end', JSON.stringify({ version: 2, files: [{ ...entry, rangeEndPercent: 1.5 }] }), 'entry'],
    ['header values that are text', JSON.stringify({ version: 2, files: [{ ...entry, audioInfo: { fileType: 'wav', encoding: 'pcm', sampleRate: '44100' } }] }), 'entry'],
    ['a version-1 entry without a path', '{"version":1,"files":[{"gain":1}]}', 'entry'],
  ])('refuses %s as a whole', (_name, text, kind) => {
    const parsed = parseListDocument(text);
    expect(parsed.ok).toBe(false);
    if (!parsed.ok) expect(parsed.reason.kind).toBe(kind);
  });

  it('reads a version-1 document as paths and gains, ignoring other members', () => {
    const parsed = checkListDocument({ version: 1, createdAt: 'c', files: [{ filePath: '/a.wav', gain: 2, extra: true }, { filePath: '/b.wav' }] });
    expect(parsed.ok && parsed.doc.files.map((e) => [e.filePath, e.gain])).toEqual([['/a.wav', 2], ['/b.wav', 0]]);
    expect(parsed.ok && parsed.doc.createdAt).toBe('c');
  });
});

describe('rebuilding rows', () => {
  const stored = JSON.parse(JSON.stringify(buildTrn2Entry(readyRow({ gain: 500, rangeEndPercent: 0.5 }), new Map()))) as ListDocumentEntry;

  it('rebuilds a ready row with its stored values, the gain clamped and the range as initial range', () => {
    const { row: r, needsAnalysis } = restoreRow(stored, 'x', new File([], 'a.wav'));
    expect(needsAnalysis).toBe(false);
    expect(r).toMatchObject({ status: 'ready', gain: 96, initialGain: 96, rangeEndPercent: 0.5, initialRangeEndPercent: 0.5, lastModified: 1_700_000_000_000, name: 'a.wav' });
    expect(r.audioInfo?.anomalyInfo).toMatchObject({ hasAnomalies: true, events: [] });
    expect(r.audioInfo?.truePeak).toBeNull();
  });

  it('sends a row whose stored summary has a null member to analysis', () => {
    const entry = { ...stored, anomalySummary: { ...stored.anomalySummary!, silenceEndMs: null } };
    const { row: r, needsAnalysis } = restoreRow(entry, 'x', new File([], 'a.wav'));
    expect([r.status, needsAnalysis, r.audioInfo?.sampleRate]).toEqual(['pending', true, 48000]);
  });
});

it.each([
  ['/lists/a.b.trn2', 'a.b'],
  ['C:\\lists\\take.TRN2', 'take'],
  ['/lists/.trn2', '.trn2'],
  ['no-folder.trn2', ''],
])('names %s "%s"', (path, name) => {
  expect(getFileNameWithoutExtension(path)).toBe(name);
});
