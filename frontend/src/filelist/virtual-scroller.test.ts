import { describe, expect, it, vi } from 'vitest';
import { VirtualScroller } from './virtual-scroller';

function setup(count: number) {
  const container = document.createElement('div');
  Object.defineProperty(container, 'clientHeight', { value: 330 });
  const table = document.createElement('table');
  const tbody = document.createElement('tbody');
  table.appendChild(tbody);
  container.appendChild(table);
  document.body.appendChild(container);
  let made = 0;
  const items = Array.from({ length: count }, (_, i) => i);
  const scroller = new VirtualScroller<number>({
    container,
    tbody,
    rowHeight: 33,
    overscan: 20,
    renderRow: (item) => {
      made += 1;
      const tr = document.createElement('tr');
      tr.dataset['id'] = String(item);
      return tr;
    },
  });
  scroller.setItems(items);
  const spacer = (which: string) => parseInt((tbody.querySelector(`.virtual-spacer-${which} td`) as HTMLElement).style.height, 10);
  return { scroller, items, tbody, spacer, made: () => made };
}

describe('VirtualScroller', () => {
  it('draws only the rows in view plus the overscan, with spacers for the rest', () => {
    const { tbody, spacer } = setup(100_000);
    expect(tbody.querySelectorAll('tr[data-id]')).toHaveLength(30);
    expect(spacer('top') + 30 * 33 + spacer('bottom')).toBe(100_000 * 33);
  });

  it('appending 1,000 rows while at the top draws nothing new and grows the bottom spacer', () => {
    const { scroller, items, spacer, made } = setup(100);
    const before = [made(), spacer('bottom')];
    for (let i = 0; i < 1000; i += 1) items.push(100 + i);
    scroller.notifyItemsAppended(1000);
    expect([made(), spacer('bottom')]).toEqual([before[0], before[1]! + 1000 * 33]);
  });

  it('draws appended rows that fall inside the drawn range at once, before the bottom spacer', () => {
    const { scroller, items, tbody, spacer } = setup(5);
    items.push(5, 6, 7);
    scroller.notifyItemsAppended(3);
    expect(Array.from(tbody.querySelectorAll('tr[data-id]'), (tr) => (tr as HTMLElement).dataset['id'])).toEqual(['0', '1', '2', '3', '4', '5', '6', '7']);
    expect(tbody.lastElementChild!.classList.contains('virtual-spacer-bottom')).toBe(true);
    expect(spacer('bottom')).toBe(0);
  });

  it('a small scroll leaves the rows that stay drawn in place and only adds and drops the edges', () => {
    const { scroller, tbody, spacer } = setup(1000);
    const kept = tbody.querySelector('tr[data-id="10"]');
    const moved: Node[] = [];
    const observer = new MutationObserver((records) => records.forEach((r) => moved.push(...r.removedNodes)));
    observer.observe(tbody, { childList: true });
    scroller.setScrollTop(33 * 25);
    observer.takeRecords().forEach((r) => moved.push(...r.removedNodes));
    observer.disconnect();
    const ids = Array.from(tbody.querySelectorAll('tr[data-id]'), (tr) => Number((tr as HTMLElement).dataset['id']));
    expect([ids[0], ids.at(-1)]).toEqual([5, 54]);
    expect(ids).toEqual(Array.from({ length: 50 }, (_, i) => 5 + i));
    expect(tbody.querySelector('tr[data-id="10"]')).toBe(kept);
    expect(moved.map((n) => Number((n as HTMLElement).dataset['id']))).toEqual([0, 1, 2, 3, 4]);
    expect(spacer('top') + 50 * 33 + spacer('bottom')).toBe(1000 * 33);
  });

  it('a jump draws the rows in view first and the overscan once scrolling pauses', () => {
    vi.useFakeTimers();
    try {
      const { scroller, tbody, spacer } = setup(10_000);
      const drawnIds = () => Array.from(tbody.querySelectorAll('tr[data-id]'), (tr) => Number((tr as HTMLElement).dataset['id']));
      scroller.setScrollTop(33 * 5000);
      expect(drawnIds()).toEqual(Array.from({ length: 10 }, (_, i) => 5000 + i));
      expect(spacer('top') + 10 * 33 + spacer('bottom')).toBe(10_000 * 33);
      vi.advanceTimersByTime(100);
      expect(drawnIds()).toEqual(Array.from({ length: 50 }, (_, i) => 4980 + i));
      expect(spacer('top')).toBe(4980 * 33);
    } finally {
      vi.useRealTimers();
    }
  });
});
