// What gets printed and how finely: the pages in document order, and the
// scale at which each is rendered so that it prints at a resolution a printer
// does justice to without the whole job outgrowing the web process's memory.

import type { Size } from '../../api';

export interface PrintOptions {
  /** Resolution on paper when the budget allows it. */
  dpi: number;
  /** The lowest resolution offered; a job too large even for it is refused. */
  minDpi: number;
  /** Pixels of all rendered pages together. */
  budget: number;
  /** Pixels of one render (the engine refuses larger ones). */
  pagePixels: number;
  /** The largest sheet a page is expected to be printed on, in points, portrait. */
  sheet: Size;
}

export const PRINT_DEFAULTS: PrintOptions = {
  dpi: 200,
  minDpi: 50,
  budget: 400_000_000,
  pagePixels: 16_777_216,
  // Wide enough for US Letter, tall enough for A4.
  sheet: [612, 842],
};

export interface PrintedPage {
  page: number;
  /** The render scale (pixels per point). */
  scale: number;
  width: number;
  height: number;
}

export interface PrintPlan {
  /** Resolution on paper; below `PRINT_DEFAULTS.dpi` for long documents. */
  dpi: number;
  pages: PrintedPage[];
  /** Pixels of every page together. */
  pixels: number;
}

/** The chosen pages in document order, each once, within the document. */
export function printPages(chosen: readonly number[], pageCount: number): number[] {
  return [...new Set(chosen)].filter((p) => Number.isInteger(p) && p >= 0 && p < pageCount).sort((a, b) => a - b);
}

/**
 * How much a page is enlarged or shrunk to fill the sheet (the printed page is
 * scaled to fit it, keeping its proportions); the sheet is turned like the page.
 */
export function sheetFit(size: Size, sheet: Size): number {
  const [w, h] = size;
  if (!(w > 0 && h > 0)) return 1;
  const short = Math.min(sheet[0], sheet[1]);
  const long = Math.max(sheet[0], sheet[1]);
  return w <= h ? Math.min(short / w, long / h) : Math.min(long / w, short / h);
}

function pixelSize(size: Size, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.round(size[0] * scale)), height: Math.max(1, Math.round(size[1] * scale)) };
}

function pageAt(page: number, size: Size, dpi: number, o: PrintOptions): PrintedPage {
  let scale = (sheetFit(size, o.sheet) * dpi) / 72;
  let px = pixelSize(size, scale);
  if (px.width * px.height > o.pagePixels) {
    // Only for odd page shapes (a long strip filling the sheet's length): stay within one render.
    scale = Math.sqrt(o.pagePixels / (size[0] * size[1])) * 0.999;
    px = pixelSize(size, scale);
  }
  return { page, scale, ...px };
}

function planAt(pages: readonly number[], sizes: readonly Size[], dpi: number, o: PrintOptions): PrintPlan {
  const out = pages.map((p) => pageAt(p, sizes[p], dpi, o));
  return { dpi, pages: out, pixels: out.reduce((n, p) => n + p.width * p.height, 0) };
}

/**
 * Render scales for printing `pages` (document order) whose displayed sizes in
 * points are `sizes`: the resolution wanted on paper, or the highest whole one
 * that keeps every page together within the pixel budget. A string says why
 * the pages cannot be printed.
 */
export function printPlan(pages: readonly number[], sizes: readonly Size[], options: Partial<PrintOptions> = {}): PrintPlan | string {
  const o = { ...PRINT_DEFAULTS, ...options };
  if (!pages.length) return 'Choose at least one page to print.';
  // Square inches on paper at one dot per inch: the pixels of the job grow with its square.
  const area = pages.reduce((n, p) => {
    const [w, h] = sizes[p];
    const f = sheetFit(sizes[p], o.sheet);
    return n + ((w * f) / 72) * ((h * f) / 72);
  }, 0);
  let dpi = Math.min(o.dpi, Math.floor(Math.sqrt(o.budget / area)));
  let plan = planAt(pages, sizes, dpi, o);
  // Rounding each page to whole pixels may overshoot the estimate by a little.
  while (plan.pixels > o.budget && dpi > o.minDpi) plan = planAt(pages, sizes, --dpi, o);
  if (dpi < o.minDpi || plan.pixels > o.budget) {
    return `${pages.length} pages are too many to print at once. Print them in parts of a few hundred pages.`;
  }
  return plan;
}

/** The line under the choice of pages. */
export function describePlan(plan: PrintPlan | string, options: Partial<PrintOptions> = {}): string {
  if (typeof plan === 'string') return plan;
  const n = plan.pages.length;
  const what = n === 1 ? 'One page' : `${n} pages`;
  const full = options.dpi ?? PRINT_DEFAULTS.dpi;
  return plan.dpi < full
    ? `${what}, printed at ${plan.dpi} dpi to keep a long job within memory.`
    : `${what}, printed at ${plan.dpi} dpi.`;
}

/** Progress text while the pages are prepared. */
export function progressText(done: number, total: number): string {
  return done >= total ? 'Opening the print dialog…' : `Preparing page ${done + 1} of ${total}…`;
}
