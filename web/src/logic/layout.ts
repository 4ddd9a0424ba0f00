// Continuous page layout: where each page sits in the scrolling view, which
// pages a viewport shows, and how a position survives a change of zoom.
//
// Units: page sizes arrive in points; the view works in CSS pixels. Zoom 1
// shows a page at its physical size (96 CSS pixels per inch, 72 points per
// inch). A page's box is sized from the pixel size the engine will answer for
// it, divided by the device pixel ratio, so that canvases map 1:1 onto screen
// pixels and never get resampled.

import type { Size } from '../api';

export const CSS_PX_PER_PT = 96 / 72;

export interface PageBox {
  left: number;
  top: number;
  width: number;
  height: number;
  /** Pixel size of the whole page as the engine renders it at `scale`. */
  pixelWidth: number;
  pixelHeight: number;
}

export interface Layout {
  pages: PageBox[];
  width: number;
  height: number;
  zoom: number;
  dpr: number;
  /** Output pixels per point sent to the renderer. */
  scale: number;
  /** CSS pixels per point. */
  cssPerPt: number;
}

export interface LayoutOptions {
  containerWidth: number;
  gap: number;
  padding: number;
}

export const DEFAULT_LAYOUT: LayoutOptions = { containerWidth: 800, gap: 12, padding: 16 };

/** Rounds half away from zero, like the engine does. */
export function roundHalfAway(v: number): number {
  return v < 0 ? -Math.round(-v) : Math.round(v);
}

/**
 * The engine's full page size in pixels for a page of `w` × `h` points at
 * `scale`: single-precision products rounded half away from zero, at least 1.
 */
export function engineSize(w: number, h: number, scale: number): [number, number] {
  const s = Math.fround(scale);
  const pw = roundHalfAway(Math.fround(Math.fround(w) * s));
  const ph = roundHalfAway(Math.fround(Math.fround(h) * s));
  return [Math.max(1, Number.isFinite(pw) ? pw : 0), Math.max(1, Number.isFinite(ph) ? ph : 0)];
}

export function renderScale(zoom: number, dpr: number): number {
  return zoom * CSS_PX_PER_PT * dpr;
}

function snap(v: number, dpr: number): number {
  return Math.round(v * dpr) / dpr;
}

export function computeLayout(sizes: readonly Size[], zoom: number, dpr: number, opts: LayoutOptions): Layout {
  const scale = renderScale(zoom, dpr);
  const boxes: PageBox[] = [];
  let maxWidth = 0;
  for (const [w, h] of sizes) {
    const [pw, ph] = engineSize(w ?? 612, h ?? 792, scale);
    const box = { left: 0, top: 0, width: pw / dpr, height: ph / dpr, pixelWidth: pw, pixelHeight: ph };
    boxes.push(box);
    if (box.width > maxWidth) maxWidth = box.width;
  }
  const width = Math.max(opts.containerWidth, maxWidth + 2 * opts.padding);
  let y = opts.padding;
  for (const box of boxes) {
    box.left = snap((width - box.width) / 2, dpr);
    box.top = snap(y, dpr);
    y = box.top + box.height + opts.gap;
  }
  const height = boxes.length ? y - opts.gap + opts.padding : 2 * opts.padding;
  return { pages: boxes, width, height, zoom, dpr, scale, cssPerPt: CSS_PX_PER_PT * zoom };
}

/** Index of the first page whose bottom edge lies below `y`. */
function firstBelow(pages: readonly PageBox[], y: number): number {
  let lo = 0;
  let hi = pages.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pages[mid].top + pages[mid].height <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Pages that intersect the band [top, bottom), or null when none does. */
export function visibleRange(layout: Layout, top: number, bottom: number): { first: number; last: number } | null {
  const pages = layout.pages;
  if (!pages.length || bottom <= top) return null;
  const first = firstBelow(pages, top);
  if (first >= pages.length || pages[first].top >= bottom) return null;
  let last = first;
  while (last + 1 < pages.length && pages[last + 1].top < bottom) last++;
  return { first, last };
}

/**
 * The page a reader is "on": the one that covers most of the viewport; on a
 * tie the earlier one. Falls back to the nearest page when none is visible.
 */
export function dominantPage(layout: Layout, top: number, bottom: number): number {
  const pages = layout.pages;
  if (!pages.length) return 0;
  const range = visibleRange(layout, top, bottom);
  if (!range) return Math.min(firstBelow(pages, top), pages.length - 1);
  let best = range.first;
  let bestArea = -1;
  for (let i = range.first; i <= range.last; i++) {
    const p = pages[i];
    const seen = Math.min(bottom, p.top + p.height) - Math.max(top, p.top);
    if (seen > bestArea + 0.5) {
      best = i;
      bestArea = seen;
    }
  }
  return best;
}

/** Where a page starts when it is scrolled to: its top edge a little below the viewport's top. */
export function scrollTopForPage(layout: Layout, page: number, offsetPt = 0, margin = 8): number {
  const p = layout.pages[Math.max(0, Math.min(page, layout.pages.length - 1))];
  if (!p) return 0;
  return Math.max(0, p.top + offsetPt * layout.cssPerPt - margin);
}

/** A position in the document that does not depend on zoom: a page and a point on it. */
export interface Anchor {
  page: number;
  xPt: number;
  yPt: number;
}

/**
 * Maps a point of the scrolling content to the nearest page and the point's
 * offset from that page's corner, in points. The offset may lie outside the
 * page (in a margin or gap), so that the same spot is found again at another zoom.
 */
export function anchorAt(layout: Layout, x: number, y: number): Anchor {
  const pages = layout.pages;
  if (!pages.length) return { page: 0, xPt: 0, yPt: 0 };
  let i = firstBelow(pages, y);
  if (i >= pages.length) i = pages.length - 1;
  // Inside the gap above page i: the previous page is nearer when y is closer to its bottom.
  if (i > 0 && y < pages[i].top) {
    const prev = pages[i - 1];
    if (y - (prev.top + prev.height) < pages[i].top - y) i = i - 1;
  }
  const p = pages[i];
  return { page: i, xPt: (x - p.left) / layout.cssPerPt, yPt: (y - p.top) / layout.cssPerPt };
}

/** The content coordinates of an anchor in a (new) layout. */
export function anchorPosition(layout: Layout, a: Anchor): { x: number; y: number } {
  const p = layout.pages[Math.max(0, Math.min(a.page, layout.pages.length - 1))];
  if (!p) return { x: 0, y: 0 };
  return { x: p.left + a.xPt * layout.cssPerPt, y: p.top + a.yPt * layout.cssPerPt };
}

/** The page under a content point and the point in page coordinates (points), or null off the pages. */
export function hitPage(layout: Layout, x: number, y: number): Anchor | null {
  const pages = layout.pages;
  const i = firstBelow(pages, y);
  if (i >= pages.length) return null;
  const p = pages[i];
  if (y < p.top || x < p.left || x > p.left + p.width) return null;
  return { page: i, xPt: (x - p.left) / layout.cssPerPt, yPt: (y - p.top) / layout.cssPerPt };
}

export type FitMode = 'width' | 'page';

/**
 * The zoom at which a page fits the viewport: fit width fits the given page's
 * width (pages of other widths, turned ones among upright ones, fit when they
 * are the ones read: see `readingPage`), fit page the given page whole.
 */
export function fitZoom(
  sizes: readonly Size[],
  mode: FitMode,
  viewportWidth: number,
  viewportHeight: number,
  page: number,
  opts: Pick<LayoutOptions, 'padding' | 'gap'>,
): number {
  if (!sizes.length) return 1;
  const availW = Math.max(40, viewportWidth - 2 * opts.padding);
  const [w, h] = sizes[Math.max(0, Math.min(page, sizes.length - 1))];
  if (mode === 'width') return availW / ((w || 1) * CSS_PX_PER_PT);
  const availH = Math.max(40, viewportHeight - 2 * opts.gap);
  return Math.min(availW / ((w || 1) * CSS_PX_PER_PT), availH / ((h || 1) * CSS_PX_PER_PT));
}

/** Where in the viewport the page being read is taken: a third of the way down. */
export const READING_LINE = 1 / 3;

/**
 * The page being read for fitting its width: the one under the reading line
 * (or, in the gap between two pages, the one below it). Zooming about a point
 * on that line keeps the same page under it, so fitting never flips back and forth.
 */
export function readingPage(layout: Layout, top: number, height: number): number {
  const pages = layout.pages;
  if (!pages.length) return 0;
  const y = top + height * READING_LINE;
  let i = firstBelow(pages, y);
  if (i >= pages.length) i = pages.length - 1;
  return i;
}
