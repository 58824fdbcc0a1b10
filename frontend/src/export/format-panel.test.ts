import { afterEach, beforeAll, describe, expect, it } from 'vitest';

import { setLocale } from '../app/i18n';
import { ExportFormatPanel, applyConstraints } from './format-panel';
import { defaultFormatSettings, type FormatSettings } from './model';

const settings = (s: Partial<FormatSettings>): FormatSettings => ({ ...defaultFormatSettings(), ...s });

describe('applyConstraints', () => {
  it.each([
    ['MP3 replaces six channels by two', { format: 'mp3', channels: 6 }, { channels: 2 }],
    ['MP3 replaces 96 kHz by 48 kHz', { format: 'mp3', sampleRate: 96000 }, { sampleRate: 48000 }],
    ['MP3 drops the bit depth', { format: 'mp3', bitDepth: '24' }, { bitDepth: null }],
    ['FLAC replaces 32f by 24', { format: 'flac', bitDepth: '32f' }, { bitDepth: '24' }],
    ['FLAC drops a bit rate', { format: 'flac', bitRate: 192 }, { bitRate: null }],
    ['"original" constrains nothing', { channels: 8, bitDepth: '64f', bitRate: 96, sampleRate: 192000 }, { channels: 8, bitDepth: '64f', bitRate: 96, sampleRate: 192000 }],
  ])('%s', (_name, given, expected) => {
    expect(applyConstraints(settings(given as Partial<FormatSettings>)).settings).toMatchObject(expected);
  });

  it('marks what the format cannot take', () => {
    const { rows } = applyConstraints(settings({ format: 'mp3' }));
    expect([...rows.channels.invalid]).toEqual(['3', '4', '5', '6', '7', '8']);
    expect([...rows.sampleRate.invalid]).toEqual(['88200', '96000', '176400', '192000']);
    expect([rows.bitDepth.disabled, rows.bitRate.disabled]).toEqual([true, false]);
  });
});

describe('ExportFormatPanel', () => {
  beforeAll(() => setLocale('en'));
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const button = (row: string, value: string) =>
    document.querySelector<HTMLButtonElement>(`[data-row="${row}"] .export-format-btn[data-value="${value}"]`)!;

  it('choosing MP3 with 6 channels selected moves the choice to 2 and reports the copy', () => {
    const changes: FormatSettings[] = [];
    const panel = new ExportFormatPanel({ container: document.body, settings: settings({ channels: 6 }), onChange: (s) => changes.push(s) });
    button('format', 'mp3').click();
    expect(changes).toEqual([settings({ format: 'mp3', channels: 2 })]);
    expect(button('channels', '2').classList.contains('active')).toBe(true);
    // An invalid or already active button changes nothing.
    button('channels', '6').click();
    button('channels', '2').click();
    expect(changes).toHaveLength(1);
    changes[0]!.channels = 1;
    expect(panel.getSettings().channels).toBe(2);
  });

  it('disables every row while disabled and resets to "No change"', () => {
    const changes: FormatSettings[] = [];
    const panel = new ExportFormatPanel({ container: document.body, settings: settings({ format: 'flac' }), onChange: (s) => changes.push(s) });
    panel.setDisabled(true);
    button('format', 'wav').click();
    expect(changes).toEqual([]);
    expect(button('format', '').disabled).toBe(true);
    panel.setDisabled(false);
    expect(button('bitRate', '').disabled).toBe(true);
    document.querySelector<HTMLButtonElement>('.export-format-reset')!.click();
    expect(changes).toEqual([defaultFormatSettings()]);
    expect(button('bitRate', '').disabled).toBe(false);
  });
});
