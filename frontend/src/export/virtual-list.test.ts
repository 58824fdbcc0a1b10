import { afterEach, describe, expect, it } from 'vitest';

import { ExportVirtualList } from './virtual-list';

function makeList(count: number) {
  const renders: number[] = [];
  const list = new ExportVirtualList<number>({
    container: document.body,
    rowHeight: 20,
    overscan: 2,
    renderRow: (item, _i, row) => {
      renders.push(item);
      row.textContent = String(item);
    },
  });
  Object.defineProperty(list.element, 'clientHeight', { value: 100, configurable: true });
  list.setItems(Array.from({ length: count }, (_, i) => i));
  return { list, renders };
}

describe('ExportVirtualList', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('renders only the rows in view plus the overscan, with spacers for the rest', () => {
    const { list } = makeList(10_000);
    expect(list.getRenderedIndices()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    list.element.scrollTop = 2000; // row 100 at the top
    list.refresh();
    expect(list.getRenderedIndices()).toEqual([98, 99, 100, 101, 102, 103, 104, 105, 106, 107]);
    const [top, body, bottom] = Array.from(list.element.children) as HTMLElement[];
    expect(top!.style.height).toBe('1960px');
    expect(bottom!.style.height).toBe(`${(10_000 - 108) * 20}px`);
    expect(Array.from(body!.children, (r) => r.textContent)).toEqual(['98', '99', '100', '101', '102', '103', '104', '105', '106', '107']);
  });

  it('redraws one row when asked and keeps rows that stay in view', () => {
    const { list, renders } = makeList(50);
    renders.length = 0;
    list.rerenderRow(3);
    list.rerenderRow(40); // not rendered: nothing to draw
    expect(renders).toEqual([3]);
    list.element.scrollTop = 20;
    list.refresh();
    expect(renders).toEqual([3, 8]);
  });
});
