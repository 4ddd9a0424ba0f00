import { describe, expect, it } from 'vitest';
import type { TextSegment } from '../api';
import { hitTest, orderedRange, pageRange, partRect, selectedText, selectionRects, wordAt } from './selection';

function seg(text: string, x: number, y: number, w: number, h = 10, eol = false): TextSegment {
  return { text, x, y, w, h, start: 0, eol };
}

// Page 0: two lines, the first made of two segments (a wide gap), then a new paragraph.
const page0 = [
  seg('Hello world', 10, 10, 110),
  seg('Col2', 200, 10, 40, 10, true),
  seg('Second line', 10, 25, 110, 10, true),
];
const page1 = [seg('Next page', 10, 10, 90, 10, true)];
const pages = [page0, page1];
const of = (p: number) => pages[p];

describe('hitTest', () => {
  it('finds the character under the point', () => {
    expect(hitTest(page0, 10, 15)).toEqual({ seg: 0, offset: 0 });
    expect(hitTest(page0, 60, 15)).toEqual({ seg: 0, offset: 5 });
    expect(hitTest(page0, 120, 15)).toEqual({ seg: 0, offset: 11 });
    expect(hitTest(page0, 230, 15)).toEqual({ seg: 1, offset: 3 });
  });
  it('snaps points beside the text to the nearest segment of the line', () => {
    expect(hitTest(page0, 150, 15)).toEqual({ seg: 0, offset: 11 });
    expect(hitTest(page0, 180, 15)).toEqual({ seg: 1, offset: 0 });
    expect(hitTest(page0, 0, 30)).toEqual({ seg: 2, offset: 0 });
  });
  it('takes the nearest line for points between or beyond lines', () => {
    expect(hitTest(page0, 50, 23)!.seg).toBe(2);
    expect(hitTest(page0, 50, 21)!.seg).toBe(0);
    expect(hitTest(page0, 50, 300)).toEqual({ seg: 2, offset: 4 });
  });
  it('answers null on a page without text', () => {
    expect(hitTest([], 1, 1)).toBeNull();
  });
});

describe('selection', () => {
  it('orders anchor and focus', () => {
    const r = { anchor: { page: 1, seg: 0, offset: 2 }, focus: { page: 0, seg: 2, offset: 1 } };
    expect(orderedRange(r).start).toEqual({ page: 0, seg: 2, offset: 1 });
  });

  it('highlights partial first and last segments and whole ones between', () => {
    const r = { anchor: { page: 0, seg: 0, offset: 6 }, focus: { page: 0, seg: 2, offset: 6 } };
    const rects = selectionRects(r, 0, page0);
    expect(rects).toHaveLength(3);
    expect(rects[0]).toEqual({ x: 70, y: 10, w: 50, h: 10 });
    expect(rects[1]).toEqual({ x: 200, y: 10, w: 40, h: 10 });
    expect(rects[2].x).toBe(10);
    expect(rects[2].w).toBeCloseTo(60, 6);
    expect(selectionRects(r, 1, page1)).toEqual([]);
  });

  it('copies text with spaces on a line and line feeds between lines and pages', () => {
    const r = { anchor: { page: 1, seg: 0, offset: 4 }, focus: { page: 0, seg: 0, offset: 6 } };
    expect(selectedText(r, of)).toBe('world Col2\nSecond line\nNext');
  });

  it('copies a part of one segment', () => {
    const r = { anchor: { page: 0, seg: 0, offset: 0 }, focus: { page: 0, seg: 0, offset: 5 } };
    expect(selectedText(r, of)).toBe('Hello');
  });

  it('does not add a separator for a segment selected at its very start', () => {
    const r = { anchor: { page: 0, seg: 0, offset: 6 }, focus: { page: 0, seg: 1, offset: 0 } };
    expect(selectedText(r, of)).toBe('world');
  });

  it('breaks lines between segments on different lines without eol', () => {
    const segs = [seg('a', 0, 0, 10), seg('b', 0, 40, 10)];
    const r = { anchor: { page: 0, seg: 0, offset: 0 }, focus: { page: 0, seg: 1, offset: 1 } };
    expect(selectedText(r, () => segs)).toBe('a\nb');
  });

  it('counts characters, not UTF-16 units', () => {
    const segs = [seg('a😀b', 0, 0, 30)];
    expect(partRect(segs[0], 1, 2)).toEqual({ x: 10, y: 0, w: 10, h: 10 });
    const r = { anchor: { page: 0, seg: 0, offset: 1 }, focus: { page: 0, seg: 0, offset: 2 } };
    expect(selectedText(r, () => segs)).toBe('😀');
  });

  it('selects words and whole pages', () => {
    expect(wordAt(page0[0], 2)).toEqual([0, 5]);
    expect(wordAt(page0[0], 5)).toEqual([0, 5]);
    expect(wordAt(page0[0], 8)).toEqual([6, 11]);
    const all = pageRange(0, page0)!;
    expect(selectedText(all, of)).toBe('Hello world Col2\nSecond line');
    expect(pageRange(0, [])).toBeNull();
  });
});
