import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configService } from '../app/config';
import { fakeSettings, installFakeShell, removeFakeShell, type FakeShell } from '../app/testing/fake-shell';
import { detectionRequest } from '../filelist/documents/service';
import {
  analysisRequest,
  buildAnalysisSettings,
  currentAnalysisSettings,
  DETECTION_THRESHOLDS,
  onAnalysisSettingsChange,
  startAnalysisSettingsSync,
  type AnalysisSettings,
} from './request-settings';
import { withLoudness } from '../filelist/analysis-queue';
import type { AudioInfo } from '../filelist/types';
import { analyzeAudioTwoPhaseAsync, neutralAnomalyInfo } from './two-phase';

const kAllOn = { lufs: true, truePeak: true, samplePeak: true };
const kSwitchesOn = { clip: true, distortion: true, nonZeroCross: true, silence: true, channelMismatch: true };
const kUserThresholds = {
  clipConsecutiveSamples: 50,
  distortionThresholdDb: -1.5,
  distortionConsecutiveSamples: 7,
  nonZeroCrossThresholdDb: -96,
  nonZeroCrossTarget: 'start',
  silenceThresholdDb: -70.25,
  silenceReportThresholdMs: 1000,
  channelMismatchCorrelationPercent: 95,
  mergeIntervalMs: 0,
};

describe('analysis request built from the settings section', () => {
  it.each([
    {
      name: 'the stored defaults',
      section: { anomalyDetectionEnabled: false, items: kAllOn, detection: kSwitchesOn, thresholds: DETECTION_THRESHOLDS },
      analysisConfig: kAllOn,
      thresholds: DETECTION_THRESHOLDS,
    },
    {
      name: 'every value changed by the user, measurements switched off',
      section: { items: { lufs: false, truePeak: true, samplePeak: false }, detection: kSwitchesOn, thresholds: kUserThresholds },
      analysisConfig: { lufs: false, truePeak: true, samplePeak: false },
      thresholds: kUserThresholds,
    },
    {
      // The per-kind switches choose what is shown; the request still detects everything.
      name: 'every detection switched off',
      section: {
        items: kAllOn,
        detection: { clip: false, distortion: false, nonZeroCross: false, silence: false, channelMismatch: false },
        thresholds: kUserThresholds,
      },
      analysisConfig: kAllOn,
      thresholds: kUserThresholds,
    },
    { name: 'no section at all', section: undefined, analysisConfig: kAllOn, thresholds: DETECTION_THRESHOLDS },
    { name: 'an older section with only the master switch', section: { anomalyDetectionEnabled: true }, analysisConfig: kAllOn, thresholds: DETECTION_THRESHOLDS },
    {
      name: 'values of the wrong type, missing or unknown keys',
      section: {
        items: { lufs: 'no', truePeak: null },
        thresholds: {
          clipConsecutiveSamples: 2.5,
          distortionThresholdDb: '-3',
          distortionConsecutiveSamples: -1,
          nonZeroCrossThresholdDb: Number.NaN,
          nonZeroCrossTarget: 3,
          silenceThresholdDb: -50,
          mergeIntervalMs: 20,
          extra: 1,
        },
      },
      analysisConfig: kAllOn,
      thresholds: { ...DETECTION_THRESHOLDS, silenceThresholdDb: -50, mergeIntervalMs: 20 },
    },
  ])('$name', ({ section, analysisConfig, thresholds }) => {
    const request = analysisRequest(buildAnalysisSettings(section));
    expect(request.analysisConfig).toEqual(analysisConfig);
    expect(request.detectionConfig).toEqual({ silenceEnabled: true, anomalyEnabled: true, ...thresholds });
    // Every member the back end requires, and nothing else.
    expect(Object.keys(request.detectionConfig).sort()).toEqual(['anomalyEnabled', 'silenceEnabled', ...Object.keys(DETECTION_THRESHOLDS)].sort());
  });

  it('keeps the switches and thresholds as the row records them', () => {
    const settings = buildAnalysisSettings({ items: { lufs: false, truePeak: true, samplePeak: true }, detection: { ...kSwitchesOn, clip: false }, thresholds: kUserThresholds });
    expect(settings).toEqual({
      analysis: { lufs: false, truePeak: true, samplePeak: true },
      detection: { ...kSwitchesOn, clip: false },
      thresholds: kUserThresholds,
    });
  });
});

describe('a row analysed with measurements switched off', () => {
  it('leaves those measurements absent, so the list shows them as not measured', () => {
    const header = { lufs: null, truePeak: null, samplePeak: null, anomalyInfo: neutralAnomalyInfo() } as unknown as AudioInfo;
    const result = { loudness: { integratedLufs: null, truePeakDbtp: -1.5, samplePeakDb: null }, waveform: undefined, anomalyInfo: neutralAnomalyInfo() };
    const info = withLoudness(header, result, buildAnalysisSettings({ items: { lufs: false, truePeak: true, samplePeak: false } }));
    expect('lufs' in info || 'samplePeak' in info).toBe(false);
    expect(info.truePeak).toBe(-1.5);
    // Switched on but silent: null, which the list shows as minus infinity.
    expect(withLoudness(header, result, buildAnalysisSettings({})).lufs).toBeNull();
  });
});

describe('analysis requests follow the settings', () => {
  let shell: FakeShell;

  beforeEach(async () => {
    shell = installFakeShell({
      ...fakeSettings().handlers,
      parse_audio_header: () => ({ fileType: 'wav', sampleRate: 44100, channels: 1, encoding: 'pcm', fileSize: 88244, modifiedAt: 1700000000 }),
      analyze_audio_cached: () => ({ cacheHit: false, cacheStatus: 'miss', result: { integratedLufs: null, truePeakDbtp: -1, samplePeakDb: -1 } }),
    });
    await configService.init();
  });

  afterEach(() => removeFakeShell());

  it('sends the settings stored last, and the document hash is asked with the same detection request', async () => {
    startAnalysisSettingsSync();
    const heard: AnalysisSettings[] = [];
    const stop = onAnalysisSettingsChange((settings) => heard.push(settings));
    const handlers = { onHeaderParsed: () => {}, onLoudnessAnalyzed: () => {} };

    await configService.set('analysis', { anomalyDetectionEnabled: true, items: { lufs: false, truePeak: true, samplePeak: true }, detection: kSwitchesOn, thresholds: kUserThresholds });
    await analyzeAudioTwoPhaseAsync('/a/<img src=x onerror=alert(1)>.wav', handlers);
    const [sent] = shell.callsOf('analyze_audio_cached');
    expect(sent).toEqual({
      path: '/a/<img src=x onerror=alert(1)>.wav',
      analysisConfig: { lufs: false, truePeak: true, samplePeak: true },
      detectionConfig: { silenceEnabled: true, anomalyEnabled: true, ...kUserThresholds },
      fileHint: { fileSize: 88244, modifiedAt: 1700000000 },
    });
    expect(detectionRequest()).toEqual(sent!['detectionConfig']);
    expect(heard.map((s) => s.thresholds.clipConsecutiveSamples)).toEqual([50]);

    // An analysis started before the change keeps the settings it was given.
    const before = currentAnalysisSettings();
    await configService.set('analysis', { ...configService.get('analysis'), thresholds: { ...kUserThresholds, clipConsecutiveSamples: 9 } });
    await analyzeAudioTwoPhaseAsync('/a/b.wav', handlers, before);
    await analyzeAudioTwoPhaseAsync('/a/c.wav', handlers);
    const clips = shell.callsOf('analyze_audio_cached').slice(1).map((c) => (c['detectionConfig'] as Record<string, unknown>)['clipConsecutiveSamples']);
    expect(clips).toEqual([50, 9]);
    expect(heard.map((s) => s.thresholds.clipConsecutiveSamples)).toEqual([50, 9]);
    stop();
  });
});
