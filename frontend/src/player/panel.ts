// `PlaybackPanel`: the strip at the top of the main window: the current file's name and
// format, the large waveform with its cursor, hover line, loop markers and play range,
// the transport buttons, the playback options, the speed and volume sliders and the time.
// It does not play anything itself: it emits events that the page's wiring turns into
// playback, except that it hands speed changes straight to its speed sink.
//
//   const panel = new PlaybackPanel(layout.playbackPanel);
//   panel.on('seek', (t) => player.seek(t));
//   panel.setFile(record);

import { configService } from '../app/config';
import { Emitter } from '../app/events';
import { t } from '../app/i18n';
import {
  SVG_AUTOPLAY, SVG_CONTINUOUS, SVG_EXPAND, SVG_EXPORT, SVG_KEEP_POSITION, SVG_LOOP, SVG_PLAY, SVG_RANGE, SVG_REPEAT,
  SVG_HELP, SVG_PANEL, SVG_SCROLL_TO, SVG_SPEED, SVG_STOP, SVG_VOLUME, SVG_WARNING,
} from '../app/icons';
import { invoke } from '../app/ipc';
import { html, raw } from '../app/markup';
import { focusVisibleFileList } from '../app/modal-registry';
import { formatBitDepthLong } from '../app/utils';
import { getLoopInfo } from '../filelist/file-list';
import type { ListRow } from '../filelist/types';
import { toTypedPeaks, type WaveformPeaks } from '../app/peaks';
import { keyboardShortcutService } from '../app/shortcuts';
import { LargeWaveform } from './large-waveform';
import { REEL_CHARACTERS, REEL_LINES, TimeReel } from './time-reel';
import { onAnomalyHighlightChange, renderAnomalyMarkers, renderAnomalyOverlay } from '../analysis/anomaly-display';
import { attachAltDragRange, cancelAltDrag, createRangeOverlay, effectiveRange, refreshRangeOverlays, registerRangeOverlay, updateRangeOverlay, type PlaybackRange } from './range';
import {
  formatPanelTime, getPlaybackSettings, hasActivePlaybackOptions, savePlaybackSettings, sliderFromSpeed, speedFromSlider, steppedSpeed,
} from './settings';

/** The file being shown and played, as the page hands it around. */
export interface PlaybackFile {
  id: string;
  name: string;
  duration: number;
  file: File;
  item: ListRow;
  tabId: string | null;
}

export interface PanelEvents {
  [name: string]: unknown;
  'playback-started': string | null;
  'playback-stopped': null;
  seek: number;
  'seek-play': number;
  'volume-changed': number;
  'loop-changed': boolean;
  'autoplay-changed': boolean;
  'range-changed': boolean | { fileId: string; range: PlaybackRange };
  'repeat-changed': boolean;
  'continuous-changed': boolean;
  'keep-position-changed': boolean;
  'speed-changed': { rate: number };
  'scroll-to': string | null;
  export: { all: boolean };
}

const kHighResMinWidth = 2000;

function formatLine(item: ListRow): string {
  const info = item.audioInfo;
  if (!info) return '';
  const type = info.fileType === 'aifc' ? 'AIFF' : info.fileType.toUpperCase();
  const depth = info.bitDepth > 0 ? formatBitDepthLong(info.bitDepth, info.encoding) : info.bitRate ? `${info.bitRate} kbps` : '';
  return [type, `${new Intl.NumberFormat().format(info.sampleRate)} Hz`, depth, `${info.channels} ch`].filter(Boolean).join(' / ');
}

function withShortcut(label: string, action: string): string {
  const binding = keyboardShortcutService.formatBinding(action);
  return binding ? `${label} (${binding})` : label;
}

export class PlaybackPanel {
  status: 'stopped' | 'playing' = 'stopped';
  currentTime = 0;
  duration = 0;
  volume = 1;
  autoPlay = false;
  loopEnabled = false;
  repeatEnabled = false;
  continuousPlay = false;
  rangePlay = false;
  keepPosition = false;
  playbackSpeed = 1;
  private currentFile: PlaybackFile | null = null;
  private currentGainDb = 0;
  private highRes: { fileId: string; peaks: WaveformPeaks; sourceWidth: number } | null = null;
  private highResAbort: AbortController | null = null;
  private rangeOverlay: HTMLElement | null = null;
  private readonly events = new Emitter<PanelEvents>();
  private readonly cleanups: Array<() => void> = [];
  readonly waveform: LargeWaveform;
  /** Where speed changes go at once (the playback client). */
  speedSink: ((speed: number) => void) | null = null;
  private detailToggleCallback: (() => void) | null = null;
  private helpCallback: (() => void) | null = null;
  private anomalyCallback: ((enabled: boolean) => void) | null = null;
  private detailVisible = false;
  private readonly root: HTMLElement;
  private readonly waveWrap: HTMLElement;
  private readonly hoverLine: HTMLElement;
  private readonly anomalyOverlay: HTMLElement;
  private readonly markerLayer: HTMLElement;
  private readonly reel: TimeReel;
  private lastHoverX = -1;
  private shownTimes: [string, string] = ['', ''];
  private shownLength: [number, number] = [0, 0];
  private cursorHeld = false;
  private exportEnabled = true;

  constructor(private readonly host: HTMLElement) {
    const s = getPlaybackSettings();
    this.volume = s.volume;
    this.autoPlay = s.autoPlay;
    this.loopEnabled = s.loop;
    this.repeatEnabled = s.repeatEnabled;
    this.continuousPlay = s.continuousPlay && !s.repeatEnabled;
    this.rangePlay = s.rangePlay;
    this.keepPosition = s.keepPosition;
    this.playbackSpeed = Math.min(4, Math.max(0.25, s.playbackSpeed));
    this.root = document.createElement('div');
    this.root.className = 'playback-panel-content';
    host.prepend(this.root);
    this.root.innerHTML = html`<div class="playback-header">
<span class="playback-file-name"></span><button type="button" class="btn-icon playback-scroll-to-btn" hidden>${raw(SVG_SCROLL_TO)}</button>
<span class="playback-format"></span></div>
<div class="playback-waveform empty"><div class="waveform-hover-position"></div></div>
<div class="playback-controls">
<button type="button" class="btn-icon export-btn">${raw(SVG_EXPORT)}</button>
<button type="button" class="btn-icon play-btn">${raw(SVG_PLAY)}</button>
<button type="button" class="btn-icon stop-btn">${raw(SVG_STOP)}</button>
<button type="button" class="btn-icon loop-btn">${raw(SVG_LOOP)}</button>
<button type="button" class="btn-icon autoplay-btn">${raw(SVG_AUTOPLAY)}</button>
<button type="button" class="btn-icon expand-adv-btn">${raw(SVG_EXPAND)}</button>
<div class="playback-advanced-options">
<button type="button" class="btn-icon continuous-btn">${raw(SVG_CONTINUOUS)}</button>
<button type="button" class="btn-icon repeat-btn">${raw(SVG_REPEAT)}</button>
<button type="button" class="btn-icon range-btn">${raw(SVG_RANGE)}</button>
<button type="button" class="btn-icon keep-pos-btn">${raw(SVG_KEEP_POSITION)}</button>
<span class="speed-icon">${raw(SVG_SPEED)}</span><input type="range" class="speed-slider" min="0" max="100" step="any" value="50"><span class="speed-label">100%</span>
</div>
<span class="volume-icon">${raw(SVG_VOLUME)}</span><input type="range" class="volume-slider" min="0" max="100" step="1" value="100">
<span class="playback-time"><span class="playback-time-shown" aria-hidden="true"><span class="current-time">00:00.0</span><span class="playback-time-reel-box" hidden><span class="playback-time-reel">${raw(REEL_LINES)}</span></span> / <span class="duration">00:00.0</span></span><span class="playback-time-spoken"></span></span>
<span class="playback-tools">
<button type="button" class="btn-icon anomaly-highlight-btn">${raw(SVG_WARNING)}</button>
<button type="button" class="btn-icon detail-toggle-btn">${raw(SVG_PANEL)}</button>
<button type="button" class="btn-icon help-btn">${raw(SVG_HELP)}</button>
</span>
</div>`.markup;
    this.waveWrap = this.q('.playback-waveform');
    this.hoverLine = this.q('.waveform-hover-position');
    this.waveform = new LargeWaveform(this.waveWrap);
    this.reel = new TimeReel(this.q('.playback-time-reel-box'));
    this.anomalyOverlay = document.createElement('div');
    this.markerLayer = document.createElement('div');
    this.waveWrap.append(this.anomalyOverlay, this.markerLayer);
    this.cleanups.push(onAnomalyHighlightChange(() => this.renderAnomalyMarks()));
    this.wire();
    if (s.advancedExpanded) this.setExpanded(true);
    this.updateButtons();
    this.updateSpeedDisplay();
    this.updateTime();
    this.setVolume(this.volume);
    const onResize = () => this.resizeWaveform();
    window.addEventListener('resize', onResize);
    this.cleanups.push(() => window.removeEventListener('resize', onResize));
    const rerender = () => this.updateButtons();
    document.addEventListener('locale-changed', rerender);
    this.cleanups.push(() => document.removeEventListener('locale-changed', rerender), keyboardShortcutService.subscribe(rerender));
    refreshRangeOverlays(this.rangePlay);
    if (Math.abs(this.playbackSpeed - 1) > 0.001) queueMicrotask(() => this.speedSink?.(this.playbackSpeed));
  }

  private q<T extends HTMLElement = HTMLElement>(selector: string): T {
    return this.root.querySelector<T>(selector)!;
  }

  on<K extends keyof PanelEvents>(name: K, handler: (payload: PanelEvents[K]) => void): () => void {
    return this.events.on(name, handler);
  }

  private emit<K extends keyof PanelEvents>(name: K, payload: PanelEvents[K]): void {
    this.events.emit(name, payload);
  }

  // ---- controls -----------------------------------------------------------------------

  private wire(): void {
    // Buttons leave the keyboard focus where it is.
    for (const button of this.root.querySelectorAll('button')) button.addEventListener('mousedown', (e) => e.preventDefault());
    const click = (selector: string, fn: (e: MouseEvent) => void) => this.q(selector).addEventListener('click', fn);
    click('.play-btn', () => this.emit('playback-started', this.currentFile?.id ?? null));
    click('.stop-btn', () => this.emit('playback-stopped', null));
    click('.loop-btn', () => {
      this.setLoopEnabled(!this.loopEnabled);
      void savePlaybackSettings({ loop: this.loopEnabled });
      this.emit('loop-changed', this.loopEnabled);
    });
    click('.autoplay-btn', () => this.setAutoPlay(!this.autoPlay));
    click('.expand-adv-btn', () => {
      const expanded = !this.q('.playback-advanced-options').classList.contains('expanded');
      this.setExpanded(expanded);
      void savePlaybackSettings({ advancedExpanded: expanded });
    });
    click('.continuous-btn', () => this.setContinuousPlayEnabled(!this.continuousPlay));
    click('.repeat-btn', () => this.setRepeatEnabled(!this.repeatEnabled));
    click('.range-btn', () => this.setRangePlayEnabled(!this.rangePlay));
    click('.keep-pos-btn', () => this.setKeepPositionEnabled(!this.keepPosition));
    click('.playback-scroll-to-btn', () => this.emit('scroll-to', this.currentFile?.id ?? null));
    click('.anomaly-highlight-btn', () => void this.toggleAnomalyDisplay());
    click('.detail-toggle-btn', () => this.detailToggleCallback?.());
    click('.help-btn', () => this.helpCallback?.());
    click('.export-btn', (e) => {
      if (this.exportEnabled) this.emit('export', { all: e.ctrlKey || e.metaKey });
    });

    const speed = this.q<HTMLInputElement>('.speed-slider');
    speed.addEventListener('input', () => this.applySpeed(speedFromSlider(Number(speed.value)), false));
    speed.addEventListener('change', () => {
      void savePlaybackSettings({ playbackSpeed: this.playbackSpeed });
      this.updateButtons();
      focusVisibleFileList();
    });
    speed.addEventListener('dblclick', () => this.applySpeed(1, true));
    const volume = this.q<HTMLInputElement>('.volume-slider');
    volume.addEventListener('input', () => {
      this.volume = Number(volume.value) / 100;
      this.fillSlider(volume, Number(volume.value));
      this.emit('volume-changed', this.volume);
    });
    volume.addEventListener('change', () => {
      void savePlaybackSettings({ volume: this.volume });
      focusVisibleFileList();
    });

    attachAltDragRange(
      this.waveWrap,
      () => this.rangeOverlay,
      (range) => this.onRangeDragged(range),
      () => this.hoverLine.classList.remove('visible'),
    );
    this.waveWrap.addEventListener('click', (e) => {
      const width = this.waveform.width;
      if (!this.currentFile || !(this.duration > 0) || width === 0) return;
      const box = this.waveform.canvas.getBoundingClientRect();
      const fraction = Math.min(1, Math.max(0, (e.clientX - box.left) / (box.width || width)));
      const time = fraction * this.duration;
      this.emit(this.status === 'playing' ? 'seek' : 'seek-play', time);
    });
    this.waveWrap.addEventListener('mousemove', (e) => {
      if (!this.hoverEnabled()) return;
      const box = this.waveform.canvas.getBoundingClientRect();
      const x = Math.round(e.clientX - box.left);
      if (x === this.lastHoverX) return;
      this.lastHoverX = x;
      this.hoverLine.style.transform = `translateX(${x}px)`;
      this.hoverLine.classList.add('visible');
    });
    this.waveWrap.addEventListener('mouseleave', () => {
      this.lastHoverX = -1;
      this.hoverLine.classList.remove('visible');
    });
  }

  private hoverEnabled(): boolean {
    const ok = !!this.currentFile && this.duration > 0 && !!this.peaks();
    this.waveWrap.classList.toggle('empty', !ok);
    if (!ok) this.hoverLine.classList.remove('visible');
    return ok;
  }

  private fillSlider(slider: HTMLInputElement, percent: number): void {
    slider.style.background = `linear-gradient(to right, var(--slider-filled, #666) ${percent}%, var(--slider-track, #333) ${percent}%)`;
  }

  private applySpeed(speed: number, save: boolean): void {
    this.playbackSpeed = Math.min(4, Math.max(0.25, speed));
    this.updateSpeedDisplay();
    this.speedSink?.(this.playbackSpeed);
    if (save) {
      void savePlaybackSettings({ playbackSpeed: this.playbackSpeed });
      this.updateButtons();
    }
  }

  private updateSpeedDisplay(): void {
    const slider = this.q<HTMLInputElement>('.speed-slider');
    const v = sliderFromSpeed(this.playbackSpeed);
    slider.value = String(v);
    this.fillSlider(slider, v);
    this.q('.speed-label').textContent = `${Math.round(this.playbackSpeed * 100)}%`;
    this.q('.speed-icon').classList.toggle('active', Math.abs(this.playbackSpeed - 1) > 0.001);
  }

  adjustPlaybackSpeed(delta: number): void {
    this.applySpeed(steppedSpeed(this.playbackSpeed, delta), true);
    this.emit('speed-changed', { rate: this.playbackSpeed });
  }

  resetPlaybackSpeed(): void {
    this.adjustPlaybackSpeed(1 - this.playbackSpeed);
  }

  private setExpanded(expanded: boolean): void {
    this.q('.playback-advanced-options').classList.toggle('expanded', expanded);
    this.q('.expand-adv-btn').classList.toggle('expanded', expanded);
    this.updateButtons();
  }

  collapseAdvancedOptions(): void {
    this.setExpanded(false);
  }

  private updateButtons(): void {
    const toggle = (selector: string, on: boolean, onKey: string, offKey: string, action?: string) => {
      const button = this.q(selector);
      button.classList.toggle('active', on);
      const label = t(on ? onKey : offKey);
      button.title = action ? withShortcut(label, action) : label;
    };
    this.q('.play-btn').title = withShortcut(t(this.status === 'playing' ? 'playback.button.playFromStart' : 'playback.button.play'), 'play');
    this.q('.stop-btn').title = withShortcut(t('playback.button.stop'), 'stop');
    this.q('.export-btn').title = withShortcut(t('playback.button.export'), 'exportSmart');
    this.q('.playback-scroll-to-btn').title = t('playback.button.scrollTo');
    this.q('.speed-icon').title = t('playback.button.speed');
    this.q('.volume-icon').title = t('playback.button.volume');
    toggle('.anomaly-highlight-btn', this.anomalyDisplayOn(), 'playback.toggle.anomalyOn', 'playback.toggle.anomalyOff');
    toggle('.detail-toggle-btn', this.detailVisible, 'playback.toggle.detailOn', 'playback.toggle.detailOff', 'toggleDetailPanel');
    this.q('.help-btn').title = withShortcut(t('playback.button.help'), 'showHelp');
    toggle('.loop-btn', this.loopEnabled, 'playback.toggle.loopOn', 'playback.toggle.loopOff', 'loop');
    toggle('.autoplay-btn', this.autoPlay, 'playback.toggle.autoplayOn', 'playback.toggle.autoplayOff', 'autoPlay');
    toggle('.continuous-btn', this.continuousPlay, 'playback.toggle.continuousOn', 'playback.toggle.continuousOff', 'repeatCycle');
    toggle('.repeat-btn', this.repeatEnabled, 'playback.toggle.repeatOn', 'playback.toggle.repeatOff', 'repeatCycle');
    toggle('.range-btn', this.rangePlay, 'playback.toggle.rangeOn', 'playback.toggle.rangeOff', 'rangePlay');
    toggle('.keep-pos-btn', this.keepPosition, 'playback.toggle.keepPositionOn', 'playback.toggle.keepPositionOff', 'keepPosition');
    const expand = this.q('.expand-adv-btn');
    const expanded = this.q('.playback-advanced-options').classList.contains('expanded');
    const s = getPlaybackSettings();
    const active = !expanded && hasActivePlaybackOptions(s);
    expand.classList.toggle('has-active', active);
    if (expanded) expand.title = t('playback.button.hideMoreOptions');
    else if (active) {
      const names = [
        s.rangePlay && 'playback.option.range', s.repeatEnabled && 'playback.option.repeat', s.continuousPlay && 'playback.option.continuous',
        s.keepPosition && 'playback.option.keepPosition', Math.abs(s.playbackSpeed - 1) > 0.001 && 'playback.option.speed',
      ].filter((k): k is string => typeof k === 'string').map((k) => t(k));
      expand.title = `${t('playback.button.showMoreOptions')}\n${t('playback.tooltip.activeOptions')}: ${names.join(', ')}`;
    } else expand.title = t('playback.button.showMoreOptions');
  }

  // ---- options set from outside (shortcuts, the client) --------------------------------

  setLoopEnabled(enabled: boolean): void {
    this.loopEnabled = enabled;
    this.updateButtons();
  }

  setAutoPlay(enabled: boolean): void {
    this.autoPlay = enabled;
    void savePlaybackSettings({ autoPlay: enabled });
    this.updateButtons();
    this.emit('autoplay-changed', enabled);
  }

  isAutoPlayEnabled(): boolean {
    return this.autoPlay;
  }

  setRepeatEnabled(enabled: boolean): void {
    const wasContinuous = this.continuousPlay;
    this.repeatEnabled = enabled;
    if (enabled) this.continuousPlay = false;
    void savePlaybackSettings({ repeatEnabled: enabled }).then(() => this.updateButtons());
    this.updateButtons();
    this.emit('repeat-changed', enabled);
    if (enabled && wasContinuous) this.emit('continuous-changed', false);
  }

  setContinuousPlayEnabled(enabled: boolean): void {
    const wasRepeat = this.repeatEnabled;
    this.continuousPlay = enabled;
    if (enabled) this.repeatEnabled = false;
    void savePlaybackSettings({ continuousPlay: enabled }).then(() => this.updateButtons());
    this.updateButtons();
    this.emit('continuous-changed', enabled);
    if (enabled && wasRepeat) this.emit('repeat-changed', false);
  }

  setRangePlayEnabled(enabled: boolean): void {
    this.rangePlay = enabled;
    void savePlaybackSettings({ rangePlay: enabled }).then(() => this.updateButtons());
    refreshRangeOverlays(enabled);
    if (!enabled) {
      cancelAltDrag();
      document.body.classList.remove('alt-range-mode');
    }
    this.updateButtons();
    this.emit('range-changed', enabled);
  }

  setKeepPositionEnabled(enabled: boolean): void {
    this.keepPosition = enabled;
    void savePlaybackSettings({ keepPosition: enabled }).then(() => this.updateButtons());
    this.updateButtons();
    this.emit('keep-position-changed', enabled);
  }

  setDetailPanelToggleCallback(callback: (() => void) | null): void {
    this.detailToggleCallback = callback;
  }

  setHelpButtonCallback(callback: (() => void) | null): void {
    this.helpCallback = callback;
  }

  setAnomalyDetectionToggleCallback(callback: ((enabled: boolean) => void) | null): void {
    this.anomalyCallback = callback;
  }

  setDetailPanelVisible(visible: boolean): void {
    this.detailVisible = visible;
    this.updateButtons();
  }

  getHelpButtonElement(): HTMLElement {
    return this.q('.help-btn');
  }

  private anomalyDisplayOn(): boolean {
    return configService.get('analysis')['anomalyDetectionEnabled'] === true;
  }

  updateAnomalyDetectionButton(): void {
    this.updateButtons();
  }

  /** The anomaly display follows one switch, stored in both sections that read it. */
  private async toggleAnomalyDisplay(): Promise<void> {
    const on = !this.anomalyDisplayOn();
    try {
      await configService.set('analysis', { ...configService.get('analysis'), anomalyDetectionEnabled: on });
      await configService.set('anomalyHighlight', { ...configService.get('anomalyHighlight'), enabled: on });
    } catch (error) {
      console.error('[PlaybackPanel] 異常検知表示の保存に失敗:', error);
    }
    this.updateButtons();
    this.anomalyCallback?.(on);
  }

  setExportButtonEnabled(enabled: boolean): void {
    this.exportEnabled = enabled;
    (this.q('.export-btn') as HTMLButtonElement).disabled = !enabled;
  }

  isExportButtonEnabled(): boolean {
    return this.exportEnabled;
  }

  // ---- the file -----------------------------------------------------------------------

  getCurrentFile(): PlaybackFile | null {
    return this.currentFile;
  }

  getCurrentFileId(): string | null {
    return this.currentFile?.id ?? null;
  }

  setFile(file: PlaybackFile, startTime = 0): void {
    this.highResAbort?.abort();
    this.highResAbort = null;
    this.currentFile = file;
    this.duration = file.duration;
    this.currentTime = startTime;
    this.currentGainDb = file.item.gain ?? 0;
    const name = this.q('.playback-file-name');
    name.textContent = file.name;
    name.title = file.item.fullPath ?? file.name;
    this.q('.playback-scroll-to-btn').hidden = false;
    this.q('.playback-format').textContent = formatLine(file.item);
    this.updateTime();
    this.rangeOverlay?.remove();
    this.rangeOverlay = createRangeOverlay(effectiveRange(file.item), this.duration, (range) => this.onRangeDragged(range), (marker) => {
      if (marker === 'start') delete file.item.rangeStartPercent;
      else delete file.item.rangeEndPercent;
    });
    registerRangeOverlay(this.rangeOverlay);
    this.waveWrap.appendChild(this.rangeOverlay);
    this.waveform.resize();
    this.waveform.invalidate();
    this.redraw();
    this.renderAnomalyMarks();
    void this.loadHighResWaveform();
    this.hoverEnabled();
  }

  /** The current file's anomaly regions over the waveform and their markers below it. */
  private renderAnomalyMarks(): void {
    const info = this.currentFile?.item.audioInfo ?? null;
    const width = this.waveform.width;
    renderAnomalyOverlay(this.anomalyOverlay, info, width);
    renderAnomalyMarkers(this.markerLayer, info, width);
  }

  private onRangeDragged(range: PlaybackRange): void {
    const file = this.currentFile;
    if (!file) return;
    if (range.startPercent === 0) delete file.item.rangeStartPercent;
    else file.item.rangeStartPercent = range.startPercent;
    if (range.endPercent === 1) delete file.item.rangeEndPercent;
    else file.item.rangeEndPercent = range.endPercent;
    this.emit('range-changed', { fileId: file.id, range });
  }

  updateRangeOverlayFromExternal(range: PlaybackRange): void {
    if (this.rangeOverlay) updateRangeOverlay(this.rangeOverlay, range);
  }

  clearFile(): void {
    this.highResAbort?.abort();
    this.highResAbort = null;
    this.currentFile = null;
    this.duration = 0;
    this.currentTime = 0;
    this.status = 'stopped';
    this.q('.playback-file-name').textContent = '';
    this.q('.playback-format').textContent = '';
    this.q('.playback-scroll-to-btn').hidden = true;
    this.rangeOverlay?.remove();
    this.rangeOverlay = null;
    this.waveform.clear();
    this.renderAnomalyMarks();
    this.updateTime();
    this.hoverEnabled();
  }

  private peaks(): WaveformPeaks | null {
    const file = this.currentFile;
    if (!file) return null;
    if (this.highRes && this.highRes.fileId === file.id) return this.highRes.peaks;
    return file.item.audioInfo?.waveform ?? null;
  }

  private async loadHighResWaveform(): Promise<void> {
    const file = this.currentFile;
    const path = file?.item.fullPath;
    if (!file || !path) return;
    const width = this.waveform.width;
    if (this.highRes && this.highRes.fileId === file.id && this.highRes.sourceWidth >= width) return;
    const abort = new AbortController();
    this.highResAbort = abort;
    const targetWidth = Math.max(width, kHighResMinWidth);
    try {
      const reply = await invoke('extract_waveform', { path, channels: file.item.audioInfo?.channels ?? 2, targetWidth });
      if (abort.signal.aborted || this.currentFile !== file) return;
      const peaks = toTypedPeaks(reply);
      if (!peaks) return;
      this.highRes = { fileId: file.id, peaks, sourceWidth: targetWidth };
      this.waveform.invalidate();
      this.redraw();
      this.hoverEnabled();
    } catch (error) {
      if (!abort.signal.aborted) console.warn('高解像度波形の取得に失敗:', error);
    }
  }

  /** Copies the rendered waveform to the screen, rendering it first when it is stale. */
  redrawWaveform(): void {
    this.waveform.invalidate();
    this.redraw();
    this.renderAnomalyMarks();
  }

  private redraw(): void {
    const file = this.currentFile;
    if (!file) return;
    this.waveform.draw({ peaks: this.peaks(), playing: this.status === 'playing', gainDb: this.currentGainDb, loop: getLoopInfo(file.item) });
    this.moveCursor();
  }

  resizeWaveform(): void {
    if (this.waveform.resize()) {
      this.redraw();
      this.renderAnomalyMarks();
      void this.loadHighResWaveform();
    }
  }

  setGain(gainDb: number): void {
    if (gainDb === this.currentGainDb) return;
    this.currentGainDb = gainDb;
    this.waveform.invalidate();
    this.redraw();
  }

  setPlaybackStatus(status: 'stopped' | 'playing'): void {
    if (status === this.status) return;
    this.status = status;
    this.waveform.invalidate();
    this.redraw();
    if (status === 'stopped') this.waveform.setCursor(null);
    this.updateTime();
    this.updateButtons();
  }

  /** `moving` false: the position stands while playing, and so does the cursor. */
  setCurrentTime(time: number, moving = true): void {
    this.currentTime = time;
    this.cursorHeld = !moving;
    this.updateTime();
    this.moveCursor();
  }

  setDuration(duration: number): void {
    this.duration = duration;
    this.updateTime();
  }

  setVolume(volume: number): void {
    this.volume = volume;
    const slider = this.q<HTMLInputElement>('.volume-slider');
    slider.value = String(Math.round(volume * 100));
    this.fillSlider(slider, Math.round(volume * 100));
  }

  private moveCursor(): void {
    if (this.status === 'playing' && this.duration > 0) this.waveform.setCursor(this.currentTime / this.duration, this.cursorHeld ? 0 : this.playbackSpeed / this.duration);
    else this.waveform.setCursor(null);
  }

  // Written only when the shown text changes: a text change costs a frame. While the time
  // moves, the text stops before the last three characters, which the reel turns on its
  // own, so that the text changes once every ten seconds. The time is read out from a copy
  // written with the text: where it moves, the copy says where it was then.
  private updateTime(): void {
    const current = formatPanelTime(this.currentTime);
    const duration = formatPanelTime(this.duration);
    let shown = current;
    if (this.status === 'playing' && !this.cursorHeld && this.duration > 0) {
      this.reel.turn(this.currentTime, this.playbackSpeed, this.duration);
      shown = current.slice(0, -REEL_CHARACTERS);
    } else this.reel.stop();
    if (shown === this.shownTimes[0] && duration === this.shownTimes[1]) return;
    if (shown !== this.shownTimes[0]) setText(this.q('.current-time'), shown);
    if (duration !== this.shownTimes[1]) setText(this.q('.duration'), duration);
    setText(this.q('.playback-time-spoken'), `${current} / ${duration}`);
    // The box is sized to the text (" / " between the two), so that a new text lays out the
    // box alone; its size changes only with the text's length.
    if (current.length !== this.shownLength[0] || duration.length !== this.shownLength[1]) {
      this.q('.playback-time').style.width = `${current.length + 3 + duration.length}ch`;
    }
    this.shownTimes = [shown, duration];
    this.shownLength = [current.length, duration.length];
  }

  destroy(): void {
    this.highResAbort?.abort();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.events.clear();
    this.root.remove();
    void this.host;
  }
}

/** Changes the text in place: a new text node would cost more style and layout work. */
function setText(el: HTMLElement, text: string): void {
  const node = el.firstChild;
  if (node instanceof Text && node === el.lastChild) node.data = text;
  else el.textContent = text;
}
