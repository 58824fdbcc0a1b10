import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../app/config';
import { setLocale } from '../app/i18n';
import { installFakeShell, removeFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import { createPreset, type FilterPreset } from '../viewstyle/model';
import { FileList } from './file-list';

let shell: FakeShell;
let held: Array<() => void>;
const later = <T>(value: T) => new Promise<T>((resolve) => held.push(() => resolve(value)));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
// A bound for waits on the page's state, generous for a busy machine.
const kWait = { timeout: 15_000 };
const rate = (path: string) => (path.includes('48k') ? 48000 : 44100);

// A stand-in for the back end's filter: 48 kHz files match, their rate cell is coloured.
function fakeFilter(args: Record<string, unknown>) {
  const answer: Record<string, unknown> = {};
  for (const [id, data] of args['files'] as Array<[string, Record<string, unknown>]>) {
    const hit = data['sampleRate'] === 48000;
    const cells: Record<string, unknown> = hit ? { sampleRate: { bg: '#22c55e80', text: null }, name: { bg: null, text: null }, size: { bg: 'red;background:url(x)', text: '#ffffff' } } : {};
    answer[id] = { visible: hit, rowHighlightBg: null, rowHighlightText: null, cellHighlights: cells };
  }
  return answer;
}

beforeEach(async () => {
  held = [];
  shell = installFakeShell({
    get_config: () => sampleConfig(),
    is_fresh_install: () => false,
    set_config: () => null,
    get_file_metadata: () => ({ size: 1536, last_modified: 1700000000000 }),
    parse_audio_header: (args) => later({
      fileType: 'wav', sampleRate: rate(args['path'] as string), bitDepth: 16, channels: 2, duration: 1, encoding: 'pcm', totalSamples: 48000,
      dataOffset: 44, loopStartSample: null, loopEndSample: null, channelMask: null, metadata: null, fileSize: 1536, modifiedAt: 1, bitRate: null,
    }),
    analyze_audio_cached: () => later({ cacheHit: false, cacheStatus: 'miss', result: { integratedLufs: -20, truePeakDbtp: -1, samplePeakDb: -1, waveform: null, silenceInfo: null, anomalyInfo: null } }),
    filter_file_list: (args) => fakeFilter(args),
    'window.set_title': () => null,
  });
  await configService.init();
  await setLocale('en');
  document.body.innerHTML = '';
});

afterEach(async () => {
  while (held.length) held.shift()!();
  await flush();
  removeFakeShell();
});

async function listWith(names: string[]) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const list = new FileList(el);
  for (let i = 0; i < 20 && !list.getViewStyleManager(); i += 1) await flush();
  list.addFilesWithPath(names.map((name) => ({ path: `/m/${name}`, name, gain: 0 })));
  await flush();
  const shown = () => Array.from(el.querySelectorAll<HTMLElement>('tr[data-id] .file-name'), (n) => n.textContent);
  return { el, list, shown };
}

const style = (displayType: FilterPreset['displayType']): FilterPreset => ({
  ...createPreset('48k only', 1),
  id: 'p48',
  displayType,
  conditions: [{ id: 'c', field: 'sampleRate', operator: 'equal', value: { type: 'number', value: 48000 } }],
});

describe('filtering the list by a view style and the search box', () => {
  it('keeps rows visible while they are analysed, then shows only those that match', async () => {
    const { el, list, shown } = await listWith(['a 48k.wav', 'b 44k.wav', 'c 48k.wav']);
    await list.getViewStyleManager()!.savePreset(style('showMatched'), true);
    await flush();
    expect(shown()).toEqual(['a 48k.wav', 'b 44k.wav', 'c 48k.wav']);
    // Headers first: the rows are still being analysed, so all stay.
    for (let i = 0; i < 3; i += 1) held.shift()!();
    await flush();
    await flush();
    expect(shown()).toEqual(['a 48k.wav', 'b 44k.wav', 'c 48k.wav']);
    while (held.length) held.shift()!();
    await flush();
    await flush();
    expect(shown()).toEqual(['a 48k.wav', 'c 48k.wav']);
    expect(list.getStatus()).toMatchObject({ totalFiles: 3, visibleFiles: 2 });
    // Cells take the result's colours through element.style; refused colours stay out.
    const rateCell = el.querySelector<HTMLElement>('tr[data-id] .content-highlight[data-field="sampleRate"]')!;
    expect(rateCell.classList.contains('has-text-color')).toBe(true);
    expect(rateCell.style.backgroundColor).not.toBe('');
    const nameCell = el.querySelector<HTMLElement>('tr[data-id] .content-highlight[data-field="name"]')!;
    expect([nameCell.classList.contains('has-text-color'), nameCell.getAttribute('style') ?? '']).toEqual([true, '']);
    const sizeCell = el.querySelector<HTMLElement>('tr[data-id] .content-highlight[data-field="size"]')!;
    expect([sizeCell.style.backgroundColor, sizeCell.style.color]).toEqual(['', '#ffffff']);
    expect(el.innerHTML).not.toContain('url(');
    // No style: every row again, without asking the back end.
    const calls = shell.callsOf('filter_file_list').length;
    list.getViewStyleManager()!.select(null);
    await flush();
    expect(shown()).toEqual(['a 48k.wav', 'b 44k.wav', 'c 48k.wav']);
    expect(shell.callsOf('filter_file_list')).toHaveLength(calls);
  });

  it('searches as the user types, on the page alone, and keeps the keys in the box', async () => {
    const { el, list, shown } = await listWith(['kick 01.wav', 'snare 01.wav', 'kick 02.wav']);
    const input = el.querySelector<HTMLInputElement>('.file-list-search-input')!;
    const clear = el.querySelector<HTMLElement>('.file-list-search-clear')!;
    const reachedList: string[] = [];
    list.container.addEventListener('keydown', (e) => reachedList.push(e.key));
    expect([input.placeholder, clear.hidden]).toEqual(['Search by filename...', true]);
    input.focus();
    input.value = 'kick -02';
    input.dispatchEvent(new Event('input'));
    expect(clear.hidden).toBe(false);
    expect(shown()).toHaveLength(3);
    await vi.waitFor(() => expect(shown()).toEqual(['kick 01.wav']), kWait);
    expect(list.searchText).toBe('kick -02');
    expect(shell.callsOf('filter_file_list')).toHaveLength(0);
    for (const key of ['Delete', 'a', 'Escape']) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    expect(reachedList).toEqual([]);
    expect(document.activeElement).toBe(list.container);
    expect(input.value).toBe('kick -02');
    // Rows added while a search is active go through the search too.
    list.addFilesWithPath([{ path: '/m/kick 03.wav', name: 'kick 03.wav', gain: 0 }, { path: '/m/hat.wav', name: 'hat.wav', gain: 0 }]);
    await vi.waitFor(() => expect(shown()).toEqual(['kick 01.wav', 'kick 03.wav']), kWait);
    // Enter in a box of blanks clears the search at once.
    input.value = '   ';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await flush();
    expect([input.value, list.searchText, shown().length]).toEqual(['', '', 5]);
  });

  it('shows and hides the bar from the header button and stores the choice', async () => {
    const { el, list } = await listWith(['a 48k.wav']);
    const button = el.querySelector<HTMLElement>('.view-style-toggle-btn')!;
    const bar = () => el.querySelector<HTMLElement>('.view-style-bar-container')!;
    expect([bar().hidden, button.title]).toEqual([true, 'View Style: OFF']);
    button.click();
    expect([bar().hidden, button.title, button.classList.contains('active')]).toEqual([false, 'View Style: ON', true]);
    expect(bar().querySelector('.view-style-bar')).not.toBeNull();
    await flush();
    expect(configService.get('ui').viewStyleBarVisible).toBe(true);
    await list.getViewStyleManager()!.savePreset(style('highlightOnly'), true);
    button.click();
    expect([bar().hidden, button.title, button.classList.contains('has-style')]).toEqual([true, 'View Style: OFF (48k only applied)', true]);
    // Drawing the list again keeps the bar, its state and the search text.
    list.render();
    expect(el.querySelector('.view-style-bar-container .view-style-bar')).not.toBeNull();
    expect(el.querySelector<HTMLElement>('.view-style-toggle-btn')!.title).toBe('View Style: OFF (48k only applied)');
  });
});
