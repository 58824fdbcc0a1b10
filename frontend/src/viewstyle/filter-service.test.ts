import { formatKilobytes } from '../filelist/cells';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../app/testing/fake-shell';
import { argsText } from '../shell/transport';
import { reorderByDrop } from './bar';
import { cellHighlight, fileEvalBytes, fileEvalText, FilterResults, filterRequestBytes, pruneForPreset, readFields, sizeInKilobytes, toFileEvalData, toFilterPreset, ViewStyleFilter, type FileFilterResult, type ListItem } from './filter-service';
import { createPreset, type FilterPreset } from './model';

const item = (id: string, extra: Partial<ListItem> = {}): ListItem => ({ id, name: `${id}.wav`, size: 2048, lastModified: 1000, status: 'done', ...extra });
const result = (visible: boolean, cells: FileFilterResult['cellHighlights'] = {}): FileFilterResult => ({ visible, rowHighlightBg: null, rowHighlightText: null, cellHighlights: cells });

function lufsStyle(displayType: FilterPreset['displayType'] = 'showMatched'): FilterPreset {
  return { ...createPreset('L', 1), id: 'L', displayType, conditions: [{ id: 'c', field: 'lufs', operator: 'lessThan', value: { type: 'number', value: -20 } }] };
}

/** A back end that answers from a table of visibilities and records what it was sent. */
function backend(visible: Record<string, boolean>) {
  return installFakeShell({
    filter_file_list: (args) => Object.fromEntries((args['files'] as Array<[string, unknown]>).map(([id]) => [id, result(visible[id] ?? true)])),
  });
}

function host(items: ListItem[]) {
  const host = { items, shown: [] as string[], rendered: [] as string[] };
  return {
    host,
    filter: new ViewStyleFilter({
      getItems: () => host.items,
      setVisibleItems: (shown) => (host.shown = shown.map((i) => i.id)),
      renderRow: (id) => host.rendered.push(id),
    }),
  };
}

afterEach(() => vi.useRealTimers());

describe('file values for the filter', () => {
  it('rounds sizes as the size cell shows them and leaves unknown values out', () => {
    // The cell and the filter read the same number, including just past a whole kilobyte.
    const sizes = [0, 1, 1024, 1025, 1536, 2047, 1_048_576];
    expect(sizes.map(sizeInKilobytes)).toEqual([0, 1, 1, 2, 2, 2, 1024]);
    expect(sizes.map(formatKilobytes)).toEqual(sizes.map((b) => `${new Intl.NumberFormat().format(sizeInKilobytes(b))} KB`));
    const data = toFileEvalData(item('a', {
      size: 1536, gain: -3,
      audioInfo: { sampleRate: 48000, channels: 1, fileType: 'WAV', loopStart: 0, loopEnd: 10 },
      analysis: { lufs: -20, events: [{ type: 'non_zero_cross_end' }, { type: 'silence_start' }] },
    }), (channels) => (channels === 1 ? 3 : 0));
    expect(data).toEqual({
      name: 'a.wav', size: 2, lastModified: 1000, hasLoop: true, gain: -3, sampleRate: 48000, channels: 1, fileType: 'wav', lufs: -17,
      hasClip: false, hasDistortion: false, hasNonZeroCross: true, hasSilence: true, hasChannelMismatch: false,
    });
  });
});

describe('anomaly flags', () => {
  it('sets each flag from its event types and no other', () => {
    const flags = ['hasClip', 'hasDistortion', 'hasNonZeroCross', 'hasSilence', 'hasChannelMismatch'];
    const cases: Array<[string, string | null]> = [
      ['clip', 'hasClip'], ['distortion', 'hasDistortion'], ['non_zero_cross_start', 'hasNonZeroCross'], ['non_zero_cross_end', 'hasNonZeroCross'],
      ['silence_start', 'hasSilence'], ['silence_end', 'hasSilence'], ['channel_mismatch', 'hasChannelMismatch'], ['dc_offset', null],
    ];
    for (const [type, flag] of cases) {
      const data = toFileEvalData(item('a', { analysis: { events: [{ type }] } }));
      expect(flags.filter((f) => data[f] === true), type).toEqual(flag ? [flag] : []);
    }
  });
});

describe('what is sent for a style', () => {
  it('keeps the required values and those the conditions read, with the gain for loudness', () => {
    const data = () => toFileEvalData(item('a', { gain: 2, audioInfo: { sampleRate: 48000, channels: 2, fileType: 'wav', duration: 1 }, analysis: { lufs: -20, truePeak: -1 } }));
    const required = ['name', 'size', 'lastModified', 'hasLoop', 'hasClip', 'hasDistortion', 'hasNonZeroCross', 'hasSilence', 'hasChannelMismatch'];
    const cases: Array<[string, FilterPreset | null, string[]]> = [
      ['no style', null, []],
      ['a rate condition', { ...lufsStyle(), conditions: [{ id: 'c', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 1 } }] }, ['sampleRate']],
      ['a loudness condition', lufsStyle(), ['lufs', 'gain']],
    ];
    for (const [name, preset, kept] of cases) {
      expect(Object.keys(pruneForPreset(preset)(data())).sort(), name).toEqual([...required, ...kept].sort());
    }
  });
});

describe('applying a view style to a list', () => {
  it('shows matched files, keeps files still being analysed, combines the search and caches', async () => {
    const shell = backend({ a: true, b: false, c: false });
    const { host: h, filter } = host([item('a'), item('b'), item('c', { status: 'analyzing' })]);
    await filter.setPreset(lufsStyle());
    expect(h.shown).toEqual(['a', 'c']);
    filter.setSearchText('c');
    await filter.applyFilter();
    expect(h.shown).toEqual(['c']);
    expect(shell.callsOf('filter_file_list')).toHaveLength(1);
    expect(shell.callsOf('filter_file_list')[0]!['searchText']).toBe('');
  });

  it('needs no command for a search without a view style, and shows everything when the call fails', async () => {
    const shell = installFakeShell({ filter_file_list: () => { throw 'broken'; } });
    const { host: h, filter } = host([item('a'), item('b')]);
    filter.setSearchText('-a.');
    await filter.applyFilter();
    expect(h.shown).toEqual(['b']);
    expect(shell.callsOf('filter_file_list')).toHaveLength(0);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await filter.setPreset(lufsStyle());
    expect(h.shown).toEqual(['a', 'b']);
  });

  it('appends a file that comes to match at the end and removes one that stops matching', async () => {
    const visible: Record<string, boolean> = { a: false, b: true };
    backend(visible);
    const { host: h, filter } = host([item('a'), item('b')]);
    await filter.setPreset(lufsStyle());
    expect(h.shown).toEqual(['b']);
    visible['a'] = true;
    visible['b'] = false;
    await filter.updateFilterResultForItem(h.items[0]!);
    await filter.updateFilterResultForItem(h.items[1]!);
    expect(h.shown).toEqual(['a']);
    expect(h.rendered).toEqual(['a', 'b']);
  });

  it('re-evaluates only changed gains, only for loudness conditions, without changing visibility', async () => {
    vi.useFakeTimers();
    const visible: Record<string, boolean> = { a: true, b: true };
    const shell = backend(visible);
    const { host: h, filter } = host([item('a'), item('b')]);
    await filter.setPreset(lufsStyle());
    visible['a'] = false;
    filter.noteGainsChanged(['a', '__reference__x']);
    filter.noteGainsChanged(['a']);
    await vi.advanceTimersByTimeAsync(60);
    const calls = shell.callsOf('filter_file_list');
    expect(calls).toHaveLength(2);
    expect((calls[1]!['files'] as unknown[]).map((f) => (f as [string])[0])).toEqual(['a']);
    expect(filter.getResult('a')?.visible).toBe(false);
    expect(h.shown).toEqual(['a', 'b']);
    expect(h.rendered).toEqual(['a']);
    await filter.setPreset({ ...lufsStyle(), conditions: [{ id: 'x', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 1 } }] });
    filter.noteGainsChanged(['a']);
    await vi.advanceTimersByTimeAsync(60);
    expect(shell.callsOf('filter_file_list')).toHaveLength(3);
  });
});

describe('the request for a whole list', () => {
  it('writes each file once, with every value it has, and again only when it or the correction change', async () => {
    const shell = backend({});
    const rows = [item('a', { gain: 0, audioInfo: { channels: 1 }, analysis: { lufs: -20 } }), item('b', { audioInfo: { channels: 2 }, analysis: { lufs: -30 } })];
    const converted: string[] = [];
    let correction = 0;
    const filter = new ViewStyleFilter<ListItem>({
      getItems: () => rows,
      setVisibleItems: () => {},
      renderRow: () => {},
      toListItem: (row) => (converted.push(row.id), row),
      lufsCorrection: (channels) => (channels === 1 ? correction : 0),
    });
    const sent = () => (shell.callsOf('filter_file_list').at(-1)!['files'] as Array<[string, Record<string, unknown>]>);
    await filter.setPreset(lufsStyle());
    // A second style that reads the same fields, after one row's gain changed.
    rows[0] = { ...rows[0]!, gain: 2 };
    await filter.setPreset({ ...lufsStyle(), id: 'L2' });
    expect(converted).toEqual(['a', 'b', 'a']);
    expect(sent()).toEqual([
      ['a', { name: 'a.wav', size: 2, lastModified: 1000, hasLoop: false, gain: 2, channels: 1, hasClip: false, hasDistortion: false, hasNonZeroCross: false, hasSilence: false, hasChannelMismatch: false, lufs: -20 }],
      ['b', expect.objectContaining({ gain: 0, lufs: -30 })],
    ]);
    // The correction changes a mono file's loudness: only that row is written again.
    correction = 3;
    await filter.setPreset({ ...lufsStyle(), id: 'L3' });
    expect(converted).toEqual(['a', 'b', 'a', 'a']);
    expect(sent()[0]![1]['lufs']).toBe(-17);
    // A style that reads other fields is sent the same texts: nothing is written again.
    await filter.setPreset({ ...lufsStyle(), id: 'R', conditions: [{ id: 'c', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 1 } }] });
    expect(converted).toHaveLength(4);
    expect(sent()[1]![1]).toEqual(expect.objectContaining({ channels: 2, lufs: -30 }));
  });

  it('writes a row again after a rename, a gain, a new analysis or new audio information, and only that row', async () => {
    backend({});
    const base = () => [item('a', { gain: 0, audioInfo: { channels: 1, sampleRate: 44100 }, analysis: { lufs: -20, events: [] } }), item('b')];
    const changes: Array<[string, (row: ListItem) => ListItem]> = [
      ['rename', (row) => ({ ...row, name: '<img src=x onerror=alert(1)> "new".wav' })],
      ['gain', (row) => ({ ...row, gain: -3.5 })],
      ['analysis', (row) => ({ ...row, analysis: { lufs: -31, events: [{ type: 'clip' }] } })],
      ['audio information', (row) => ({ ...row, audioInfo: { channels: 2, sampleRate: 48000 } })],
    ];
    for (const [what, change] of changes) {
      const shell = backend({});
      const rows = base();
      const converted: string[] = [];
      const filter = new ViewStyleFilter<ListItem>({ getItems: () => rows, setVisibleItems: () => {}, renderRow: () => {}, toListItem: (row) => (converted.push(row.id), row) });
      const style = { ...lufsStyle(), conditions: [...lufsStyle().conditions, { id: 's', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 1 } }] } as FilterPreset;
      await filter.setPreset(style);
      rows[0] = change(rows[0]!);
      await filter.setPreset({ ...style, id: 'again' });
      expect(converted, what).toEqual(['a', 'b', 'a']);
      const sent = shell.callsOf('filter_file_list').at(-1)!['files'] as Array<[string, Record<string, unknown>]>;
      expect(sent, what).toEqual(rows.map((row) => [row.id, toFileEvalData(row)]));
    }
  });

  it('sends the bytes JSON.stringify would write, across slabs, after a row changed and after a sort', async () => {
    const shell = backend({});
    const sent: Array<{ text: string; pieces: number }> = [];
    const invokeJson = window.__tarn!.invokeJson;
    window.__tarn!.invokeJson = async (command, args) => {
      sent.push({ text: argsText(args), pieces: Array.isArray(args) ? args.length : 1 });
      return invokeJson(command, args);
    };
    // Long names, beyond ASCII in the first rows only (written text by text; the rest in
    // batches), so that 6,000 rows fill several slabs.
    const names = ['<img src=x onerror=alert(1)> "q" \\ \u2028', '☃ 日本語 \ud83c\udfb5 '.repeat(12), 'x'.repeat(300)];
    const rows = Array.from({ length: 6000 }, (_, i) => item(i === 7 ? '__proto__' : `f"${i}\\`, { name: `${i < 1500 ? names[i % 3] : i % 2 ? names[2] : '<img src=x onerror=alert(1)> "q" \\'} ${i}.wav`, gain: i % 5, audioInfo: { sampleRate: 44100 } }));
    const filter = new ViewStyleFilter<ListItem>({ getItems: () => rows, setVisibleItems: () => {}, renderRow: () => {} });
    const style = { ...lufsStyle(), conditions: [{ id: 's', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 1 } }] } as FilterPreset;
    const expected = (preset: FilterPreset) => JSON.stringify({ files: rows.map((r) => [r.id, toFileEvalData(r)]), preset: toFilterPreset(preset), searchText: '' });
    const steps: Array<[string, () => void]> = [
      ['first', () => {}],
      ['a row renamed', () => (rows[3000] = { ...rows[3000]!, name: '"renamed" ☃.wav' })],
      ['sorted', () => rows.reverse()],
    ];
    for (const [i, [what, change]] of steps.entries()) {
      change();
      const preset = { ...style, id: `s${i}` };
      await filter.setPreset(preset);
      expect(sent.at(-1)!.text, what).toBe(expected(preset));
      expect(sent.at(-1)!.pieces, what).toBeLessThan(12);
    }
    expect(shell.callsOf('filter_file_list')).toHaveLength(3);
  });

  it('writes the rows ahead while the page is idle, and a row changed since before the next request', async () => {
    backend({});
    const sent: string[] = [];
    const invokeJson = window.__tarn!.invokeJson;
    window.__tarn!.invokeJson = async (command, args) => {
      sent.push(argsText(args));
      return invokeJson(command, args);
    };
    const names = ['<img src=x onerror=alert(1)> "q" \\ \u2028', '☃ 日本語 \ud83c\udfb5', '\ud800 lone'];
    const rows = Array.from({ length: 1500 }, (_, i) =>
      item(i === 3 ? '__proto__' : `f"${i}\\`, { name: `${i < 600 ? names[i % 3] : 'take'} ${i}.wav`, gain: 0, audioInfo: { channels: 1 }, analysis: { lufs: -20 - (i % 9), events: [] } }),
    );
    const filter = new ViewStyleFilter<ListItem>({ getItems: () => rows, setVisibleItems: () => {}, renderRow: () => {} });
    const settle = async () => {
      for (let turns = 0; filter.countUnwrittenAhead() > 0 && turns < 300; turns += 1) await new Promise((r) => setTimeout(r, 10));
      return filter.countUnwrittenAhead();
    };
    expect(filter.countUnwrittenAhead()).toBe(1500);
    filter.writeAhead();
    expect(await settle()).toBe(0);
    // A row changed once written, then rows added: each written while idle.
    rows[10] = { ...rows[10]!, name: 'renamed ☃ "x".wav' };
    filter.writeAhead([rows[10]!]);
    expect(filter.countUnwrittenAhead()).toBe(1);
    expect(await settle()).toBe(0);
    rows.push(item('late', { name: '"late" ☃.wav' }));
    filter.writeAhead();
    expect(await settle()).toBe(0);
    // Changed after the idle writing, with no idle turn before the style is chosen.
    const changes: Array<[number, (row: ListItem) => ListItem]> = [
      [0, (row) => ({ ...row, name: '<script>"renamed"</script>.wav' })],
      [700, (row) => ({ ...row, analysis: { lufs: -31, events: [{ type: 'clip' }] } })],
      [701, (row) => ({ ...row, audioInfo: { channels: 2, loopStart: 1, loopEnd: 2 } })],
      [702, (row) => ({ ...row, gain: -3.5 })],
    ];
    for (const [i, change] of changes) rows[i] = change(rows[i]!);
    // The gain is part of a row's text too.
    expect(filter.countUnwrittenAhead()).toBe(4);
    const byName = { ...lufsStyle(), id: 'named', conditions: [{ id: 'n', field: 'name', operator: 'contains', value: { type: 'string', value: 'x' } }] } as FilterPreset;
    for (const style of [lufsStyle(), byName]) {
      await filter.setPreset(style);
      const expected = JSON.stringify({ files: rows.map((r) => [r.id, toFileEvalData(r)]), preset: toFilterPreset(style), searchText: '' });
      expect(sent.at(-1), style.id).toBe(expected);
    }
  });

  it('reads answers from the reply by own ids only, whatever the ids are', () => {
    const reply = JSON.parse('{"a":{"visible":true,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}}}') as Record<string, FileFilterResult>;
    const results = new FilterResults(reply);
    expect([results.get('a')?.visible, results.get('toString'), results.get('__proto__')]).toEqual([true, undefined, undefined]);
    results.set('__proto__', result(false));
    results.set('b', result(true));
    expect(results.get('__proto__')?.visible).toBe(false);
    expect([...results].map(([id, r]) => [id, r.visible])).toEqual([['a', true], ['__proto__', false], ['b', true]]);
    expect(Object.getPrototypeOf(reply)).toBe(Object.prototype);
  });

  it('writes each file as JSON.stringify writes its values, for every field set', () => {
    const items = [
      item('plain'),
      item('full', {
        name: '"q" \\ \u2028 ☃.wav', gain: -1.5, size: 0, lastModified: 1.6,
        audioInfo: { duration: 0.1, sampleRate: 44100, bitDepth: 24, bitRate: null, channels: 2, fileType: 'WAV', encoding: 'PCM', loopStart: 0, loopEnd: 1 },
        analysis: { lufs: -Infinity, truePeak: Number.NaN, samplePeak: -0, events: [{ type: 'clip' }, { type: 'silence_end' }] },
      }),
    ];
    const styles = [null, lufsStyle(), { ...lufsStyle(), conditions: [{ id: 'c', field: 'encoding', operator: 'equal', value: { type: 'string', value: 'pcm' } }] }] as Array<FilterPreset | null>;
    for (const it of items) {
      for (const style of styles) {
        const read = readFields(style);
        expect(fileEvalText(it, read, () => 3), `${it.id} ${style?.id}`).toBe(JSON.stringify([it.id, toFileEvalData(it, () => 3, read)]));
      }
    }
  });

  it('writes the request as the bytes JSON.stringify would write, hostile names included', () => {
    const names = ['<img src=x onerror=alert(1)>.wav', '"q" \\ \\" \u2028 \u2029.wav', '\u0000\u001f\ud83c\udfb5 ☃ 日本語.wav', '\ud800 lone.wav'];
    const rows = names.map((name, i) => item(i === 0 ? '__proto__' : `"id${i}\\`, { name, gain: -1.5, audioInfo: { sampleRate: 44100 }, analysis: { lufs: -20 } }));
    for (const style of [lufsStyle(), null]) {
      const read = readFields(style);
      const bytes = filterRequestBytes(rows.map((r) => fileEvalBytes(r, read)), style, 'a"b \u2028');
      const expected = JSON.stringify({ files: rows.map((r) => [r.id, toFileEvalData(r, undefined, read)]), preset: style ? toFilterPreset(style) : null, searchText: 'a"b \u2028' });
      expect(bytes).toEqual(new TextEncoder().encode(expected));
    }
    expect(new TextDecoder().decode(filterRequestBytes([], null, ''))).toBe('{"files":[],"preset":null,"searchText":""}');
  });
});

describe('answers read from the reply as it came', () => {
  // Each reply read where it stands answers as the same reply read whole by JSON.parse, with
  // the ids the files were sent with, in order, or others in their places.
  const replies: Array<[string, string[]]> = [
    ['{}', []],
    ['{"a":{"visible":true,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{"lufs":{"bg":"#ff0000","text":null}}},"b":{"visible":false,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}}}', ['a', 'b']],
    // Ids that need escapes, that name Object's own members, brackets and quotes in strings.
    ['{"a\\"b\\\\":{"visible":false,"cellHighlights":{"name":{"bg":"}{][\\"","text":"\\\\"}}},"__proto__":{"visible":true,"cellHighlights":{}},"\\u2028<img src=x onerror=alert(1)>":{"visible":true,"cellHighlights":{}},"toString":{"visible":false}}', ['a\\"b\\\\', 'toString', '\u2028<img src=x onerror=alert(1)>']],
    // Spaces, visibility not written first, a repeated id (first place, last value).
    [' { "x" : { "cellHighlights" : { } , "visible" : false } , "y":{"visible":true},"x":{"visible":true} } ', ['x', 'y', 'x']],
    // Ids beyond ASCII, one whose UTF-8 bytes are the codes of the id expected in its place.
    ['{"\u9000":{"visible":true},"☃":{"visible":false},"b":{"visible":true}}', ['\u00e9\u0080\u0080', '☃', 'a']],
  ];

  it('answers each file as reading the whole reply would, visibility included', () => {
    for (const [text, sent] of replies) {
      const lazy = FilterResults.fromReply({ bytes: new TextEncoder().encode(text) }, sent.map((id) => ({ id })));
      const whole = new FilterResults(JSON.parse(text) as Record<string, FileFilterResult>);
      const ids = Object.keys(JSON.parse(text) as object);
      expect(ids.map((id) => lazy.visibleOf(id)), text).toEqual(ids.map((id) => whole.get(id)?.visible));
      expect([...lazy], text).toEqual([...whole]);
      expect([lazy.get('missing'), lazy.visibleOf('missing'), lazy.get('hasOwnProperty'), lazy.get('\u00e9\u0080\u0080')]).toEqual([undefined, undefined, undefined, undefined]);
    }
    // An answer set later wins over the reply's, and one for a new id comes after the reply's.
    const results = FilterResults.fromReply({ bytes: new TextEncoder().encode(replies[1]![0]) });
    results.set('b', result(true));
    results.set('c', result(false));
    expect([...results].map(([id, r]) => [id, r.visible])).toEqual([['a', true], ['b', true], ['c', false]]);
    expect(results.visibleOf('b')).toBe(true);
    // A reply that arrived already read is used as it is.
    expect(FilterResults.fromReply({ value: { z: result(false) } }).visibleOf('z')).toBe(false);
  });

  it('refuses a reply that is not one object', () => {
    for (const text of ['', '[]', '{"a":{"visible":true}', '{"a":{"visible":true}}}', '{"a" {}}', '{"a":{"b":"}}', '{"a":}', '{"a":1,}', '{"a":1} x', 'null']) {
      expect(() => FilterResults.fromReply({ bytes: new TextEncoder().encode(text) }), text).toThrow();
    }
  });
});

describe('cell colours', () => {
  it('marks highlighted cells, colours them only with accepted colours', () => {
    const cell = document.createElement('span');
    cellHighlight(cell, result(true, { lufs: { bg: null, text: null } }), 'lufs');
    expect(cell.className).toBe('content-highlight has-text-color');
    expect(cell.getAttribute('style') ?? '').toBe('');
    cellHighlight(cell, result(true, { lufs: { bg: 'url(x)', text: '#ff0000' } }), 'lufs');
    expect(cell.style.backgroundColor).toBe('');
    expect(cell.style.color).not.toBe('');
    cellHighlight(cell, undefined, 'lufs');
    expect(cell.className).toBe('content-highlight');
  });
});

describe('toolbar reordering', () => {
  it('drops on the left or right half of the target', () => {
    const list = ['a', 'b', 'c', 'd'];
    expect(reorderByDrop(list, 0, 2, true)).toEqual(['b', 'c', 'a', 'd']);
    expect(reorderByDrop(list, 0, 2, false)).toEqual(['b', 'a', 'c', 'd']);
    expect(reorderByDrop(list, 3, 1, true)).toEqual(['a', 'b', 'd', 'c']);
    expect(reorderByDrop(list, 3, 1, false)).toEqual(['a', 'd', 'b', 'c']);
    expect(reorderByDrop(list, 1, 1, true)).toEqual(list);
  });
});

describe('a long list answered from its top first', () => {
  // Every third file matches; the back end can be told to fail the first-rows request.
  function longList(n: number, inView: number) {
    const rows = Array.from({ length: n }, (_, i) => item(`f${i}`, { analysis: { lufs: i % 3 === 0 ? -30 : -10 } }));
    const seen: string[][] = [];
    let final: string[] = [];
    const filter = new ViewStyleFilter<ListItem>({
      getItems: () => rows,
      setVisibleItems: (shown) => (final = shown.map((r) => r.id)),
      showFirstRows: (shown) => seen.push(shown.map((r) => r.id)),
      rowsInViewFromTop: () => inView,
      renderRow: () => {},
    });
    return { rows, seen, final: () => final, filter };
  }
  const matches = (ids: readonly string[]) => ids.filter((id) => Number(id.slice(1)) % 3 === 0);

  // Lists long enough for it take a while through the fake shell on a busy machine.
  const kSlow = 30_000;

  it('shows the answered top with the unanswered rest, then exactly the whole answer', { timeout: kSlow }, async () => {
    let fail = -1;
    const shell = installFakeShell({
      filter_file_list: (args) => {
        const files = args['files'] as Array<[string, Record<string, number>]>;
        if (shell.callsOf('filter_file_list').length - 1 === fail) throw 'boom';
        return Object.fromEntries(files.map(([id, data]) => [id, result(data['lufs']! < -20)]));
      },
    });
    const { rows, seen, final, filter } = longList(20_000, 40);
    await filter.setPreset(lufsStyle());
    const sent = shell.callsOf('filter_file_list').map((c) => (c['files'] as Array<[string]>).map(([id]) => id));
    const ids = rows.map((r) => r.id);
    expect(sent.map((part) => part.length)).toEqual([2000, 9000, 9000]);
    expect(sent.flat()).toEqual(ids);
    expect(seen).toEqual([[...matches(ids.slice(0, 2000)), ...ids.slice(2000)]]);
    expect(final()).toEqual(matches(ids));
    expect([filter.getResult('f2999')?.visible, filter.getResult('f19998')?.visible]).toEqual([false, true]);

    // A part that fails fails the pass: every row is shown, as when one request fails.
    fail = 5;
    const again = longList(20_000, 40);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await again.filter.setPreset(lufsStyle());
    expect(error).toHaveBeenCalledWith('フィルタリングエラー:', 'boom');
    error.mockRestore();
    expect(again.final()).toEqual(ids);
  });

  it('sends a long list in parts in its order, the top first only when the view is there', { timeout: kSlow }, async () => {
    const shell = installFakeShell({
      filter_file_list: (args) => Object.fromEntries((args['files'] as Array<[string, unknown]>).map(([id]) => [id, result(true)])),
    });
    const cases = [
      [100_000, 40, [2000, 49_000, 49_000]],
      [20_000, 900, [10_000, 10_000]],
      [20_000, 0, [10_000, 10_000]],
      [19_999, 40, [19_999]],
    ] as const;
    for (const [n, inView, sizes] of cases) {
      const { rows, seen, filter } = longList(n, inView);
      const before = shell.callsOf('filter_file_list').length;
      await filter.setPreset(lufsStyle());
      const sent = shell.callsOf('filter_file_list').slice(before).map((c) => (c['files'] as Array<[string]>).map(([id]) => id));
      expect(sent.map((part) => part.length), `${n} ${inView}`).toEqual(sizes);
      expect(sent.flat()).toEqual(rows.map((r) => r.id));
      expect(seen).toHaveLength(sizes[0] === 2000 ? 1 : 0);
    }
  });
});
