import { afterEach, describe, expect, it } from 'vitest';

import { showConfirmDialog } from './dialogs';
import { holdKeys, releaseKeys } from './modal-registry';

function press(key: string, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe('keys of stacked surfaces', () => {
  const held: Array<(e: KeyboardEvent) => void> = [];
  afterEach(() => {
    for (const h of held.splice(0)) releaseKeys(h);
    document.body.innerHTML = '';
  });

  it('gives each key to the surface opened last, and back to the one beneath when it goes', () => {
    const seen: string[] = [];
    const lower = (e: KeyboardEvent) => seen.push(`lower:${e.key}`);
    const upper = (e: KeyboardEvent) => seen.push(`upper:${e.key}`);
    held.push(lower, upper);
    holdKeys(lower);
    holdKeys(upper);
    press('Escape');
    releaseKeys(upper);
    press('Escape');
    releaseKeys(upper); // a second release of a handler no longer held changes nothing
    press('a');
    expect(seen).toEqual(['upper:Escape', 'lower:Escape', 'lower:a']);
  });

  it('lets a confirmation over another surface take its Escape alone', async () => {
    let beneath = 0;
    const editorKeys = (e: KeyboardEvent) => {
      if (e.key === 'Escape') beneath += 1;
    };
    held.push(editorKeys);
    holdKeys(editorKeys);
    const answer = showConfirmDialog({ message: 'Over the editor' });
    press('Escape');
    expect(await answer).toBe(false);
    expect(beneath).toBe(0);
    expect(document.querySelector('.confirm-dialog-overlay')).toBeNull();
    press('Escape');
    expect(beneath).toBe(1);
  });
});
