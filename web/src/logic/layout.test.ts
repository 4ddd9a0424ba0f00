import { describe, expect, it } from 'vitest';
import {
  anchorAt,
  anchorPosition,
  computeLayout,
  dominantPage,
  engineSize,
  fitZoom,
  hitPage,
  readingPage,
  scrollTopForPage,
  visibleRange,
  CSS_PX_PER_PT,
} from './layout';
import type { Size } from '../api';
import { letter, opts } from './test-pages';


describe('engineSize', () => {
  it.each([
    [612, 792, 1, [612, 792]],
    [612, 792, 2, [1224, 1584]],
    [0.1, 0.1, 1, [1, 1]],
    [100.5, 10, 1, [101, 10]], // half away from zero
    [595.28, 841.89, 1.5, [893, 1263]],
  ])('%f x %f at %f', (w, h, s, expected) => {
    expect(engineSize(w, h, s)).toEqual(expected);
  });
});

describe('computeLayout', () => {
  it('stacks pages with gaps and centres them', () => {
    const l = computeLayout([letter, letter, [792, 612]], 1, 1, opts);
    const w = 612 * CSS_PX_PER_PT;
    expect(l.pages[0].top).toBe(20);
    expect(l.pages[0].width).toBeCloseTo(w, 0);
    expect(l.pages[1].top).toBeCloseTo(20 + l.pages[0].height + 10, 5);
    expect(l.pages[0].left).toBeCloseTo((l.width - l.pages[0].width) / 2, 0);
    expect(l.height).toBeCloseTo(l.pages[2].top + l.pages[2].height + 20, 5);
    expect(l.pages[2].width).toBeGreaterThan(l.pages[2].height);
  });

  it('sizes boxes from the engine pixel size so canvases map 1:1 at any density', () => {
    const l = computeLayout([[595.28, 841.89]], 1.37, 1.5, opts);
    const p = l.pages[0];
    expect([p.pixelWidth, p.pixelHeight]).toEqual(engineSize(595.28, 841.89, l.scale));
    expect(p.width * 1.5).toBeCloseTo(p.pixelWidth, 6);
    expect(p.top * 1.5).toBeCloseTo(Math.round(p.top * 1.5), 6);
  });

  it('widens the content for pages wider than the container', () => {
    const l = computeLayout([letter], 4, 1, opts);
    expect(l.width).toBeCloseTo(l.pages[0].width + 40, 5);
    expect(l.pages[0].left).toBe(20);
  });

  it('handles an empty document', () => {
    const l = computeLayout([], 1, 1, opts);
    expect(l.pages).toEqual([]);
    expect(visibleRange(l, 0, 500)).toBeNull();
    expect(dominantPage(l, 0, 500)).toBe(0);
  });
});

describe('visibility', () => {
  const sizes: Size[] = Array.from({ length: 500 }, () => letter);
  const l = computeLayout(sizes, 1, 1, opts);
  const ph = l.pages[0].height;

  it('finds only the pages in the band', () => {
    expect(visibleRange(l, 0, 100)).toEqual({ first: 0, last: 0 });
    const top = l.pages[10].top + ph - 1;
    expect(visibleRange(l, top, top + ph)).toEqual({ first: 10, last: 11 });
    expect(visibleRange(l, l.height - 5, l.height)).toBeNull();
    // in a gap between two pages only
    const gapTop = l.pages[3].top + ph + 1;
    expect(visibleRange(l, gapTop, gapTop + 5)).toBeNull();
  });

  it('picks the page covering most of the viewport', () => {
    const t = l.pages[5].top + ph * 0.7;
    expect(dominantPage(l, t, t + ph)).toBe(6);
    const t2 = l.pages[5].top + ph * 0.2;
    expect(dominantPage(l, t2, t2 + ph)).toBe(5);
    expect(dominantPage(l, l.height + 100, l.height + 200)).toBe(499);
  });

  it('scrolls to a page top with a small margin', () => {
    expect(scrollTopForPage(l, 0)).toBe(12);
    expect(scrollTopForPage(l, 499)).toBeCloseTo(l.pages[499].top - 8, 5);
    expect(scrollTopForPage(l, 9999)).toBeCloseTo(l.pages[499].top - 8, 5);
  });
});

describe('anchors survive zoom', () => {
  const sizes: Size[] = [letter, [400, 300], letter];
  it('maps a point to the same place on the page after a zoom', () => {
    const a = computeLayout(sizes, 1, 1, opts);
    const b = computeLayout(sizes, 2.5, 2, opts);
    const p = a.pages[1];
    const anchor = anchorAt(a, p.left + 50, p.top + 30);
    expect(anchor.page).toBe(1);
    expect(anchor.xPt).toBeCloseTo(50 / a.cssPerPt, 6);
    const pos = anchorPosition(b, anchor);
    expect(pos.x).toBeCloseTo(b.pages[1].left + 50 * 2.5, 0);
    expect(pos.y).toBeCloseTo(b.pages[1].top + 30 * 2.5, 0);
  });

  it('keeps the top margin when the view is at the very top', () => {
    const a = computeLayout(sizes, 1, 1, opts);
    const anchor = anchorAt(a, 500, 0);
    expect(anchor.page).toBe(0);
    expect(anchorPosition(a, anchor).y).toBeCloseTo(0, 6);
  });

  it('assigns gap points to the nearer page', () => {
    const a = computeLayout(sizes, 1, 1, opts);
    const bottom0 = a.pages[0].top + a.pages[0].height;
    expect(anchorAt(a, 500, bottom0 + 2).page).toBe(0);
    expect(anchorAt(a, 500, a.pages[1].top - 2).page).toBe(1);
  });

  it('hit-tests pages and misses gaps and margins', () => {
    const a = computeLayout(sizes, 1, 1, opts);
    const p = a.pages[2];
    expect(hitPage(a, p.left + 10, p.top + 10)).toEqual({ page: 2, xPt: 10 / a.cssPerPt, yPt: 10 / a.cssPerPt });
    expect(hitPage(a, p.left - 1, p.top + 10)).toBeNull();
    expect(hitPage(a, p.left + 10, p.top - 2)).toBeNull();
  });
});

describe('fitZoom', () => {
  it('fits the width of the page being read, upright or turned', () => {
    const sizes: Size[] = [letter, [792, 612], letter];
    for (const page of [0, 2]) expect(612 * CSS_PX_PER_PT * fitZoom(sizes, 'width', 1000, 700, page, opts)).toBeCloseTo(960, 5);
    expect(792 * CSS_PX_PER_PT * fitZoom(sizes, 'width', 1000, 700, 1, opts)).toBeCloseTo(960, 5);
  });
  it('fits the current page whole', () => {
    const z = fitZoom([letter, [792, 612]], 'page', 1000, 700, 0, opts);
    expect(792 * CSS_PX_PER_PT * z).toBeCloseTo(680, 5);
    const z2 = fitZoom([letter, [792, 612]], 'page', 1000, 700, 1, opts);
    expect(612 * CSS_PX_PER_PT * z2).toBeLessThanOrEqual(680 + 1e-9);
  });
});

describe('readingPage', () => {
  const layout = computeLayout([letter, letter, letter], 1, 1, opts);
  const [p0, p1] = layout.pages;
  it('is the page under the line a third of the way down the view', () => {
    expect(readingPage(layout, 0, 900)).toBe(0);
    expect(readingPage(layout, p1.top - 100, 900)).toBe(1);
    expect(readingPage(layout, p1.top - 400, 900)).toBe(0);
  });
  it('is the page below a gap the line falls in', () => {
    const gapMiddle = (p0.top + p0.height + p1.top) / 2;
    expect(readingPage(layout, gapMiddle - 300, 900)).toBe(1);
  });
  it('is the last page past the end', () => {
    expect(readingPage(layout, layout.height, 900)).toBe(2);
  });
});
