import { describe, expect, it } from 'vitest';
import {
  clampSelection,
  clickSelect,
  formatRanges,
  isIdentity,
  moveOrder,
  parsePageList,
  parseRanges,
  positionsAfter,
  positionsOfCopies,
} from './pages';

const none = { ctrl: false, shift: false };
const ctrl = { ctrl: true, shift: false };
const shift = { ctrl: false, shift: true };

describe('thumbnail selection', () => {
  it('selects, toggles and extends', () => {
    let s = clickSelect({ pages: [], anchor: null }, 3, none);
    expect(s).toEqual({ pages: [3], anchor: 3 });
    s = clickSelect(s, 6, shift);
    expect(s.pages).toEqual([3, 4, 5, 6]);
    s = clickSelect(s, 1, shift);
    expect(s.pages).toEqual([1, 2, 3]);
    s = clickSelect(s, 2, ctrl);
    expect(s).toEqual({ pages: [1, 3], anchor: 2 });
    s = clickSelect(s, 9, ctrl);
    expect(s.pages).toEqual([1, 3, 9]);
    s = clickSelect(s, 11, { ctrl: true, shift: true });
    expect(s.pages).toEqual([1, 3, 9, 10, 11]);
  });
  it('drops pages beyond the end', () => {
    expect(clampSelection({ pages: [0, 4, 5], anchor: 5 }, 5)).toEqual({ pages: [0, 4], anchor: 0 });
  });
});

describe('moveOrder', () => {
  it.each([
    // moving, drop position, expected order of 5 pages
    [[0], 2, [1, 0, 2, 3, 4]],
    [[4], 0, [4, 0, 1, 2, 3]],
    [[1, 3], 5, [0, 2, 4, 1, 3]],
    [[3, 1], 0, [1, 3, 0, 2, 4]],
    [[1, 2], 2, [0, 1, 2, 3, 4]], // dropped where they already are
    [[2], 3, [0, 1, 2, 3, 4]],
  ])('moves %j to %i', (moving, drop, expected) => {
    const order = moveOrder(5, moving, drop);
    expect(order).toEqual(expected);
    expect([...order].sort()).toEqual([0, 1, 2, 3, 4]);
  });
  it('tells identity and follows moved pages', () => {
    expect(isIdentity(moveOrder(5, [2], 2))).toBe(true);
    expect(isIdentity([1, 0])).toBe(false);
    expect(positionsAfter([0, 2, 4, 1, 3], [1, 3])).toEqual([3, 4]);
  });
  it('places copies after their pages', () => {
    expect(positionsOfCopies([2, 0])).toEqual([1, 4]);
  });
});

describe('page ranges', () => {
  it('reads the range text as the engine does', () => {
    expect(parseRanges('1-3, 5; 8-', 10)).toEqual({ parts: [[0, 1, 2], [4], [7, 8, 9]] });
    expect(parseRanges('+2, 2 - 4', 10)).toEqual({ parts: [[1], [1, 2, 3]] });
    expect(parseRanges('1-2,1-2', 10)).toEqual({ parts: [[0, 1], [0, 1]] });
  });
  it.each(['0', '3-2', '11', '-3', '2-3-4', '1 2', '+ 2', '', ' , ;'])('refuses %j', (text) => {
    expect('error' in parseRanges(text, 10)).toBe(true);
  });
  it('flattens a page list and writes one back', () => {
    expect(parsePageList('5, 1-3, 2', 10)).toEqual({ pages: [0, 1, 2, 4] });
    expect(formatRanges([4, 0, 1, 2])).toBe('1-3, 5');
    expect(formatRanges([7])).toBe('8');
    expect(formatRanges([])).toBe('');
  });
});
