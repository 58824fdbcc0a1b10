// The main page's playback: one client, one panel and every tab's list, tied together.
// Which file plays when (activation, the play button and key, auto play on selection or
// hover, clicks on a waveform), what happens at the end of a file (repeat, continuous
// play, stop), range play, keep position, and how gain, volume, loop and errors travel
// between the parts.
//
//   await installPlayer(tabs, layout);
//
// `window.__tarnPlayer` exposes the parts to end-to-end tests and benchmarks.

import { openHelpWindow } from '../app/help-window';
import { onLayoutReset, setShortcutHandler, type PageLayout } from '../app/page-registry';
import { configService } from '../app/config';
import { isLufsColorLightMode } from '../app/canvas-colors';
import { dispatchPageEvent, onPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { WaveformResizer } from '../app/resizers';
import { isStartingUp } from '../app/startup-toasts';
import { showToast } from '../app/toast';
import { openExportDialog, isExportDialogOpen } from '../export/export-dialog';
import { exportRowsOf, smartExportRows } from '../export/list-hook';
import { getLoopInfo, setListRenderedHook, setRowDecorator, type FileList } from '../filelist/file-list';
import { renderRow } from '../filelist/cells';
import { keyboardShortcutService } from '../app/shortcuts';
import { html } from '../app/markup';
import type { TabManager } from '../filelist/tabs';
import type { ListRow } from '../filelist/types';
import { createThumbnailCanvas, drawWaveform, THUMBNAIL_WIDTH } from '../filelist/waveform';
import { CursorMotion } from './cursor-motion';
import { GainPopup } from './gain-popup';
import { calculateAdjustedValues, getGainConfig, getLufsHeaderLabel, isReferenceId, lufsColor } from '../app/gain-rules';
import { loadReferenceFromPath, referenceStore, selectReferenceFromDialog } from './reference';
import { gainToolsFor, type GainTools } from './gain-tools';
import { NativeAudioPlayer } from './player';
import { PlaybackPanel, type PlaybackFile } from './panel';
import { attachAltDragRange, createRangeOverlay, effectiveRange, loopRegionFor, rangedStart, rangesEqual, registerRangeOverlay, type PlaybackRange } from './range';
import { getPlaybackSettings, nextRepeatMode, savePlaybackSettings } from './settings';

declare global {
  interface Window {
    __tarnPlayer?: PlayerWiring;
  }
}

const kSelectAutoPlayMs = 150;
const kHoverAutoPlayMs = 200;
const kRangeEndSlack = 0.05;

export class PlayerWiring {
  nowPlaying: PlaybackFile | null = null;
  /** The row the engine plays now: set when a play starts, cleared when it stops or ends. */
  private playingMarker: { tabId: string | null; id: string } | null = null;
  rangeEndTime: number | null = null;
  loopRegionActive = false;
  private continuousTimer: ReturnType<typeof setTimeout> | null = null;
  private continuousStepRunning = false;
  private selectTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly hover = new Map<string, { timer: ReturnType<typeof setTimeout> | null; lastId: string | null; started: boolean }>();
  readonly popup = new GainPopup();
  private rowMarker: HTMLElement | null = null;
  /**
   * The one row marker that glides. A glide left on a marker that was drawn again, or on a
   * row that stopped playing, would still be turned on the page's main thread every frame
   * (a detached or hidden element is not the compositor's), so it is ended when another
   * marker takes over or the playing mark goes.
   */
  private rowMotion: { marker: HTMLElement; motion: CursorMotion } | null = null;
  /** Read once per change of the section, not once per drawn row. */
  private gainConfig = getGainConfig();

  constructor(readonly tabs: TabManager, readonly player: NativeAudioPlayer, readonly panel: PlaybackPanel) {}

  // ---- records and lists --------------------------------------------------------------

  record(item: ListRow, tabId: string | null): PlaybackFile {
    return { id: item.id, name: item.name, duration: item.audioInfo?.duration ?? 0, file: item.file, item, tabId };
  }

  get playingList(): FileList | null {
    const tab = this.nowPlaying?.tabId ? this.tabs.findTabById(this.nowPlaying.tabId) : null;
    return tab?.fileList ?? this.tabs.getActiveFileList();
  }

  private activeTabId(): string | null {
    return this.tabs.getActiveTab()?.id ?? null;
  }

  // ---- starting playback --------------------------------------------------------------

  async playFile(file: PlaybackFile, start = 0, crossfade = false): Promise<void> {
    this.player.invalidateTimeLoop();
    const d = file.item.audioInfo?.duration ?? file.duration ?? 0;
    this.rangeEndTime = null;
    let at = start;
    if (this.panel.rangePlay) {
      const r = rangedStart(start, effectiveRange(file.item), d);
      at = r.start;
      this.rangeEndTime = r.end;
    }
    this.player.setGain(file.item.gain ?? 0);
    await this.player.play({ id: file.id, name: file.name, item: file.item }, at, crossfade);
  }

  applyLoopForFile(file: PlaybackFile): void {
    const info = file.item.audioInfo;
    const d = info?.duration ?? file.duration ?? 0;
    const region = loopRegionFor({ ...file.item, loopStartSample: info?.loopStartSample, loopEndSample: info?.loopEndSample, sampleRate: info?.sampleRate }, d, this.panel.rangePlay);
    this.loopRegionActive = region !== null;
    this.player.setLoopInfo(region?.start ?? null, region?.end ?? null);
  }

  setNowPlaying(file: PlaybackFile | null): void {
    const old = this.nowPlaying;
    this.nowPlaying = file;
    if (file === null) this.playingMarker = null;
    if (old) this.redrawRow(old);
  }

  /** Clears the playing mark: the row loses its colours and its position line. */
  private clearPlayingMarker(): void {
    const marker = this.playingMarker;
    this.playingMarker = null;
    this.rowMotion?.motion.stop();
    this.rowMotion = null;
    if (marker) this.redrawRow(marker);
  }

  private redrawRow(file: { id: string; tabId: string | null }): void {
    const list = (file.tabId && this.tabs.findTabById(file.tabId)?.fileList) || this.tabs.getActiveFileList();
    if (!list) return;
    const row = list.getItem(file.id);
    if (row) list.updateRow(row);
    // The reference is drawn above the rows, from its own record.
    else if (isReferenceId(file.id)) this.renderReferenceRow(list);
  }

  private start(file: PlaybackFile, at = 0, crossfade = false): void {
    this.setNowPlaying(file);
    void this.playFile(file, at, crossfade).then(() => this.applyLoopForFile(file));
  }

  /** A row of the list, or the tab's reference for a reference id. */
  lookUp(list: FileList, id: string): ListRow | undefined {
    if (isReferenceId(id) && !list.getItem(id)) return referenceStore.getReferenceSnapshot(list.tabId) ?? undefined;
    return list.getItem(id);
  }

  activate(list: FileList, id: string): void {
    const item = this.lookUp(list, id);
    if (!item) return;
    const file = this.record(item, list.tabId);
    this.panel.setFile(file);
    this.start(file);
  }

  playFocusedOrCurrent(): void {
    const list = this.tabs.getActiveFileList();
    const focused = list?.getState().focusedId ?? null;
    const visible = focused !== null && !!list && list.getAllItems().some((row) => row.id === focused);
    const item = visible ? list!.getItem(focused!) : this.panel.getCurrentFile()?.item;
    if (!item) return;
    const file = this.record(item, visible ? this.activeTabId() : this.panel.getCurrentFile()?.tabId ?? this.activeTabId());
    if (this.panel.getCurrentFileId() !== item.id) this.panel.setFile(file);
    this.start(file);
  }

  handlePlayAction(): void {
    this.cancelContinuousTimer();
    const mode = getPlaybackSettings().spaceKeyMode;
    if (this.player.isPlaying()) {
      if (mode === 'playStop') return void this.player.stop();
      const focused = this.tabs.getActiveFileList()?.getState().focusedId;
      if (mode === 'smart' && focused && focused === this.nowPlaying?.id) return void this.player.stop();
    }
    this.playFocusedOrCurrent();
  }

  cancelContinuousTimer(): void {
    if (this.continuousTimer !== null) clearTimeout(this.continuousTimer);
    this.continuousTimer = null;
  }

  private startContinuous(list: FileList, nextId: string): void {
    this.cancelContinuousTimer();
    const tabId = this.nowPlaying?.tabId ?? list.tabId;
    this.continuousTimer = setTimeout(() => {
      this.continuousTimer = null;
      this.continuousStepRunning = true;
      try {
        const item = list.getItem(nextId);
        if (!item) return;
        const file = this.record(item, tabId);
        this.panel.setFile(file);
        this.start(file);
      } finally {
        this.continuousStepRunning = false;
      }
    }, getPlaybackSettings().continuousIntervalMs);
  }

  /** The visible row after the playing one; none after the last. */
  private nextVisibleId(list: FileList, id: string): string | null {
    return list.getNextFileId(id);
  }

  private endOfFile(): void {
    const playing = this.nowPlaying;
    if (this.panel.repeatEnabled && playing) {
      this.start(playing);
      return;
    }
    const list = this.playingList;
    if (this.panel.continuousPlay && playing && list) {
      const next = this.nextVisibleId(list, playing.id);
      if (next) {
        this.startContinuous(list, next);
        return;
      }
    }
    this.panel.setPlaybackStatus('stopped');
    this.panel.setCurrentTime(0);
    this.rangeEndTime = null;
    this.clearPlayingMarker();
    this.setNowPlaying(null);
  }

  private finishAtRangeEnd(): void {
    this.rangeEndTime = null;
    void this.player.stop().then(() => this.endOfFile());
  }

  // ---- auto play ----------------------------------------------------------------------

  private autoPlaySelection(list: FileList, ids: string[]): void {
    if (!this.panel.isAutoPlayEnabled() || getPlaybackSettings().autoPlayTrigger !== 'select' || ids.length !== 1) return;
    if (this.selectTimer !== null) clearTimeout(this.selectTimer);
    const id = ids[0]!;
    this.selectTimer = setTimeout(() => {
      this.selectTimer = null;
      const item = this.lookUp(list, id);
      if (!item) return;
      const file = this.record(item, list.tabId);
      let at = 0;
      let crossfade = false;
      if (!this.continuousStepRunning && this.panel.keepPosition && this.player.isPlaying() && this.nowPlaying) {
        const time = this.player.getCurrentTime();
        if (time < (item.audioInfo?.duration ?? 0)) {
          at = time;
          crossfade = true;
        } else {
          this.setNowPlaying(file);
          void this.player.stop();
          this.panel.setPlaybackStatus('stopped');
          return;
        }
      }
      this.panel.setFile(file, at);
      this.start(file, at, crossfade);
    }, kSelectAutoPlayMs);
  }

  private autoPlayHover(list: FileList, id: string): void {
    let state = this.hover.get(list.tabId);
    if (!state) {
      state = { timer: null, lastId: null, started: false };
      this.hover.set(list.tabId, state);
    }
    if (state.lastId !== id) state.started = false;
    state.lastId = id;
    if (!this.panel.isAutoPlayEnabled() || getPlaybackSettings().autoPlayTrigger !== 'hover') return;
    if ((this.nowPlaying?.id === id && this.player.isPlaying()) || state.started) return;
    if (state.timer !== null) clearTimeout(state.timer);
    const s = state;
    state.timer = setTimeout(() => {
      s.timer = null;
      const item = this.lookUp(list, id);
      if (!item) return;
      const file = this.record(item, list.tabId);
      this.panel.setFile(file);
      s.started = true;
      this.start(file);
    }, kHoverAutoPlayMs);
  }

  // ---- ranges -------------------------------------------------------------------------

  private refreshRangeForPlaying(): void {
    const playing = this.nowPlaying;
    if (!playing || !this.player.isPlaying()) return;
    const d = playing.item.audioInfo?.duration ?? playing.duration;
    this.rangeEndTime = this.panel.rangePlay ? effectiveRange(playing.item).endPercent * d : null;
    this.applyLoopForFile(playing);
  }

  /** A range dragged on a row: the whole selection takes it when the row is part of one; one undo step. */
  handleRangeChangeForItem(list: FileList, id: string, range: PlaybackRange): void {
    const { selectedIds } = list.getState();
    const ids = selectedIds.has(id) && selectedIds.size > 1 ? [...selectedIds] : [id];
    const changes = [];
    for (const targetId of ids) {
      const row = list.getItem(targetId);
      if (!row) continue;
      const old = { start: row.rangeStartPercent, end: row.rangeEndPercent };
      if (!rangesEqual(effectiveRange(row), range)) {
        changes.push({
          fileId: row.id, filePath: row.fullPath ?? row.name, oldStartPercent: old.start, oldEndPercent: old.end,
          newStartPercent: range.startPercent, newEndPercent: range.endPercent,
        });
      }
      row.rangeStartPercent = range.startPercent;
      row.rangeEndPercent = range.endPercent;
      list.updateItem(row.id, {});
    }
    gainToolsFor(list).history.recordRangeChange(changes);
    this.tabs.updateDisplay(list.tabId);
    this.afterRangeEdit(ids);
  }

  private afterRangeEdit(ids: string[]): void {
    const current = this.panel.getCurrentFile();
    if (current && ids.includes(current.id)) this.panel.updateRangeOverlayFromExternal(effectiveRange(current.item));
    if (this.nowPlaying && ids.includes(this.nowPlaying.id) && this.panel.rangePlay) this.refreshRangeForPlaying();
  }

  resetRangeForSelected(list: FileList): void {
    const changes = [];
    const ids = [...list.getState().selectedIds];
    for (const id of ids) {
      const row = list.getItem(id);
      if (!row) continue;
      if (row.rangeStartPercent !== undefined || row.rangeEndPercent !== undefined) {
        changes.push({ fileId: row.id, filePath: row.fullPath ?? row.name, oldStartPercent: row.rangeStartPercent, oldEndPercent: row.rangeEndPercent });
      }
      delete row.rangeStartPercent;
      delete row.rangeEndPercent;
      list.updateItem(row.id, {});
    }
    gainToolsFor(list).history.recordRangeChange(changes);
    this.tabs.updateDisplay(list.tabId);
    this.afterRangeEdit(ids);
  }

  // ---- rows ---------------------------------------------------------------------------

  /** The playing mark, the position, the play range and the loudness colour of a drawn row. */
  decorateRow(tr: HTMLElement, row: ListRow, list: FileList, alpha = 0.7): void {
    const cfg = this.gainConfig;
    const adjusted = calculateAdjustedValues(row, cfg);
    const colour = cfg.lufsColoringEnabled
      ? lufsColor(adjusted.lufs, { target: cfg.targetLufs, lightness: cfg.lufsColorLightness, alpha, light: isLufsColorLightMode() })
      : null;
    tr.classList.toggle('lufs-colored', colour !== null);
    if (colour) tr.style.setProperty('--lufs-bg', colour);
    tr.querySelector('.col-gain')?.classList.toggle('col-clipping', adjusted.isClipping);
    // Loudness referred to stereo: the cell shows the corrected value.
    if (cfg.lufsChannelCorrection && adjusted.lufs !== null && Number.isFinite(adjusted.lufs)) {
      const text = tr.querySelector('.col-lufs .content-highlight');
      if (text) text.textContent = adjusted.lufs.toFixed(1);
    }
    const box = tr.querySelector<HTMLElement>('.waveform-container');
    if (!box) return;
    const mark = this.playingMarker;
    const playing = mark?.id === row.id && (mark.tabId === null || mark.tabId === list.tabId);
    tr.classList.toggle('playing', playing);
    const marker = document.createElement('div');
    marker.className = 'waveform-playback-position';
    box.appendChild(marker);
    const duration = row.audioInfo?.duration ?? 0;
    // Range overlays exist only while range play shows them; switching it redraws the rows.
    if (row.audioInfo && duration > 0 && this.panel.rangePlay) {
      const overlay = createRangeOverlay(effectiveRange(row), duration, (range) => this.handleRangeChangeForItem(list, row.id, range), (end) => {
        const old = { start: row.rangeStartPercent, end: row.rangeEndPercent };
        if (end === 'start') delete row.rangeStartPercent;
        else delete row.rangeEndPercent;
        if (old.start !== row.rangeStartPercent || old.end !== row.rangeEndPercent) {
          gainToolsFor(list).history.recordRangeChange([{ fileId: row.id, filePath: row.fullPath ?? row.name, oldStartPercent: old.start, oldEndPercent: old.end, newStartPercent: row.rangeStartPercent, newEndPercent: row.rangeEndPercent }]);
        }
      });
      registerRangeOverlay(overlay);
      box.appendChild(overlay);
      attachAltDragRange(box, () => overlay, (range) => this.handleRangeChangeForItem(list, row.id, range));
    }
    if (!playing) return;
    const canvas = box.querySelector('canvas');
    if (canvas && row.audioInfo?.waveform) drawWaveform(canvas, row.audioInfo.waveform, { loop: getLoopInfo(row), playing: true, gainDb: row.gain });
    if (duration > 0) this.moveRowMarker(marker, this.player.getCurrentTime() / duration, duration);
    // A click on the playing row's thumbnail seeks and leaves the selection as it is.
    box.addEventListener('click', (e) => {
      if (this.nowPlaying?.id !== row.id) return;
      e.stopPropagation();
      if (!(duration > 0)) return;
      const rect = box.getBoundingClientRect();
      if (rect.width > 0) void this.player.seek(((e.clientX - rect.left) / rect.width) * duration);
    });
  }

  // The thumbnail's width is fixed, so moving the marker never reads the layout; while the
  // file plays the marker glides on its own (cursor-motion.ts).
  private moveRowMarker(marker: HTMLElement, fraction: number, duration: number, moving = true): void {
    if (this.rowMotion?.marker !== marker) {
      this.rowMotion?.motion.stop();
      this.rowMotion = { marker, motion: new CursorMotion(marker) };
    }
    const { motion } = this.rowMotion;
    const speed = moving && this.player.isPlaying() ? this.player.playbackSpeed : 0;
    motion.place(Math.max(0, Math.min(1, fraction)) * THUMBNAIL_WIDTH, (speed / duration) * THUMBNAIL_WIDTH, THUMBNAIL_WIDTH);
    if (!marker.classList.contains('visible')) marker.classList.add('visible');
  }

  private updateRowPosition(time: number, moving = true): void {
    const playing = this.playingMarker ? this.nowPlaying : null;
    const list = this.playingList;
    const duration = playing?.item.audioInfo?.duration ?? playing?.duration ?? 0;
    if (!playing || !list || !(duration > 0)) return;
    if (!this.rowMarker?.isConnected || this.rowMarker.dataset['id'] !== playing.id) {
      this.rowMarker = list.container.querySelector<HTMLElement>(`tr[data-id="${CSS.escape(playing.id)}"] .waveform-playback-position`);
      if (this.rowMarker) this.rowMarker.dataset['id'] = playing.id;
    }
    if (this.rowMarker) this.moveRowMarker(this.rowMarker, time / duration, duration, moving);
  }

  // ---- the reference row ----------------------------------------------------------------

  /** Pins the tab's reference above the list's rows, or empties its place. */
  renderReferenceRow(list: FileList): void {
    const tbody = list.container.querySelector<HTMLElement>('tbody.reference-tbody');
    if (!tbody) return;
    const snapshot = referenceStore.getReferenceSnapshot(list.tabId);
    if (!snapshot) {
      tbody.replaceChildren();
      return;
    }
    const holder = document.createElement('tbody');
    const selected = list.getState().selectedIds.has(snapshot.id);
    holder.innerHTML = renderRow(snapshot, selected, false, false).markup;
    const tr = holder.firstElementChild as HTMLElement;
    tr.classList.add('reference-row');
    const binding = keyboardShortcutService.formatBinding('clearReference');
    const status = tr.querySelector<HTMLElement>('.col-status');
    if (status) {
      status.innerHTML = html`<button type="button" class="reference-clear-btn" title="${t('playback.referenceClear', { shortcut: binding })}">×</button>`.markup;
      status.querySelector('button')?.addEventListener('click', (e) => {
        e.stopPropagation();
        referenceStore.clearReference(list.tabId);
      });
    }
    const cell = tr.querySelector<HTMLElement>('.col-waveform');
    if (cell) {
      const box = document.createElement('div');
      box.className = 'waveform-container';
      const canvas = createThumbnailCanvas();
      box.appendChild(canvas);
      cell.replaceChildren(box);
      if (snapshot.audioInfo?.waveform) drawWaveform(canvas, snapshot.audioInfo.waveform, { loop: getLoopInfo(snapshot), playing: false, gainDb: snapshot.gain });
    }
    this.decorateRow(tr, snapshot, list, 0.35);
    // The reference takes part in the list's selection like a row.
    tr.addEventListener('click', (e) => {
      list.select(snapshot.id, e.ctrlKey || e.metaKey);
      list.focusContainer();
    });
    tr.addEventListener('dblclick', () => this.activate(list, snapshot.id));
    tbody.replaceChildren(tr);
  }

  private playReference(list: FileList): void {
    const snapshot = referenceStore.getReferenceSnapshot(list.tabId);
    if (snapshot) this.activate(list, snapshot.id);
  }

  private setSelectedAsReference(list: FileList): void {
    const { selectedIds } = list.getState();
    const first = list.getAllItems().find((row) => selectedIds.has(row.id)) ?? [...selectedIds].map((id) => list.getItem(id)).find(Boolean);
    if (first) referenceStore.setReference(list.tabId, first);
  }

  // ---- events -------------------------------------------------------------------------

  wirePlayer(): void {
    const { player, panel } = this;
    player.on('playback-started', (id) => {
      panel.setPlaybackStatus('playing');
      const previous = this.playingMarker;
      this.playingMarker = { tabId: this.nowPlaying?.tabId ?? this.activeTabId(), id };
      if (previous && previous.id !== id) this.redrawRow(previous);
      this.redrawRow(this.playingMarker);
      // A file that plays again loses its old playback-error mark.
      const list = this.playingList;
      const item = list?.getItem(id);
      if (list && item?.playbackError !== undefined) {
        delete item.playbackError;
        list.updateItem(id, {});
      }
    });
    player.on('playback-ended', () => this.endOfFile());
    player.on('playback-stopped', () => {
      panel.setPlaybackStatus('stopped');
      panel.setCurrentTime(0);
      this.clearPlayingMarker();
    });
    player.on('playback-error', (error) => {
      showToast('error', error.message);
      panel.setPlaybackStatus('stopped');
      const list = this.tabs.getActiveFileList();
      if (error.fileId && list?.getItem(error.fileId)) list.updateItem(error.fileId, { playbackError: error.message });
      const playing = this.nowPlaying;
      this.nowPlaying = null;
      this.clearPlayingMarker();
      if (playing) this.redrawRow(playing);
    });
    // Settings carried over to the engine while the page starts are not the user's doing:
    // a failure then is logged, not shown after the splash.
    player.on('command-error', (message) => {
      if (isStartingUp()) console.warn('[Player]', message);
      else showToast('error', message);
    });
    // The range end is checked when the position reaches it, not at the loop's next turn.
    player.positionAlarm = () => (this.rangeEndTime !== null ? this.rangeEndTime - kRangeEndSlack : null);
    player.on('playback-timeupdate', (time) => {
      panel.setCurrentTime(time);
      this.updateRowPosition(time);
      if (this.rangeEndTime !== null && (!player.isLoopEnabled() || !this.loopRegionActive) && time >= this.rangeEndTime - kRangeEndSlack) {
        this.finishAtRangeEnd();
      }
    });
    player.on('position-held', (time) => {
      panel.setCurrentTime(time, false);
      this.updateRowPosition(time, false);
    });
    player.on('duration-loaded', ({ fileId, duration }) => {
      if (this.nowPlaying?.id === fileId) this.nowPlaying.duration = duration;
      if (panel.getCurrentFileId() === fileId) panel.setDuration(duration);
    });
    player.on('volume-changed', (v) => panel.setVolume(v));
  }

  wirePanel(): void {
    const { player, panel } = this;
    panel.speedSink = (speed) => player.setPlaybackSpeed(speed);
    panel.on('playback-started', () => {
      this.cancelContinuousTimer();
      this.playFocusedOrCurrent();
    });
    panel.on('playback-stopped', () => {
      this.cancelContinuousTimer();
      void player.stop();
    });
    panel.on('seek', (time) => void player.seek(time));
    panel.on('seek-play', (time) => {
      this.cancelContinuousTimer();
      const file = panel.getCurrentFile();
      if (!file) return;
      this.setNowPlaying(file);
      void this.playFile(file, time).then(() => this.applyLoopForFile(file));
    });
    panel.on('volume-changed', (v) => player.setVolume(v));
    panel.on('loop-changed', (on) => player.setLoopEnabled(on));
    panel.on('range-changed', (change) => {
      if (typeof change === 'boolean') {
        this.redrawDrawnRows();
        this.refreshRangeForPlaying();
        return;
      }
      const file = panel.getCurrentFile();
      const tab = file?.tabId ? this.tabs.findTabById(file.tabId) : null;
      const row = tab?.fileList.getItem(change.fileId);
      if (tab && row) {
        tab.fileList.updateItem(row.id, {});
        this.tabs.updateDisplay(tab.id);
      }
      if (this.nowPlaying?.id === change.fileId && panel.rangePlay) this.refreshRangeForPlaying();
    });
    panel.on('scroll-to', (id) => {
      if (!id) return;
      const tabId = this.nowPlaying?.tabId ?? panel.getCurrentFile()?.tabId;
      if (tabId) this.tabs.switchTab(tabId);
      const list = this.tabs.getActiveFileList();
      if (list && !list.selectAndScrollTo(id)) showToast('info', t('toast.itemFilteredHidden'), 5000);
    });
    panel.on('export', ({ all }) => {
      const list = this.tabs.getActiveFileList();
      if (!list || isExportDialogOpen()) return;
      const rows = all ? list.getAllItems() : smartExportRows(list.getAllItems(), list.getState().selectedIds);
      if (rows.length > 0) void openExportDialog(exportRowsOf(rows));
    });
  }

  wireList(list: FileList): void {
    const tools: GainTools = gainToolsFor(list);
    tools.openPopup = (_tools, items) => this.popup.open(items);
    tools.selectedReference = () => {
      const snapshot = referenceStore.getReferenceSnapshot(list.tabId);
      return snapshot && list.getState().selectedIds.has(snapshot.id) ? snapshot : null;
    };
    tools.setReferenceGain = (gain) => referenceStore.setReferenceGain(list.tabId, gain);
    referenceStore.onReferenceChange(list.tabId, () => this.renderReferenceRow(list));
    list.setGainActions({
      openGainPopup: () => tools.openGainPopup(),
      adjustGainForSelected: (delta) => tools.adjustGainForSelected(delta),
      getNormalStep: () => tools.getNormalStep(),
      getFineStep: () => tools.getFineStep(),
      normalizeSelected: () => tools.normalizeSelected(),
      relativeNormalizeSelected: () => tools.relativeNormalizeSelected(),
      resetGainForSelected: () => tools.resetGainForSelected(),
      normalizeAll: () => tools.normalizeAll(),
      matchLufsAll: () => tools.matchLufsAll(),
      selectReferenceFromDialog: () => void selectReferenceFromDialog(list.tabId, list.getAllRows()),
      setSelectedAsReference: () => this.setSelectedAsReference(list),
      playReference: () => this.playReference(list),
      clearReference: () => referenceStore.clearReference(list.tabId),
      getRecentReferences: () => referenceStore.getRecentReferences(),
      resetRangeForSelected: () => this.resetRangeForSelected(list),
      hasReference: () => referenceStore.getReferenceSnapshot(list.tabId) !== null,
    });
    list.setLoudnessView({ lufsHeader: () => getLufsHeaderLabel(this.gainConfig), adjusted: (row) => calculateAdjustedValues(row, this.gainConfig) });
    list.setListAction('undo', () => tools.undo());
    list.setListAction('redo', () => tools.redo());
    list.setListAction('loadReferenceFromPath', ((path: string, gain: number) => void loadReferenceFromPath(list.tabId, list.getAllRows(), path, gain)) as () => void);
    list.setContextMenuCallbacks({ play: () => this.handlePlayAction(), stop: () => void this.player.stop() });
    list.on('file-activated', (id) => this.activate(list, id));
    // A finished analysis of the shown file brings its peaks and anomaly marks.
    list.on('item-updated', (row) => {
      if (row && typeof row === 'object' && 'id' in row && this.panel.getCurrentFileId() === row.id) this.panel.redrawWaveform();
    });
    list.on('selection-changed', (ids) => {
      if (referenceStore.getReferenceSnapshot(list.tabId)) this.renderReferenceRow(list);
      if (this.tabs.getActiveFileList() === list) this.autoPlaySelection(list, ids);
    });
    list.on('row-hover', (id) => {
      if (this.tabs.getActiveFileList() === list) this.autoPlayHover(list, id);
    });
    list.on('file-removed', (id) => {
      if (this.nowPlaying?.id === id && this.nowPlaying.tabId === list.tabId) this.stopAndClear();
    });
    list.on('list-cleared', () => {
      if (this.nowPlaying?.tabId === list.tabId) this.stopAndClear();
      tools.history.clear();
      referenceStore.clearReference(list.tabId);
    });
    list.on('status-changed', () => {
      if (this.tabs.getActiveFileList() === list) this.updateExportButton();
    });
    tools.on('gain-changed', (changes) => {
      this.tabs.updateDisplay(list.tabId);
      list.noteGainsChanged(changes.map((c) => c.id));
      const playing = this.nowPlaying;
      const mine = playing && changes.find((c) => c.id === playing.id);
      if (mine) {
        this.player.setGain(mine.gain);
        this.panel.setGain(mine.gain);
      }
    });
    tools.on('range-restored', (rows) => {
      this.tabs.updateDisplay(list.tabId);
      this.afterRangeEdit(rows.map((r) => r.id));
    });
  }

  /** Draws again the rows on screen in every list (the scroll position stays). */
  redrawDrawnRows(): void {
    for (const tab of this.tabs.getTabs()) {
      const list = tab.fileList;
      for (const tr of list.container.querySelectorAll<HTMLElement>('tbody.file-list-body tr[data-id]')) {
        const row = list.getItem(tr.dataset['id'] ?? '');
        if (row) list.updateRow(row);
      }
      this.renderReferenceRow(list);
    }
  }

  stopAndClear(): void {
    void this.player.stop();
    this.panel.clearFile();
    this.setNowPlaying(null);
  }

  wireShortcuts(): void {
    const { player, panel } = this;
    setShortcutHandler('play', () => this.handlePlayAction());
    setShortcutHandler('stop', () => {
      this.cancelContinuousTimer();
      void player.stop();
    });
    setShortcutHandler('seekForward', () => void player.seekForward());
    setShortcutHandler('seekBackward', () => void player.seekBackward());
    setShortcutHandler('seekToStart', () => {
      if (!player.isPlaying()) return;
      const playing = this.nowPlaying;
      const d = playing?.item.audioInfo?.duration ?? playing?.duration ?? 0;
      void player.seek(panel.rangePlay && playing ? effectiveRange(playing.item).startPercent * d : 0);
    });
    setShortcutHandler('autoPlay', () => panel.setAutoPlay(!panel.isAutoPlayEnabled()));
    setShortcutHandler('loop', () => {
      const on = !player.isLoopEnabled();
      player.setLoopEnabled(on);
      panel.setLoopEnabled(on);
    });
    setShortcutHandler('repeatCycle', () => {
      const next = nextRepeatMode(panel.repeatEnabled, panel.continuousPlay);
      if (next.repeat) panel.setRepeatEnabled(true);
      else if (next.continuous) panel.setContinuousPlayEnabled(true);
      else {
        panel.setRepeatEnabled(false);
        panel.setContinuousPlayEnabled(false);
        void savePlaybackSettings({ repeatEnabled: false, continuousPlay: false });
      }
    });
    setShortcutHandler('rangePlay', () => panel.setRangePlayEnabled(!panel.rangePlay));
    setShortcutHandler('keepPosition', () => panel.setKeepPositionEnabled(!panel.keepPosition));
    setShortcutHandler('volumeUp', () => player.setVolume(Math.min(1, player.getVolume() + 0.1)));
    setShortcutHandler('volumeDown', () => player.setVolume(Math.max(0, player.getVolume() - 0.1)));
    setShortcutHandler('speedUp', () => panel.adjustPlaybackSpeed(0.1));
    setShortcutHandler('speedDown', () => panel.adjustPlaybackSpeed(-0.1));
    setShortcutHandler('speedReset', () => panel.resetPlaybackSpeed());
  }

  /** The export button is usable exactly while the active list shows files. */
  updateExportButton(): void {
    this.panel.setExportButtonEnabled((this.tabs.getActiveFileList()?.getAllItemsCount() ?? 0) > 0);
  }

  wireTabs(): void {
    for (const tab of this.tabs.getTabs()) this.wireList(tab.fileList);
    this.updateExportButton();
    this.tabs.on('tab-switched', () => this.updateExportButton());
    this.tabs.on('tab-added', ({ tabId }) => {
      const tab = this.tabs.findTabById(tabId);
      if (tab) this.wireList(tab.fileList);
    });
    this.tabs.on('tab-removed', ({ tabId }) => {
      this.hover.delete(tabId);
      referenceStore.removeTab(tabId);
      if (this.nowPlaying?.tabId === tabId) this.stopAndClear();
      this.updateExportButton();
    });
    this.popup.onApply((results) => {
      const list = this.tabs.getActiveFileList();
      if (list) gainToolsFor(list).applyGainResults(results, 'set');
    });
    const redrawRows = () => this.redrawDrawnRows();
    configService.subscribe('gainMode', () => {
      this.gainConfig = getGainConfig();
    });
    onPageEvent('lufs-color-settings-changed', redrawRows);
    onPageEvent('gainmode-settings-changed', redrawRows);
  }
}

/** The detail panel's switch in the playback panel: shown, hidden and stored. */
function wireDetailPanel(panel: PlaybackPanel, layout: PageLayout): void {
  const toggle = () => {
    const visible = layout.details.toggle();
    layout.detailPanelResizer.setVisible(visible);
    panel.setDetailPanelVisible(visible);
  };
  panel.setDetailPanelVisible(layout.details.isVisible());
  panel.setDetailPanelToggleCallback(toggle);
  setShortcutHandler('toggleDetailPanel', toggle);
  panel.setHelpButtonCallback(() => void openHelpWindow());
  panel.setAnomalyDetectionToggleCallback((enabled) => dispatchPageEvent('anomaly-config-changed', { enabled }));
  onLayoutReset((ui) => panel.setDetailPanelVisible(ui.detailPanelVisible === true));
}

export async function installPlayer(tabs: TabManager, layout: PageLayout): Promise<PlayerWiring> {
  const player = new NativeAudioPlayer();
  const panel = new PlaybackPanel(layout.playbackPanel);
  wireDetailPanel(panel, layout);
  const wiring = new PlayerWiring(tabs, player, panel);
  setRowDecorator((tr, row, list) => wiring.decorateRow(tr, row, list));
  setListRenderedHook((list) => wiring.renderReferenceRow(list));
  wiring.wirePlayer();
  wiring.wirePanel();
  wiring.wireTabs();
  wiring.wireShortcuts();
  const waveform = layout.playbackPanel.querySelector<HTMLElement>('.playback-waveform');
  if (waveform) new WaveformResizer(layout.waveformSeparator, waveform, () => panel.resizeWaveform());
  tabs.renderAllTabs();
  window.__tarnPlayer = wiring;
  try {
    await player.init();
  } catch (error) {
    console.error('[Player] 初期化に失敗:', error);
  }
  return wiring;
}
