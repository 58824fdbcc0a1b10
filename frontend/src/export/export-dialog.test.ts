import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { setLocale } from '../app/i18n';
import { installFakeShell, type FakeShell } from '../app/testing/fake-shell';
import { openExportDialog } from './export-dialog';
import type { ExportSourceRow } from './model';

const audio = { channels: 2, bitDepth: 16, encoding: 'pcm', sampleRate: 44100, bitRate: 1411, duration: 1 };
const rows: ExportSourceRow[] = [
  { id: 'a', name: '<b>a</b>.wav', path: '/src/<b>a</b>.wav', audio },
  { id: 'b', name: 'b.wav', path: '/src/b.wav', audio },
];

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
const rowOf = (id: string) => $(`.export-row[data-file-id="${id}"]`);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function openWith(shell: FakeShell): Promise<void> {
  shell.handle('get_document_dir', () => '/out');
  shell.handle('check_directory_exists', () => true);
  expect(await openExportDialog(rows)).toBe(true);
}

describe('ExportDialog', () => {
  beforeAll(() => setLocale('en'));
  afterEach(() => {
    $<HTMLButtonElement>('.export-close-btn')?.click();
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  });

  it('does not open for rows without audio information', async () => {
    installFakeShell();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await openExportDialog([{ ...rows[0]!, audio: null }])).toBe(false);
    expect(document.querySelector('.export-dialog')).toBeNull();
  });

  it('follows its own job row by row: failures show their decoded reason and are not counted as done', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const kind of ['log', 'warn', 'groupCollapsed', 'groupEnd'] as const) vi.spyOn(console, kind).mockImplementation(() => {});
    const shell = installFakeShell();
    await openWith(shell);
    // Events come before the id is answered and are taken; later ones of another job are not.
    shell.handle('start_export', () => {
      shell.push('export:event', { type: 'fileStarted', exportId: 'job-1', fileId: 'a', index: 0, total: 2 });
      return 'job-1';
    });
    $<HTMLButtonElement>('.export-start').click();
    await flush();
    await flush();
    expect(shell.callsOf('start_export')[0]!.request).toMatchObject({ conflictPolicy: 'rename', tasks: [{ fileId: 'a', outputFilename: '<b>a</b>.wav' }, { fileId: 'b' }] });
    expect(rowOf('a').dataset.status).toBe('processing');

    const untouched = rowOf('b').firstElementChild!;
    shell.push('export:event', { type: 'fileCompleted', exportId: 'job-1', fileId: 'a', outputPath: '/out/<b>a</b>.wav' });
    shell.push('export:event', { type: 'fileCompleted', exportId: 'job-2', fileId: 'b', outputPath: '/out/b.wav' });
    expect(rowOf('b').firstElementChild).toBe(untouched); // only the event's own row is drawn again
    expect(rowOf('b').dataset.status).toBe('pending');
    shell.push('export:event', { type: 'fileError', exportId: 'job-1', fileId: 'b', error: '{"code":"rustError.export.convert","detail":"bad header"}' });
    expect($('.export-progress-text').textContent).toBe('2 / 2');
    shell.push('export:event', { type: 'exportCompleted', exportId: 'job-1', completedCount: 1, skippedCount: 0, errorCount: 1 });

    expect(rowOf('b').querySelector('.export-cell.status')!.getAttribute('title')).toBe('Conversion error: bad header');
    expect(rowOf('b').textContent).toContain('Conversion error: bad header');
    expect($('.export-result-text').textContent).toBe('Done: 1 / Errors: 1');
    expect($('.export-result-text').classList.contains('error')).toBe(true);
    expect($('.export-progress').hidden).toBe(true);
    expect(rowOf('a').querySelector('.export-cell.name')!.textContent).toBe('<b>a</b>.wav');
    expect($<HTMLButtonElement>('.export-start').textContent).toBe('Export');

    // Only the completed file is verified; a failed verification shows on its row.
    shell.handle('verify_export', () => [{ fileId: 'a', sourcePath: '/src/<b>a</b>.wav', outputPath: '/out/<b>a</b>.wav', audio: null, passed: false, issues: ['サンプル値不一致'] }]);
    $<HTMLButtonElement>('.export-verify').click();
    await flush();
    await flush();
    expect(shell.callsOf('verify_export')[0]).toEqual({ entries: [{ fileId: 'a', sourcePath: '/src/<b>a</b>.wav', outputPath: '/out/<b>a</b>.wav', gainDb: 0, outputSampleRate: 44100 }] });
    expect($('.export-verify').textContent).toBe('Verification complete (1 failed)');
    expect(rowOf('a').querySelector('.verify-failed')!.textContent).toContain('サンプル値不一致');
  });

  it('selects rows by the list\'s rules: a click, a Shift range from the anchor, Ctrl toggles', async () => {
    const shell = installFakeShell();
    shell.handle('get_document_dir', () => '/out');
    shell.handle('check_directory_exists', () => true);
    const three = [...rows, { id: 'c', name: 'c.wav', path: '/src/c.wav', audio }];
    expect(await openExportDialog(three)).toBe(true);
    const click = (id: string, mods: MouseEventInit = {}) =>
      rowOf(id).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...mods }));
    const selected = () => ['a', 'b', 'c'].filter((id) => rowOf(id).classList.contains('selected'));
    click('b');
    expect(selected()).toEqual(['b']);
    click('c', { shiftKey: true });
    expect(selected()).toEqual(['b', 'c']);
    click('a', { shiftKey: true });
    expect(selected()).toEqual(['a', 'b']);
    expect(rowOf('a').classList.contains('focused')).toBe(true);
    click('b', { ctrlKey: true });
    expect(selected()).toEqual(['a']);
    click('c', { metaKey: true });
    expect(selected()).toEqual(['a', 'c']);
  });

  it('sums up a cancelled job in its toast with the same prefix as a finished one', async () => {
    const shell = installFakeShell();
    for (const kind of ['log', 'error'] as const) vi.spyOn(console, kind).mockImplementation(() => {});
    await openWith(shell);
    shell.handle('start_export', () => 'job-1');
    shell.handle('cancel_export', () => null);
    $<HTMLButtonElement>('.export-start').click();
    await flush();
    await flush();
    expect($('.export-progress').hidden).toBe(false);
    shell.push('export:event', { type: 'fileCompleted', exportId: 'job-1', fileId: 'a', outputPath: '/out/a.wav' });
    $<HTMLButtonElement>('.export-start').click();
    await flush();
    expect(shell.callsOf('cancel_export')).toEqual([{ exportId: 'job-1' }]);
    shell.push('export:event', { type: 'exportCancelled', exportId: 'job-1', completedCount: 1, skippedCount: 0, errorCount: 0 });
    expect($('.export-result-text').textContent).toBe('Cancel / Done: 1');
    expect($('.toast-info').textContent).toBe('Export finished Cancel / Done: 1');
    expect($('.export-progress').hidden).toBe(true);
  });

  it('asks for a folder from the folder field as from its button, but not while exporting', async () => {
    const shell = installFakeShell();
    for (const kind of ['log', 'error'] as const) vi.spyOn(console, kind).mockImplementation(() => {});
    await openWith(shell);
    shell.handle('open_export_folder_dialog', () => '/chosen');
    $('.export-output-dir').click();
    await flush();
    expect(shell.callsOf('open_export_folder_dialog')).toEqual([{ defaultPath: '/out' }]);
    expect($<HTMLInputElement>('.export-output-dir').value).toBe('/chosen');
    shell.handle('start_export', () => 'job-1');
    $<HTMLButtonElement>('.export-start').click();
    await flush();
    $('.export-output-dir').click();
    await flush();
    expect(shell.callsOf('open_export_folder_dialog')).toHaveLength(1);
    shell.push('export:event', { type: 'exportCompleted', exportId: 'job-1', completedCount: 0, skippedCount: 0, errorCount: 0 });
  });

  it('shows a refused start as the back end wrote it and leaves the exporting state', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = installFakeShell();
    await openWith(shell);
    shell.handle('start_export', () => {
      throw 'invalid args `request` for command `start_export`: missing field `tasks`';
    });
    $<HTMLButtonElement>('.export-start').click();
    await flush();
    await flush();
    expect($('.toast-error').textContent).toBe('invalid args `request` for command `start_export`: missing field `tasks`');
    expect($<HTMLButtonElement>('.export-start').textContent).toBe('Export');
    expect($<HTMLButtonElement>('.export-close-btn').disabled).toBe(false);
  });
});
