// A file list's analysis queue: rows waiting for their header and loudness, analysed in
// queue order with at most `maxConcurrent` analyses at a time.
//
//   const queue = new AnalysisQueue(host);
//   queue.enqueue(ids);          // runs on the next turn, unless the host holds it back
//   queue.clear();               // the list was emptied: answers of running analyses are ignored
//
// The header values reach the row as soon as they arrive, the loudness, peaks, anomaly
// marks and the thumbnail when the analysis ends. Answers that arrive after their row was
// removed, the queue cleared or stopped change nothing: each analysis carries the queue's
// generation and gives its answers only while it is still current.

import { analyzeAudioTwoPhaseAsync, neutralAnomalyInfo, type AudioHeader, type LoudnessResult } from '../analysis/two-phase';
import { currentAnalysisSettings, type AnalysisSettings } from '../analysis/request-settings';
import { backendErrorText } from '../app/i18n';
import { convertErrorMessage } from './copy';
import type { AudioInfo, ListRow } from './types';

export function maxConcurrentAnalysisFor(cores: number | undefined): number {
  const n = typeof cores === 'number' && cores > 0 ? cores : 4;
  return Math.min(Math.max(2, n - 1), 8);
}

/** What the queue needs of the list whose rows it analyses. */
export interface AnalysisHost {
  getRow(id: string): ListRow | undefined;
  updateItem(id: string, changes: Partial<ListRow>): void;
  /** A row's analysis ended with its loudness. */
  onRowAnalysed(id: string): void;
  /** True while a clearing holds back the rows queued before it (their drop was abandoned). */
  isHeldBack(): boolean;
}

export class AnalysisQueue {
  readonly maxConcurrent = maxConcurrentAnalysisFor(navigator.hardwareConcurrency);
  private queue: string[] = [];
  private active = 0;
  private scheduled = false;
  private stopped = false;
  // Bumped by clearing and stopping, so that analyses of the old rows never touch the new ones.
  private generation = 0;

  constructor(private readonly host: AnalysisHost) {}

  /** Analyses running now. */
  get activeCount(): number {
    return this.active;
  }

  /** Queues rows and starts them on the next turn (a drop's rows are queued in one pass). */
  enqueue(ids: readonly string[]): void {
    if (ids.length === 0) return;
    this.queue.push(...ids);
    this.scheduleRun();
  }

  /** Queues rows and starts as many as the limit allows at once. */
  enqueueNow(ids: readonly string[]): void {
    this.queue.push(...ids);
    this.run();
  }

  /** Forgets the rows still waiting; analyses already running go on. */
  dropWaiting(): void {
    this.queue = [];
  }

  /** Takes removed rows out of the waiting rows. */
  remove(gone: ReadonlySet<string>): void {
    this.queue = this.queue.filter((id) => !gone.has(id));
  }

  /** The list was emptied: nothing waits, and running analyses give no answers. */
  clear(): void {
    this.generation += 1;
    this.queue = [];
    this.active = 0;
  }

  stop(): void {
    this.stopped = true;
    this.generation += 1;
  }

  private scheduleRun(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    setTimeout(() => {
      this.scheduled = false;
      if (!this.host.isHeldBack()) this.run();
    }, 0);
  }

  private run(): void {
    let taken = 0;
    while (!this.stopped && this.active < this.maxConcurrent && taken < this.queue.length) {
      const id = this.queue[taken]!;
      taken += 1;
      const row = this.host.getRow(id);
      if (!row || row.status !== 'pending' || !row.fullPath) continue;
      this.active += 1;
      const generation = this.generation;
      void this.analyzeRow(id, row.fullPath).finally(() => {
        if (generation !== this.generation) return;
        this.active -= 1;
        this.run();
      });
    }
    // One cut for the whole pass: shifting a long queue row by row is quadratic.
    if (taken > 0) this.queue = this.queue.slice(taken);
  }

  private async analyzeRow(id: string, path: string): Promise<void> {
    const generation = this.generation;
    const current = () => generation === this.generation && this.host.getRow(id) !== undefined;
    const settings = currentAnalysisSettings();
    this.host.updateItem(id, { status: 'analyzing', analysisSettings: settings });
    try {
      await analyzeAudioTwoPhaseAsync(path, {
        onHeaderParsed: (header) => {
          if (current()) this.host.updateItem(id, { audioInfo: audioInfoFromHeader(header), size: header.fileSize });
        },
        onLoudnessAnalyzed: (result) => {
          if (!current()) return;
          const info = this.host.getRow(id)?.audioInfo;
          if (!info) return;
          this.host.updateItem(id, { status: 'ready', audioInfo: withLoudness(info, result, settings) });
          this.host.onRowAnalysed(id);
        },
      }, settings);
      if (current() && this.host.getRow(id)?.status === 'analyzing') this.host.updateItem(id, { status: 'ready' });
    } catch (error) {
      if (current()) this.host.updateItem(id, { status: 'error', errorMessage: convertErrorMessage(backendErrorText(error)) });
    }
  }
}

export function audioInfoFromHeader(header: AudioHeader): AudioInfo {
  const info: AudioInfo = {
    fileType: header.fileType,
    sampleRate: header.sampleRate,
    bitDepth: header.bitDepth,
    channels: header.channels,
    duration: header.duration,
    encoding: header.encoding,
    totalSamples: header.totalSamples,
    dataStartOffset: header.dataOffset ?? 0,
    channelMask: header.channelMask,
    metadata: header.metadata,
    bitRate: header.bitRate,
    lufs: null,
    truePeak: null,
    samplePeak: null,
    anomalyInfo: neutralAnomalyInfo(),
  };
  if (typeof header.loopStartSample === 'number' && typeof header.loopEndSample === 'number') {
    info.loopStartSample = header.loopStartSample;
    info.loopEndSample = header.loopEndSample;
  }
  return info;
}

/**
 * The header's information with the analysis added; a measurement switched off in
 * `settings` stays absent. A measurement the analysis could not give (silence) stays null;
 * a ready row shows it as "-∞".
 */
export function withLoudness(info: AudioInfo, result: LoudnessResult, settings: AnalysisSettings): AudioInfo {
  const next: AudioInfo = {
    ...info,
    lufs: result.loudness.integratedLufs,
    truePeak: result.loudness.truePeakDbtp,
    samplePeak: result.loudness.samplePeakDb,
    waveform: result.waveform,
    anomalyInfo: result.anomalyInfo,
  };
  if (!settings.analysis.lufs) delete next.lufs;
  if (!settings.analysis.truePeak) delete next.truePeak;
  if (!settings.analysis.samplePeak) delete next.samplePeak;
  return next;
}
