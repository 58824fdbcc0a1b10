// Thumbnail drawing: 200 × 28 canvases filled from the peak arrays of an analysis, never
// from markup. Also used for the loop markers of any canvas.

import { canvasColors } from '../app/canvas-colors';
import type { PeakChannel, WaveformPeaks } from '../app/peaks';

export const THUMBNAIL_WIDTH = 200;
export const THUMBNAIL_HEIGHT = 28;

export interface LoopInfo {
  loopStartSample: number;
  loopEndSample: number;
  sampleRate: number;
  duration: number;
}

export function createThumbnailCanvas(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.className = 'waveform-thumbnail';
  canvas.width = THUMBNAIL_WIDTH;
  canvas.height = THUMBNAIL_HEIGHT;
  canvas.style.width = `${THUMBNAIL_WIDTH}px`;
  canvas.style.height = `${THUMBNAIL_HEIGHT}px`;
  canvas.style.display = 'block';
  return canvas;
}

/**
 * Hands each point of one lane's outline over `width` pixels to `put`, in order: maxima left
 * to right, then minima back. Nothing is allocated per point: rows are drawn every frame
 * while the list scrolls.
 */
function eachLanePoint(channel: PeakChannel, width: number, top: number, height: number, gainDb: number, put: (x: number, y: number) => void): void {
  const m = Math.min(channel.max.length, channel.min.length);
  if (m === 0) return;
  const g = Math.pow(10, gainDb / 20);
  const centre = top + height / 2;
  const half = height / 2;
  const step = width / m;
  const y = (v: number) => centre - Math.max(-1, Math.min(1, v * g)) * half;
  for (let i = 0; i < m; i += 1) put(i * step, y(channel.max[i] ?? 0));
  put(width, y(channel.max[m - 1] ?? 0));
  put(width, y(channel.min[m - 1] ?? 0));
  for (let i = m - 1; i >= 0; i -= 1) put(i * step, y(channel.min[i] ?? 0));
}

/** The outline of one lane over `width` pixels: maxima left to right, then minima back. */
export function laneOutline(channel: PeakChannel, width: number, top: number, height: number, gainDb: number): Array<[number, number]> {
  const points: Array<[number, number]> = [];
  eachLanePoint(channel, width, top, height, gainDb, (x, y) => points.push([x, y]));
  return points;
}

/** Paints the background and one filled lane per channel over the whole canvas. */
export function paintWaveform(
  canvas: HTMLCanvasElement,
  channels: readonly PeakChannel[],
  look: { playing?: boolean; gainDb?: number },
): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const { width, height } = canvas;
  if (canvasColors.background === 'transparent') {
    ctx.clearRect(0, 0, width, height);
  } else {
    ctx.fillStyle = canvasColors.background;
    ctx.fillRect(0, 0, width, height);
  }
  if (channels.length === 0) return;
  ctx.fillStyle = look.playing ? canvasColors.waveformPlaying : canvasColors.waveform;
  const lane = height / channels.length;
  channels.forEach((channel, k) => {
    let first = true;
    ctx.beginPath();
    eachLanePoint(channel, width, k * lane, lane, look.gainDb ?? 0, (x, y) => {
      if (first) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
      first = false;
    });
    if (first) return;
    ctx.closePath();
    ctx.fill();
  });
}

export function drawWaveform(
  canvas: HTMLCanvasElement,
  waveform: WaveformPeaks,
  options: { loop?: LoopInfo | null; playing?: boolean; gainDb?: number } = {},
): void {
  paintWaveform(canvas, waveform.channels, options);
  const channels = waveform.channels;
  if (channels.length === 0 || (channels[0]?.min.length ?? 0) === 0) return;
  if (options.loop) drawLoopMarkers(canvas, options.loop);
}

export function drawLoopMarkers(canvas: HTMLCanvasElement, loop: LoopInfo): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  if (loop.loopStartSample < 0 || loop.loopEndSample < 0 || !(loop.duration > 0) || !(loop.sampleRate > 0)) return;
  const w = canvas.width;
  const H = canvas.height;
  const xs = Math.round((loop.loopStartSample / loop.sampleRate / loop.duration) * w);
  const xe = Math.round((loop.loopEndSample / loop.sampleRate / loop.duration) * w);
  const small = H <= 50;
  const m = small ? 4 : 6;
  const r = 3;
  ctx.fillStyle = small ? canvasColors.loopMarkerFillSmall : canvasColors.loopMarkerFill;
  ctx.beginPath();
  ctx.moveTo(xs, 0);
  ctx.lineTo(xs + m, 0);
  ctx.lineTo(xs + m, m - r);
  ctx.quadraticCurveTo(xs + m, m, xs + m - r, m);
  ctx.lineTo(xs, m);
  ctx.closePath();
  ctx.fill();
  ctx.beginPath();
  ctx.moveTo(xe, 0);
  ctx.lineTo(xe - m, 0);
  ctx.lineTo(xe - m, m - r);
  ctx.quadraticCurveTo(xe - m, m, xe - m + r, m);
  ctx.lineTo(xe, m);
  ctx.closePath();
  ctx.fill();
  ctx.strokeStyle = small ? canvasColors.loopMarkerStrokeSmall : canvasColors.loopMarkerStroke;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(xs + 0.5, m);
  ctx.lineTo(xs + 0.5, H);
  ctx.moveTo(xe - 0.5, m);
  ctx.lineTo(xe - 0.5, H);
  ctx.stroke();
}
