// The elements of one page of the page view and the images put on them: a
// base canvas (the whole page, a preview of it, or the band first in sight)
// and tiles over it when zoomed in. A canvas that goes is freed at once.

import type { Size } from '../api';
import type { PageBox } from '../logic/layout';
import { decodeRaw } from '../logic/raw';
import type { RenderSpec } from '../logic/tiles';
import { h } from './dom';

export interface PageView {
  index: number;
  el: HTMLElement;
  /** The page's drop shadow, drawn beside the page (see .page-shadow in styles.css). */
  shadow: HTMLElement;
  canvases: HTMLElement;
  base: HTMLCanvasElement | null;
  baseKey: string | null;
  baseIsFull: boolean;
  tiles: Map<string, HTMLCanvasElement>;
  marks: HTMLElement;
  links: HTMLElement;
  linksFor: number;
}

/** Forgets that the image of a render key was drawn, so that it is asked for again when wanted. */
type Forget = (key: string) => void;

function drawImage(canvas: HTMLCanvasElement, data: ArrayBuffer): boolean {
  const img = decodeRaw(data);
  canvas.width = img.width;
  canvas.height = img.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  ctx.putImageData(new ImageData(img.pixels, img.width, img.height), 0, 0);
  return true;
}

/**
 * Puts the first `rows` rows of an image at the top of a canvas of the whole
 * page's size, the rest of which stays empty until the whole page replaces it.
 */
function drawBand(canvas: HTMLCanvasElement, data: ArrayBuffer, width: number, height: number, rows: number): boolean {
  const img = decodeRaw(data);
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  ctx.putImageData(new ImageData(img.pixels, img.width, img.height), 0, 0, 0, 0, img.width, Math.min(rows, img.height));
  return true;
}

export function sameLayout(a: readonly Size[], b: readonly Size[]): boolean {
  return a.length === b.length && a.every((s, i) => s[0] === b[i][0] && s[1] === b[i][1]);
}

export function freeCanvas(c: HTMLCanvasElement): void {
  // Releases the backing store at once instead of waiting for collection.
  c.width = 0;
  c.height = 0;
  c.remove();
}

/** The part of a render key that names the scale it was drawn at. */
function scaleTag(scale: number): string {
  return `@${Math.round(scale * 1000)}:`;
}

/** A page's elements, not yet placed; `quiet`, it shows no number until drawn. */
export function createPageView(index: number, quiet: boolean): PageView {
  const canvases = h('div', { class: 'page-canvases' });
  const marks = h('div', { class: 'page-marks', 'data-testid': 'page-marks' });
  const links = h('div', { class: 'page-links', 'data-testid': 'page-links' });
  const el = h(
    'div',
    { class: quiet ? 'page quiet' : 'page', 'data-testid': 'page', dataset: { page: String(index), label: String(index + 1) } },
    canvases,
    marks,
    links,
  );
  const shadow = h('div', { class: 'page-shadow' }, h('div'), h('div'), h('div'), h('div'));
  return { index, el, shadow, canvases, base: null, baseKey: null, baseIsFull: false, tiles: new Map(), marks, links, linksFor: -1 };
}

/** Puts a page at its box of the layout drawn at `scale`. */
export function placePageView(v: PageView, box: PageBox | undefined, scale: number, forget: Forget): void {
  if (!box) return;
  const place = {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
  };
  Object.assign(v.el.style, place);
  Object.assign(v.shadow.style, place);
  // Tiles of another scale no longer fit; the stretched base stays until its replacement arrives.
  const tag = scaleTag(scale);
  for (const [key, c] of v.tiles) {
    if (!key.includes(tag)) {
      freeCanvas(c);
      v.tiles.delete(key);
      forget(key);
    }
  }
  if (v.base && v.baseKey && !v.baseKey.includes(tag)) v.baseIsFull = false;
  v.linksFor = -1;
}

export function dropPageView(v: PageView): void {
  if (v.base) freeCanvas(v.base);
  for (const c of v.tiles.values()) freeCanvas(c);
  v.tiles.clear();
  v.shadow.remove();
  v.el.remove();
}

/** Frees the tiles no longer planned. */
export function pruneTiles(views: Iterable<PageView>, specs: RenderSpec[], forget: Forget): void {
  const wanted = new Set(specs.filter((s) => s.kind === 'tile').map((s) => s.key));
  for (const v of views) {
    for (const [key, c] of v.tiles) {
      if (!wanted.has(key)) {
        freeCanvas(c);
        v.tiles.delete(key);
        forget(key);
      }
    }
  }
}

/**
 * Puts an image that arrived on its page, laid out at `scale` with the page's
 * `box` and `dpr`. True when it drew the page itself (its base), not a tile.
 */
export function putImage(
  v: PageView,
  spec: RenderSpec,
  data: ArrayBuffer,
  at: { scale: number; dpr: number; box: PageBox | undefined },
  forget: Forget,
): boolean {
  const currentScale = Math.round(at.scale * 1000) === Math.round(spec.scale * 1000);
  if (spec.kind === 'tile') {
    if (!currentScale || !spec.tile) return false;
    const c = h('canvas', { class: 'tile', 'data-testid': 'tile' });
    drawImage(c, data);
    const dpr = at.dpr;
    Object.assign(c.style, {
      left: `${spec.tile.x / dpr}px`,
      top: `${spec.tile.y / dpr}px`,
      width: `${c.width / dpr}px`,
      height: `${c.height / dpr}px`,
    });
    v.tiles.get(spec.key)?.remove();
    v.tiles.set(spec.key, c);
    v.canvases.append(c);
    return false;
  }
  if (spec.kind === 'part') {
    // Only ever the first thing on a page, at the scale it is shown at;
    // it stands for nothing drawn (a change of scale, a preview or the
    // whole page draw over it), and the view still asks for the page.
    const box = at.box;
    if (!currentScale || v.base || !box) return false;
    const c = h('canvas', { class: 'base', 'data-testid': 'base' });
    if (!drawBand(c, data, box.pixelWidth, box.pixelHeight, spec.rows ?? 0)) return false;
    v.base = c;
    v.canvases.prepend(c);
    v.baseKey = spec.key;
    v.baseIsFull = false;
    v.el.classList.add('drawn');
    return true;
  }
  // A preview never replaces a full image of the current scale.
  if (spec.kind === 'preview' && v.baseIsFull) return false;
  const c = v.base ?? h('canvas', { class: 'base', 'data-testid': 'base' });
  drawImage(c, data);
  // The image it replaces is gone from the page: going back to that scale
  // (Fit page, then Fit width again) must render it again, not count it as drawn.
  const replaced = v.baseKey;
  if (replaced && replaced !== spec.key) forget(replaced);
  if (!v.base) {
    v.base = c;
    v.canvases.prepend(c);
  }
  v.baseKey = spec.key;
  v.baseIsFull = spec.kind === 'page' && currentScale;
  if (v.baseIsFull) {
    for (const [key, t] of v.tiles) {
      freeCanvas(t);
      forget(key);
    }
    v.tiles.clear();
  }
  v.el.classList.add('drawn');
  return true;
}
