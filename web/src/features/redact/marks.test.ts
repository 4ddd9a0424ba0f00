import { describe, expect, it } from 'vitest';
import { MarkStore, pagesChanged, type LayoutState } from './marks';

const r = (x: number, y: number, w = 40, h = 10) => ({ x, y, w, h });

function layout(over: Partial<LayoutState> = {}): LayoutState {
  return {
    revision: 1,
    pageCount: 3,
    pageSizes: [
      [612, 792],
      [612, 792],
      [842, 595],
    ],
    canRedo: false,
    undoLabel: null,
    redoLabel: null,
    ...over,
  };
}

describe('the mark store', () => {
  it('adds marks, leaving out empty rectangles, empty marks and marks already present', () => {
    const store = new MarkStore();
    const first = store.add([
      { page: 0, rects: [r(10, 20), r(0, 0, 0, 5), null, r(1, 1, Number.NaN, 5)], text: '  secret ', source: 'selection' },
      { page: 1, rects: [r(0, 0, -4, 5)], source: 'area' },
      { page: -1, rects: [r(1, 1)], source: 'area' },
    ]);
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ page: 0, rects: [r(10, 20)], text: 'secret', source: 'selection' });
    // The same rectangles again (to a hundredth of a point), whatever found them, are one mark.
    expect(store.add([{ page: 0, rects: [r(10.001, 20)], text: 'secret', source: 'search' }])).toEqual([]);
    // The same place on another page is another mark.
    expect(store.add([{ page: 2, rects: [r(10, 20)], source: 'email' }])).toHaveLength(1);
    expect(store.size).toBe(2);
    expect(store.pages()).toEqual([0, 2]);
  });

  it('keeps marks per page in reading order, finds them by point and removes them one by one', () => {
    const store = new MarkStore();
    const [low, high, other, left] = store.add([
      { page: 1, rects: [r(50, 300)], source: 'search' },
      { page: 1, rects: [r(50, 100)], source: 'search' },
      { page: 0, rects: [r(50, 500)], source: 'area' },
      { page: 1, rects: [r(5, 100)], source: 'search' },
    ]);
    expect(store.all().map((m) => m.id)).toEqual([other.id, left.id, high.id, low.id]);
    expect(store.forPage(1).map((m) => m.id).sort()).toEqual([low.id, high.id, left.id].sort());
    expect(store.at(1, 70, 105).map((m) => m.id)).toEqual([high.id]);
    expect(store.at(1, 70, 200)).toEqual([]);
    expect(store.remove(high.id)).toBe(true);
    expect(store.remove(high.id)).toBe(false);
    // A removed mark can be made again.
    expect(store.add([{ page: 1, rects: [r(50, 100)], source: 'area' }])).toHaveLength(1);
    expect(store.clear()).toBe(4);
    expect(store.size).toBe(0);
  });

  it('drops every mark when the pages change, and only then', () => {
    const store = new MarkStore(layout());
    store.add([{ page: 0, rects: [r(1, 1)], source: 'area' }]);
    expect(store.sync(layout({ revision: 2, undoLabel: 'add_annotation' }))).toBe(0);
    expect(store.size).toBe(1);
    expect(store.sync(layout({ revision: 3, undoLabel: 'rotate_pages' }))).toBe(1);
    expect(store.size).toBe(0);
  });
});

describe('whether the pages changed between two states', () => {
  const base = layout({ undoLabel: 'add_annotation' });
  it.each<[string, Partial<LayoutState>, boolean]>([
    ['nothing happened', {}, false],
    ['an edit of the content', { revision: 2, undoLabel: 'edit_text' }, false],
    ['the redaction itself', { revision: 2, undoLabel: 'redact' }, false],
    ['hidden information removed', { revision: 2, undoLabel: 'sanitize' }, false],
    ['a page deleted', { revision: 2, pageCount: 2, pageSizes: [[612, 792], [612, 792]], undoLabel: 'delete_pages' }, true],
    ['a page turned', { revision: 2, pageSizes: [[792, 612], [612, 792], [842, 595]], undoLabel: 'rotate_pages' }, true],
    ['a square page turned (sizes alike)', { revision: 2, undoLabel: 'rotate_pages' }, true],
    ['pages of one size reordered', { revision: 2, undoLabel: 'reorder_pages' }, true],
    ['a reorder undone', { revision: 2, canRedo: true, undoLabel: null, redoLabel: 'reorder_pages' }, true],
    ['an annotation undone', { revision: 2, canRedo: true, undoLabel: null, redoLabel: 'add_annotation' }, false],
    ['a crop redone with more to redo', { revision: 2, canRedo: true, undoLabel: 'crop_pages', redoLabel: 'edit_text' }, true],
    ['a reorder long before, under an edit', { revision: 2, undoLabel: 'edit_text' }, false],
    ['a page resized by whatever step', { revision: 2, pageSizes: [[612, 792], [595, 842], [842, 595]], undoLabel: 'x' }, true],
  ])('%s', (_what, next, changed) => {
    expect(pagesChanged(base, { ...base, ...next })).toBe(changed);
  });
});
