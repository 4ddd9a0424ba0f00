import { describe, expect, it } from 'vitest';
import type { Size } from '../../api';
import { describePlan, printPages, printPlan, progressText, sheetFit, PRINT_DEFAULTS, type PrintPlan } from './logic';

const A4: Size = [595.28, 841.89];
const LETTER: Size = [612, 792];
const A4_LANDSCAPE: Size = [841.89, 595.28];
const A0: Size = [2383.94, 3370.39];
const CARD: Size = [216, 360]; // 3 × 5 inches
const STRIP: Size = [100, 20000];

const plan = (p: PrintPlan | string): PrintPlan => {
  if (typeof p === 'string') throw new Error(p);
  return p;
};
const same = (size: Size, n: number): Size[] => Array.from({ length: n }, () => size);
const all = (n: number) => Array.from({ length: n }, (_, i) => i);

describe('pages to print', () => {
  it.each<[string, number[], number, number[]]>([
    ['document order, each once', [4, 1, 4, 0], 5, [0, 1, 4]],
    ['pages beyond the document are dropped', [0, 5, -1, 2.5, 2], 5, [0, 2]],
    ['nothing chosen', [], 5, []],
  ])('%s', (_, chosen, count, expected) => {
    expect(printPages(chosen, count)).toEqual(expected);
  });
});

describe('fitting a page to the sheet', () => {
  it.each<[string, Size, number]>([
    ['A4 fills the sheet', A4, 842 / 841.89],
    ['Letter is held by its width', LETTER, 1],
    ['a landscape page on a turned sheet', A4_LANDSCAPE, 842 / 841.89],
    ['a small card is enlarged', CARD, 842 / 360],
    ['a poster is shrunk', A0, 842 / 3370.39],
  ])('%s', (_, size, fit) => {
    expect(sheetFit(size, PRINT_DEFAULTS.sheet)).toBeCloseTo(fit, 6);
  });
});

describe('print resolution', () => {
  it('prints a short document at the full resolution, every page as large on paper', () => {
    const sizes = [A4, A4_LANDSCAPE, CARD, A0];
    const p = plan(printPlan(all(4), sizes));
    expect(p.dpi).toBe(200);
    expect(p.pages.map((e) => [e.page, e.width, e.height])).toEqual([
      [0, 1654, 2339],
      [1, 2339, 1654],
      [2, 1403, 2339],
      [3, 1654, 2339],
    ]);
    for (const e of p.pages) expect(e.scale).toBeCloseTo(e.width / sizes[e.page][0], 2);
    expect(p.pixels).toBe(p.pages.reduce((n, e) => n + e.width * e.height, 0));
  });

  it('renders only the chosen pages, in the order given', () => {
    const p = plan(printPlan([1, 3], [A4, LETTER, A4, A4_LANDSCAPE]));
    expect(p.pages.map((e) => e.page)).toEqual([1, 3]);
    expect(p.pages[0]).toMatchObject({ width: 1700, height: 2200 });
  });

  it.each<[string, Size[], number]>([
    ['100 pages stay at the full resolution', same(A4, 100), 200],
    ['300 pages are printed a little coarser', same(A4, 300), 117],
    ['500 pages coarser', same(A4, 500), 90],
    ['1000 pages coarser still', same(A4, 1000), 64],
    ['1600 pages just above the floor', same(LETTER, 1600), 51],
  ])('%s, within the pixel budget', (_, sizes, dpi) => {
    const p = plan(printPlan(all(sizes.length), sizes));
    expect(p.dpi).toBe(dpi);
    expect(p.pixels).toBeLessThanOrEqual(PRINT_DEFAULTS.budget);
    // The budget is used: one dot more per inch would exceed it.
    if (dpi < 200) expect(plan(printPlan(all(sizes.length), sizes, { dpi: dpi + 1, budget: Infinity })).pixels).toBeGreaterThan(PRINT_DEFAULTS.budget);
  });

  it('keeps every page within what one render may hold', () => {
    // A receipt roll printed on a sheet as long as itself, finely.
    const p = plan(printPlan([0], [STRIP], { dpi: 600, sheet: [612, 20000], budget: Infinity }));
    const [e] = p.pages;
    expect(p.dpi).toBe(600);
    expect(e.width * e.height).toBeLessThanOrEqual(PRINT_DEFAULTS.pagePixels);
    expect(e.width * e.height).toBeGreaterThan(PRINT_DEFAULTS.pagePixels * 0.99);
    expect(e.width / e.height).toBeCloseTo(100 / 20000, 4);
  });

  it.each<[string, number[], Size[], RegExp]>([
    ['no page', [], [A4], /at least one page/],
    ['more than the budget holds at the lowest resolution', all(2000), same(A4, 2000), /2000 pages are too many/],
  ])('refuses %s', (_, pages, sizes, message) => {
    expect(printPlan(pages, sizes)).toMatch(message);
  });

  it('follows the options', () => {
    const p = plan(printPlan([0], [A4], { dpi: 100, sheet: [595.28, 841.89] }));
    expect(p.pages[0]).toMatchObject({ width: 827, height: 1169 });
    expect(p.pages[0].scale).toBeCloseTo(100 / 72, 6);
  });
});

describe('texts', () => {
  it.each<[string, PrintPlan | string, string]>([
    ['one page', { dpi: 200, pages: [{ page: 0, scale: 1, width: 1, height: 1 }], pixels: 1 }, 'One page, printed at 200 dpi.'],
    ['a long job', { dpi: 90, pages: same(A4, 3).map((_, i) => ({ page: i, scale: 1, width: 1, height: 1 })), pixels: 3 },
      '3 pages, printed at 90 dpi to keep a long job within memory.'],
    ['a refusal is shown as it is', 'Choose at least one page to print.', 'Choose at least one page to print.'],
  ])('%s', (_, p, text) => {
    expect(describePlan(p)).toBe(text);
  });

  it('tells the progress', () => {
    expect([0, 1, 2].map((d) => progressText(d, 2))).toEqual([
      'Preparing page 1 of 2…',
      'Preparing page 2 of 2…',
      'Opening the print dialog…',
    ]);
  });
});
