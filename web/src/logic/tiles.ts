// What to render for a viewport: whole pages while they are small, a coarse
// preview plus the visible tiles once a page is zoomed in, and the next pages
// ahead at "prefetch" priority.

import type { RenderPriority, Tile } from '../api';
import type { Layout } from './layout';

/** Tile edge in device pixels. */
export const TILE_SIZE = 1024;
/** Pages up to this many pixels are rendered in one piece. */
export const WHOLE_PAGE_LIMIT = 2048 * 2048;
/** Pixel budget of the coarse preview drawn under the tiles of a large page. */
export const PREVIEW_PIXELS = 1024 * 1024;
/** The engine's limit for one answer. */
export const MAX_ANSWER_PIXELS = 16_777_216;

export interface RenderSpec {
  key: string;
  page: number;
  scale: number;
  tile: Tile | null;
  priority: RenderPriority;
  /**
   * 'page' for a whole page at the view's scale, 'preview' for the coarse
   * under-layer, 'tile' for a tile, 'part' for the band of a page that is on
   * screen, asked for before the whole page (see visiblePartFirst).
   */
  kind: 'page' | 'preview' | 'tile' | 'part';
  /** Of a 'part': the rows of its image that are shown (the ones below are rendered only so that these are exact). */
  rows?: number;
}

export interface Viewport {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PlanOptions {
  /** Pages after the last visible one (and, unless 0, one before the first) fetched ahead. */
  prefetchPages: number;
  /** Extra CSS pixels around the viewport whose tiles count as visible. */
  margin: number;
}

export const DEFAULT_PLAN: PlanOptions = { prefetchPages: 2, margin: 256 };
/** While the view jumps or flies past pages: nothing ahead, only what is on screen. */
export const NO_PREFETCH_PLAN: PlanOptions = { ...DEFAULT_PLAN, prefetchPages: 0 };

export function scaleMilli(scale: number): number {
  return Math.round(scale * 1000);
}

export function specKey(page: number, scale: number, tile: Tile | null): string {
  const t = tile ? `${tile.x},${tile.y},${tile.w},${tile.h}` : 'all';
  return `${page}@${scaleMilli(scale)}:${t}`;
}

export function needsTiles(pixelWidth: number, pixelHeight: number): boolean {
  return pixelWidth * pixelHeight > WHOLE_PAGE_LIMIT;
}

/** Scale of a preview of a page of `wPt` × `hPt` points that keeps under the preview budget. */
export function previewScale(wPt: number, hPt: number, scale: number): number {
  const px = wPt * hPt * scale * scale;
  if (px <= PREVIEW_PIXELS) return scale;
  return scale * Math.sqrt(PREVIEW_PIXELS / px) * 0.999;
}

/** Tiles of a page (pixel size pw × ph) that intersect a pixel rectangle, nearest the centre first. */
export function tilesFor(
  pw: number,
  ph: number,
  rect: { x0: number; y0: number; x1: number; y1: number },
  size = TILE_SIZE,
): Tile[] {
  const x0 = Math.max(0, Math.floor(rect.x0 / size));
  const y0 = Math.max(0, Math.floor(rect.y0 / size));
  const x1 = Math.min(Math.ceil(pw / size) - 1, Math.floor((rect.x1 - 1) / size));
  const y1 = Math.min(Math.ceil(ph / size) - 1, Math.floor((rect.y1 - 1) / size));
  const cx = (rect.x0 + rect.x1) / 2;
  const cy = (rect.y0 + rect.y1) / 2;
  const out: { tile: Tile; d: number }[] = [];
  for (let j = y0; j <= y1; j++) {
    for (let i = x0; i <= x1; i++) {
      const x = i * size;
      const y = j * size;
      const tile = { x, y, w: Math.min(size, pw - x), h: Math.min(size, ph - y) };
      const d = Math.hypot(x + tile.w / 2 - cx, y + tile.h / 2 - cy);
      out.push({ tile, d });
    }
  }
  out.sort((a, b) => a.d - b.d);
  return out.map((o) => o.tile);
}

/**
 * The renders a viewport needs, most urgent first: visible pages nearest the
 * viewport's centre, for each the whole page or its preview and tiles; then
 * the prefetch pages.
 */
export function planRenders(
  layout: Layout,
  sizesPt: readonly [number, number][],
  view: Viewport,
  opts: PlanOptions = DEFAULT_PLAN,
): RenderSpec[] {
  const pages = layout.pages;
  const out: RenderSpec[] = [];
  if (!pages.length) return out;
  const top = view.top - opts.margin;
  const bottom = view.bottom + opts.margin;
  const visible: number[] = [];
  for (let i = 0; i < pages.length; i++) {
    const p = pages[i];
    if (p.top + p.height <= view.top) continue;
    if (p.top >= view.bottom) break;
    visible.push(i);
  }
  const centre = (view.top + view.bottom) / 2;
  visible.sort(
    (a, b) =>
      Math.abs(pages[a].top + pages[a].height / 2 - centre) - Math.abs(pages[b].top + pages[b].height / 2 - centre),
  );
  const scale = layout.scale;
  const dpr = layout.dpr;

  const whole = (page: number, priority: RenderPriority) => {
    const p = pages[page];
    const [w, h] = sizesPt[page] ?? [612, 792];
    if (!needsTiles(p.pixelWidth, p.pixelHeight)) {
      out.push({ key: specKey(page, scale, null), page, scale, tile: null, priority, kind: 'page' });
      return true;
    }
    const ps = previewScale(w, h, scale);
    out.push({ key: specKey(page, ps, null), page, scale: ps, tile: null, priority, kind: 'preview' });
    return false;
  };

  for (const page of visible) {
    if (whole(page, 'visible')) continue;
    const p = pages[page];
    const rect = {
      x0: (view.left - opts.margin - p.left) * dpr,
      y0: (top - p.top) * dpr,
      x1: (view.right + opts.margin - p.left) * dpr,
      y1: (bottom - p.top) * dpr,
    };
    for (const tile of tilesFor(p.pixelWidth, p.pixelHeight, rect)) {
      out.push({ key: specKey(page, scale, tile), page, scale, tile, priority: 'visible', kind: 'tile' });
    }
  }

  if (visible.length) {
    const first = Math.min(...visible);
    const last = Math.max(...visible);
    const ahead: number[] = [];
    for (let i = 1; i <= opts.prefetchPages; i++) if (last + i < pages.length) ahead.push(last + i);
    if (first > 0 && opts.prefetchPages > 0) ahead.push(first - 1);
    for (const page of ahead) whole(page, 'prefetch');
  }
  return out;
}

/**
 * Rows rendered below the viewport's bottom edge in a page's visible band.
 * Drawing stops at a bitmap's edge, and what the engine draws in the last
 * rows above it (anti-aliased text cut by the edge) can be a shade off what
 * the whole page has there; those rows are never shown.
 */
export const PART_MARGIN = 64;

/**
 * When the most urgent render is a whole page taller or wider than what the
 * viewport shows of it, asks instead for the band of that page from its top
 * to the viewport's bottom edge, at the same scale: the engine draws, sends
 * and the view puts on the page about that share of the pixels. The whole
 * page is planned again afterwards, as the view plans once its first image is
 * there. The band starts at the page's top-left corner and spans its width,
 * where its pixels are those of the whole page.
 */
export function visiblePartFirst(layout: Layout, specs: RenderSpec[], view: Viewport): RenderSpec[] {
  const first = specs[0];
  if (!first || first.kind !== 'page' || first.priority !== 'visible') return specs;
  const p = layout.pages[first.page];
  if (!p) return specs;
  const dpr = layout.dpr;
  const inside =
    view.left <= p.left && view.right >= p.left + p.width && view.top <= p.top && view.bottom >= p.top + p.height;
  if (inside) return specs;
  const rows = Math.min(p.pixelHeight, Math.ceil((view.bottom - p.top) * dpr));
  if (rows <= 0 || rows + PART_MARGIN >= p.pixelHeight) return specs;
  const tile = { x: 0, y: 0, w: p.pixelWidth, h: rows + PART_MARGIN };
  const part: RenderSpec = {
    key: specKey(first.page, first.scale, tile),
    page: first.page,
    scale: first.scale,
    tile,
    priority: 'visible',
    kind: 'part',
    rows,
  };
  // The whole page is asked for once the band is on screen: asked for with
  // it, it is drawn first (the engine takes the newest visible render first)
  // or, drawn after it, its answer and its put on the page come before the
  // band is painted.
  return [part, ...specs.slice(1)];
}
