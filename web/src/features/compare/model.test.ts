import { describe, expect, it } from 'vitest';
import {
  changeCounter,
  compareArgs,
  describeChange,
  firstPosition,
  pairRows,
  progressText,
  reportLabels,
  rowDetail,
  rowTitle,
  sideMarks,
  stepChange,
  suggestReportPath,
  summarise,
  type Change,
  type CompareResult,
} from './model';

const box = (y: number) => ({ x: 10, y, w: 40, h: 12 });

function change(id: number, kind: string, pageA: number | null, pageB: number | null, extra: Partial<Change> = {}): Change {
  return { id, kind, pageA, pageB, rectsA: [], rectsB: [], textA: '', textB: '', ...extra };
}

// a: pages 0..3, b: pages 0..3. Page 1 of a was removed, a page 2 of b was inserted.
const result: CompareResult = {
  pagesA: 4,
  pagesB: 4,
  pairs: [
    [0, 0],
    [1, null],
    [2, 1],
    [null, 2],
    [3, 3],
  ],
  changes: [
    change(1, 'changed', 0, 0, { rectsA: [box(100)], rectsB: [box(100)], textA: 'brown', textB: 'red' }),
    change(2, 'added', 0, 0, { rectsB: [box(300), box(0)], textB: 'jumps high' }),
    // Page-level changes name an anchor page on the other side.
    change(3, 'pageDeleted', 1, 0, { textA: 'Old page' }),
    change(5, 'pageAdded', 2, 2, { textB: 'New page' }),
    change(4, 'visual', 3, 3, { rectsA: [box(50)], rectsB: [box(50)] }),
  ],
};

describe('page pairs', () => {
  const rows = pairRows(result);

  it('gives each change to its pair and each pair its status', () => {
    expect(rows.map((r) => [r.status, r.changes.map((c) => c.id)])).toEqual([
      ['changed', [1, 2]],
      ['deleted', [3]],
      ['same', []],
      ['inserted', [5]],
      ['changed', [4]],
    ]);
  });

  it.each([
    [0, 'Page 1', '2 differences'],
    [1, 'Page 2 removed', 'Only in the original'],
    [2, 'Page 3 → 2', 'No differences'],
    [3, 'Page 3 inserted', 'Only in the revised version'],
    [4, 'Page 4', '1 difference'],
  ])('row %i reads “%s”, “%s”', (i, title, detail) => {
    expect(rowTitle(rows[i])).toBe(title);
    expect(rowDetail(rows[i])).toBe(detail);
  });

  it('outlines the rectangles of one side, skipping empty ones', () => {
    const withEmpty = pairRows({ ...result, changes: [change(1, 'deleted', 0, 0, { rectsA: [box(5), { x: 1, y: 1, w: 0, h: 4 }] })] });
    expect(sideMarks(withEmpty[0], 'a')).toEqual([{ rect: box(5), change: 0, kind: 'deleted' }]);
    expect(sideMarks(rows[0], 'b').map((m) => [m.change, m.rect.y])).toEqual([
      [0, 100],
      [1, 300],
      [1, 0],
    ]);
  });

  it('keeps a change the alignment does not explain, on a page of its side', () => {
    const odd = pairRows({ ...result, changes: [change(9, 'visual', 2, 3)] });
    expect(odd.find((r) => r.changes.length)?.index).toBe(2);
  });
});

describe('moving between changes', () => {
  const rows = pairRows(result);
  const walk = (dir: 1 | -1) => {
    const seen: string[] = [];
    for (let at = stepChange(rows, null, dir); at; at = stepChange(rows, at, dir)) seen.push(`${at.row}.${at.change}`);
    return seen;
  };

  it('visits every change once in page order, both ways', () => {
    expect(walk(1)).toEqual(['0.0', '0.1', '1.0', '3.0', '4.0']);
    expect(walk(-1)).toEqual(['4.0', '3.0', '1.0', '0.1', '0.0']);
  });

  it.each([
    // from a pair without a chosen change
    [{ row: 2, change: null }, 1, { row: 3, change: 0 }],
    [{ row: 2, change: null }, -1, { row: 1, change: 0 }],
    [{ row: 0, change: null }, 1, { row: 0, change: 0 }],
    [{ row: 0, change: null }, -1, null],
    // at the ends
    [{ row: 4, change: 0 }, 1, null],
    [{ row: 0, change: 0 }, -1, null],
  ] as const)('from %o going %i lands on %o', (at, dir, to) => {
    expect(stepChange(rows, at, dir)).toEqual(to);
  });

  it('counts where it stands', () => {
    expect(changeCounter(rows, { row: 3, change: 0 })).toBe('4 of 5');
    expect(changeCounter(rows, { row: 2, change: null })).toBe('5 differences');
    expect(changeCounter([], null)).toBe('No differences');
  });

  it('opens on the first change, or the first pair when there is none', () => {
    expect(firstPosition(rows)).toEqual({ row: 0, change: 0 });
    expect(firstPosition(pairRows({ ...result, changes: [] }))).toEqual({ row: 0, change: null });
  });
});

describe('summaries and texts', () => {
  it('sums up by kind', () => {
    const s = summarise(result);
    expect([s.total, s.text, s.inserted, s.removed, s.visual]).toEqual([5, 2, 1, 1, 1]);
    expect(s.line).toBe('5 differences: 2 text changes, 1 inserted page, 1 removed page, 1 area that looks different');
    expect(summarise({ ...result, changes: [] }).line).toBe('No differences found');
  });

  it.each([
    [change(1, 'changed', 0, 0, { textA: 'brown', textB: 'red' }), '“brown” → “red”'],
    [change(1, 'deleted', 0, 0, { textA: 'quick\n  brown' }), '“quick brown”'],
    [change(1, 'pageAdded', 0, 1), 'A page without text'],
    [change(1, 'added', 0, 0, { textB: 'x'.repeat(100) }), `“${'x'.repeat(79)}…”`],
    [change(1, 'moved', 0, 0, { textA: 'a', textB: 'b' }), 'a → b'],
  ])('describes %o as %s', (c, text) => {
    expect(describeChange(c)).toBe(text);
  });
});

describe('arguments', () => {
  it('refuses the same document twice', () => {
    expect(compareArgs(3, 3, true)).toMatch(/two different documents/);
    expect(compareArgs(1, 2, false)).toEqual({ a: 1, b: 2, options: { visual: false } });
  });

  it('builds labels that the report reader takes: every text, and a label per kind', () => {
    const labels = reportLabels('a.pdf', 'b.pdf', '1 difference');
    for (const k of ['title', 'original', 'revised', 'summary', 'page', 'nameA', 'nameB'] as const) {
      expect(typeof labels[k]).toBe('string');
    }
    expect(labels.page).toContain('{n}');
    expect(Object.keys(labels.kinds).sort()).toEqual(['added', 'changed', 'deleted', 'pageAdded', 'pageDeleted', 'visual']);
    expect([labels.nameA, labels.nameB, labels.summary]).toEqual(['a.pdf', 'b.pdf', '1 difference']);
  });

  it.each([
    ['/docs/v1.pdf', 'v1.pdf', 'v2.PDF', '/docs/v1 vs v2 - comparison.pdf'],
    ['v1.pdf', 'v1.pdf', 'v2', 'v1 vs v2 - comparison.pdf'],
  ])('suggests a report beside %s', (path, a, b, out) => {
    expect(suggestReportPath(path, a, b)).toBe(out);
  });

  it.each([
    [0, 0, 4, 'Starting…'],
    [3, 10, 6, 'Reading the pages: 3 of 6'],
    [6, 10, 6, 'Comparing how the pages look: 0 of 4'],
    [9, 10, 6, 'Comparing how the pages look: 3 of 4'],
    [6, 6, 6, 'Reading the pages: 6 of 6'],
  ])('progress %i of %i (%i word steps): %s', (done, total, words, text) => {
    expect(progressText(done, total, words)).toBe(text);
  });
});
