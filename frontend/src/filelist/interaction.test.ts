import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { neutralAnomalyInfo } from '../analysis/two-phase';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { installFakeShell, removeFakeShell, sampleConfig } from '../app/testing/fake-shell';
import { openInExternalEditor } from './file-actions';
import { isAnyModalOpen } from '../app/modal-registry';
import { ActionsMenu, ContextMenu, contextMenuEntries, type GainActions, type MenuOperations } from './context-menu';
import { convertErrorMessage, formatClipboardSize, infoTable, plainLoudnessView } from './copy';
import { handleListKeyDown, type KeyHost } from './keyboard';
import { moveColumn, visibilityFromClasses, visibilityFromIds } from './columns';
import { clickRow, navigate, type Selection } from './selection';
import type { AudioInfo, ListRow } from './types';

beforeAll(async () => {
  await setLocale('en');
});

function info(over: Partial<AudioInfo> = {}): AudioInfo {
  return {
    fileType: 'flac', sampleRate: 48000, bitDepth: 24, channels: 2, duration: 61.235, encoding: 'pcm', totalSamples: 0,
    dataStartOffset: 0, channelMask: null, metadata: null, bitRate: null, lufs: -20.04, truePeak: -1.005, samplePeak: null,
    anomalyInfo: neutralAnomalyInfo(), ...over,
  };
}

function row(name: string, over: Partial<ListRow> = {}): ListRow {
  return { id: name, file: new File([], name), name, size: 0, lastModified: 0, fullPath: `/music/${name}`, gain: 0, initialGain: null, status: 'ready', ...over };
}

describe('the information table', () => {
  it('has a header and one line per row with 19 tabs each, values as the list adjusts them', () => {
    const analysed = row('a.flac', {
      gain: 1.5, size: 1536, lastModified: new Date(2024, 0, 2, 3, 4).getTime(),
      audioInfo: info({ loopStartSample: 0, loopEndSample: 10, anomalyInfo: { ...neutralAnomalyInfo(), summary: { ...neutralAnomalyInfo().summary, clipCount: 2, silenceEndMs: 3 } } }),
    });
    const bare = row('b.wav', { fullPath: null });
    const lines = infoTable([analysed, bare], plainLoudnessView).split('\n');
    expect(lines).toHaveLength(3);
    for (const line of lines) expect(line.split('\t')).toHaveLength(20);
    // 61.235 is stored just below itself, so its exact value rounds down.
    expect(lines[1]!.split('\t')).toEqual([
      'a.flac', '/music', 'FLAC', '61.23', '2', '24', '', '48000', '*', '-18.5', '0.50', '', '+1.50', '1.5 KB', '2024/01/02 03:04', '*', '', '', '*', '',
    ]);
    // A row without audio information: every value from it is empty, the gain reads +0.00.
    expect(lines[2]!.split('\t')).toEqual(['b.wav', '', '', '', '', '', '', '', '', '', '', '', '+0.00', '', '', '', '', '', '', '']);
  });

  it('takes the loudness header and values from the gain display', () => {
    const view = { lufsHeader: () => 'LUFS [S]', adjusted: () => ({ lufs: -Infinity, truePeak: null, samplePeak: 3 }) };
    const [header, line] = infoTable([row('x.wav', { audioInfo: info() })], view).split('\n');
    expect(header!.split('\t')[9]).toBe('LUFS [S]');
    expect(line!.split('\t').slice(9, 12)).toEqual(['-', '', '3.00']);
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [1024 ** 3 * 2.25, '2.3 GB'],
    [null, ''],
  ])('writes %s bytes as "%s"', (bytes, text) => {
    expect(formatClipboardSize(bytes)).toBe(text);
  });

  it.each([
    ['aac too complex: 6 channels', 'Unsupported format: multich AAC/M4A files cannot be analyzed (stereo max)'],
    ['Ogg Opus stream, unsupported feature', 'Unsupported format: Ogg Opus is not currently supported'],
    ['decoder: unsupported feature', 'Unsupported format: This file format is not currently supported'],
    ['<b>odd</b> failure', '<b>odd</b> failure'],
  ])('shows the failure "%s" as "%s"', (text, shown) => {
    expect(convertErrorMessage(text)).toBe(shown);
  });
});

describe('selection rules', () => {
  const visible = ['a', 'b', 'c', 'd', 'e'];
  const index = new Map(visible.map((id, i) => [id, i]));
  const fresh = (over: Partial<Selection> = {}): Selection => ({ selected: new Set<string>(), focus: null, anchor: null, ...over });

  it('Shift-click without a focused row selects only the clicked row', () => {
    const s = fresh();
    clickRow(s, visible, index, 'c', { ctrl: false, shift: true });
    expect([...s.selected]).toEqual(['c']);
  });

  it('Shift-click ranges from the anchor; Ctrl-click toggles without losing the others', () => {
    const s = fresh();
    clickRow(s, visible, index, 'b', { ctrl: false, shift: false });
    clickRow(s, visible, index, 'd', { ctrl: false, shift: true });
    expect([...s.selected].sort()).toEqual(['b', 'c', 'd']);
    clickRow(s, visible, index, 'c', { ctrl: true, shift: false });
    expect([...s.selected].sort()).toEqual(['b', 'd']);
    clickRow(s, visible, index, 'a', { ctrl: false, shift: true });
    // The anchor stayed on b.
    expect([...s.selected].sort()).toEqual(['a', 'b']);
  });

  const page = { pageSize: 2, firstVisible: 1, lastVisible: 2 };
  it.each([
    ['Down on the last row wraps to the first', 'ArrowDown', false, 4, { target: 0, range: false, scrollTo: true }],
    ['Shift+Down on the last row does nothing', 'ArrowDown', true, 4, null],
    ['Up without focus goes to the last row', 'ArrowUp', false, -1, { target: 4, range: false, scrollTo: true }],
    ['Down without focus goes to the first row', 'ArrowDown', false, -1, { target: 0, range: false, scrollTo: false }],
    ['Page Down below the view moves a page', 'PageDown', false, 2, { target: 4, range: false, scrollTo: true }],
    ['Page Down inside the view goes to its last row', 'PageDown', false, 1, { target: 2, range: false, scrollTo: true }],
    ['Page Up at the top of the view moves a page', 'PageUp', false, 1, { target: 0, range: false, scrollTo: false }],
    ['Shift+End ranges to the last row', 'End', true, 1, { target: 4, range: true, scrollTo: false, scrollEdge: 'bottom' }],
  ] as const)('%s', (_why, key, shift, p, expected) => {
    expect(navigate(key, shift, p, 5, page, true)).toEqual(expected);
  });
});

describe('keys', () => {
  afterEach(() => document.body.replaceChildren());

  function host(): KeyHost & { calls: string[] } {
    const calls: string[] = [];
    return {
      calls,
      visibleCount: () => 3,
      focusedIndex: () => 0,
      focusedId: () => 'a',
      hasAnchorOrFocus: () => true,
      pageInfo: () => ({ pageSize: 1, firstVisible: 0, lastVisible: 2 }),
      moveTo: (i, range) => calls.push(`move ${i} ${range}`),
      scrollContainerToEdge: () => {},
      selectAll: () => calls.push('selectAll'),
      copySelectedFiles: () => calls.push('copy'),
      runAction: (a) => {
        calls.push(a);
        return true;
      },
    };
  }

  it('are handled on the list and left alone while the search box has the keyboard', () => {
    const container = document.createElement('div');
    const search = document.createElement('input');
    search.className = 'file-list-search-input';
    container.appendChild(search);
    document.body.appendChild(container);
    const h = host();
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      handleListKeyDown(h, e, container);
      return e.defaultPrevented;
    };
    expect(press({ key: 'ArrowDown', code: 'ArrowDown' })).toBe(true);
    expect(press({ key: 'a', code: 'KeyA', ctrlKey: true })).toBe(true);
    expect(press({ key: 'c', code: 'KeyC', ctrlKey: true })).toBe(true);
    expect(press({ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(h.calls).toEqual(['move 1 false', 'selectAll', 'copy', 'redo']);
    search.focus();
    h.calls.length = 0;
    press({ key: 'Delete', code: 'Delete' });
    press({ key: 'a', code: 'KeyA', ctrlKey: true });
    expect(h.calls).toEqual([]);
  });
});

describe('the context menu', () => {
  afterEach(() => document.body.replaceChildren());

  const ops = (): MenuOperations => ({
    play: vi.fn(), stop: vi.fn(), exportSelected: vi.fn(), exportAll: vi.fn(), selectAll: vi.fn(), deleteSelected: vi.fn(),
    copyFiles: vi.fn(), copyPaths: vi.fn(), copyInfo: vi.fn(), openInExternalEditor: vi.fn(), showInFileManager: vi.fn(),
    showFileProperties: vi.fn(), reanalyzeSelected: vi.fn(), reloadAllFiles: vi.fn(), loadReferenceFromPath: vi.fn(),
  });
  const disabled = (entries: ReturnType<typeof contextMenuEntries>) =>
    entries.filter((e) => !e.separator && e.disabled).map((e) => (e.separator ? '' : e.id));

  it('disables what needs files in an empty list, and what needs a selection without one', () => {
    const empty = { selectedFiles: [], allFiles: [], hasReference: false, clickedFile: null };
    expect(disabled(contextMenuEntries(empty, ops(), null))).toEqual([
      'reset-range', 'export-selected', 'export-all', 'delete', 'copy-files', 'copy-paths', 'copy-info', 'open-in-external-editor',
      'show-in-file-manager', 'show-properties', 'reanalyze-selected', 'reanalyze-all',
    ]);
    const unselected = { ...empty, allFiles: [row('a.wav')] };
    expect(disabled(contextMenuEntries(unselected, ops(), null))).not.toContain('export-all');
    expect(disabled(contextMenuEntries(unselected, ops(), null))).toContain('copy-files');
  });

  it('acts on the selected paths, shows names as text and closes on Escape', async () => {
    const o = ops();
    const menu = new ContextMenu(o, () => {});
    const hostile = row('<img src=x onerror=alert(1)>.wav');
    menu.show(10, 10, { selectedFiles: [hostile, row('nopath.wav', { fullPath: null })], allFiles: [hostile], hasReference: false, clickedFile: null });
    expect(isAnyModalOpen()).toBe(true);
    (document.querySelector('[data-action="show-in-file-manager"]') as HTMLElement).click();
    expect(o.showInFileManager).toHaveBeenCalledWith([hostile.fullPath]);
    expect(document.querySelector('.context-menu')).toBeNull();
    menu.show(10, 10, { selectedFiles: [], allFiles: [], hasReference: false, clickedFile: null });
    (document.querySelector('[data-action="copy-files"]') as HTMLElement).click();
    expect(o.copyFiles).not.toHaveBeenCalled();
    const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.dispatchEvent(esc);
    expect(esc.defaultPrevented).toBe(true);
    expect(document.querySelector('.context-menu')).toBeNull();
    expect(isAnyModalOpen()).toBe(false);
  });
});

describe('the actions menu', () => {
  afterEach(() => document.body.replaceChildren());

  it('waits for the gain tools, then runs their steps; the recent list says when it is empty', () => {
    const button = document.createElement('button');
    document.body.appendChild(button);
    const menu = new ActionsMenu(vi.fn(), vi.fn(), () => {});
    menu.toggle(button);
    const item = (id: string) => document.querySelector<HTMLElement>(`.actions-menu [data-action="${id}"]`)!;
    expect(item('gain-increase').classList.contains('menu-item--disabled')).toBe(true);
    expect(item('reload').classList.contains('menu-item--disabled')).toBe(false);
    menu.toggle(button);
    expect(document.querySelector('.actions-menu')).toBeNull();

    const adjust = vi.fn();
    const gain = { getNormalStep: () => 1, getFineStep: () => 0.1, adjustGainForSelected: adjust, getRecentReferences: () => [] } as unknown as GainActions;
    menu.setGainActions(gain);
    menu.toggle(button);
    item('gain-fine-decrease').click();
    expect(adjust).toHaveBeenCalledWith(-0.1);
    menu.toggle(button);
    item('recent-references').dispatchEvent(new MouseEvent('mouseenter'));
    const empty = document.querySelector<HTMLElement>('.actions-submenu [data-action="no-history"]')!;
    expect(empty.textContent).toBe('No history');
    expect(empty.classList.contains('menu-item--disabled')).toBe(true);
    menu.close();
    expect(isAnyModalOpen()).toBe(false);
  });
});

describe('column settings', () => {
  it('moves a dropped column before or after its target', () => {
    const order = ['col-name', 'col-format', 'col-gain', 'col-size'];
    expect(moveColumn(order, 'col-gain', 'col-name', true)).toEqual(['col-gain', 'col-name', 'col-format', 'col-size']);
    expect(moveColumn(order, 'col-name', 'col-gain', false)).toEqual(['col-format', 'col-gain', 'col-name', 'col-size']);
    expect(moveColumn(order, 'col-name', 'col-name', true)).toEqual(order);
  });

  it('reads each stored form of visibility only by its own keys', () => {
    // Keyed by CSS class (the layout reset's form): the start-up reading keeps its defaults.
    expect(visibilityFromIds({ 'col-format': true, 'col-gain': false })).toMatchObject({ col_format: false, col_gain: true });
    expect(visibilityFromIds({ col_format: true, col_gain: false })).toMatchObject({ col_format: true, col_gain: false });
    expect(visibilityFromClasses({ 'col-format': false })).toMatchObject({ col_format: false, col_size: true });
  });
});

describe('dragging rows out', () => {
  afterEach(() => {
    document.body.replaceChildren();
    vi.useRealTimers();
    delete (window as { __tarn?: unknown }).__tarn;
  });

  it('starts after 5 px, drags the selection, and holds off drops until 100 ms after the end', async () => {
    vi.useFakeTimers();
    let finish: () => void = () => {};
    const started: string[][] = [];
    (window as { __tarn?: unknown }).__tarn = {
      startDrag: (paths: string[]) => {
        started.push(paths);
        return new Promise<void>((resolve) => (finish = resolve));
      },
    };
    const container = document.createElement('div');
    container.innerHTML = '<table><tbody class="reference-tbody"><tr data-id="__reference__x"><td>r</td></tr></tbody><tbody class="file-list-body"><tr data-id="a"><td>a</td></tr><tr data-id="b"><td>b</td></tr></tbody></table>';
    document.body.appendChild(container);
    const selected = new Set(['a', 'b']);
    const { FileRowDrag, isOutgoingDrag } = await import('./row-drag');
    const drag = new FileRowDrag(container, {
      getFilePaths: (id) => (selected.has(id) ? ['/m/a.wav', '/m/b.wav'] : [`/m/${id}.wav`]),
      isRowSelected: (id) => selected.has(id),
      selectRow: (id) => {
        selected.clear();
        selected.add(id);
      },
    });
    drag.setupRowDrag();
    const press = (id: string, dx: number) => {
      const cell = container.querySelector(`tr[data-id="${id}"] td`)!;
      cell.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: 10, clientY: 10 }));
      document.dispatchEvent(new MouseEvent('mousemove', { clientX: 10 + dx, clientY: 10 }));
      document.dispatchEvent(new MouseEvent('mouseup', {}));
    };
    press('a', 4);
    press('__reference__x', 9);
    expect(started).toEqual([]);
    press('b', 5);
    expect(started).toEqual([['/m/a.wav', '/m/b.wav']]);
    expect(isOutgoingDrag()).toBe(true);
    finish();
    await vi.advanceTimersByTimeAsync(99);
    expect(isOutgoingDrag()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(isOutgoingDrag()).toBe(false);
    drag.destroy();
  });
});

describe('the external editor', () => {
  afterEach(() => removeFakeShell());

  it('asks for an editor when none is set, and once more when the set one fails', async () => {
    const picks: unknown[] = [];
    const answers = ['/opt/first', '/opt/second'];
    const shell = installFakeShell({
      get_config: () => sampleConfig(),
      set_config: () => null,
      is_fresh_install: () => false,
      pick_external_editor: (args) => {
        picks.push(args['defaultPath']);
        return answers.shift() ?? null;
      },
      open_in_external_editor: (args) => {
        if (args['editorPath'] === '/opt/first') throw '{"code":"rustError.externalEditor.notFound","detail":"/opt/first"}';
        return null;
      },
    });
    await configService.init();
    const errors: string[] = [];
    (window as { toast?: unknown }).toast = { error: (text: string) => errors.push(text) };
    await openInExternalEditor(['/m/a b.wav', '-x.wav']);
    expect(picks).toEqual([null, '/opt/first']);
    expect(shell.callsOf('open_in_external_editor')).toEqual([
      { editorPath: '/opt/first', filePaths: ['/m/a b.wav', '-x.wav'] },
      { editorPath: '/opt/second', filePaths: ['/m/a b.wav', '-x.wav'] },
    ]);
    expect(errors).toEqual(['External editor not found']);
    expect(configService.get('general').externalEditorPath).toBe('/opt/second');
    delete (window as { toast?: unknown }).toast;
  });
});
