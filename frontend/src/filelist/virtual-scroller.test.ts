import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeAnotherSpare, VirtualScroller } from './virtual-scroller';

// Every scroller a test made is destroyed after it, so that no overscan timer of
// one fires after the test environment has gone.
const live: Array<{ scroller: VirtualScroller<number>; container: HTMLElement }> = [];
afterEach(() => {
  for (const { scroller, container } of live.splice(0)) {
    scroller.destroy();
    container.remove();
  }
});

function setup(count: number, reuse = false) {
  const container = document.createElement('div');
  Object.defineProperty(container, 'clientHeight', { value: 330 });
  const table = document.createElement('table');
  const tbody = document.createElement('tbody');
  table.appendChild(tbody);
  container.appendChild(table);
  document.body.appendChild(container);
  let made = 0;
  const clicks: Array<[number, number]> = [];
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
    ...(reuse ? { refillRow: (tr: HTMLElement, item: number) => void (tr.dataset['id'] = String(item)) } : {}),
    onRowClick: (item, index) => void clicks.push([item, index]),
  });
  live.push({ scroller, container });
  scroller.setItems(items);
  const spacer = (which: string) => parseInt((tbody.querySelector(`.virtual-spacer-${which} td`) as HTMLElement).style.height, 10);
  const ids = () => Array.from(tbody.querySelectorAll('tr[data-id]'), (tr) => Number((tr as HTMLElement).dataset['id']));
  return { scroller, items, tbody, spacer, ids, clicks, made: () => made };
}

describe('VirtualScroller', () => {
  it('draws only the rows in view plus the overscan, with spacers for the rest', () => {
    const { tbody, spacer } = setup(100_000);
    expect(tbody.querySelectorAll('tr[data-id]')).toHaveLength(30);
    expect(spacer('top') + 30 * 33 + spacer('bottom')).toBe(100_000 * 33);
  });

  it('counts as actually visible the rows shown whole below the header, at the top and part-way down', () => {
    const { scroller, tbody } = setup(100);
    const head = document.createElement('thead');
    Object.defineProperty(head, 'offsetHeight', { value: 30 });
    tbody.parentElement!.prepend(head);
    expect(scroller.getActualVisibleRange()).toEqual({ start: 0, end: 9 });
    scroller.setScrollTop(50);
    expect(scroller.getActualVisibleRange()).toEqual({ start: 2, end: 10 });
    scroller.setScrollTop(33 * 95);
    expect(scroller.getActualVisibleRange()).toEqual({ start: 95, end: 100 });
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
      // Ten rows either side per step, so that no frame draws the whole margin.
      vi.advanceTimersByTime(100);
      expect(drawnIds()).toEqual(Array.from({ length: 30 }, (_, i) => 4990 + i));
      expect(spacer('top') + 30 * 33 + spacer('bottom')).toBe(10_000 * 33);
      vi.advanceTimersByTime(16);
      expect(drawnIds()).toEqual(Array.from({ length: 50 }, (_, i) => 4980 + i));
      expect(spacer('top')).toBe(4980 * 33);
    } finally {
      vi.useRealTimers();
    }
  });

  describe('reusing row elements', () => {
    // The table's own children: rows added or taken out lay the table out anew.
    function watchRows(tbody: HTMLElement) {
      const changed: Node[] = [];
      const observer = new MutationObserver((records) => records.forEach((r) => changed.push(...r.addedNodes, ...r.removedNodes)));
      observer.observe(tbody, { childList: true });
      return () => {
        observer.takeRecords().forEach((r) => changed.push(...r.addedNodes, ...r.removedNodes));
        observer.disconnect();
        return changed.length;
      };
    }

    it('a jump and a new set of rows draw into the elements in place, and handlers follow', () => {
      vi.useFakeTimers();
      try {
        const { scroller, tbody, ids, clicks, made, spacer, items } = setup(10_000, true);
        scroller.setScrollTop(33 * 5000);
        vi.advanceTimersByTime(200);
        const madeBefore = made();
        const elements = Array.from(tbody.querySelectorAll('tr[data-id]'));
        const stop = watchRows(tbody);
        scroller.setScrollTop(33 * 8000);
        expect(ids()).toEqual(Array.from({ length: 10 }, (_, i) => 8000 + i));
        expect(spacer('top') + 10 * 33 + spacer('bottom')).toBe(10_000 * 33);
        // The first ten elements stand where they stood; the other forty wait aside.
        expect(Array.from(tbody.querySelectorAll('tr[data-id]'))).toEqual(elements.slice(0, 10));
        const reversed = [...items].reverse();
        scroller.setItems(reversed);
        expect(ids()).toEqual(Array.from({ length: 10 }, (_, i) => 1999 - i));
        expect(stop()).toBe(40);
        (tbody.querySelector('tr[data-id="1997"]') as HTMLElement).click();
        expect(clicks).toEqual([[1997, 8002]]);
        // The overscan takes the waiting elements back: nothing new is made.
        vi.advanceTimersByTime(200);
        expect(ids()).toEqual(Array.from({ length: 50 }, (_, i) => 2019 - i));
        expect(made()).toBe(madeBefore);
      } finally {
        vi.useRealTimers();
      }
    });

    it('a small scroll moves the leaving elements over to the entering rows', () => {
      const { scroller, tbody, ids, made } = setup(1000, true);
      scroller.setScrollTop(33 * 20);
      const madeBefore = made();
      const elements = new Set(tbody.querySelectorAll('tr[data-id]'));
      scroller.setScrollTop(33 * 23);
      expect(ids()).toEqual(Array.from({ length: 50 }, (_, i) => 3 + i));
      expect(made()).toBe(madeBefore);
      expect(new Set(tbody.querySelectorAll('tr[data-id]'))).toEqual(elements);
      // Redrawing every row draws the rows in view into the same elements.
      scroller.refresh();
      expect(ids()).toEqual(Array.from({ length: 10 }, (_, i) => 23 + i));
      expect(made()).toBe(madeBefore);
    });
    it('makes the elements the largest drawn range needs while idle, so that scrolling off the top makes none', () => {
      vi.useFakeTimers();
      try {
        const { scroller, ids, made } = setup(1000, true);
        // 10 rows in view and 20 below; a scroll position between rows shows 11, with 20 either side.
        expect(made()).toBe(30);
        vi.advanceTimersByTime(50);
        expect(made()).toBe(31);
        vi.advanceTimersByTime(5000);
        expect(made()).toBe(51);
        scroller.setScrollTop(33 * 40 + 10);
        expect(ids()).toEqual(Array.from({ length: 51 }, (_, i) => 20 + i));
        vi.advanceTimersByTime(5000);
        expect(made()).toBe(51);
      } finally {
        vi.useRealTimers();
      }
    });

    it('an idle turn makes one element at least and more only while its time lasts', () => {
      const turn = (didTimeout: boolean, left: number) => ({ didTimeout, timeRemaining: () => left });
      const cases: Array<[string, number, ReturnType<typeof turn>, number, boolean]> = [
        ['the first of a forced turn', 5, turn(true, 0), 0, true],
        ['a second in a forced turn', 5, turn(true, 50), 1, false],
        ['a second with time left', 5, turn(false, 10), 1, true],
        ['a second with too little time', 5, turn(false, 1), 1, false],
        ['none wanted', 0, turn(false, 50), 0, false],
        ['all made', 3, turn(false, 50), 3, false],
      ];
      for (const [what, wanted, t, made, expected] of cases) expect([what, makeAnotherSpare(wanted, t, made)]).toEqual([what, expected]);
    });
  });
});
