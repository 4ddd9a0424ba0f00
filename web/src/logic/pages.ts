// Page organisation without the DOM: selecting thumbnails, turning a drag
// into a new page order, and reading and writing page-range texts.

export interface PageSelection {
  pages: number[];
  anchor: number | null;
}

export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
}

function sortedUnique(list: Iterable<number>): number[] {
  return [...new Set(list)].sort((a, b) => a - b);
}

/** A click on thumbnail `index`: plain selects it alone, Ctrl toggles it, Shift extends from the anchor. */
export function clickSelect(sel: PageSelection, index: number, mods: Modifiers): PageSelection {
  if (mods.shift && sel.anchor !== null) {
    const a = Math.min(sel.anchor, index);
    const b = Math.max(sel.anchor, index);
    const range: number[] = [];
    for (let i = a; i <= b; i++) range.push(i);
    return { pages: sortedUnique(mods.ctrl ? [...sel.pages, ...range] : range), anchor: sel.anchor };
  }
  if (mods.ctrl) {
    const has = sel.pages.includes(index);
    return { pages: has ? sel.pages.filter((p) => p !== index) : sortedUnique([...sel.pages, index]), anchor: index };
  }
  return { pages: [index], anchor: index };
}

/** Keeps a selection inside a document of `count` pages. */
export function clampSelection(sel: PageSelection, count: number): PageSelection {
  const pages = sel.pages.filter((p) => p >= 0 && p < count);
  const anchor = sel.anchor !== null && sel.anchor < count ? sel.anchor : (pages[0] ?? null);
  return { pages, anchor };
}

/**
 * The order that moves `moving` pages (in their current order) to the gap
 * before page `drop` (0..count; count is after the last page). Entry i of the
 * result is the current index of the page that goes to position i.
 */
export function moveOrder(count: number, moving: readonly number[], drop: number): number[] {
  const set = new Set(moving.filter((p) => p >= 0 && p < count));
  const moved = [...set].sort((a, b) => a - b);
  const before: number[] = [];
  const after: number[] = [];
  for (let i = 0; i < count; i++) {
    if (set.has(i)) continue;
    (i < drop ? before : after).push(i);
  }
  return [...before, ...moved, ...after];
}

export function isIdentity(order: readonly number[]): boolean {
  return order.every((v, i) => v === i);
}

/** New positions of the pages that were at `pages` before `order` was applied. */
export function positionsAfter(order: readonly number[], pages: readonly number[]): number[] {
  const where = new Map<number, number>();
  order.forEach((old, i) => where.set(old, i));
  return sortedUnique(pages.map((p) => where.get(p)).filter((p): p is number => p !== undefined));
}

/** Positions of the copies after duplicating `pages` (each copy right after its page). */
export function positionsOfCopies(pages: readonly number[]): number[] {
  return sortedUnique(pages).map((p, i) => p + i + 1);
}

export type RangeResult = { parts: number[][] } | { error: string };

const NUMBER = /^\+?\d+$/;

function readNumber(text: string): number | null {
  const t = text.trim();
  if (!NUMBER.test(t)) return null;
  const v = Number(t.replace('+', ''));
  return v <= 4_294_967_295 ? v : null;
}

/**
 * Reads a page-range text ("1-3, 5; 8-") against a page count: pieces split
 * at "," or ";", each a 1-based page or "start-end" (an empty end means the
 * last page). Answers the 0-based pages of each piece, in the order written.
 */
export function parseRanges(text: string, pageCount: number): RangeResult {
  const parts: number[][] = [];
  for (const raw of text.split(/[,;]/)) {
    const piece = raw.trim();
    if (!piece) continue;
    const dash = piece.indexOf('-');
    let start: number | null;
    let end: number | null;
    if (dash < 0) {
      start = end = readNumber(piece);
    } else {
      start = readNumber(piece.slice(0, dash));
      const right = piece.slice(dash + 1).trim();
      end = right === '' ? pageCount : readNumber(right);
    }
    if (start === null || end === null) return { error: `“${piece}” is not a page or a range of pages.` };
    if (start < 1 || end < start || end > pageCount) {
      return { error: `“${piece}” is outside pages 1 to ${pageCount}.` };
    }
    const pages: number[] = [];
    for (let p = start; p <= end; p++) pages.push(p - 1);
    parts.push(pages);
  }
  if (!parts.length) return { error: 'Enter at least one page or range, such as 1-3, 5.' };
  return { parts };
}

/** Pages of a range text as one sorted list without repeats. */
export function parsePageList(text: string, pageCount: number): { pages: number[] } | { error: string } {
  const r = parseRanges(text, pageCount);
  if ('error' in r) return r;
  return { pages: sortedUnique(r.parts.flat()) };
}

/** 0-based pages as a short 1-based range text: [0,1,2,4] -> "1-3, 5". */
export function formatRanges(pages: readonly number[]): string {
  const list = sortedUnique(pages);
  const out: string[] = [];
  let i = 0;
  while (i < list.length) {
    let j = i;
    while (j + 1 < list.length && list[j + 1] === list[j] + 1) j++;
    out.push(i === j ? `${list[i] + 1}` : `${list[i] + 1}-${list[j] + 1}`);
    i = j + 1;
  }
  return out.join(', ');
}
