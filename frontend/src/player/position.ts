// The playing position between two answers of the engine: the last confirmed position
// advanced by the wall-clock time since, at the playback speed. Without an answer for
// more than a second the position holds, so a stalled engine is never run past.

export const MAX_EXTRAPOLATION_MS = 1000;

export interface ConfirmedPosition {
  /** Seconds of the file. */
  time: number;
  /** Page clock (ms) when it was true; 0 means nothing may be extrapolated. */
  timestamp: number;
}

/** The position to show at `now`, or null when it must not move. */
export function extrapolatePosition(confirmed: ConfirmedPosition, now: number, speed: number, duration: number): number | null {
  if (confirmed.timestamp === 0 || !(duration > 0)) return null;
  const elapsedMs = now - confirmed.timestamp;
  if (elapsedMs < 0 || elapsedMs > MAX_EXTRAPOLATION_MS) return null;
  const rate = Number.isFinite(speed) && speed > 0 ? speed : 1;
  return Math.min(confirmed.time + (elapsedMs / 1000) * rate, duration);
}

/**
 * Seconds between two changes of the time text the page writes: the seconds' last digit
 * and the tenths turn on their own (time-reel.ts), so the text changes every ten seconds.
 */
export const TIME_TEXT_STEP = 10;
// The shown time is rounded to tenths: its text changes half a tenth early.
const kHalfTenth = 0.05;

/**
 * Milliseconds until the position loop must turn again at position `time`: when the shown
 * time text changes, when the position reaches `alarm` (a time someone watches for), or
 * when a poll is due (`pollInMs`), whichever comes first; `maxMs` bounds it.
 */
export function nextTurnDelay(time: number, speed: number, pollInMs: number, alarm: number | null, maxMs: number): number {
  const rate = Number.isFinite(speed) && speed > 0 ? speed : 1;
  const change = (Math.floor((time + kHalfTenth) / TIME_TEXT_STEP) + 1) * TIME_TEXT_STEP - kHalfTenth;
  let until = ((change - time) / rate) * 1000;
  if (alarm !== null && alarm > time) until = Math.min(until, ((alarm - time) / rate) * 1000);
  // A millisecond past the change, so that the turn sees the new value and not the old.
  return Math.max(1, Math.min(until + 1, pollInMs, maxMs));
}
