// The nine built-in templates. Their condition ids are fixed so that a view style made
// from a template can be recognised and compared; each condition's colour is its
// highlight background.

import { t } from '../app/i18n';
import type { DisplayType, FilterCondition, FilterOperator, FilterValue, MatchMode } from './model';

export interface ViewStyleTemplate {
  id: string;
  key: string;
  type: 'system';
  displayType: DisplayType;
  matchMode: MatchMode;
  conditions: FilterCondition[];
}

function cond(id: string, field: string, operator: FilterOperator, value: FilterValue, bg: string | null = null): FilterCondition {
  const condition: FilterCondition = { id, field, operator, value };
  if (bg !== null) condition.highlightStyle = { backgroundColor: bg, textColor: null };
  return condition;
}

const num = (value: number): FilterValue => ({ type: 'number', value });
const str = (value: string): FilterValue => ({ type: 'string', value });
const range = (min: number, max: number): FilterValue => ({ type: 'numberRange', min, max });
const kRed = '#EF444480';
const kGreen = '#22C55E80';
const kYellow = '#EAB30880';
const kOrange = '#F9731680';
const kBlue = '#3B82F680';
const kPurple = '#A855F780';

function loudness(low: number, high: number, wideLow: number, wideHigh: number): FilterCondition[] {
  return [
    cond('cond_tp_over', 'truePeak', 'greaterThan', num(-1), kRed),
    cond('cond_tp_ok', 'truePeak', 'lessOrEqual', num(-1), kGreen),
    cond('cond_lufs_optimal', 'lufs', 'between', range(low, high), kGreen),
    cond('cond_lufs_acceptable', 'lufs', 'between', range(wideLow, wideHigh), kYellow),
    cond('cond_lufs_too_quiet', 'lufs', 'lessThan', num(wideLow), kRed),
    cond('cond_lufs_too_loud', 'lufs', 'greaterThan', num(wideHigh), kRed),
  ];
}

const kCommonRates = [192000, 176400, 96000, 88200, 48000, 44100, 32000, 22050, 16000, 11025, 8000];

export const SYSTEM_TEMPLATES: readonly ViewStyleTemplate[] = [
  {
    id: 'template_format_color', key: 'formatColor', type: 'system', displayType: 'highlightOnly', matchMode: 'any',
    conditions: [
      cond('cond_sr_irregular', 'sampleRate', 'notIn', { type: 'numberList', value: kCommonRates }),
      cond('cond_sr_hi_res', 'sampleRate', 'greaterThan', num(96000), kPurple),
      cond('cond_sr_96k', 'sampleRate', 'equal', num(96000), kBlue),
      cond('cond_sr_48k', 'sampleRate', 'equal', num(48000), kGreen),
      cond('cond_sr_44k', 'sampleRate', 'equal', num(44100), kYellow),
      cond('cond_sr_low', 'sampleRate', 'lessThan', num(44100), kOrange),
    ],
  },
  {
    id: 'template_overshoot', key: 'overshoot', type: 'system', displayType: 'highlightOnly', matchMode: 'any',
    conditions: [
      cond('cond_tp_overshoot', 'truePeak', 'greaterThan', num(-1), kRed),
      cond('cond_sp_overshoot', 'samplePeak', 'greaterThan', num(-1), kRed),
    ],
  },
  {
    id: 'template_low_quality', key: 'lowQuality', type: 'system', displayType: 'highlightOnly', matchMode: 'any',
    conditions: [
      cond('cond_low_bit', 'bitDepth', 'lessThan', num(16), kOrange),
      cond('cond_low_sr', 'sampleRate', 'lessThan', num(44100), kOrange),
    ],
  },
  {
    id: 'template_lossless', key: 'lossless', type: 'system', displayType: 'showMatched', matchMode: 'any',
    conditions: [
      cond('cond_wav', 'fileType', 'equal', str('wav'), kBlue),
      cond('cond_aiff', 'fileType', 'equal', str('aiff'), kOrange),
      cond('cond_flac', 'fileType', 'equal', str('flac'), kGreen),
    ],
  },
  {
    id: 'template_multichannel', key: 'multichannel', type: 'system', displayType: 'showMatched', matchMode: 'all',
    conditions: [cond('cond_multichannel', 'channels', 'greaterOrEqual', num(3), kPurple)],
  },
  {
    id: 'template_recent', key: 'recent', type: 'system', displayType: 'showMatched', matchMode: 'all',
    conditions: [cond('cond_recent', 'lastModified', 'greaterOrEqual', { type: 'relativeDays', value: 7 }, kBlue)],
  },
  {
    id: 'template_dual_mono', key: 'dualMono', type: 'system', displayType: 'showMatched', matchMode: 'all',
    conditions: [
      cond('cond_channel_mismatch', 'hasChannelMismatch', 'equal', { type: 'boolean', value: true }, kRed),
      cond('cond_stereo', 'channels', 'equal', num(2), kGreen),
    ],
  },
  {
    id: 'template_tv_loudness', key: 'tvLoudness', type: 'system', displayType: 'highlightOnly', matchMode: 'any',
    conditions: loudness(-25, -23, -26, -22),
  },
  {
    id: 'template_streaming_loudness', key: 'streamingLoudness', type: 'system', displayType: 'highlightOnly', matchMode: 'any',
    conditions: loudness(-15, -13, -16, -12),
  },
];

function templateText(id: string, part: 'name' | 'desc'): string | null {
  const template = SYSTEM_TEMPLATES.find((tpl) => tpl.id === id);
  if (!template) return null;
  const key = `viewStyle.template.${template.key}.${part}`;
  const text = t(key);
  return text === key ? null : text;
}

export function templateName(id: string): string {
  return templateText(id, 'name') ?? id;
}

export function templateDescription(id: string): string {
  return templateText(id, 'desc') ?? '';
}
