import { describe, expect, it } from 'vitest';
import { computeLayout } from './layout';
import {
  needsTiles,
  NO_PREFETCH_PLAN,
  PART_MARGIN,
  planRenders,
  previewScale,
  specKey,
  tilesFor,
  TILE_SIZE,
  visiblePartFirst,
  WHOLE_PAGE_LIMIT,
} from './tiles';
import type { Size } from '../api';
import { letter, opts } from './test-pages';

const sizes: Size[] = Array.from({ length: 500 }, () => letter);

function view(top: number, height: number, width = 1000) {
  return { top, bottom: top + height, left: 0, right: width };
}

describe('tilesFor', () => {
  it('covers the rectangle with clipped tiles, nearest the centre first', () => {
    const tiles = tilesFor(2500, 1500, { x0: 0, y0: 0, x1: 2500, y1: 1500 });
    expect(tiles).toHaveLength(6);
    const last = tiles.find((t) => t.x === 2048 && t.y === 1024)!;
    expect(last).toEqual({ x: 2048, y: 1024, w: 452, h: 476 });
    // every tile lies inside the page
    for (const t of tiles) {
      expect(t.x).toBeLessThan(2500);
      expect(t.y).toBeLessThan(1500);
      expect(t.x + t.w).toBeLessThanOrEqual(2500);
    }
    const centre = tilesFor(3072, 3072, { x0: 1100, y0: 1100, x1: 1900, y1: 1900 });
    expect(centre).toEqual([{ x: 1024, y: 1024, w: 1024, h: 1024 }]);
  });

  it('ignores parts of the rectangle beyond the page', () => {
    expect(tilesFor(1000, 1000, { x0: -500, y0: -500, x1: 5000, y1: 5000 })).toEqual([{ x: 0, y: 0, w: 1000, h: 1000 }]);
    expect(tilesFor(1000, 1000, { x0: 1200, y0: 0, x1: 1500, y1: 100 })).toEqual([]);
  });
});

describe('planRenders', () => {
  it('renders only the visible pages whole and prefetches the next ones', () => {
    const l = computeLayout(sizes, 1, 1, opts);
    const ph = l.pages[0].height;
    const specs = planRenders(l, sizes, view(l.pages[100].top, ph * 1.5));
    const visible = specs.filter((s) => s.priority === 'visible');
    expect(visible.map((s) => s.page).sort((a, b) => a - b)).toEqual([100, 101]);
    expect(visible.every((s) => s.kind === 'page' && s.tile === null)).toBe(true);
    expect(visible[0].page).toBe(100); // nearest the centre first
    const prefetch = specs.filter((s) => s.priority === 'prefetch');
    expect(prefetch.map((s) => s.page)).toEqual([102, 103, 99]);
    expect(specs.every((s) => s.scale === l.scale)).toBe(true);
  });

  it('fetches nothing ahead while the view flies past', () => {
    const l = computeLayout(sizes, 1, 1, opts);
    const specs = planRenders(l, sizes, view(l.pages[100].top, l.pages[0].height * 1.5), NO_PREFETCH_PLAN);
    expect(specs.map((s) => [s.page, s.priority])).toEqual([
      [100, 'visible'],
      [101, 'visible'],
    ]);
  });

  it('switches to a preview and visible tiles when zoomed in', () => {
    const l = computeLayout(sizes, 4, 2, opts);
    const p = l.pages[3];
    expect(needsTiles(p.pixelWidth, p.pixelHeight)).toBe(true);
    const specs = planRenders(l, sizes, view(p.top + 500, 600, 1000), { prefetchPages: 1, margin: 0 });
    const preview = specs.filter((s) => s.kind === 'preview');
    expect(preview[0]).toMatchObject({ page: 3, priority: 'visible', tile: null });
    expect(preview[0].scale).toBeLessThan(l.scale);
    const px = 612 * 792 * preview[0].scale ** 2;
    expect(px).toBeLessThanOrEqual(1024 * 1024);
    const tiles = specs.filter((s) => s.kind === 'tile');
    expect(tiles.length).toBeGreaterThan(0);
    // 1000 x 600 css at dpr 2 touches at most 3 x 3 tiles of 1024 device pixels
    expect(tiles.length).toBeLessThanOrEqual(9);
    for (const t of tiles) {
      expect(t.page).toBe(3);
      expect(t.tile!.x % TILE_SIZE).toBe(0);
      const y0 = (p.top + 500 - p.top) * 2;
      expect(t.tile!.y + t.tile!.h).toBeGreaterThan(y0);
      expect(t.tile!.y).toBeLessThan(y0 + 1200);
    }
    // prefetch pages get a preview only
    const ahead = specs.filter((s) => s.priority === 'prefetch');
    expect(ahead.map((s) => [s.page, s.kind])).toEqual([[4, 'preview'], [2, 'preview']]);
  });

  it('never asks for more than the engine answers in one piece', () => {
    const big: Size[] = [[14400, 14400]];
    const l = computeLayout(big, 1, 2, opts);
    const specs = planRenders(l, big, view(0, 800));
    for (const s of specs) {
      const w = s.tile ? s.tile.w : 14400 * s.scale;
      const h = s.tile ? s.tile.h : 14400 * s.scale;
      expect(w * h).toBeLessThanOrEqual(Math.max(WHOLE_PAGE_LIMIT, 1024 * 1024) + 1);
    }
  });

  it('gives equal requests equal keys and different tiles different keys', () => {
    expect(specKey(1, 1.0001, null)).toBe(specKey(1, 1.0004, null));
    expect(specKey(1, 1, { x: 0, y: 0, w: 5, h: 5 })).not.toBe(specKey(1, 1, { x: 0, y: 0, w: 5, h: 6 }));
  });

  it('keeps the preview scale for small pages', () => {
    expect(previewScale(612, 792, 1)).toBe(1);
    expect(previewScale(612, 792, 4)).toBeLessThan(4);
  });
});

describe('visiblePartFirst', () => {
  // [what, zoom, dpr, viewport height in CSS pixels, scroll top, rows of the band or null for none]
  const cases: [string, number, number, number, number, number | null][] = [
    ['the top of page 1 in a short window', 1, 1, 600, 0, 600 - opts.padding],
    ['on a dense screen, in device pixels', 1, 2, 600, 0, (600 - opts.padding) * 2],
    ['scrolled a little', 1, 1, 500, 30, 500 + 30 - opts.padding],
    ['a window taller than the page', 1, 1, 2000, 0, null],
    ['a band that would be all but the margin', 1, 1, 1040, 0, null],
    ['the first page out of view', 1, 1, 600, 5000, null],
  ];
  it.each(cases)('%s', (_what, zoom, dpr, height, top, rows) => {
    const l = computeLayout(sizes, zoom, dpr, opts);
    const planned = planRenders(l, sizes, view(top, height), NO_PREFETCH_PLAN);
    const specs = visiblePartFirst(l, planned, view(top, height));
    if (rows === null) {
      expect(specs).toEqual(planned);
      return;
    }
    const p = l.pages[0];
    // The band stands in for the whole page, which is planned again once the band is shown.
    expect(specs.slice(1)).toEqual(planned.slice(1));
    expect(specs[0]).toEqual({
      key: specKey(0, l.scale, specs[0].tile),
      page: 0,
      scale: l.scale,
      tile: { x: 0, y: 0, w: p.pixelWidth, h: rows + PART_MARGIN },
      priority: 'visible',
      kind: 'part',
      rows,
    });
    expect(specs[0].key).not.toEqual(planned[0].key);
  });

  it('leaves tiles and previews of a zoomed-in page as they are', () => {
    const l = computeLayout(sizes, 4, 2, opts);
    const planned = planRenders(l, sizes, view(0, 800));
    expect(planned[0].kind).toBe('preview');
    expect(visiblePartFirst(l, planned, view(0, 800))).toEqual(planned);
  });
});
