// How a long menu is cut into columns so that it fits the room the window
// leaves it: as few columns as let every column fit the height, never more
// than the width holds (past that the menu scrolls down, never sideways).
// The menu's blocks (a group under its heading, or a single item) keep their
// order, down each column and then across.

export interface MenuColumns {
  /** The blocks of each column, by index. */
  columns: number[][];
  /** The tallest column's height. */
  height: number;
}

/** Splits blocks of the given heights, in order, into `n` columns whose tallest is as short as it can be. */
export function splitInto(heights: readonly number[], n: number): MenuColumns {
  const total = heights.reduce((a, b) => a + b, 0);
  // The shortest limit for the tallest column that still takes every block
  // in n columns, found among the heights a column can have.
  const fits = (limit: number) => {
    let used = 1;
    let sum = 0;
    for (const h of heights) {
      if (h > limit) return false;
      if (sum + h > limit) {
        used++;
        sum = 0;
      }
      sum += h;
    }
    return used <= n;
  };
  let lo = Math.max(0, ...heights);
  let hi = Math.max(lo, total);
  for (let i = 0; i < 40 && hi - lo > 0.5; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) hi = mid;
    else lo = mid;
  }
  const columns: number[][] = [[]];
  let sum = 0;
  heights.forEach((h, i) => {
    if (sum + h > hi && columns[columns.length - 1].length && columns.length < n) {
      columns.push([]);
      sum = 0;
    }
    columns[columns.length - 1].push(i);
    sum += h;
  });
  const height = Math.max(...columns.map((c) => c.reduce((a, i) => a + heights[i], 0)));
  return { columns, height };
}

/**
 * The columns for a menu: at least `least` (a long menu reads better in two),
 * more while the tallest does not fit `room`, at most `most` (what the width
 * holds, at least one).
 */
export function menuColumns(heights: readonly number[], room: number, least: number, most: number): MenuColumns {
  const max = Math.max(1, most);
  let n = Math.min(Math.max(1, least), max, Math.max(1, heights.length));
  let split = splitInto(heights, n);
  while (split.height > room && n < Math.min(max, heights.length)) split = splitInto(heights, ++n);
  return split;
}
