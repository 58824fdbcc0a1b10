// The peaks of an analysis (per channel, minima and maxima per block), as the analysis
// delivers them, the list stores them and the list and the player draw them.

export interface PeakChannel {
  min: ArrayLike<number>;
  max: ArrayLike<number>;
}

export interface WaveformPeaks {
  channels: PeakChannel[];
  totalSamples?: number | undefined;
  samplesPerPeak?: number | undefined;
}

/** Peaks as they arrive in JSON, kept as Float32Array so drawing reads plain numbers. */
export function toTypedPeaks(waveform: unknown): WaveformPeaks | undefined {
  if (!waveform || typeof waveform !== 'object') return undefined;
  const source = waveform as { channels?: unknown; totalSamples?: unknown; samplesPerPeak?: unknown };
  if (!Array.isArray(source.channels)) return undefined;
  const channels: PeakChannel[] = [];
  for (const ch of source.channels) {
    const c = ch as { min?: unknown; max?: unknown };
    if (!Array.isArray(c.min) || !Array.isArray(c.max)) return undefined;
    // The constructor converts each element as Number() would, many times faster than a mapping callback.
    channels.push({ min: new Float32Array(c.min as number[]), max: new Float32Array(c.max as number[]) });
  }
  return {
    channels,
    totalSamples: typeof source.totalSamples === 'number' ? source.totalSamples : undefined,
    samplesPerPeak: typeof source.samplesPerPeak === 'number' ? source.samplesPerPeak : undefined,
  };
}
