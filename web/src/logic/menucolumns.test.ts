import { describe, expect, it } from 'vitest';
import { menuColumns, splitInto } from './menucolumns';

describe('a menu cut into columns', () => {
  it('keeps the blocks in order and balances the columns', () => {
    expect(splitInto([30, 30, 30, 30], 2)).toEqual({ columns: [[0, 1], [2, 3]], height: 60 });
    expect(splitInto([90, 30, 30, 30], 2)).toEqual({ columns: [[0], [1, 2, 3]], height: 90 });
    expect(splitInto([10, 10, 10], 1)).toEqual({ columns: [[0, 1, 2]], height: 30 });
  });
  it('takes one column while the menu fits the room', () => {
    expect(menuColumns([30, 30, 30], 200, 1, 3).columns).toEqual([[0, 1, 2]]);
  });
  it('takes as many more as it needs to fit the room, as the width allows', () => {
    const groups = [120, 150, 90, 180, 60, 150, 120, 60];
    const split = menuColumns(groups, 360, 2, 3);
    expect(split.columns.length).toBe(3);
    expect(split.height).toBeLessThanOrEqual(360);
    expect(split.columns.flat()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });
  it('stops at what the width holds: the menu then scrolls down', () => {
    const split = menuColumns([200, 200, 200, 200], 150, 1, 2);
    expect(split.columns.length).toBe(2);
    expect(split.height).toBe(400);
  });
  it('never has more columns than blocks', () => {
    expect(menuColumns([500], 100, 2, 4).columns).toEqual([[0]]);
  });
});
