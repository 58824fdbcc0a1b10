// Toasts met while the splash is still up (a list document that failed to open, a failed
// save) wait here and appear once the main window shows.
//
//   deferStartupToast(() => toast.error(text));   // runs at once after start-up (showToast's queue)
//   flushStartupToasts();                          // the start sequence, after the hand-over

let starting = true;
const queue: Array<() => void> = [];

export function deferStartupToast(action: () => void): void {
  if (starting) queue.push(action);
  else action();
}

export function flushStartupToasts(): void {
  starting = false;
  const actions = queue.splice(0, queue.length);
  for (const action of actions) {
    try {
      action();
    } catch (error) {
      console.error('[startup-toast] flush 中にエラー:', error);
    }
  }
}

export function isStartingUp(): boolean {
  return starting;
}
