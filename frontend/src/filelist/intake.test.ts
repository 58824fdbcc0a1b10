import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configService } from '../app/config';
import type { Channel } from '../app/ipc';
import { installFakeShell, removeFakeShell, sampleConfig, type FakeShell } from '../app/testing/fake-shell';
import { busyDropCount, cancelValidationsFor, handleDroppedPaths, validationsPending, type DropHandlers, type ValidationProgress } from './intake';
import type { PathEntry } from './types';

let shell: FakeShell;
// The open validation runs, in the order they were started.
let runs: Array<{ paths: string[]; channel: Channel<ValidationProgress> }>;

function recorder(target = 'A') {
  const log: string[] = [];
  const portions: PathEntry[][] = [];
  const rejected: Array<{ name: string; code: string }> = [];
  const handlers: DropHandlers<string> = {
    resolveTarget: () => target,
    onFilesDropped: (entries, _sub, to) => {
      portions.push(entries);
      log.push(`files:${to}:${entries.length}`);
    },
    onFilesRejected: (details, to) => {
      rejected.push(...details);
      log.push(`rejected:${to}:${details.length}`);
    },
    onDropComplete: (to) => log.push(`complete:${to}`),
    onDropFailed: (message) => log.push(`failed:${message}`),
    onTrn2Dropped: (paths) => log.push(`trn2:${paths.length}`),
    onTrn2Ignored: (count) => log.push(`ignored:${count}`),
    onDragLeave: () => log.push('leave'),
  };
  return { handlers, log, portions, rejected };
}

function progress(run: (typeof runs)[number], from: number, to: number, done: boolean, invalid: string[] = []): void {
  const slice = run.paths.slice(from, to);
  run.channel.onmessage({
    validFiles: slice.filter((p) => !invalid.includes(p)),
    invalidFileDetails: slice.filter((p) => invalid.includes(p)).map((p) => ({ name: p.slice(1), kind: 'cannotRead', code: 'empty' })),
    done,
    progress: to,
    total: run.paths.length,
  });
}

const files = (n: number, prefix = 'f') => Array.from({ length: n }, (_, i) => `/${prefix}${i}.wav`);

beforeEach(async () => {
  runs = [];
  shell = installFakeShell({
    get_config: () => sampleConfig(),
    is_fresh_install: () => false,
    set_config: () => null,
    is_ctrl_pressed: () => false,
    classify_paths: (args) => ({ audioFiles: (args['paths'] as string[]).filter((p) => p.endsWith('.wav')), directories: [] }),
    validate_audio_files_streaming: (args) => {
      runs.push({ paths: args['paths'] as string[], channel: args['onProgress'] as Channel<ValidationProgress> });
      return null;
    },
    cancel_validation_task: () => null,
  });
  // Each run gets a channel object of its own, as the real shell gives.
  window.__tarn!.Channel = class {
    onmessage = () => {};
    toJSON() {
      return 'channel';
    }
  } as never;
  await configService.init();
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const settle = () => vi.runAllTimersAsync();

describe('drop intake', () => {
  it('hands 120 valid files over as 50, 50 and 20, then completes once and restores the cursor', async () => {
    vi.useFakeTimers();
    const r = recorder();
    await handleDroppedPaths(files(120), r.handlers);
    expect(busyDropCount()).toBe(1);
    progress(runs[0]!, 0, 50, false);
    progress(runs[0]!, 50, 100, false);
    progress(runs[0]!, 100, 120, true);
    await settle();
    expect(r.log).toEqual(['files:A:50', 'files:A:50', 'files:A:20', 'complete:A']);
    expect(r.portions.flat().map((e) => e.path)).toEqual(files(120));
    expect(busyDropCount()).toBe(0);
    expect(document.documentElement.classList.contains('busy-cursor')).toBe(false);
  });

  it('reports the files a broken validation never answered for, and still restores the cursor', async () => {
    vi.useFakeTimers();
    const r = recorder();
    shell.handle('validate_audio_files_streaming', (args) => {
      runs.push({ paths: args['paths'] as string[], channel: args['onProgress'] as Channel<ValidationProgress> });
      progress(runs[0]!, 0, 2, false, ['/f1.wav']);
      throw 'スレッドエラー: worker failed';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await handleDroppedPaths(files(4), r.handlers);
    await settle();
    expect(r.portions.flat().map((e) => e.path)).toEqual(['/f0.wav']);
    expect(r.rejected).toEqual([
      { name: 'f1.wav', kind: 'cannotRead', code: 'empty' },
      { name: 'f2.wav', kind: 'cannotRead', code: 'notValidated' },
      { name: 'f3.wav', kind: 'cannotRead', code: 'notValidated' },
    ]);
    expect(r.log.at(-1)).toBe('complete:A');
    expect(busyDropCount()).toBe(0);
    error.mockRestore();
  });

  it('queues a second drop for the same tab behind the first, and runs another tab’s drop at once', async () => {
    vi.useFakeTimers();
    const a = recorder('A');
    const b = recorder('B');
    await handleDroppedPaths(files(3, 'a'), a.handlers);
    await handleDroppedPaths(files(2, 'x'), a.handlers);
    await handleDroppedPaths(files(2, 'b'), b.handlers);
    expect(runs.map((run) => run.paths[0])).toEqual(['/a0.wav', '/b0.wav']);
    expect(validationsPending('A')).toBe(2);
    progress(runs[1]!, 0, 2, true);
    progress(runs[0]!, 0, 3, true);
    await settle();
    expect(runs.map((run) => run.paths[0])).toEqual(['/a0.wav', '/b0.wav', '/x0.wav']);
    progress(runs[2]!, 0, 2, true);
    await settle();
    expect(a.log).toEqual(['files:A:3', 'complete:A', 'files:A:2', 'complete:A']);
    expect(b.log).toEqual(['files:B:2', 'complete:B']);
    expect(shell.callsOf('cancel_validation_task')).toEqual([]);
    expect(busyDropCount()).toBe(0);
  });

  it('clearing one tab stops only that tab’s validations, silently', async () => {
    vi.useFakeTimers();
    const a = recorder('A');
    const b = recorder('B');
    await handleDroppedPaths(files(3, 'a'), a.handlers);
    await handleDroppedPaths(files(3, 'x'), a.handlers);
    await handleDroppedPaths(files(2, 'b'), b.handlers);
    cancelValidationsFor('A');
    expect(shell.callsOf('cancel_validation_task')).toEqual([{ onProgress: runs[0]!.channel }]);
    progress(runs[0]!, 0, 3, true);
    progress(runs[1]!, 0, 2, true);
    await settle();
    expect(a.log).toEqual([]);
    expect(b.log).toEqual(['files:B:2', 'complete:B']);
    expect(runs).toHaveLength(2);
    expect(busyDropCount()).toBe(0);
  });

  it.each([
    ['a failed classification', 'classify_paths'],
    ['a failed folder listing', 'list_audio_files_batch'],
  ])('shows %s instead of dropping it silently', async (_what, command) => {
    const r = recorder();
    shell.handle('classify_paths', () => ({ audioFiles: [], directories: ['/music'] }));
    shell.handle(command, () => {
      throw 'ワーカースレッドエラー: panicked';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await handleDroppedPaths(['/music'], r.handlers);
    expect(r.log).toEqual(['failed:ワーカースレッドエラー: panicked']);
    expect(busyDropCount()).toBe(0);
  });

  it.each([
    [true, ['rejected:A:2', 'files:A:1', 'complete:A']],
    [false, ['files:A:1', 'rejected:A:2', 'complete:A']],
  ])('with validation %s, files a folder listing rejected for their names are reported with the reason', async (validate, log) => {
    vi.useFakeTimers();
    await configService.set('general', { ...configService.get('general'), validateBeforeAdd: validate });
    const r = recorder();
    const byName = [
      { name: 'take\uFFFD.wav', kind: 'cannotRead', code: 'name is not valid UTF-8' },
      { name: 'fine.wav', kind: 'cannotRead', code: 'name is not valid UTF-8' },
    ];
    shell.handle('classify_paths', () => ({ audioFiles: [], directories: ['/music'] }));
    shell.handle('list_audio_files_batch', () => ({ files: ['/music/ok.wav'], rejected: byName }));
    await handleDroppedPaths(['/music'], r.handlers);
    if (validate) progress(runs[0]!, 0, 1, true);
    await settle();
    expect(r.log).toEqual(log);
    expect(r.portions.flat().map((e) => e.path)).toEqual(['/music/ok.wav']);
    expect(r.rejected).toEqual(byName);
  });

  it('opens list documents dropped alone and ignores them beside audio files', async () => {
    const alone = recorder();
    await handleDroppedPaths(['/a.trn2', '/B.TRN2'], alone.handlers);
    expect(alone.log).toEqual(['trn2:2', 'leave']);
    const mixed = recorder();
    await configService.set('general', { ...configService.get('general'), validateBeforeAdd: false });
    await handleDroppedPaths(['/list.trn2', '/a.wav', '/notes.txt'], mixed.handlers);
    expect(mixed.log).toEqual(['ignored:1', 'files:A:1', 'complete:A']);
  });
});

describe('drop intake and the Control key', () => {
  it.each([
    [false, false],
    [true, true],
  ])('with Control held at the drop = %s, folders are listed recursively = %s', async (held, recursive) => {
    const r = recorder();
    shell.handle('is_ctrl_pressed', () => held);
    shell.handle('classify_paths', () => ({ audioFiles: [], directories: ['/music'] }));
    shell.handle('list_audio_files_batch', () => ({ files: [], rejected: [] }));
    await handleDroppedPaths(['/music'], r.handlers);
    expect(shell.callsOf('list_audio_files_batch')).toEqual([{ directories: ['/music'], recursive }]);
    expect(r.log).toEqual(['files:A:0', 'complete:A']);
  });
});
