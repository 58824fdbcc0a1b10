// The colours that canvases (list waveforms, the large waveform) draw with. Canvases
// cannot read CSS variables cheaply on every frame, so the theme code hands the set of the
// current theme over here and drawing code reads `canvasColors` when it paints.
// Colours outside the theme's set (the anomaly highlight colour, for one) keep their value.

export interface CanvasColorSet {
  background: string;
  waveform: string;
  waveformPlaying: string;
  loopMarkerStroke: string;
  loopMarkerFill: string;
  loopMarkerStrokeSmall: string;
  loopMarkerFillSmall: string;
  playbackCursor: string;
}

export const DARK_CANVAS_COLORS: Readonly<CanvasColorSet> = {
  background: '#1a1a1a',
  waveform: '#7a8a9a',
  waveformPlaying: '#3b82f6',
  loopMarkerStroke: 'rgba(255, 255, 255, 0.4)',
  loopMarkerFill: 'rgba(255, 255, 255, 0.4)',
  loopMarkerStrokeSmall: 'rgba(255, 255, 255, 0.6)',
  loopMarkerFillSmall: 'rgba(255, 255, 255, 0.6)',
  playbackCursor: '#22d3ee',
};

export const LIGHT_CANVAS_COLORS: Readonly<CanvasColorSet> = {
  background: '#f2f2f2',
  waveform: '#6b7b8b',
  waveformPlaying: '#1d4ed8',
  loopMarkerStroke: 'rgba(0, 0, 0, 0.3)',
  loopMarkerFill: 'rgba(0, 0, 0, 0.3)',
  loopMarkerStrokeSmall: 'rgba(0, 0, 0, 0.5)',
  loopMarkerFillSmall: 'rgba(0, 0, 0, 0.5)',
  playbackCursor: '#0891b2',
};

/** The live set; other drawing colours may be added to it by their owners. */
export const canvasColors: CanvasColorSet & Record<string, string> = { ...DARK_CANVAS_COLORS };

export function setCanvasColors(colors: Readonly<CanvasColorSet>): void {
  Object.assign(canvasColors, colors);
}

// Whether the list's loudness colouring should use its light-theme palette.
let lufsLightMode = false;

export function setLufsColorLightMode(light: boolean): void {
  lufsLightMode = light;
}

export function isLufsColorLightMode(): boolean {
  return lufsLightMode;
}
